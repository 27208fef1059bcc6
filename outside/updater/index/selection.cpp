/*
 * Turns a filter record's text into a Selection and decides whether an index entry's traits are
 * selected by it. SelectionOf picks the record type by its serialization id and converts its wide
 * text to UTF-8. It parses that text with SelectionFromText, then copies the record's patch flag
 * and, for component filters, its diff flag. An unknown or empty record gives a default Selection,
 * which has no components and so selects nothing. Selects applies its tests in turn and refuses at
 * the first that fails.
 */
#include "index/selection.h"

#include <algorithm>
#include <cctype>

#include "outside/updater/updater_records.h"
#include "yla/rtl/types/text_conversion.h"

namespace updater_module {

namespace {

// Keeps empty parts, since the loop runs while start <= size: "a;;b" gives "a", "", "b", and ""
// gives one empty part.
std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(separator, start);
    if (end == std::string::npos) end = text.size();
    parts.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return parts;
}

// Compares byte by byte through std::tolower.
bool EqualNoCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
           return std::tolower(x) == std::tolower(y);
         });
}

std::string Utf8(const yla::wstring_t& text) {
  yla::string_t out;
  // A failed conversion gives an empty text, which parses to a Selection without components.
  if (yla::Failed(yla::Utf16ToUtf8(text.data(), text.data() + text.size(), out, 0))) return std::string();
  return std::string(out.data(), out.size());
}

}  // namespace

Selection SelectionFromText(const std::string& text) {
  Selection s;
  for (const std::string& part : Split(text, ':')) {
    const size_t eq = part.find('=');
    // Parts without '=' are skipped. A repeated Lang, App or Target replaces the earlier value,
    // while each ComponentID part adds to the list.
    if (eq == std::string::npos) continue;
    const std::string key = part.substr(0, eq), value = part.substr(eq + 1);
    if (key == "ComponentID") {
      // Set even for "ComponentID=", which gives an empty list that then matches no entry.
      s.hasComponents = true;
      for (std::string& c : Split(value, ';'))
        if (!c.empty()) s.components.push_back(std::move(c));
    } else if (key == "Lang") {
      s.language = value;
    } else if (key == "App") {
      s.hasApp = true;
      const size_t blank = value.find(' ');
      s.app = value.substr(0, blank);
      s.appVersion = blank == std::string::npos ? std::string() : value.substr(blank + 1);
    } else if (key == "Target") {
      char* end = nullptr;
      const unsigned long target = std::strtoul(value.c_str(), &end, 10);
      // A value with anything after the digits, such as "12a", or one above UINT32_MAX leaves
      // hasTarget false.
      if (!value.empty() && end && !*end && target <= UINT32_MAX) {
        s.hasTarget = true;
        s.target = static_cast<uint32_t>(target);
      }
    } else if (!key.empty()) {
      // The key's name is dropped and only the mask is kept, so each such mask is applied to every
      // entry's version.
      s.versionMasks.push_back(value);
    }
  }
  return s;
}

Selection SelectionOf(const yla::anyptr_t& filter) {
  if (!filter.object || !filter.descriptor) return Selection();
  switch (filter.descriptor->SerializationId) {
    case updater::kApplicationFilterId: {
      const auto* f = static_cast<const updater::ApplicationFilter*>(filter.object);
      Selection s = SelectionFromText(Utf8(f->filterText));
      s.patches = f->downloadPatches != 0;
      return s;
    }
    case updater::kApplicationComponentFilterId: {
      const auto* f = static_cast<const updater::ApplicationComponentFilter*>(filter.object);
      Selection s = SelectionFromText(Utf8(f->filterText));
      s.patches = f->downloadPatches != 0;
      return s;
    }
    case updater::kComponentFilterId: {
      const auto* f = static_cast<const updater::ComponentFilter*>(filter.object);
      Selection s = SelectionFromText(Utf8(f->filterText));
      s.patches = f->downloadPatches != 0;
      s.diffs = f->retranslateDiffs != 0;
      return s;
    }
    default:
      return Selection();
  }
}

bool VersionMatches(const std::string& mask, const std::string& version) {
  if (mask == "*") return true;
  const std::vector<std::string> m = Split(mask, '.'), v = Split(version, '.');
  if (m.size() != v.size()) return false;
  for (size_t i = 0; i < m.size(); ++i)
    if (m[i] != "*" && m[i] != v[i]) return false;
  return true;
}

bool Selects(const Selection& s, const EntryTraits& e) {
  if (!s.hasComponents) return false;
  const bool named = std::any_of(e.components.begin(), e.components.end(), [&](const std::string& c) {
    return std::find(s.components.begin(), s.components.end(), c) != s.components.end();
  });
  if (!named) return false;
  // Skipped when the entry has no languages, or when the selection's language is empty or "*".
  if (!e.languages.empty() && !s.language.empty() && s.language != "*" &&
      std::none_of(e.languages.begin(), e.languages.end(),
                   [&](const std::string& l) { return EqualNoCase(l, s.language); }))
    return false;
  if (e.kind == EntryKind::kDiff && !s.diffs) return false;
  if (e.kind == EntryKind::kPatch && !s.patches) return false;
  // Applied only when both the filter and the entry name an application; an entry without a
  // version mask matches any application version.
  if (s.hasApp && !e.app.empty()) {
    if (!EqualNoCase(e.app, s.app)) return false;
    if (!e.appVersion.empty() && !VersionMatches(e.appVersion, s.appVersion)) return false;
  }
  // The ranges are inclusive at both ends, so a target of 20 falls in 10-20.
  if (s.hasTarget && !e.targets.empty() &&
      std::none_of(e.targets.begin(), e.targets.end(),
                   [&](const std::pair<uint32_t, uint32_t>& r) { return s.target >= r.first && s.target <= r.second; }))
    return false;
  // Every mask must match the entry's version; an entry without a version passes them all.
  if (!e.version.empty())
    for (const std::string& mask : s.versionMasks)
      if (!VersionMatches(mask, e.version)) return false;
  return true;
}

}  // namespace updater_module
