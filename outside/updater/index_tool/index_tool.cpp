// larkspan-index: writes an update index of format 1 for the files of a folder,
// signed when given a key.
//
//   larkspan-index --root DIR --output FILE [--key PRIVATE.pem]
//                  --file GLOB --comp A;B [--lang L] [--kind file|diff|patch]
//                              [--app A] [--appver V] [--ver V] [--target 1-9]
//                  [--file GLOB ...]
//   larkspan-index --make-key PRIVATE.pem PUBLIC.pem
//   larkspan-index --help
//
// Each --file starts a rule; the options after it describe the files whose
// path below DIR matches GLOB ('*' also crosses '/'). The first rule that
// matches a file gives its attributes; files no rule matches are not listed.
// Symbolic links, the mirror's own folder, the output and its signature are
// skipped. The output is replaced atomically; with --key its Ed25519
// signature goes to FILE.sig (see index/index_signature.h), without it a
// FILE.sig of an earlier index is removed.
#include <dirent.h>
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "index/index_signature.h"
#include "index/index_writer.h"
#include "index/regular_file.h"
#include "index/relative_path.h"
#include "yla/rtl/object/objptr.h"
#include "yla/system/storage/storage_classes.h"
#include "yla/util/file_replace.h"

namespace {

using namespace updater_module;

// The services the XML storage takes from its locator: an allocator and a
// tracer, which traces nothing (the tool reports its own failures).
class ToolServices final : public yla::IServiceLocator, public yla::IAllocator, public yla::ITracer {
 public:
  uint32_t AddRef() override { return 2; }
  uint32_t Release() override { return 1; }
  yla::result_t QueryInterface(yla::iid_t iid, void** out) override {
    if (iid == 0 || iid == yla::IServiceLocator::IID) {
      *out = static_cast<yla::IServiceLocator*>(this);
      return yla::sOk;
    }
    *out = nullptr;
    return yla::eNoInterface;
  }
  yla::result_t GetInterface(yla::iid_t iid, yla::clsid_t, void** out) override {
    if (iid == yla::IAllocator::IID) {
      *out = static_cast<yla::IAllocator*>(this);
      return yla::sOk;
    }
    if (iid == yla::ITracer::IID) {
      *out = static_cast<yla::ITracer*>(this);
      return yla::sOk;
    }
    *out = nullptr;
    return yla::eNotFound;
  }
  yla::result_t BeginMessage(int32_t, char**, uint32_t) override { return yla::eNotMatched; }
  yla::result_t CommitMessage(char*, int32_t) override { return yla::sOk; }
  void* Alloc(uint32_t size) override { return std::malloc(size); }
  void* Realloc(void* block, uint32_t size) override { return std::realloc(block, size); }
  void Free(void* block) override { std::free(block); }
};

struct Rule {
  std::string glob;
  IndexEntry attributes;
};

const char kUsage[] =
    "usage: larkspan-index --root DIR --output FILE [--key PRIVATE.pem]\n"
    "                      --file GLOB --comp A;B [--lang L] [--kind file|diff|patch]\n"
    "                                  [--app A] [--appver V] [--ver V] [--target 1-9]\n"
    "                      [--file GLOB ...]\n"
    "       larkspan-index --make-key PRIVATE.pem PUBLIC.pem\n"
    "       larkspan-index --help\n"
    "\n"
    "Writes an update index of the files below DIR that the rules take: each --file\n"
    "starts a rule for the paths matching GLOB ('*' also crosses '/'), and the first\n"
    "rule that matches a file gives its attributes. With --key the index is signed\n"
    "(Ed25519) into FILE.sig. --make-key makes a key pair for signing: the private\n"
    "key stays with whoever writes indexes; the public key goes into the\n"
    "trusted_keys.pem file beside the programs that mirror them.\n";

int Fail(const std::string& text) {
  std::fprintf(stderr, "larkspan-index: %s\n", text.c_str());
  return 1;
}

// Replaces `path` with `text` atomically, the folder synced too: a crash
// leaves the old index or the new one beside its signature.
bool ReplaceFile(const std::string& path, const std::string& text, std::string* error) {
  yla::ReplaceOptions options;
  options.mode = 0644;
  options.fixedSuffix = ".tmp";
  yla::FileReplacement replacement(path, options);
  if (replacement.Error()) {
    *error = path + options.fixedSuffix + ": " + std::strerror(replacement.Error());
    return false;
  }
  if (!replacement.Write(text.data(), text.size()) || !replacement.Commit()) {
    *error = path + ": " + std::strerror(replacement.Error());
    return false;
  }
  return true;
}

// Regular files below root, as paths relative to it, sorted.
bool Walk(const std::string& root, const std::string& relative, std::vector<std::string>* files, std::string* error) {
  const std::string folder = relative.empty() ? root : root + "/" + relative;
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) {
    *error = folder + ": " + std::strerror(errno);
    return false;
  }
  std::vector<std::string> names;
  while (dirent* d = ::readdir(dir)) {
    const std::string name = d->d_name;
    if (name == "." || name == "..") continue;
    names.push_back(name);
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    const std::string path = relative.empty() ? name : relative + "/" + name;
    if (relative.empty() && name == kMirrorOwnFolder) continue;
    struct stat st;
    if (::lstat((root + "/" + path).c_str(), &st) != 0) {
      *error = path + ": " + std::strerror(errno);
      return false;
    }
    if (S_ISDIR(st.st_mode)) {
      if (!Walk(root, path, files, error)) return false;
    } else if (S_ISREG(st.st_mode)) {
      files->push_back(path);
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string root, output, key;
  std::vector<Rule> rules;
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  if (argc >= 2 && std::strcmp(argv[1], "--make-key") == 0) {
    if (argc != 4) return Fail("--make-key needs the private and the public key file");
    std::string error;
    if (!MakeKeyPair(argv[2], argv[3], &error)) return Fail(error);
    std::printf("%s: private key\n%s: public key\n", argv[2], argv[3]);
    return 0;
  }
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--help" || option == "-h") {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (i + 1 >= argc) return Fail("option " + option + " needs a value");
    const std::string value = argv[++i];
    if (option == "--root") {
      root = value;
    } else if (option == "--output") {
      output = value;
    } else if (option == "--key") {
      key = value;
    } else if (option == "--file") {
      rules.push_back(Rule{value, IndexEntry()});
    } else if (rules.empty()) {
      return Fail("option " + option + " comes before any --file");
    } else if (option == "--comp") {
      rules.back().attributes.components = SplitList(value);
    } else if (option == "--lang") {
      rules.back().attributes.languages = SplitList(value);
    } else if (option == "--kind") {
      if (value != "file" && value != "diff" && value != "patch") return Fail("unknown kind " + value);
      rules.back().attributes.kind = value == "diff" ? EntryKind::kDiff
                                     : value == "patch" ? EntryKind::kPatch
                                                        : EntryKind::kFile;
    } else if (option == "--app") {
      rules.back().attributes.app = value;
    } else if (option == "--appver") {
      rules.back().attributes.appVersion = value;
    } else if (option == "--ver") {
      rules.back().attributes.version = value;
    } else if (option == "--target") {
      for (const std::string& item : SplitList(value)) {
        const size_t dash = item.find('-');
        const unsigned long a = std::strtoul(item.c_str(), nullptr, 10);
        const unsigned long b = dash == std::string::npos ? a : std::strtoul(item.c_str() + dash + 1, nullptr, 10);
        rules.back().attributes.targets.emplace_back(static_cast<uint32_t>(a), static_cast<uint32_t>(b));
      }
    } else {
      return Fail("unknown option " + option);
    }
  }
  if (root.empty() || output.empty() || rules.empty()) {
    std::fputs(kUsage, stderr);
    return 1;
  }
  for (const Rule& r : rules)
    if (r.attributes.components.empty()) return Fail("rule " + r.glob + " has no --comp");

  std::vector<std::string> files;
  std::string error;
  if (!Walk(root, "", &files, &error)) return Fail(error);
  char* resolvedOutput = ::realpath(output.c_str(), nullptr);
  const std::string signaturePath = output + kSignatureSuffix;
  char* resolvedSignature = ::realpath(signaturePath.c_str(), nullptr);
  std::vector<IndexEntry> entries;
  for (const std::string& path : files) {
    const std::string full = root + "/" + path;
    char* resolved = ::realpath(full.c_str(), nullptr);
    const bool isOutput = resolved && ((resolvedOutput && std::strcmp(resolved, resolvedOutput) == 0) ||
                                       (resolvedSignature && std::strcmp(resolved, resolvedSignature) == 0));
    std::free(resolved);
    if (isOutput) continue;
    const Rule* rule = nullptr;
    for (const Rule& r : rules)
      if (::fnmatch(r.glob.c_str(), path.c_str(), 0) == 0) {
        rule = &r;
        break;
      }
    if (!rule) continue;
    std::string why;
    if (!CheckRelativePath(path, &why)) return Fail(path + ": " + why);
    IndexEntry entry = rule->attributes;
    entry.path = path;
    if (!HashFile(full, &entry.sha256, &entry.size, &error)) return Fail(error);
    if (entry.size > kMaxIndexedFileSize) return Fail(path + ": larger than 4 GiB");
    entries.push_back(std::move(entry));
  }
  std::free(resolvedOutput);
  std::free(resolvedSignature);

  ToolServices services;
  yla::objptr_t<yla::IObjectFactory> classFactory;
  yla::objptr_t<yla::IXmlStorageFactory2> factory;
  if (yla::Failed(yla::MakeXmlStorageFactory2Class(&services, classFactory.receive())) ||
      yla::Failed(classFactory->CreateInstance(&services, yla::IXmlStorageFactory2::IID, factory.receive_void())))
    return Fail("the XML storage cannot be made");
  std::string text;
  if (!WriteIndex(factory.get(), entries, &text, &error)) return Fail(error);

  // The signature goes first, then the index it signs.
  if (!key.empty()) {
    std::string signature;
    if (!SignWithKeyFile(key, text, &signature, &error) || !ReplaceFile(signaturePath, signature, &error))
      return Fail(error);
  } else if (::unlink(signaturePath.c_str()) != 0 && errno != ENOENT) {
    return Fail(signaturePath + ": " + std::strerror(errno));
  }
  if (!ReplaceFile(output, text, &error)) return Fail(error);
  std::printf("%s: %zu files\n", output.c_str(), entries.size());
  return 0;
}
