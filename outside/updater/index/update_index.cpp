#include "index/update_index.h"

#include <algorithm>
#include <cctype>
#include <string_view>

#include "index/relative_path.h"
#include "yla/rtl/serialization/variant.h"
#include "yla/rtl/types/text_conversion.h"
#include "yla/system/storage/memory_io.h"
#include "yla/system/interfaces/factory_registry.h"

namespace updater_module {

namespace {

const char* const kRootName = "index";
const char* const kEntryName = "file";

std::string NodeName(yla::IStorage* node) {
  char buffer[64];
  uint32_t size = sizeof buffer;
  const yla::result_t r = node->GetName(buffer, &size);
  if (yla::Succeeded(r)) return std::string(buffer, size);
  if (r != yla::eBufferTooSmall || size == 0) return std::string();
  std::string name(size, '\0');
  if (yla::Failed(node->GetName(&name[0], &size))) return std::string();
  name.resize(size);
  return name;
}

// The attribute's text in UTF-8; false when absent.
bool Attribute(yla::IStorage* node, const char* name, std::string* value) {
  // Wide text: the storage's narrow strings are in the locale's encoding.
  yla::variant_t v;
  if (yla::Failed(node->GetValue(name, &v, nullptr)) || v.type != yla::vt::kWString) return false;
  yla::string_t utf8;
  if (yla::Failed(yla::Utf16ToUtf8(v.wstr().data(), v.wstr().data() + v.wstr().size(), utf8, 0))) return false;
  value->assign(utf8.data(), utf8.size());
  return true;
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

yla::objptr_t<yla::IXmlStorageFactory2> XmlStorageFactoryOf(yla::IServiceLocator* locator) {
  yla::objptr_t<yla::IXmlStorageFactory2> factory;
  if (!locator) return factory;
  if (yla::Succeeded(locator->GetInterface(yla::IXmlStorageFactory2::IID, yla::kXmlStorageFactory2Clsid,
                                           factory.receive_void())) &&
      factory)
    return factory;
  factory.reset();
  yla::objptr_t<yla::IFactoryRegistry> registry;
  yla::objptr_t<yla::IObjectFactory> classFactory;
  if (yla::Succeeded(locator->GetInterface(yla::IFactoryRegistry::IID, 0, registry.receive_void())) && registry &&
      yla::Succeeded(registry->GetClassFactory(yla::kXmlStorageFactory2Clsid, classFactory.receive())) &&
      classFactory)
    classFactory->CreateInstance(locator, yla::IXmlStorageFactory2::IID, factory.receive_void());
  return factory;
}

namespace {

IndexParseResult ParseInto(yla::IXmlStorageFactory2* factory, const std::string& text, UpdateIndex* index) {
  index->format = 0;
  index->entries.clear();
  if (!factory) {
    IndexParseResult r;
    r.status = IndexStatus::kNoParser;
    r.error = "the XML storage is not available";
    return r;
  }
  if (text.size() > kMaxIndexBytes) return Invalid("index larger than 64 MiB");
  if (text.empty()) return Invalid("index is empty");
  if (text.find('\0') != std::string::npos) return Invalid("index holds a NUL byte");
  // A writable copy: entries are deleted once read.
  yla::string_t document(text.data(), static_cast<uint32_t>(text.size()));
  yla::objptr_t<yla::IIO> stream =
      yla::objptr_t<yla::IIO>::adopt(yla::MemoryIO<yla::MemoryIOStorageSizeable>::Create(document));
  if (!stream) throw std::bad_alloc();
  yla::objptr_t<yla::IStorage> root;
  yla::XmlParseErrorInfo parseError;
  if (yla::Failed(factory->CreateXmlStorageFromIOWithErrorInfo(stream.get(), false, root.receive(), &parseError)) ||
      !root) {
    std::string why = "index is not well-formed XML";
    if (parseError.line > 0) why += " (line " + std::to_string(parseError.line) + ")";
    return Invalid(why);
  }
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
    std::string name;
    {
      yla::objptr_t<yla::IStorage> node;
      if (yla::Failed(root->OpenNodeByIndex(0, node.receive())) || !node) return Invalid("index cannot be read");
      name = NodeName(node.get());
      if (name == kEntryName) {
        IndexEntry entry;
        const std::string error = ReadEntry(node.get(), &entry);
        if (!error.empty()) return Invalid(error);
        index->entries.push_back(std::move(entry));
      }
    }
    // The first child is the first of its name too; a name the storage cannot
    // address is refused rather than walked past.
    if (name.empty() || yla::Failed(root->DeleteNode(name.c_str())))
      return Invalid("index holds an element that cannot be read: '" + name + "'");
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

IndexParseResult ParseIndex(yla::IXmlStorageFactory2* factory, const std::string& text, UpdateIndex* index) {
  IndexParseResult r = ParseInto(factory, text, index);
  // A refused index lends nothing of itself.
  if (r.status != IndexStatus::kOk) index->entries.clear();
  return r;
}

}  // namespace updater_module
