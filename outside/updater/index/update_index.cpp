#include "index/update_index.h"

#include <algorithm>
#include <cctype>
#include <string_view>

#include "index/relative_path.h"
#include "yla/rtl/serialization/variant.h"
#include "yla/system/interfaces/factory_registry.h"

namespace updater_module {

namespace {

const char* const kRootName = "index";
const char* const kEntryName = "file";

std::string NodeName(yla::IStorage* node) {
  char buffer[64];
  uint32_t size = sizeof buffer;
  if (yla::Failed(node->GetName(buffer, &size))) return std::string();
  return std::string(buffer, size);
}

// The attribute's text in UTF-8; false when absent.
bool Attribute(yla::IStorage* node, const char* name, std::string* value) {
  yla::variant_t v;
  // A narrow value keeps the document's UTF-8 bytes as they are.
  if (yla::Failed(yla::VariantResetToType(&v, yla::vt::kString)) || yla::Failed(node->GetValue(name, &v, nullptr)) ||
      v.type != yla::vt::kString)
    return false;
  value->assign(v.str().data(), v.str().size());
  return true;
}

std::vector<std::string> SplitList(const std::string& text) {
  std::vector<std::string> items;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find(';', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) items.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return items;
}

bool ParseDecimal(const std::string& text, uint64_t limit, uint64_t* value) {
  if (text.empty() || text.size() > 20) return false;
  uint64_t v = 0;
  for (unsigned char c : text) {
    if (!std::isdigit(c)) return false;
    if (v > (limit - (c - '0')) / 10) return false;
    v = v * 10 + (c - '0');
  }
  *value = v;
  return true;
}

bool ParseTargets(const std::string& text, std::vector<std::pair<uint32_t, uint32_t>>* ranges) {
  for (const std::string& item : SplitList(text)) {
    const size_t dash = item.find('-');
    uint64_t a = 0, b = 0;
    if (dash == std::string::npos) {
      if (!ParseDecimal(item, UINT32_MAX, &a)) return false;
      b = a;
    } else if (!ParseDecimal(item.substr(0, dash), UINT32_MAX, &a) ||
               !ParseDecimal(item.substr(dash + 1), UINT32_MAX, &b) || b < a) {
      return false;
    }
    ranges->emplace_back(static_cast<uint32_t>(a), static_cast<uint32_t>(b));
  }
  return !ranges->empty();
}

IndexParseResult Invalid(std::string error) {
  IndexParseResult r;
  r.status = IndexStatus::kInvalid;
  r.error = std::move(error);
  return r;
}

// Reads one "file" element; an empty text when it is usable.
std::string ReadEntry(yla::IStorage* node, IndexEntry* e) {
  std::string size, hash, comp, text;
  if (!Attribute(node, "path", &e->path)) return "an entry without path";
  std::string why;
  if (!CheckRelativePath(e->path, &why)) return why + ": '" + e->path + "'";
  if (!Attribute(node, "size", &size) || !ParseDecimal(size, kMaxIndexedFileSize, &e->size))
    return "missing or bad size of '" + e->path + "'";
  if (!Attribute(node, "sha256", &hash) || !Sha256FromHex(hash, &e->sha256))
    return "missing or bad sha256 of '" + e->path + "'";
  if (!Attribute(node, "comp", &comp) || (e->components = SplitList(comp)).empty())
    return "missing comp of '" + e->path + "'";
  if (Attribute(node, "lang", &text)) e->languages = SplitList(text);
  if (Attribute(node, "kind", &text)) {
    if (text == "file")
      e->kind = EntryKind::kFile;
    else if (text == "diff")
      e->kind = EntryKind::kDiff;
    else if (text == "patch")
      e->kind = EntryKind::kPatch;
    else
      return "unknown kind of '" + e->path + "'";
  }
  Attribute(node, "app", &e->app);
  Attribute(node, "appver", &e->appVersion);
  Attribute(node, "ver", &e->version);
  if (Attribute(node, "target", &text) && !ParseTargets(text, &e->targets))
    return "bad target of '" + e->path + "'";
  return std::string();
}

}  // namespace

std::string HexOf(const Sha256& digest) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex(64, '0');
  for (size_t i = 0; i < digest.size(); ++i) {
    hex[2 * i] = kDigits[digest[i] >> 4];
    hex[2 * i + 1] = kDigits[digest[i] & 15];
  }
  return hex;
}

bool Sha256FromHex(const std::string& hex, Sha256* digest) {
  if (hex.size() != 64) return false;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (size_t i = 0; i < 32; ++i) {
    const int hi = nibble(hex[2 * i]), lo = nibble(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    (*digest)[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return true;
}

yla::objptr_t<yla::IXmlStorageFactory> XmlStorageFactoryOf(yla::IServiceLocator* locator) {
  yla::objptr_t<yla::IXmlStorageFactory> factory;
  if (!locator) return factory;
  if (yla::Succeeded(locator->GetInterface(yla::IXmlStorageFactory::IID, yla::kXmlStorageFactoryClsid,
                                           factory.receive_void())) &&
      factory)
    return factory;
  factory.reset();
  yla::objptr_t<yla::IFactoryRegistry> registry;
  yla::objptr_t<yla::IObjectFactory> classFactory;
  if (yla::Succeeded(locator->GetInterface(yla::IFactoryRegistry::IID, 0, registry.receive_void())) && registry &&
      yla::Succeeded(registry->GetClassFactory(yla::kXmlStorageFactoryClsid, classFactory.receive())) &&
      classFactory)
    classFactory->CreateInstance(locator, yla::IXmlStorageFactory::IID, factory.receive_void());
  return factory;
}

namespace {

IndexParseResult ParseInto(yla::IXmlStorageFactory* factory, const std::string& text, UpdateIndex* index) {
  index->format = 0;
  index->entries.clear();
  if (!factory) {
    IndexParseResult r;
    r.status = IndexStatus::kNoParser;
    r.error = "the XML storage is not available";
    return r;
  }
  if (text.size() > kMaxIndexBytes) return Invalid("index larger than 64 MiB");
  if (text.find('\0') != std::string::npos) return Invalid("index holds a NUL byte");
  yla::objptr_t<yla::IStorage> root;
  if (yla::Failed(factory->CreateXmlStorageFromText(text.c_str(), root.receive())) || !root)
    return Invalid("index is not well-formed XML");
  if (NodeName(root.get()) != kRootName) return Invalid("root element is not \"index\"");

  std::string formatText;
  uint64_t format = 0;
  if (!Attribute(root.get(), "format", &formatText) || !ParseDecimal(formatText, UINT32_MAX, &format) ||
      format == 0)
    return Invalid("missing or bad index format");
  index->format = static_cast<uint32_t>(format);
  if (format > kIndexFormat) {
    IndexParseResult r;
    r.status = IndexStatus::kNewFormat;
    r.format = index->format;
    r.error = "index format " + formatText + " is newer than this updater reads";
    return r;
  }

  uint32_t count = 0;
  if (yla::Failed(root->GetNodeCount(&count))) return Invalid("index cannot be read");
  if (count > kMaxIndexEntries) return Invalid("index has more than 1000000 entries");
  index->entries.reserve(count);
  for (uint32_t i = 0; i < count; ++i) {
    yla::objptr_t<yla::IStorage> node;
    if (yla::Failed(root->OpenNodeByIndex(i, node.receive())) || !node) return Invalid("index cannot be read");
    if (NodeName(node.get()) != kEntryName) continue;
    IndexEntry entry;
    const std::string error = ReadEntry(node.get(), &entry);
    if (!error.empty()) return Invalid(error);
    index->entries.push_back(std::move(entry));
  }

  std::vector<const std::string*> paths;
  paths.reserve(index->entries.size());
  for (const IndexEntry& e : index->entries) paths.push_back(&e.path);
  std::sort(paths.begin(), paths.end(), [](const std::string* a, const std::string* b) { return *a < *b; });
  for (size_t i = 1; i < paths.size(); ++i)
    if (*paths[i] == *paths[i - 1]) return Invalid("duplicate path '" + *paths[i] + "'");
  IndexParseResult ok;
  ok.format = index->format;
  return ok;
}

}  // namespace

IndexParseResult ParseIndex(yla::IXmlStorageFactory* factory, const std::string& text, UpdateIndex* index) {
  IndexParseResult r = ParseInto(factory, text, index);
  // A refused index lends nothing of itself.
  if (r.status != IndexStatus::kOk) index->entries.clear();
  return r;
}

}  // namespace updater_module
