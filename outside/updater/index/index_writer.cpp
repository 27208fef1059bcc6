/*
 * Builds an index as XML text in memory through the host's storage factory, and hashes files for
 * its entries. WriteIndex creates an empty storage with the root "index" over a memory buffer and
 * puts the header values on the root. It then adds one "file" node for each entry, with every
 * value stored as a wide string, and flushes. Only after a successful Flush is the buffer copied
 * to `text`. HashFile opens a path with OpenRegularFile and hashes it with HashToEnd through a 1
 * MiB buffer.
 */
#include "index/index_writer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "index/regular_file.h"
#include "index/sha256_stream.h"
#include "yla/rtl/serialization/variant.h"
#include "yla/rtl/types/text_conversion.h"
#include "yla/system/storage/memory_io.h"

namespace updater_module {

namespace {

// Wide text: the storage writes it as UTF-8 (its narrow strings are in the
// locale's encoding).
bool Set(yla::IStorage* node, const char* name, const std::string& value) {
  // A value that is not valid UTF-8 fails the conversion and makes the whole index fail, instead
  // of being written altered.
  yla::wstring_t wide;
  if (yla::Failed(yla::Utf8ToUtf16(value.data(), value.data() + value.size(), wide, 0))) return false;
  yla::variant_t v;
  yla::VariantAssignWideString(&v, wide);
  return yla::Succeeded(node->SetValue(name, &v, nullptr));
}

// Joins items with ';' and none before the first: {"AVS","CORE"} gives "AVS;CORE", and an empty
// list gives "".
std::string Joined(const std::vector<std::string>& items) {
  std::string out;
  for (const std::string& i : items) out += (out.empty() ? "" : ";") + i;
  return out;
}

// Any kind other than diff or patch is named "file", but WriteIndex writes the name only for kinds
// other than kFile.
const char* KindName(EntryKind kind) {
  switch (kind) {
    case EntryKind::kDiff: return "diff";
    case EntryKind::kPatch: return "patch";
    default: return "file";
  }
}

}  // namespace

bool WriteIndex(yla::IXmlStorageFactory2* factory, const IndexHeader& header, const std::vector<IndexEntry>& entries,
                std::string* text, std::string* error) {
  yla::string_t buffer;
  yla::objptr_t<yla::IIO> io =
      yla::objptr_t<yla::IIO>::adopt(yla::MemoryIO<yla::MemoryIOStorageSizeable>::Create(buffer));
  yla::objptr_t<yla::IStorage> root;
  if (!factory || !io ||
      yla::Failed(factory->CreateEmptyXmlStorage(io.get(), yla::string_t("index"), root.receive())) || !root) {
    *error = "the XML storage is not available";
    return false;
  }
  bool ok = Set(root.get(), "format", std::to_string(header.format));
  if (ok && !header.path.empty()) ok = Set(root.get(), "path", header.path);
  if (ok && header.serial) ok = Set(root.get(), "serial", std::to_string(header.serial));
  for (const IndexEntry& e : entries) {
    yla::objptr_t<yla::IStorage> node;
    // Once ok is false, no further node is created: the loop breaks and the error below is
    // reported.
    ok = ok && yla::Succeeded(root->CreateNode("file", node.receive())) && node;
    if (!ok) break;
    ok = Set(node.get(), "path", e.path) && Set(node.get(), "size", std::to_string(e.size)) &&
         Set(node.get(), "sha256", HexOf(e.sha256)) && Set(node.get(), "comp", Joined(e.components));
    if (ok && !e.languages.empty()) ok = Set(node.get(), "lang", Joined(e.languages));
    if (ok && e.kind != EntryKind::kFile) ok = Set(node.get(), "kind", KindName(e.kind));
    if (ok && !e.app.empty()) ok = Set(node.get(), "app", e.app);
    if (ok && !e.appVersion.empty()) ok = Set(node.get(), "appver", e.appVersion);
    if (ok && !e.version.empty()) ok = Set(node.get(), "ver", e.version);
    if (ok && !e.targets.empty()) {
      std::string targets;
      // A range whose two ends are equal is written as one number: {(5,5),(10,20)} gives
      // "5;10-20".
      for (const auto& r : e.targets)
        targets += (targets.empty() ? "" : ";") + std::to_string(r.first) +
                   (r.first == r.second ? "" : "-" + std::to_string(r.second));
      ok = Set(node.get(), "target", targets);
    }
  }
  if (!ok || yla::Failed(root->Flush())) {
    *error = "the XML storage refused the index";
    return false;
  }
  // Copied only after Flush has succeeded, so `text` is left untouched on every failure.
  text->assign(buffer.data(), buffer.size());
  return true;
}

bool HashFile(const std::string& path, Sha256* digest, uint64_t* size, std::string* error) {
  const int fd = OpenRegularFile(AT_FDCWD, path);
  if (fd < 0) {
    *error = path + ": " + RegularFileFailure(errno);
    return false;
  }
  int code = 0;
  constexpr size_t kPiece = 1 << 20;
  // The 1 MiB buffer lives on the heap, and HashToEnd reads the file through it in pieces of that
  // size.
  std::unique_ptr<char[]> buffer(new char[kPiece]);
  const bool ok = HashToEnd(fd, buffer.get(), kPiece, digest, size, &code);
  ::close(fd);
  if (!ok) *error = path + ": " + std::strerror(code);
  return ok;
}

}  // namespace updater_module
