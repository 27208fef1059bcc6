/*
 * Turns a mirror's index text into IndexFile records and decides which records a filter string
 * selects. ParseIndex scans for self-closing File elements, reads their quoted attributes through
 * ParseAttributes with entity decoding, refuses names or paths that could leave the mirror root
 * via IsSafeRelativePath, and ends each non-empty folder in "/". ParseFilterText splits a
 * colon-separated filter into a component list and a language, which Selects matches against one
 * record. Parsing stops at the first bad element, and records parsed before it stay in the output
 * vector.
 */
#include "mirror/update_index.h"

#include <algorithm>
#include <cctype>

namespace updater_module {

namespace {

// The cast to unsigned char keeps bytes above 127 from reaching std::tolower as negative values.
std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// Only these five named entities are replaced; any other '&' is copied as is. Decoding is a single
// pass, so "&amp;lt;" becomes "&lt;", not "<".
std::string DecodeEntities(const std::string& s) {
  static const struct {
    const char* entity;
    char c;
  } kEntities[] = {{"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&quot;", '"'}, {"&apos;", '\''}};
  std::string out;
  for (size_t i = 0; i < s.size();) {
    bool replaced = false;
    if (s[i] == '&') {
      for (const auto& e : kEntities) {
        const size_t n = std::char_traits<char>::length(e.entity);
        // compare clamps at the end of the string, so a truncated entity such as a trailing "&am"
        // simply fails to match.
        if (s.compare(i, n, e.entity) == 0) {
          out += e.c;
          i += n;
          replaced = true;
          break;
        }
      }
    }
    if (!replaced) out += s[i++];
  }
  return out;
}

// Reads name="value" pairs of one element body.
bool ParseAttributes(const std::string& body, IndexFile* file, std::string* error) {
  size_t i = 0;
  while (i < body.size()) {
    while (i < body.size() && std::isspace(static_cast<unsigned char>(body[i]))) ++i;
    if (i >= body.size()) break;
    const size_t eq = body.find('=', i);
    if (eq == std::string::npos) {
      *error = "attribute without value";
      return false;
    }
    std::string name = body.substr(i, eq - i);
    while (!name.empty() && std::isspace(static_cast<unsigned char>(name.back()))) name.pop_back();
    size_t q = eq + 1;
    while (q < body.size() && std::isspace(static_cast<unsigned char>(body[q]))) ++q;
    if (q >= body.size() || (body[q] != '"' && body[q] != '\'')) {
      *error = "unquoted attribute " + name;
      return false;
    }
    const char quote = body[q];
    // The value ends at the next quote of the same kind, so the other quote character may appear
    // inside it.
    const size_t end = body.find(quote, q + 1);
    if (end == std::string::npos) {
      *error = "unterminated attribute " + name;
      return false;
    }
    const std::string value = DecodeEntities(body.substr(q + 1, end - q - 1));
    // Unknown attribute names are ignored, and a repeated name overwrites the earlier value.
    if (name == "Name") file->name = value;
    else if (name == "Path") file->path = value;
    else if (name == "Component") file->component = value;
    else if (name == "Lang") file->lang = value;
    i = end + 1;
  }
  return true;
}

}  // namespace

// An empty path counts as safe, meaning the mirror root. Segments are split on '/' and each is
// compared with ".."; for example, "a/../c" fails on its middle segment.
bool IsSafeRelativePath(const std::string& path) {
  if (path.empty()) return true;
  if (path.front() == '/' || path.find('\\') != std::string::npos || path.find('\0') != std::string::npos)
    return false;
  size_t start = 0;
  // The `<=` also checks the segment after the last slash, which is empty when the path ends in
  // '/'.
  while (start <= path.size()) {
    size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    if (path.compare(start, slash - start, "..") == 0 && slash - start == 2) return false;
    start = slash + 1;
  }
  return true;
}

// Text outside File elements, including the root element, is not checked, and the vector is
// appended to, not cleared.
bool ParseIndex(const std::string& text, std::vector<IndexFile>* files, std::string* error) {
  size_t pos = 0;
  while ((pos = text.find("<File", pos)) != std::string::npos) {
    // 5 is the length of "<File". A "<File" at the very end of the text falls through to the
    // unterminated error below.
    const size_t bodyStart = pos + 5;
    if (bodyStart < text.size() && !std::isspace(static_cast<unsigned char>(text[bodyStart])) &&
        text[bodyStart] != '/') {
      pos = bodyStart;  // another element whose name starts with "File"
      continue;
    }
    const size_t close = text.find("/>", bodyStart);
    if (close == std::string::npos) {
      *error = "unterminated File element";
      return false;
    }
    IndexFile file;
    if (!ParseAttributes(text.substr(bodyStart, close - bodyStart), &file, error)) return false;
    // The path is checked before a slash is appended, and the name must be a single non-empty
    // segment.
    if (file.name.empty() || file.name.find('/') != std::string::npos || !IsSafeRelativePath(file.name) ||
        !IsSafeRelativePath(file.path)) {
      *error = "bad file name or path '" + file.path + file.name + "'";
      return false;
    }
    // This lets callers join path and name directly; for example, "bases/av" becomes "bases/av/".
    if (!file.path.empty() && file.path.back() != '/') file.path += '/';
    files->push_back(std::move(file));
    pos = close + 2;
  }
  return true;
}

// Parts without '=' and unknown keys are skipped, and keys match case-sensitively. A repeated
// ComponentID adds to the list, while a later Lang replaces the earlier one.
FilterSpec ParseFilterText(const std::string& text) {
  FilterSpec spec;
  size_t start = 0;
  while (start <= text.size()) {
    size_t colon = text.find(':', start);
    if (colon == std::string::npos) colon = text.size();
    const std::string part = text.substr(start, colon - start);
    const size_t eq = part.find('=');
    if (eq != std::string::npos) {
      const std::string key = part.substr(0, eq);
      const std::string value = part.substr(eq + 1);
      if (key == "ComponentID") {
        // This flag is set even when the value is empty, and the list then stays empty.
        spec.hasComponents = true;
        size_t s = 0;
        while (s <= value.size()) {
          size_t semi = value.find(';', s);
          if (semi == std::string::npos) semi = value.size();
          // Empty items from ";;" or a trailing ';' are skipped.
          if (semi > s) spec.components.push_back(value.substr(s, semi - s));
          s = semi + 1;
        }
      } else if (key == "Lang") {
        spec.lang = value;
      }
    }
    start = colon + 1;
  }
  return spec;
}

// Components must match exactly, including case. The language passes when either side is empty or
// the filter is "*", and otherwise must match ignoring case.
bool Selects(const FilterSpec& filter, const IndexFile& file) {
  if (!filter.hasComponents) return false;
  if (std::find(filter.components.begin(), filter.components.end(), file.component) == filter.components.end())
    return false;
  if (file.lang.empty() || filter.lang.empty() || filter.lang == "*") return true;
  return Lower(file.lang) == Lower(filter.lang);
}

}  // namespace updater_module
