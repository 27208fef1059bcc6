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
// The mirror's own folder is skipped; so are symbolic links and the paths
// mirrors read a source's indexes and their signatures from (FILE,
// index/u0607g.xml, index/u1313g.xml), each that a rule takes named. FILE lies
// below DIR, reached with no symbolic link below DIR: the index says its path
// below DIR and a serial that grows with every index written there (see
// index/update_index.h). The output is replaced atomically; with --key its
// Ed25519 signature goes to FILE.sig (see index/index_signature.h), without it
// a FILE.sig of an earlier index is removed. Nothing is written when a mirror
// would refuse the index (it is read back with the mirror's own reader first),
// or when the serial of the index it replaces cannot be read.
#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <utility>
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
    "rule that matches a file gives its attributes. FILE lies below DIR: the index\n"
    "says inside its own path below DIR and a serial (the time of writing, UTC, as\n"
    "YYYYMMDDhhmmss, and above the serial of the index it replaces unless that one\n"
    "lies more than a day ahead of this clock); the updater takes it only under\n"
    "that path and, when it is signed, never after a newer one. With --key the\n"
    "index is signed (Ed25519) into FILE.sig. Nothing is written, and the index\n"
    "and FILE.sig there are left as they were, when a mirror would refuse the\n"
    "index (larger than 64 MiB, a value too long, ...), or when a symbolic link\n"
    "below DIR lies on the way to FILE (the index would say another path than the\n"
    "one mirrors fetch it by). The paths of the source's indexes and their .sig\n"
    "(FILE, index/u0607g.xml, index/u1313g.xml) are never listed, since mirrors\n"
    "refuse an index that lists the path of an index they read; nor are symbolic\n"
    "links; each of these that a rule takes is named in a line. Any other file a\n"
    "rule takes is listed, whatever it holds.\n"
    "--make-key makes a key pair for signing: the private key stays with whoever\n"
    "writes indexes; the public key goes into the trusted_keys.pem file beside the\n"
    "programs that mirror them.\n"
    "\n"
    "A source holds, below its root, the files and two indexes that list them, each\n"
    "written by this tool (with its FILE.sig when the mirrors trust keys):\n"
    "  index/u0607g.xml  the primary index that the catalogue names: the bases of\n"
    "                    the products (components such as AVS, CORE and IDS);\n"
    "  index/u1313g.xml  the updater's own index, read by every run: components\n"
    "                    Updater, VESK and LPXC. It may list nothing, but without\n"
    "                    it every run fails (exit status 252).\n";

int Fail(const std::string& text) {
  std::fprintf(stderr, "larkspan-index: %s\n", text.c_str());
  return 1;
}

// Every mirror refuses an index larger than the limit it reads with.
int TooLarge(const std::string& output, uint64_t bytes, bool exact) {
  return Fail(output + ": the index would be " + (exact ? "" : "at least ") + std::to_string(bytes) +
              " bytes, larger than the " + std::to_string(kMaxIndexBytes >> 20) + " MiB (" +
              std::to_string(kMaxIndexBytes) +
              " bytes) a mirror takes; it and its signature are left as they were: list fewer files, or files with "
              "shorter paths");
}

// What an entry's text holds at least: its path, digest and attribute values.
uint64_t ValueBytes(const IndexEntry& e) {
  uint64_t bytes = e.path.size() + 2 * e.sha256.size() + e.app.size() + e.appVersion.size() + e.version.size();
  for (const auto* list : {&e.components, &e.languages})
    for (const std::string& item : *list) bytes += item.size();
  return bytes;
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

// The first symbolic link below the resolved root `top` on the way to
// `folder` as given, as a path below `top`; empty when there is none. Links on
// the way to the root (`root` as given, or `top`) are followed: they lead to
// the folder a source serves.
bool LinkBelowRoot(const std::string& root, const std::string& top, const std::string& folder, std::string* link,
                   std::string* error) {
  std::string given = root;
  while (given.size() > 1 && given.back() == '/') given.pop_back();
  std::string at = "/", rest = folder;
  if (given != "/" && folder.compare(0, given.size(), given) == 0 &&
      (folder.size() == given.size() || folder[given.size()] == '/')) {
    at = top;
    rest = folder.substr(given.size());
  } else if (folder[0] != '/') {
    char* cwd = ::getcwd(nullptr, 0);
    if (!cwd) {
      *error = folder + ": " + std::strerror(errno);
      return false;
    }
    at = cwd;
    std::free(cwd);
  }
  const std::string prefix = top == "/" ? top : top + "/";
  link->clear();
  for (size_t from = 0; from < rest.size();) {
    const size_t end = std::min(rest.find('/', from), rest.size());
    const std::string segment = rest.substr(from, end - from);
    from = end + 1;
    if (segment.empty()) continue;
    const std::string next = (at == "/" ? at : at + "/") + segment;
    struct stat st;
    if (::lstat(next.c_str(), &st) != 0) {
      *error = next + ": " + std::strerror(errno);
      return false;
    }
    if (S_ISLNK(st.st_mode) && (at == top || at.compare(0, prefix.size(), prefix) == 0)) {
      *link = next.substr(prefix.size());
      return true;
    }
    char* resolved = ::realpath(next.c_str(), nullptr);
    if (!resolved) {
      *error = next + ": " + std::strerror(errno);
      return false;
    }
    at = resolved;
    std::free(resolved);
  }
  return true;
}

// The path of `output` below `root`, both resolved (the output's folder
// exists): the path the index says it was written for. A mirror fetches the
// index by the path as given instead, so a link below the root on the way is
// refused: the two would differ, and a folder source follows no such link.
bool PathBelowRoot(const std::string& root, const std::string& output, std::string* path, std::string* error) {
  const size_t slash = output.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : output.substr(0, slash);
  const std::string name = slash == std::string::npos ? output : output.substr(slash + 1);
  std::string top, at;
  for (const auto& resolve : {std::make_pair(&root, &top), std::make_pair(&folder, &at)}) {
    char* resolved = ::realpath(resolve.first->c_str(), nullptr);
    if (!resolved) {
      *error = *resolve.first + ": " + std::strerror(errno);
      return false;
    }
    resolve.second->assign(resolved);
    std::free(resolved);
  }
  const std::string prefix = top == "/" ? top : top + "/";
  if (at == top)
    *path = name;
  else if (at.compare(0, prefix.size(), prefix) == 0)
    *path = at.substr(prefix.size()) + "/" + name;
  else
    path->clear();
  std::string why;
  if (path->empty() || !CheckRelativePath(*path, &why)) {
    *error = output + ": " + (path->empty() ? std::string("not below ") + root : why) +
             " (the index says its path below the source's root)";
    return false;
  }
  std::string link;
  if (!LinkBelowRoot(root, top, folder, &link, error)) return false;
  if (!link.empty()) {
    *error = output + ": '" + link + "' below the root is a symbolic link: the index would say '" + *path +
             "', not the path a mirror fetches it by (and a mirror reading the source as a folder follows no link "
             "below its root); write it in a real folder at the path mirrors fetch. It and its signature are left "
             "as they were";
    return false;
  }
  return true;
}

// The serial of a new index at `output`: the time of writing (UTC, as
// YYYYMMDDhhmmss), and above the serial of the index it replaces, so that it
// grows with every index written there, however fast or whatever the clock
// does; but a serial further ahead of the clock than a mirror takes was
// written by a wrong clock, and is not continued. 0 with `error` when the
// index it replaces is there but the serial it holds cannot be read, or the
// serial cannot grow any more.
uint64_t NextSerial(const std::string& output, std::string* error) {
  // The root names the serial, so an index cut short, overwritten past its
  // root or larger than a mirror takes still names it; only a whole index may
  // name none (an earlier tool wrote none).
  UpdateIndex old;
  IndexReader reader(&old);
  int code = 0;
  const int fd = OpenRegularFile(AT_FDCWD, output);
  if (fd < 0) {
    code = errno;
  } else {
    char piece[65536];
    for (;;) {
      const ssize_t n = ::read(fd, piece, sizeof piece);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) code = errno;
      if (n <= 0 || !reader.Feed(piece, static_cast<size_t>(n))) break;
    }
    ::close(fd);
  }
  uint64_t previous = old.serial;
  if (code == ENOENT) {
    previous = 0;
  } else {
    std::string why = code ? RegularFileFailure(code) : std::string();
    if (!code) {
      const IndexParseResult whole = reader.Finish();
      if (whole.status != IndexStatus::kOk && !previous) why = whole.error;
    }
    if (!why.empty()) {
      *error = output + ": " + why +
               "; the serial of the index it replaces cannot be read, and one from the clock could fall below it. "
               "Write again once that index reads whole (the disk recovered, or a whole copy put back), or remove "
               "it and its signature to start the serial from the clock";
      return 0;
    }
  }
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  const uint64_t clock = SerialAt(now);
  if (previous > SerialAt(now + kSerialLeadSeconds)) {
    std::fprintf(stderr,
                 "larkspan-index: %s: the index it replaces has serial %llu, more than a day ahead of this clock; "
                 "the serial starts again from the clock\n",
                 output.c_str(), static_cast<unsigned long long>(previous));
    return clock;
  }
  if (previous == UINT64_MAX) {
    *error = output + ": its serial cannot grow any more";
    return 0;
  }
  return std::max(clock, previous + 1);
}

// A regular file or a symbolic link below the root, by its path below it.
struct Found {
  std::string path;
  bool link;
};

// Regular files and symbolic links below root, as paths relative to it, sorted.
bool Walk(const std::string& root, const std::string& relative, std::vector<Found>* files, std::string* error) {
  const std::string folder = relative.empty() ? root : root + "/" + relative;
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // A listing cut short is an error: an index of part of a folder would have
  // the mirror remove the rest.
  std::vector<yla::FolderName> entries;
  if (fd < 0 || !yla::ReadFolder(fd, &entries)) {
    *error = folder + ": " + std::strerror(errno);
    if (fd >= 0) ::close(fd);
    return false;
  }
  ::close(fd);
  std::vector<std::string> names;
  for (yla::FolderName& entry : entries) names.push_back(std::move(entry.name));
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
    } else if (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode)) {
      files->push_back(Found{path, S_ISLNK(st.st_mode)});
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
      // Read as the mirror reads the attribute: what it cannot read is no
      // target 0.
      std::vector<std::pair<uint32_t, uint32_t>> targets;
      if (!ParseTargets(value, &targets))
        return Fail("--target " + value + ": not a ';' list of numbers and ranges a-b (a <= b)");
      auto& into = rules.back().attributes.targets;
      into.insert(into.end(), targets.begin(), targets.end());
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

  std::string error;
  IndexHeader header;
  if (!PathBelowRoot(root, output, &header.path, &error)) return Fail(error);
  header.serial = NextSerial(output, &error);
  if (!header.serial) return Fail(error);
  std::vector<Found> files;
  if (!Walk(root, "", &files, &error)) return Fail(error);
  // A mirror reserves the path of every index it reads and of its signature,
  // and refuses an index that lists one, or a file below one.
  std::vector<std::string> reserved;
  for (const std::string& index : {header.path, std::string("index/u0607g.xml"), std::string("index/u1313g.xml")})
    for (const std::string& path : {index, index + kSignatureSuffix}) reserved.push_back(path);
  std::vector<IndexEntry> entries;
  uint64_t listed = 0;
  for (const Found& found : files) {
    const std::string& path = found.path;
    const Rule* rule = nullptr;
    for (const Rule& r : rules)
      if (::fnmatch(r.glob.c_str(), path.c_str(), 0) == 0) {
        rule = &r;
        break;
      }
    if (!rule) continue;
    const char* leftOut = found.link ? "a symbolic link" : nullptr;
    for (const std::string& index : reserved)
      if (PathsClash(index, path)) leftOut = "the path of a source's index or its signature, which mirrors read";
    if (leftOut) {
      std::printf("%s: not listed: %s, %s\n", output.c_str(), path.c_str(), leftOut);
      continue;
    }
    std::string why;
    if (!CheckRelativePath(path, &why)) return Fail(path + ": " + why);
    IndexEntry entry = rule->attributes;
    entry.path = path;
    // Once these alone pass the limit, no more files are read for an index
    // that cannot be written, nor its text made.
    listed += ValueBytes(entry);
    if (listed > kMaxIndexBytes) return TooLarge(output, listed, false);
    const std::string full = root + "/" + path;
    if (!HashFile(full, &entry.sha256, &entry.size, &error)) return Fail(error);
    if (entry.size > kMaxIndexedFileSize) return Fail(path + ": larger than 4 GiB");
    entries.push_back(std::move(entry));
  }

  ToolServices services;
  yla::objptr_t<yla::IObjectFactory> classFactory;
  yla::objptr_t<yla::IXmlStorageFactory2> factory;
  if (yla::Failed(yla::MakeXmlStorageFactory2Class(&services, classFactory.receive())) ||
      yla::Failed(classFactory->CreateInstance(&services, yla::IXmlStorageFactory2::IID, factory.receive_void())))
    return Fail("the XML storage cannot be made");
  std::string text;
  if (!WriteIndex(factory.get(), header, entries, &text, &error)) return Fail(error);
  if (text.size() > kMaxIndexBytes) return TooLarge(output, text.size(), true);
  // Read back with the mirror's own reader: whatever it would refuse (a value
  // too long for it, ...) is not published, with no second list of its rules here.
  {
    UpdateIndex check;
    const IndexParseResult read = ParseIndex(text, &check);
    if (read.status != IndexStatus::kOk)
      return Fail(output + ": a mirror would refuse this index: " + read.error +
                  "; it and its signature are left as they were");
  }

  // The signature goes first, then the index it signs.
  const std::string signaturePath = output + kSignatureSuffix;
  if (!key.empty()) {
    std::string signature;
    if (!SignWithKeyFile(key, text, &signature, &error) || !ReplaceFile(signaturePath, signature, &error))
      return Fail(error);
  } else if (::unlink(signaturePath.c_str()) != 0 && errno != ENOENT) {
    return Fail(signaturePath + ": " + std::strerror(errno));
  }
  if (!ReplaceFile(output, text, &error)) return Fail(error);
  std::printf("%s: %zu files, path %s, serial %llu\n", output.c_str(), entries.size(), header.path.c_str(),
              static_cast<unsigned long long>(header.serial));
  return 0;
}
