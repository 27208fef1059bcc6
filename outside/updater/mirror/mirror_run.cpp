#include "mirror/mirror_run.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "index/regular_file.h"
#include "index/relative_path.h"
#include "index/sha256_stream.h"
#include "mirror/batch_sync.h"
#include "mirror/copy_pool.h"
#include "mirror/index_serials.h"
#include "mirror/mirror_state.h"
#include "mirror/safe_tree.h"
#include "mirror/update_source.h"
#include "outside/updater/update_results.h"

namespace updater_module {

namespace {

const char kLockName[] = "lock";
const char kStateName[] = "state";
const char kSerialsName[] = "serials";
const char kStagingName[] = "staging";
const char kDiscardName[] = "discard";
const char kPartSuffix[] = ".part";
constexpr size_t kHashChunk = 1 << 20;
// Progress is passed on at most this often while bytes flow.
constexpr auto kProgressInterval = std::chrono::milliseconds(200);
// A transfer cut off in the middle is asked for again, for the rest of the
// file, at most this many times (as long as each try brought more of it).
constexpr uint32_t kResumeAttempts = 3;
// Files of a folder source copied side by side at most (fewer on fewer cores).
constexpr size_t kCopiesInFlight = 4;
// A list at least this long has its files looked at (lstat) on up to this
// many threads (fewer on fewer cores), each taking a chunk at a time.
constexpr size_t kParallelLookMin = 1024;
constexpr size_t kLookThreads = 8;
constexpr size_t kLookChunk = 256;
// Folders each of those threads holds open at most.
constexpr size_t kLookFolders = 64;
// A staged file reaches the disk in writes of this size.
constexpr size_t kWriteBuffer = 512 << 10;
// The pieces a transfer hands over while its bytes stream in.
constexpr size_t kStreamingPiece = 16 << 10;

const char kBadIndex[] = "Bad update index: ";

using updater::RunFinish;

struct Group {
  std::string index;
  std::vector<uint32_t> entries;  // the host's filter entries, in order
};

// A file the run needs. In the staging folder it is "<sha256>.part" while it
// is fetched and "<sha256>" once whole and verified; a file a run fetched is
// kept there until it is placed, so a run that ends before (stopped, failed,
// killed, or its placement undone) leaves it to the next, which takes it
// again when an index still lists that digest: verified anew, since it may
// not have reached the disk whole. A part is resumed from where it ended.
// Further paths with the same content get copies "<sha256>.<n>".
struct StagedFile {
  const UpdateIndex* index;
  uint32_t at;           // the entry of the index
  uint32_t copy = 0;     // not 0: a copy of the first path's file
  bool kept = false;     // whole in the staging folder already, and verified

  const ListedFile& File() const { return index->File(at); }
  std::string Path() const { return std::string(index->Path(at)); }
};

// "<sha256>" (a whole file) or "<sha256>.part": the names a run may take up again.
bool ReusableName(const std::string& name, bool* part) {
  const size_t hexSize = 64;
  *part = name.size() == hexSize + sizeof kPartSuffix - 1 && name.compare(hexSize, std::string::npos, kPartSuffix) == 0;
  if (name.size() != hexSize && !*part) return false;
  for (size_t i = 0; i < hexSize; ++i)
    if (!std::isxdigit(static_cast<unsigned char>(name[i])) || std::isupper(static_cast<unsigned char>(name[i])))
      return false;
  return true;
}

// A staged file an earlier run left is taken up only when it is a regular
// file with one link (opened without following one).
bool TakesUp(int fd, struct stat* st) { return ::fstat(fd, st) == 0 && S_ISREG(st->st_mode) && st->st_nlink == 1; }

std::string StagedName(const StagedFile& file) {
  std::string name = HexOf(file.File().sha256);
  if (file.copy) name += "." + std::to_string(file.copy);
  return name;
}

// A file of the staging folder the run holds open.
struct StagedText {
  StagedText() = default;
  StagedText(StagedText&& o) noexcept : fd(o.fd), name(std::move(o.name)), size(o.size) { o.fd = -1; }
  StagedText& operator=(StagedText&&) = delete;
  ~StagedText() { Close(); }
  void Close() {
    if (fd >= 0) ::close(fd);
    fd = -1;
  }
  // The descriptor, no longer closed here.
  int Release() {
    const int taken = fd;
    fd = -1;
    return taken;
  }

  int fd = -1;
  std::string name;
  uint64_t size = 0;
};

// What a file staged on another thread says, told by the run's thread in
// the list's order once it is that file's turn.
struct Said {
  bool trace;
  int32_t code;
  std::string message;
  std::string parameter;
};

// One file to fetch into the staging folder, and how that went.
struct StageJob {
  const StagedFile* file = nullptr;
  bool takenUp = false;  // a part an earlier run left is taken up
  bool direct = false;   // staged on the run's thread: what it says goes out at once
  // Of the bytes the plan counted for the file, those done.
  std::atomic<uint64_t> counted{0};
  bool ok = false;
  RunFinish finish = RunFinish::kInternal;
  std::string detail;
  std::string journal;
  int fd = -1;  // the whole, verified file, for the batch sync
  std::vector<Said> said;

  void Reset(const StagedFile* f, bool taken, bool onRunThread) {
    file = f;
    takenUp = taken;
    direct = onRunThread;
    counted = 0;
    ok = false;
    finish = RunFinish::kInternal;
    detail.clear();
    journal.clear();
    fd = -1;
    said.clear();
  }
};

// What a thread that stages files uses of its own.
struct Stager {
  explicit Stager(UpdateSource* s) : source(s) {}
  UpdateSource* source;
  std::unique_ptr<UpdateSource> own;  // another source over the same root
  std::unique_ptr<char[]> buffer;  // made for the first part taken up
  BufferedWriter writer{kWriteBuffer, kStreamingPiece};
};

// What one index brings to the run.
struct Fetched {
  const Group* group = nullptr;
  // The index as served, written to the staging folder as it arrives and read
  // from there: its text is never held in memory (but while its signature is
  // checked).
  StagedText text;
  std::string signature;  // empty: none (only read when keys are trusted)
  UpdateIndex index;
  std::vector<StagedFile> files;
  std::string stagedIndex;      // empty: the mirror's copy is current
  std::string stagedSignature;  // likewise
};

std::string FolderPart(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string SignaturePath(const std::string& index) { return index + kSignatureSuffix; }

std::string NewPlacementId() {
  uint8_t bytes[12];
  if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
    const uint64_t now = static_cast<uint64_t>(std::chrono::system_clock::now().time_since_epoch().count());
    for (size_t i = 0; i < sizeof bytes; ++i) bytes[i] = static_cast<uint8_t>((now >> (8 * (i % 8))) ^ ::getpid() >> i);
  }
  static const char kDigits[] = "0123456789abcdef";
  std::string id;
  for (uint8_t b : bytes) {
    id.push_back(kDigits[b >> 4]);
    id.push_back(kDigits[b & 15]);
  }
  return id;
}

// The lock file of the mirror's own folder; anything but a regular file in
// its place (a FIFO would block, a folder would fail every run) is replaced.
int OpenLockFile(int own) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    const int fd =
        ::openat(own, kLockName, O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
    struct stat st;
    if (fd >= 0 && ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) return fd;
    const int code = fd >= 0 ? EINVAL : errno;
    if (fd >= 0) ::close(fd);
    if (code != EINVAL && code != EISDIR && code != ELOOP && code != ENXIO && code != EOPNOTSUPP) {
      errno = code;
      return -1;
    }
    ClearEntry(own, kLockName);
  }
  errno = EINVAL;
  return -1;
}

class Run {
 public:
  Run(const MirrorRequest& request, MirrorObserver* observer, const std::atomic<bool>& stop)
      : m_request(request), m_observer(observer), m_stop(stop), m_buffer(new char[kHashChunk]) {}

  ~Run() {
    if (m_stateLoader.joinable()) m_stateLoader.join();
    if (m_staging >= 0) ::close(m_staging);
    if (m_own >= 0) ::close(m_own);
    if (m_lock >= 0) ::close(m_lock);  // lets go of the lock
  }

  MirrorOutcome Go() {
    m_started = std::chrono::steady_clock::now();
    if (Prepare()) {
      PlanGroups();
      if (StageAll()) PlaceAll();
      SaveState();
    }
    TidyStaging();
    if (!Failed()) {
      // The last percent, once the placement is over.
      m_observer->Progress(100, Speed());
      const updater::RunFinishText& finish = updater::FinishOf(m_changed ? RunFinish::kChanged : RunFinish::kUpToDate);
      m_outcome.result = finish.result;
      m_outcome.message = finish.text;
      m_observer->Journal(0, m_outcome.message, "");
    }
    m_observer->Trace("Update ended: " + m_outcome.message + " (" + std::to_string(m_outcome.result) + ")");
    return std::move(m_outcome);
  }

 private:
  // ---------------------------------------------------------------------------
  // Outcome

  bool Failed() const { return m_failed; }

  // The first failure decides; its details reach the journal first, as
  // `journal` (the finish's own text when empty) with `detail`.
  bool Fail(RunFinish finish, const std::string& detail = std::string(), const std::string& journal = std::string()) {
    const updater::RunFinishText& text = updater::FinishOf(finish);
    m_observer->Journal(0, journal.empty() ? std::string(text.text) : journal, detail);
    if (!m_failed) {
      m_failed = true;
      m_outcome.result = text.result;
      m_outcome.message = text.text;
    }
    return false;
  }

  bool Cancelled() { return Fail(RunFinish::kCancelled); }
  bool CannotWrite(const std::string& detail) { return Fail(RunFinish::kCannotWrite, detail); }
  bool Unavailable(const std::string& detail) { return Fail(RunFinish::kSourceUnavailable, detail); }
  bool BadIndex(const std::string& why, const std::string& index) {
    return Fail(RunFinish::kBadIndex, index, kBadIndex + why);
  }

  bool Stopping() const { return m_stop.load(); }

  // A step of an undo that something this mirror did not place is in the way of.
  UndoNote UndoNotes() {
    return [this](const std::string& why, const std::string& path) {
      m_observer->Journal(0, "A step of the update's undo was dropped: " + why, path);
    };
  }

  // Called one at a time, from whichever thread stages a file.
  int Fault(const char* step) const {
    if (!m_request.fault) return 0;
    std::lock_guard<std::mutex> lock(m_faultMutex);
    return m_request.fault(step);
  }

  // A stop, or the run ended by a file before the one staged.
  bool Halted() const { return Stopping() || m_abort.load(); }

  bool KeysTrusted() const { return m_request.trustedKeys && !m_request.trustedKeys->Empty(); }

  // ---------------------------------------------------------------------------
  // The updates folder, its lock, state and staging area

  bool Prepare() {
    FsError e = m_tree.OpenRoot(m_request.target, true);
    if (!e.Ok()) return CannotWrite(e.message);
    const int root = m_tree.RootFd();
    const std::string own = m_request.target + "/" + kMirrorOwnFolder;
    if ((::mkdirat(root, kMirrorOwnFolder, 0755) != 0 && errno != EEXIST) ||
        (m_own = ::openat(root, kMirrorOwnFolder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)) < 0)
      return CannotWrite(own + ": " + (errno == ENOTDIR || errno == ELOOP ? "not a folder" : std::strerror(errno)));
    m_lock = OpenLockFile(m_own);
    if (m_lock < 0) return CannotWrite(own + "/lock: " + std::strerror(errno));
    if (::flock(m_lock, LOCK_EX | LOCK_NB) != 0) {
      if (errno == EWOULDBLOCK)
        return Fail(RunFinish::kBusy, m_request.target);
      return Fail(RunFinish::kCannotLock, std::strerror(errno));
    }
    if ((m_staging = OpenOrMakeFolder(m_own, kStagingName)) < 0)
      return CannotWrite(own + "/staging: " + std::strerror(errno));
    m_locked = true;
    StartLoadingState();
    // A placement that a crash interrupted is finished or undone before anything else.
    Recovery found = Recovery::kNone;
    // Read at once when a journal was there; a damaged state tells no journal stale.
    const std::string none;
    const std::string* committed = m_stateLoader.joinable() ? &none : m_stateWhole ? &m_state.Committed() : nullptr;
    e = RecoverPlacement(&m_tree, m_own, m_staging, committed, UndoNotes(), &m_stop, &found);
    if (!e.Ok()) return CannotWrite("the interrupted update cannot be undone: " + e.message);
    if (found == Recovery::kStopped) return Cancelled();
    if (found == Recovery::kUndone)
      m_observer->Journal(0, "An interrupted update was undone", m_request.target);
    else if (found == Recovery::kDamaged)
      m_observer->Journal(0, "The journal of an interrupted update was damaged; the mirror's files are checked again",
                          m_request.target);
    else if (found == Recovery::kStale)
      m_observer->Journal(0, "The journal of an earlier update was out of date; nothing was undone", m_request.target);
    if (!CleanStaging()) return CannotWrite(own + "/staging cannot be cleared");
    m_observer->Journal(0, "Update started", m_request.target);
    return true;
  }

  // The state is read on a thread of its own while the indexes are fetched
  // and read; only a placement journal left by a crash needs it at once (to
  // tell a committed placement from one to undo).
  void StartLoadingState() {
    struct stat st;
    if (::fstatat(m_own, kPlacementJournalName, &st, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT) {
      try {
        m_stateLoader = std::thread([this] {
          try {
            m_stateWhole = m_state.Load(m_own, kStateName);
          } catch (...) {
            m_stateFailure = std::current_exception();
          }
        });
        return;
      } catch (const std::system_error&) {
        // No thread to spare: it is read now.
      }
    }
    m_stateWhole = m_state.Load(m_own, kStateName);
    StateRead();
  }

  void StateRead() {
    if (!m_stateWhole) m_observer->Journal(0, "The mirror's state was damaged; its files are checked again", "");
  }

  // The state, once it has been read.
  MirrorState& State() {
    if (m_stateLoader.joinable()) {
      m_stateLoader.join();
      if (m_stateFailure) std::rethrow_exception(std::exchange(m_stateFailure, nullptr));
      StateRead();
    }
    return m_state;
  }

  // What an earlier run left in the staging folder goes, of any kind, but
  // the files a run may take up again (m_kept); a tree too deep to clear is
  // moved aside whole.
  bool CleanStaging() {
    std::vector<FolderEntry> entries;
    bool cleared = ListFolder(m_staging, &entries);
    for (const FolderEntry& e : entries) {
      bool part = false;
      if (e.regular && ReusableName(e.name, &part))
        m_kept.insert(e.name);
      else
        cleared = ClearEntry(m_staging, e.name) && cleared;
    }
    if (cleared) return true;
    m_kept.clear();
    ::close(m_staging);
    m_staging = -1;
    ClearEntry(m_own, kDiscardName);
    if (::renameat(m_own, kStagingName, m_own, kDiscardName) != 0) return false;
    m_staging = OpenOrMakeFolder(m_own, kStagingName);
    return m_staging >= 0;
  }

  // At the end of a run: what it staged for itself (indexes, signatures,
  // copies) goes. Of the files fetched for it, those it placed are gone
  // already; after a run that failed or was stopped once its indexes were
  // read, the ones they still list stay for the next run (and the rest go),
  // so the folder never holds more than the indexes list. A run that did not
  // get that far keeps what it found.
  void TidyStaging() {
    if (m_staging < 0) return;
    std::vector<FolderEntry> entries;
    if (!ListFolder(m_staging, &entries)) return;
    std::map<Sha256, std::vector<std::string>> unlisted;
    for (const FolderEntry& e : entries) {
      bool part = false;
      Sha256 digest;
      if (e.regular && ReusableName(e.name, &part) && Sha256FromHex(e.name.substr(0, 64), &digest)) {
        if (!m_indexesRead) continue;
        if (Failed()) {
          unlisted[digest].push_back(e.name);
          continue;
        }
      }
      ClearEntry(m_staging, e.name);
    }
    if (unlisted.empty()) return;
    for (const Fetched& f : m_fetched)
      for (size_t i = 0; i < f.index.Count(); ++i) unlisted.erase(f.index.File(i).sha256);
    for (const auto& u : unlisted)
      for (const std::string& name : u.second) ClearEntry(m_staging, name);
  }

  void SaveState() {
    // An unchanged state is not written again: an up-to-date run writes nothing.
    if (!m_locked || !State().Changed()) return;
    std::string error;
    if (!State().Save(m_own, kStateName, &error)) CannotWrite(error);
  }

  // ---------------------------------------------------------------------------
  // Plan: the host's entries grouped by index

  void PlanGroups() {
    std::map<std::string, size_t> byIndex;
    for (uint32_t i = 0; i < m_request.entries.size(); ++i) {
      const MirrorEntry& e = m_request.entries[i];
      if (e.indexPath.empty() || !e.selection.hasComponents) continue;
      auto found = byIndex.find(e.indexPath);
      if (found == byIndex.end()) {
        found = byIndex.emplace(e.indexPath, m_groups.size()).first;
        m_groups.push_back(Group{e.indexPath, {}});
      }
      m_groups[found->second].entries.push_back(i);
    }
  }

  // Every index of the run read and checked, then what they need staged.
  bool StageAll() {
    for (const Group& g : m_groups) {
      // Its signature's path must be a usable path too.
      std::string why;
      if (!CheckRelativePath(g.index, &why) || !CheckRelativePath(SignaturePath(g.index), &why))
        return Fail(RunFinish::kBadIndex, g.index, "Bad index path: " + why);
    }
    // A bad index, or indexes that clash, cost no download.
    m_fetched.reserve(m_groups.size());
    for (const Group& g : m_groups)
      if (!FetchGroup(g)) return false;
    m_indexesRead = true;
    if (!ReadPublished() || !CheckClashes()) return false;
    // What every index needs is known before the first download, so the
    // progress follows the bytes of the whole run.
    for (Fetched& f : m_fetched)
      if (!SelectWanted(&f)) return false;
    if (!PlanStaging()) return false;
    Progress();
    for (Fetched& f : m_fetched)
      if (!StageGroup(&f)) return false;
    int error = Fault("sync");
    if (!error) error = m_syncs.Finish();
    // The staged names too, for the placement that moves them (an
    // up-to-date run has none: its folder is not synced for nothing).
    if (!error && m_staged && ::fsync(m_staging) != 0) error = errno;
    if (error) return CannotWrite(std::strerror(error));
    return !Stopping() || Cancelled();
  }

  // ---------------------------------------------------------------------------
  // Sources

  std::unique_ptr<UpdateSource> OpenSource(const MirrorSourceEntry& given, std::string* why) {
    SourceAddress address;
    if (!ParseSourceAddress(given.address, &address, why)) return nullptr;
    if (!address.remote) return MakeFolderSource(address.folder, &m_stop, why);
    network_services::TransferOptions options = m_request.transfer;
    options.cancel = &m_stop;
    if (given.useProxy && m_request.proxyFor) {
      if (!m_request.proxyFor(address.baseUrl + "/", &options.proxy, why)) return nullptr;
      if (!options.proxy.url.empty())
        m_observer->Journal(0, "Connecting through the proxy", RedactedAddress(options.proxy.url));
    }
    m_observer->Trace(options.proxy.url.empty() ? address.baseUrl + ": direct connection"
                                                : address.baseUrl + ": through the proxy " +
                                                      RedactedAddress(options.proxy.url));
    return MakeHttpSource(address.baseUrl, std::move(options));
  }

  // Fetches a whole small file into memory (at most `limit` bytes).
  FetchResult FetchWhole(UpdateSource* source, const std::string& path, size_t limit, std::string* text,
                         bool* tooLarge) {
    text->clear();
    *tooLarge = false;
    UpdateSource::Options options;
    options.timeLimitMs = TimeLimitMs(limit);
    FetchResult r = source->Fetch(path, [&](const char* data, size_t size) {
      if (text->size() + size > limit) {
        *tooLarge = true;
        return false;
      }
      text->append(data, size);
      return !Stopping();
    }, options);
    if (r.status == FetchStatus::kStoppedByReceiver) r.status = *tooLarge ? FetchStatus::kRefused : FetchStatus::kCancelled;
    return r;
  }

  // The index from the source into a staged file of its own ("<n>.index").
  // A write that fails stops the fetch with `*writeError` set.
  FetchResult FetchIndex(UpdateSource* source, const std::string& path, StagedText* file, bool* tooLarge,
                         int* writeError) {
    *tooLarge = false;
    DropStaged(file);
    int fd = CreateStaged(".index", &file->name);
    *writeError = fd < 0 ? errno : Fault("write");
    if (*writeError) {
      if (fd >= 0) ::close(fd);
      DropStaged(file);
      FetchResult r;
      r.status = FetchStatus::kRefused;
      return r;
    }
    file->fd = fd;
    file->size = 0;
    UpdateSource::Options options;
    options.timeLimitMs = TimeLimitMs(m_request.maxIndexBytes, kIndexBytesPerSecond);
    FetchResult r = source->Fetch(path, [&](const char* data, size_t size) {
      if (file->size + size > m_request.maxIndexBytes) {
        *tooLarge = true;
        return false;
      }
      if (!WriteAll(fd, data, size)) {
        *writeError = errno;
        return false;
      }
      file->size += size;
      return !Stopping();
    }, options);
    if (r.status == FetchStatus::kStoppedByReceiver)
      r.status = *tooLarge || *writeError ? FetchStatus::kRefused : FetchStatus::kCancelled;
    if (r.status != FetchStatus::kOk) DropStaged(file);
    return r;
  }

  void DropStaged(StagedText* file) {
    file->Close();
    if (!file->name.empty()) ::unlinkat(m_staging, file->name.c_str(), 0);
    file->name.clear();
  }

  // The first source that serves the first index; the index with it.
  bool ChooseSource(const std::string& firstIndex, StagedText* text) {
    if (m_request.sources.empty()) return Unavailable("no update source is set");
    size_t number = 0;
    std::string failures;  // why each source failed, for the run's last line
    auto failed = [&failures](const std::string& why) { failures += (failures.empty() ? "" : "; ") + why; };
    for (const MirrorSourceEntry& given : m_request.sources) {
      if (Stopping()) return Cancelled();
      const std::string which =
          "Update source " + std::to_string(++number) + " of " + std::to_string(m_request.sources.size());
      m_observer->Trace(which + ": " + (given.address.empty() ? std::string("the maker's update servers")
                                                              : RedactedAddress(given.address)));
      std::string why = given.error;
      std::unique_ptr<UpdateSource> source = given.address.empty() || !why.empty() ? nullptr : OpenSource(given, &why);
      if (given.address.empty() && why.empty()) why = "the maker's update servers are not known to this updater";
      if (!source) {
        m_observer->Journal(0, "Update source skipped: " + why, "");
        m_observer->Trace(which + " skipped: " + why);
        failed(why);
        continue;
      }
      bool tooLarge = false;
      int writeError = 0;
      const FetchResult r = FetchIndex(source.get(), firstIndex, text, &tooLarge, &writeError);
      TraceFetch("Index", firstIndex, r, source.get());
      if (writeError) return CannotWrite(firstIndex + ": " + std::strerror(writeError));
      if (r.status == FetchStatus::kOk) {
        m_source = std::move(source);
        m_observer->Journal(0, "Update source", m_source->Describe());
        return true;
      }
      if (r.status == FetchStatus::kCancelled) return Cancelled();
      if (r.status == FetchStatus::kNotFound || r.status == FetchStatus::kUnavailable) {
        m_observer->Journal(0, "Update source is not available: " + r.message, source->Describe());
        failed(r.message);
        continue;
      }
      if (tooLarge) return BadIndex(IndexTooLarge(), firstIndex);
      return Unavailable(r.message);
    }
    return Unavailable("no update source answered: " + failures);
  }

  // The index's signature from the source, checked against the trusted keys.
  bool CheckSignature(Fetched* f) {
    const std::string path = SignaturePath(f->group->index);
    bool tooLarge = false;
    const FetchResult r = FetchWhole(m_source.get(), path, kSignatureBytes, &f->signature, &tooLarge);
    TraceFetch("Signature", path, r);
    if (r.status == FetchStatus::kCancelled) return Cancelled();
    if (r.status == FetchStatus::kNotFound) return BadIndex("the index is not signed", f->group->index);
    if (r.status != FetchStatus::kOk && !tooLarge) return Unavailable(r.message);
    std::string text;
    if (!tooLarge) {
      int error = 0;
      if (!ReadStaged(f->text, &text, &error)) return CannotWrite(f->group->index + ": " + std::strerror(error));
    }
    if (tooLarge || !m_request.trustedKeys->Verifies(text, f->signature))
      return BadIndex("the index is not signed by a trusted key", f->group->index);
    return true;
  }

  bool ReadStaged(const StagedText& file, std::string* text, int* error) {
    text->resize(file.size);
    for (uint64_t at = 0; at < file.size;) {
      const ssize_t n = ::pread(file.fd, &(*text)[at], file.size - at, static_cast<off_t>(at));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        *error = n == 0 ? EIO : errno;
        return false;
      }
      at += static_cast<uint64_t>(n);
    }
    return true;
  }

  // An index file of `size` bytes read in pieces, the stop looked at between them.
  IndexParseResult ParseFile(int fd, uint64_t size, UpdateIndex* index) {
    IndexReader reader(index);
    IndexParseResult r;
    for (uint64_t at = 0; at < size;) {
      if (Stopping()) {
        index->Clear();
        r.status = IndexStatus::kCancelled;
        r.error = "stopped";
        return r;
      }
      const ssize_t n = ::pread(fd, m_buffer.get(), static_cast<size_t>(std::min<uint64_t>(kHashChunk, size - at)),
                                static_cast<off_t>(at));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        index->Clear();
        r.status = IndexStatus::kInvalid;
        r.error = std::string("the index cannot be read: ") + std::strerror(n == 0 ? EIO : errno);
        return r;
      }
      at += static_cast<uint64_t>(n);
      if (!reader.Feed(m_buffer.get(), static_cast<size_t>(n))) break;
    }
    return reader.Finish();
  }

  // ---------------------------------------------------------------------------
  // One index

  // The index (and its signature) from the source, read.
  bool FetchGroup(const Group& group) {
    Fetched f;
    f.group = &group;
    if (!m_source) {
      if (!ChooseSource(group.index, &f.text)) return false;
    } else {
      bool tooLarge = false;
      int writeError = 0;
      const FetchResult r = FetchIndex(m_source.get(), group.index, &f.text, &tooLarge, &writeError);
      TraceFetch("Index", group.index, r);
      if (writeError) return CannotWrite(group.index + ": " + std::strerror(writeError));
      if (r.status == FetchStatus::kCancelled) return Cancelled();
      if (tooLarge) return BadIndex(IndexTooLarge(), group.index);
      if (r.status != FetchStatus::kOk) return Unavailable(r.message);
    }
    // Nothing of an index is used before its signature is checked.
    if (KeysTrusted() && !CheckSignature(&f)) return false;

    const IndexParseResult parsed = ParseFile(f.text.fd, f.text.size, &f.index);
    if (parsed.status == IndexStatus::kCancelled) return Cancelled();
    if (parsed.status == IndexStatus::kNewFormat) {
      m_observer->Journal(updater::kJournalCodeNewFormat, "New update index format detected", group.index);
      return Fail(RunFinish::kNewFormat, group.index);
    }
    if (parsed.status != IndexStatus::kOk) return BadIndex(parsed.error, group.index);
    if (!CheckWrittenFor(f)) return false;
    m_fetched.push_back(std::move(f));
    return true;
  }

  // What the index says it was written for: its own path, and a serial no
  // older than the newest this source has served for that path (which is
  // remembered from here on, whatever the run does next). With trusted keys
  // it must say both, inside what its signature covers: an index signed
  // without them could stand in for another, or for a newer one.
  bool CheckWrittenFor(const Fetched& f) {
    const std::string& path = f.group->index;
    const UpdateIndex& index = f.index;
    if (!index.path.empty() && index.path != path)
      return BadIndex("the index was written for '" + index.path + "'", path);
    if (KeysTrusted() && (index.path.empty() || index.serial == 0))
      return BadIndex("the index does not say the path and serial it was signed for (written by an older "
                      "larkspan-index: write it again)",
                      path);
    if (index.serial == 0) return true;
    if (!m_serialsRead) {
      m_serialsRead = true;
      if (!m_serials.Load(m_own, kSerialsName))
        m_observer->Journal(0, "The serials of the published indexes were damaged; they are started again", "");
    }
    const std::string source = m_source->Describe();
    const uint64_t newest = m_serials.Of(source, path);
    if (index.serial < newest)
      return BadIndex("the index (serial " + std::to_string(index.serial) + ") is older than the one this mirror took "
                      "from the same source (serial " + std::to_string(newest) + ")",
                      path);
    m_serials.Set(source, path, index.serial);
    std::string error;
    if (m_serials.Changed() && !m_serials.Save(m_own, kSerialsName, &error)) return CannotWrite(error);
    return true;
  }

  // What the filters select of the index that the mirror does not hold
  // current, and what the mirror holds of the rest that is not current: a
  // file of a component no longer selected is kept current while it stands
  // in the mirror, since the index published with it lists it.
  bool SelectWanted(Fetched* f) {
    const Group& group = *f->group;
    // Entries mostly share their traits: each distinct one is matched once.
    std::vector<int8_t> selects(f->index.TraitsCount(), -1);
    std::vector<uint32_t> chosen(f->index.Count());
    std::vector<bool> held(chosen.size());  // not selected: only a file that stands there counts
    for (size_t at = 0; at < f->index.Count(); ++at) {
      int8_t& selected = selects[f->index.File(at).traits];
      if (selected < 0) {
        selected = 0;
        for (uint32_t i : group.entries) selected = selected || Selects(m_request.entries[i].selection, f->index.Traits(at));
      }
      chosen[at] = static_cast<uint32_t>(at);
      held[at] = !selected;
    }
    std::vector<Look> looks(chosen.size(), Look::kAsk);
    LookAhead(f->index, chosen, &looks);
    std::string path;
    for (size_t k = 0; k < chosen.size(); ++k) {
      if (Stopping()) return Cancelled();
      if (held[k] && looks[k] == Look::kNoFile) continue;
      bool current = looks[k] == Look::kCurrent;
      if (looks[k] == Look::kAsk) {
        path.assign(f->index.Path(chosen[k]));
        bool present = false;
        if (!IsCurrent(path, f->index.File(chosen[k]), &current, &present)) return false;
        if (held[k] && !present) continue;
      }
      if (!current) f->files.push_back(StagedFile{&f->index, chosen[k]});
    }
    return true;
  }

  // What one lstat and the state tell of a listed file; kAsk leaves it to
  // IsCurrent (a file the state does not know is hashed, an error reported).
  // kNoFile: nothing, or no regular file, stands there (so it is not current).
  enum class Look : uint8_t { kAsk, kCurrent, kStale, kNoFile };

  // A long list is looked at on a few threads, each with folders of its own
  // (the state is only read meanwhile); what the run's thread then does with
  // each file, in the list's order, is what it would have done alone.
  void LookAhead(const UpdateIndex& index, const std::vector<uint32_t>& chosen, std::vector<Look>* looks) {
    const size_t threads = std::min<size_t>(kLookThreads, std::max(1u, std::thread::hardware_concurrency()));
    if (chosen.size() < kParallelLookMin || threads < 2) return;
    const MirrorState& state = State();
    std::atomic<size_t> next{0};
    const auto look = [&](SafeTree* tree) {
      std::string path;
      struct stat st;
      for (;;) {
        const size_t begin = next.fetch_add(kLookChunk);
        if (begin >= chosen.size() || Stopping()) return;
        for (size_t k = begin, end = std::min(begin + kLookChunk, chosen.size()); k < end; ++k) {
          const ListedFile& e = index.File(chosen[k]);
          path.assign(index.Path(chosen[k]));
          const FsError found = tree->Stat(path, &st);
          Look v = Look::kAsk;
          if (found.code == ENOENT || found.code == ENOTDIR) {
            v = Look::kNoFile;
          } else if (found.Ok()) {
            if (!S_ISREG(st.st_mode))
              v = Look::kNoFile;
            else if (static_cast<uint64_t>(st.st_size) != e.size)
              v = Look::kStale;
            else if (const Sha256* known = state.Known(path, FileIdentity::Of(st)))
              v = *known == e.sha256 ? Look::kCurrent : Look::kStale;
          }
          (*looks)[k] = v;
        }
      }
    };
    // What a thread could not take stays kAsk.
    const auto guarded = [&](SafeTree* tree) {
      try {
        look(tree);
      } catch (const std::exception&) {
      }
    };
    std::vector<std::unique_ptr<SafeTree>> trees;
    std::vector<std::thread> helpers;
    for (size_t i = 0; i < threads; ++i) {
      std::unique_ptr<SafeTree> tree(new SafeTree);
      if (!tree->OpenRootOf(m_tree).Ok()) break;
      tree->LimitOpenDirectories(kLookFolders);
      trees.push_back(std::move(tree));
    }
    helpers.reserve(trees.size());  // from here on only a thread's start can fail
    for (size_t i = 1; i < trees.size(); ++i) {
      try {
        helpers.emplace_back(guarded, trees[i].get());
      } catch (const std::system_error&) {
        break;  // fewer helpers
      }
    }
    if (!trees.empty()) guarded(trees[0].get());
    for (std::thread& t : helpers) t.join();
  }

  // Which wanted files are whole in the staging folder already, which repeat
  // the content of another path, and so how many bytes the run must fetch.
  bool PlanStaging() {
    std::vector<StagedFile*> all;
    for (Fetched& f : m_fetched)
      for (StagedFile& s : f.files) all.push_back(&s);
    std::stable_sort(all.begin(), all.end(),
                     [](const StagedFile* a, const StagedFile* b) { return a->File().sha256 < b->File().sha256; });
    uint32_t kept = 0;
    for (size_t i = 0; i < all.size(); ++i) {
      StagedFile& s = *all[i];
      if (i > 0 && all[i - 1]->File().sha256 == s.File().sha256) {
        if (all[i - 1]->File().size != s.File().size)
          return BadIndex("'" + all[i - 1]->Path() + "' and '" + s.Path() + "' are listed with one SHA-256 and two sizes",
                          s.Path());
        s.copy = all[i - 1]->copy + 1;
        continue;
      }
      if (Stopping()) return Cancelled();
      if (m_kept.empty()) {
        m_needBytes += s.File().size;
        ++m_filesToFetch;
        continue;
      }
      const std::string name = HexOf(s.File().sha256);
      if (m_kept.count(name)) {
        m_kept.erase(name);
        s.kept = VerifyKept(s.File(), name);
        if (Stopping()) return Cancelled();
        if (s.kept) {
          ++kept;
          continue;
        }
      }
      uint64_t have = 0;
      auto part = m_kept.find(name + kPartSuffix);
      if (part != m_kept.end()) {
        struct stat st;
        if (::fstatat(m_staging, part->c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
            st.st_nlink == 1)
          have = std::min<uint64_t>(static_cast<uint64_t>(st.st_size), s.File().size);
      }
      m_needBytes += s.File().size - have;
      ++m_filesToFetch;
    }
    if (kept) m_observer->Journal(0, "Files fetched by an earlier run are used", std::to_string(kept));
    return true;
  }

  // A whole file an earlier run left under its digest's name: used only when
  // its content still has that digest (a crash may have left it damaged).
  bool VerifyKept(const ListedFile& e, const std::string& name) {
    const int fd = OpenRegularFile(m_staging, name);
    struct stat st;
    bool good = fd >= 0 && TakesUp(fd, &st) && static_cast<uint64_t>(st.st_size) == e.size;
    Sha256Stream hash;
    Sha256 digest;
    good = good && HashPrefix(fd, e.size, &hash, m_buffer.get()) && hash.Final(&digest) && digest == e.sha256;
    if (!good) {
      if (fd >= 0) ::close(fd);
      // A stop halfway through the check leaves it for the next run.
      if (!Stopping()) ::unlinkat(m_staging, name.c_str(), 0);
      return false;
    }
    // It goes to the disk with the files fetched now, before it is placed.
    ToPlace(fd);
    return true;
  }

  // Hashes the first `size` bytes of the file, through `buffer` (kHashChunk bytes).
  bool HashPrefix(int fd, uint64_t size, Sha256Stream* hash, char* buffer) {
    for (uint64_t at = 0; at < size;) {
      if (Halted()) return false;
      const ssize_t n =
          ::pread(fd, buffer, static_cast<size_t>(std::min<uint64_t>(kHashChunk, size - at)), static_cast<off_t>(at));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      hash->Update(buffer, static_cast<size_t>(n));
      at += static_cast<uint64_t>(n);
    }
    return hash->Ok();
  }

  // What the index's selected entries need, staged with the index itself.
  // The files of a folder source are copied a few at a time on threads of
  // their own; the run's thread still takes each file in the list's order
  // (its journal line, what it said, its result), so the journal, the
  // progress and the first failure are those of a run one file at a time.
  bool StageGroup(Fetched* fetched) {
    Fetched& f = *fetched;
    const Group& group = *f.group;
    // The files to fetch in order; a job has a slot of its own only while
    // it is out (at most as many as threads), so a large run holds little per file.
    std::vector<const StagedFile*> order;
    std::vector<bool> takenUp;
    for (const StagedFile& s : f.files) {
      if (s.copy || s.kept) continue;
      order.push_back(&s);
      takenUp.push_back(m_kept.erase(HexOf(s.File().sha256) + kPartSuffix) > 0);
    }
    const size_t threads = Stagers(order.size());
    std::unique_ptr<StageJob[]> slots(new StageJob[std::max<size_t>(1, threads)]);
    const auto slot = [&](size_t job) -> StageJob& { return slots[job % std::max<size_t>(1, threads)]; };
    std::unique_ptr<OrderedPool> pool;
    if (threads)
      pool.reset(new OrderedPool(order.size(), threads, [&](size_t job, size_t worker) {
        StageJob& j = slot(job);
        j.Reset(order[job], takenUp[job], false);
        try {
          Stage(&j, m_stagers[worker].get());
        } catch (const std::exception& e) {
          Give(&j, RunFinish::kInternal, e.what());  // out of memory, on another thread
        }
      }));
    size_t next = 0;
    bool ok = true;
    for (const StagedFile& s : f.files) {
      if (Stopping()) {
        ok = Cancelled();
        break;
      }
      if (s.copy) {
        if (!(ok = StageCopy(s))) break;
      } else if (!s.kept) {
        StageJob& job = slot(next++);
        ++m_fileNumber;
        // The host reads the progress when it takes the line.
        Progress();
        m_observer->Journal(updater::kJournalCodeFileName,
                            "Downloading file " + std::to_string(m_fileNumber) + " of " + std::to_string(m_filesToFetch),
                            s.Path());
        m_head = &job;
        if (pool) {
          pool->Wait(next - 1, kProgressInterval, [this] { Progress(); });
        } else {
          if (!m_inline) m_inline.reset(new Stager(m_source.get()));
          job.Reset(order[next - 1], takenUp[next - 1], true);
          Stage(&job, m_inline.get());
        }
        m_head = nullptr;
        if (!(ok = TakeStaged(&job))) break;
      }
    }
    if (pool) {
      // Files started ahead of where the run ended are ended too, and what
      // they made goes: the staging folder holds what a run one file at a
      // time would have left.
      m_abort = true;
      const size_t started = pool->Stop();
      m_abort = false;
      for (size_t j = next; j < started; ++j) DropAhead(&slot(j));
    }
    if (!ok) return false;
    // The index and its signature are staged when the mirror's copies differ.
    if (!SameAsMirror(group.index, f.text)) {
      f.stagedIndex = f.text.name;
      ToPlace(f.text.Release());
    } else {
      DropStaged(&f.text);
    }
    return !KeysTrusted() || StageIfChanged(SignaturePath(group.index), f.signature, ".sig", &f.stagedSignature);
  }

  // Whether the mirror's copy is a regular file of the listed size and digest.
  // One lstat per file: a file whose device, inode, size and modification
  // time (to the nanosecond) are those the state recorded with its digest is
  // taken to hold that content unread, as rsync trusts size and time. A write
  // that changes the file moves its time, so only someone who also sets the
  // time back (as a test does) can make it pass; any file the state does not
  // know, or knows otherwise, is read and hashed once.
  // `present`: a regular file stands there.
  bool IsCurrent(const std::string& path, const ListedFile& e, bool* current, bool* present) {
    *current = false;
    *present = false;
    struct stat st;
    const FsError found = m_tree.Stat(path, &st);
    if (found.code == ENOENT || found.code == ENOTDIR) return true;
    if (!found.Ok()) return CannotWrite(found.message);
    *present = S_ISREG(st.st_mode);
    if (!S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) != e.size) return true;
    const FileIdentity identity = FileIdentity::Of(st);
    if (const Sha256* known = State().Known(path, identity)) {
      *current = *known == e.sha256;
      return true;
    }
    // Unknown to the state: its content decides, and is remembered.
    int fd = -1;
    if (!m_tree.OpenRegularFile(path, &fd).Ok()) return true;
    Sha256Stream hash;
    bool ok = true;
    for (;;) {
      if (Stopping()) {
        ::close(fd);
        return Cancelled();
      }
      const ssize_t n = ::read(fd, m_buffer.get(), kHashChunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        ok = n == 0;
        break;
      }
      hash.Update(m_buffer.get(), static_cast<size_t>(n));
    }
    ::close(fd);
    Sha256 digest;
    if (!ok || !hash.Final(&digest)) return true;
    State().Remember(path, identity, digest);
    *current = digest == e.sha256;
    return true;
  }

  // A new file in the staging folder, its name in `name`.
  int CreateStaged(const char* suffix, std::string* name) {
    *name = std::to_string(m_stagedCount++) + suffix;
    return ::openat(m_staging, name->c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  }

  // Another path with the content of a file staged before: a copy of it.
  bool StageCopy(const StagedFile& s) {
    const std::string from = HexOf(s.File().sha256);
    const std::string name = StagedName(s);
    ClearEntry(m_staging, name);
    const int in = OpenRegularFile(m_staging, from);
    const int out = in < 0 ? -1
                           : ::openat(m_staging, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                                      0644);
    int error = in < 0 || out < 0 ? errno : Fault("write");
    for (uint64_t at = 0; !error && at < s.File().size;) {
      const ssize_t n = ::read(in, m_buffer.get(), kHashChunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0 || !WriteAll(out, m_buffer.get(), static_cast<size_t>(n))) error = n == 0 ? EIO : errno;
      at += n > 0 ? static_cast<uint64_t>(n) : 0;
    }
    if (in >= 0) ::close(in);
    if (error) {
      if (out >= 0) ::close(out);
      ::unlinkat(m_staging, name.c_str(), 0);
      return CannotWrite(s.Path() + ": " + std::strerror(error));
    }
    ToPlace(out);
    return true;
  }

  // The most a request for `bytes` of a file may take: what they need at the
  // floor rate, and the connection time-out twice (to connect, and for an
  // answer to begin). So a whole run is bounded by the sizes of its files.
  // An index's at a rate of its own (`floor`), as its cap is far above its size.
  uint64_t TimeLimitMs(uint64_t bytes, uint32_t floor = 0) const {
    const network_services::TransferOptions& t = m_request.transfer;
    const uint64_t rate = std::max<uint32_t>(1, floor ? floor : t.floorBytesPerSecond);
    return t.connectTimeoutMs + uint64_t{t.lowSpeedSeconds} * 1000 + bytes * 1000 / rate;
  }

  std::string IndexTooLarge() const {
    const uint64_t cap = m_request.maxIndexBytes;
    return "index larger than " +
           (cap % (1u << 20) == 0 ? std::to_string(cap >> 20) + " MiB" : std::to_string(cap) + " bytes");
  }

  // A staged file the placement will move: on its way to the disk.
  void ToPlace(int fd) {
    m_syncs.Add(fd);
    m_staged = true;
  }

  // Threads to stage `count` files with (each with its own stager), or 0 to
  // stage them one at a time on the run's thread.
  size_t Stagers(size_t count) {
    if (count < 2) return 0;
    const size_t cores = std::max(1u, std::thread::hardware_concurrency());
    const size_t want = std::min({kCopiesInFlight, cores, count});
    if (want < 2) return 0;
    while (m_stagers.size() < want) {
      std::unique_ptr<UpdateSource> another = m_source->Another();
      if (!another) break;
      m_stagers.emplace_back(new Stager(another.get()));
      m_stagers.back()->own = std::move(another);
    }
    return m_stagers.size() < 2 ? 0 : std::min(want, m_stagers.size());
  }

  // Whose turn it is: what it said goes out, and its result counts.
  bool TakeStaged(StageJob* job) {
    for (const Said& s : job->said)
      if (s.trace)
        m_observer->Trace(s.message);
      else
        m_observer->Journal(s.code, s.message, s.parameter);
    job->said.clear();
    m_doneBytes += job->counted.load();
    if (!job->ok) return Fail(job->finish, job->detail, job->journal);
    ToPlace(job->fd);
    job->fd = -1;
    return true;
  }

  // A file staged ahead of a run that ended before its turn.
  void DropAhead(StageJob* job) {
    if (job->fd >= 0) ::close(job->fd);
    job->fd = -1;
    if (job->takenUp) return;  // an earlier run's part stays as it was kept
    const std::string name = HexOf(job->file->File().sha256);
    ::unlinkat(m_staging, (name + kPartSuffix).c_str(), 0);
    if (job->ok) ::unlinkat(m_staging, name.c_str(), 0);
  }

  void Say(StageJob* job, int32_t code, const std::string& message, const std::string& parameter) {
    if (job->direct)
      m_observer->Journal(code, message, parameter);
    else
      job->said.push_back(Said{false, code, message, parameter});
  }

  void Tell(StageJob* job, const std::string& line) {
    if (job->direct)
      m_observer->Trace(line);
    else
      job->said.push_back(Said{true, 0, line, std::string()});
  }

  // The file's failure, for the run's thread to report in its turn.
  static bool Give(StageJob* job, RunFinish finish, const std::string& detail = std::string(),
                   const std::string& journal = std::string()) {
    job->ok = false;
    job->finish = finish;
    job->detail = detail;
    job->journal = journal;
    return false;
  }

  // The file from the source into the staging folder as "<sha256>.part"
  // (taking up what an earlier try left of it), hashed and counted while it
  // is written, and once whole and verified renamed to "<sha256>". A cut
  // transfer goes on from where it stopped; a part that does not verify is
  // fetched once more whole before the file counts as damaged. Runs on the
  // run's thread or on a stager's; the outcome is left in `job`.
  bool Stage(StageJob* job, Stager* stager) {
    const std::string path = job->file->Path();
    const ListedFile& e = job->file->File();
    const std::string name = HexOf(e.sha256);
    const std::string part = name + kPartSuffix;
    int fd = -1;
    struct stat st;
    if (job->takenUp) {
      // Only a file of the staging folder alone: a link to one elsewhere
      // would have that file written through.
      fd = ::openat(m_staging, part.c_str(), O_RDWR | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
      if (fd >= 0 && !TakesUp(fd, &st)) {
        ::close(fd);
        fd = -1;
      }
    }
    for (int attempt = 0; fd < 0 && attempt < 2; ++attempt) {
      fd = ::openat(m_staging, part.c_str(), O_RDWR | O_APPEND | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
      // Whatever stands there (a part that could not be taken up) goes.
      if (fd < 0 && errno == EEXIST) ClearEntry(m_staging, part);
      st.st_size = 0;
    }
    if (fd < 0) return Give(job, RunFinish::kCannotWrite, path + ": " + std::strerror(errno));

    BufferedWriter& writer = stager->writer;
    writer.Reset(fd);
    Sha256Stream hash;
    uint64_t received = static_cast<uint64_t>(st.st_size);
    // Of the bytes the plan counted for this file, those done (never more:
    // the progress does not go back when a server starts a file over).
    const uint64_t need = e.size - std::min(received, e.size);
    uint64_t counted = 0;
    bool tooLarge = false;
    int writeError = 0;
    // Whether what the file holds was pieced together (taken up from before, or
    // the rest of a cut transfer) rather than fetched whole at once.
    bool resumed = received > 0;
    const auto startOver = [&]() {
      writer.Drop();
      if (::ftruncate(fd, 0) != 0) {
        writeError = errno;
        return false;
      }
      hash.Reset();
      received = 0;
      resumed = false;
      return true;
    };
    // What the buffer holds reaches the file before the file is looked at,
    // asked for again, or closed.
    const auto flush = [&]() {
      if (writer.Flush()) return true;
      if (!writeError) writeError = errno ? errno : EIO;
      return false;
    };
    if (resumed && !stager->buffer) stager->buffer.reset(new char[kHashChunk]);
    if (resumed && (received > e.size || !HashPrefix(fd, received, &hash, stager->buffer.get()))) {
      if (Halted()) {
        ::close(fd);
        return Give(job, RunFinish::kCancelled);
      }
      if (!startOver()) {
        ::close(fd);
        return Give(job, RunFinish::kCannotWrite, path + ": " + std::strerror(writeError));
      }
    }
    const UpdateSource::Receiver receive = [&](const char* data, size_t size) {
      if (Halted()) return false;
      if (received + size > e.size) {
        tooLarge = true;
        return false;
      }
      hash.Update(data, size);
      if ((writeError = Fault("write")) != 0 || !writer.Append(data, size)) {
        if (!writeError) writeError = errno;
        return false;
      }
      received += size;
      const uint64_t add = std::min<uint64_t>(size, need - counted);
      counted += add;
      job->counted.store(counted);
      m_totalBytes += size;
      if (job->direct) MaybeProgress();
      return true;
    };

    FetchResult r;
    Sha256 digest{};
    bool verified = false;
    for (int pass = 0; pass < 2 && !verified; ++pass) {
      if (pass == 1) {
        // Pieced together, it did not verify: the whole file once more.
        if (!resumed || !startOver()) break;
        Say(job, 0, "A file put together from pieces did not check out; it is fetched again whole", path);
      }
      // A part an earlier run left whole needs no request.
      r = FetchResult();
      if (received < e.size || e.size == 0)
        r = FetchWithResume(job, stager->source, path, e, receive, &received, startOver, flush, &resumed);
      if (r.status == FetchStatus::kOk && !flush()) r.status = FetchStatus::kStoppedByReceiver;
      if (r.status != FetchStatus::kOk) break;
      verified = received == e.size && hash.Final(&digest) && digest == e.sha256;
      if (!verified) hash.Reset();
    }
    if (r.status != FetchStatus::kOk) {
      if (!tooLarge && !writeError) flush();
      ::close(fd);
      // What came whole so far stays for the next try, a run's or a later one's.
      if (received == 0 || tooLarge || writeError) ::unlinkat(m_staging, part.c_str(), 0);
      if (r.status == FetchStatus::kCancelled || (r.status == FetchStatus::kStoppedByReceiver && Halted()))
        return Give(job, RunFinish::kCancelled);
      if (tooLarge) return Give(job, RunFinish::kDamagedFile, path, "Damaged file: larger than the index says");
      if (writeError) return Give(job, RunFinish::kCannotWrite, path + ": " + std::strerror(writeError));
      if (r.status == FetchStatus::kNotFound)
        return Give(job, RunFinish::kMissingFile, r.message, "Damaged update source: a listed file is missing");
      return Give(job, RunFinish::kSourceUnavailable, r.message);
    }
    if (!verified) {
      ::close(fd);
      ::unlinkat(m_staging, part.c_str(), 0);
      if (writeError) return Give(job, RunFinish::kCannotWrite, path + ": " + std::strerror(writeError));
      if (!hash.Ok()) return Give(job, RunFinish::kInternal, "SHA-256 failed");
      if (received != e.size)
        return Give(job, RunFinish::kDamagedFile, path, "Damaged file: smaller than the index says");
      return Give(job, RunFinish::kDamagedFile, path, "Damaged file: its SHA-256 differs from the index");
    }
    if (::renameat(m_staging, part.c_str(), m_staging, name.c_str()) != 0) {
      const int error = errno;
      ::close(fd);
      return Give(job, RunFinish::kCannotWrite, path + ": " + std::strerror(error));
    }
    job->fd = fd;
    job->ok = true;
    return true;
  }

  // One request for the file from byte `*received` on, and again for the
  // rest while a transfer is cut off after bringing more of it; a server
  // that sends the whole file instead, or the wrong part, starts it over.
  FetchResult FetchWithResume(StageJob* job, UpdateSource* source, const std::string& path, const ListedFile& e,
                              const UpdateSource::Receiver& receive, uint64_t* received,
                              const std::function<bool()>& startOver, const std::function<bool()>& flush,
                              bool* pieced) {
    FetchResult r;
    for (uint32_t attempt = 0;; ++attempt) {
      const uint64_t before = *received;
      UpdateSource::Options options;
      options.from = before;
      options.timeLimitMs = TimeLimitMs(e.size - before);
      options.start = [&](uint64_t offset) {
        if (offset == before) {
          *pieced = *pieced || before > 0;
          return true;
        }
        return offset == 0 && startOver();
      };
      r = source->Fetch(path, receive, options);
      if (r.status == FetchStatus::kOk || r.status == FetchStatus::kCancelled || Halted()) break;
      Tell(job, FetchLine("Download of", path, r, source));
      if (attempt >= kResumeAttempts) break;
      if (!flush()) {
        r.status = FetchStatus::kStoppedByReceiver;
        break;
      }
      if (r.badRange && before > 0) {
        if (!startOver()) break;
        Say(job, 0, "The server answered with another part of the file; it is asked for whole", path);
      } else if (r.cut && *received > before) {
        Say(job, 0, "The transfer broke off; the rest of the file is asked for from byte " + std::to_string(*received),
            path);
      } else {
        break;
      }
    }
    return r;
  }

  // Stages `text` for `path` unless the mirror holds exactly that already.
  bool StageIfChanged(const std::string& path, const std::string& text, const char* suffix, std::string* staged) {
    std::string old;
    if (ReadMirrorFile(path, m_request.maxIndexBytes, &old) && old == text) return true;
    const int fd = CreateStaged(suffix, staged);
    int error = fd < 0 ? errno : Fault("write");
    if (fd >= 0 && !error && !WriteAll(fd, text.data(), text.size())) error = errno;
    if (error) {
      if (fd >= 0) ::close(fd);
      ::unlinkat(m_staging, staged->c_str(), 0);
      return CannotWrite(path + ": " + std::strerror(error));
    }
    ToPlace(fd);
    return true;
  }

  // Whether the mirror holds exactly the staged file at `path` already,
  // compared a piece at a time.
  bool SameAsMirror(const std::string& path, const StagedText& file) {
    int dir = -1;
    if (!m_tree.OpenParent(path, false, &dir).Ok()) return false;
    const int fd = OpenRegularFile(dir, SafeTree::LastSegment(path));
    struct stat st;
    bool same = fd >= 0 && ::fstat(fd, &st) == 0 && static_cast<uint64_t>(st.st_size) == file.size;
    const size_t half = kHashChunk / 2;
    char* const ours = m_buffer.get();
    char* const theirs = ours + half;
    for (uint64_t at = 0; same && at < file.size;) {
      const size_t want = static_cast<size_t>(std::min<uint64_t>(half, file.size - at));
      if (!ReadAt(file.fd, ours, want, at) || !ReadAt(fd, theirs, want, at) || std::memcmp(ours, theirs, want) != 0)
        same = false;
      at += want;
    }
    if (fd >= 0) ::close(fd);
    return same;
  }

  static bool ReadAt(int fd, char* data, size_t size, uint64_t at) {
    while (size) {
      const ssize_t n = ::pread(fd, data, size, static_cast<off_t>(at));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      data += n;
      size -= static_cast<size_t>(n);
      at += static_cast<uint64_t>(n);
    }
    return true;
  }

  bool ReadMirrorFile(const std::string& path, size_t limit, std::string* text) {
    int dir = -1, error = 0;
    return m_tree.OpenParent(path, false, &dir).Ok() &&
           ReadRegularFile(dir, SafeTree::LastSegment(path), limit, text, &error);
  }

  // ---------------------------------------------------------------------------
  // The mirror's other published indexes, and the clashes of them all

  // The indexes an earlier run published that this one does not read.
  bool ReadPublished() {
    std::set<std::string> ours;
    for (const Group& g : m_groups) ours.insert(g.index);
    for (const std::string& index : State().Indexes()) {
      if (ours.count(index)) continue;
      int dir = -1;
      if (!m_tree.OpenParent(index, false, &dir).Ok()) continue;  // gone: it lists nothing
      const int fd = OpenRegularFile(dir, SafeTree::LastSegment(index));
      struct stat st;
      if (fd < 0 || ::fstat(fd, &st) != 0 || static_cast<uint64_t>(st.st_size) > m_request.maxIndexBytes) {
        if (fd >= 0) ::close(fd);
        continue;
      }
      m_published.insert(index);
      UpdateIndex parsed;
      const IndexParseResult r = ParseFile(fd, static_cast<uint64_t>(st.st_size), &parsed);
      ::close(fd);
      if (r.status == IndexStatus::kCancelled) return Cancelled();
      if (r.status != IndexStatus::kOk) {
        m_removalsBlocked = true;
        m_observer->Journal(0, "An index in the updates folder cannot be read; no file is removed", index);
        continue;
      }
      m_others.emplace_back(index, std::move(parsed));
    }
    return true;
  }

  // One path of the run's indexes, or an index or signature path itself.
  struct Listed {
    std::string_view path;
    const ListedFile* entry;  // null: an index or its signature
    const std::string* index;
  };

  // Clashes of every path the published indexes will list, found before anything moves.
  bool CheckClashes() {
    std::vector<Listed> listed;
    std::vector<size_t> runs;  // where each run in PathOrder ends
    auto addIndex = [&](const std::string& index, const UpdateIndex& parsed) {
      m_reserved.push_back(index);
      m_reserved.push_back(SignaturePath(index));
      // Each index is in PathOrder already (its reader found it): only the runs are merged.
      for (size_t k = 0; k < parsed.Count(); ++k) {
        const size_t i = parsed.Sorted(k);
        listed.push_back(Listed{parsed.Path(i), &parsed.File(i), &index});
      }
      runs.push_back(listed.size());
    };
    size_t count = 0;
    for (const Fetched& f : m_fetched) count += f.index.Count();
    for (const auto& o : m_others) count += o.second.Count();
    listed.reserve(count + 2 * (m_fetched.size() + m_others.size() + m_published.size()));
    m_reserved.reserve(2 * (m_fetched.size() + m_others.size() + m_published.size()));
    for (const Fetched& f : m_fetched) addIndex(f.group->index, f.index);
    for (const auto& o : m_others) addIndex(o.first, o.second);
    for (const std::string& index : m_published) {
      // Unreadable ones still hold their paths.
      if (std::none_of(m_others.begin(), m_others.end(), [&](const auto& o) { return o.first == index; })) {
        m_reserved.push_back(index);
        m_reserved.push_back(SignaturePath(index));
      }
    }
    const auto before = [](const Listed& x, const Listed& y) { return PathOrder(x.path, y.path); };
    const size_t reservedAt = listed.size();
    for (size_t i = 0; i < m_reserved.size(); ++i) listed.push_back(Listed{m_reserved[i], nullptr, &m_reserved[i & ~size_t(1)]});
    std::sort(listed.begin() + static_cast<ptrdiff_t>(reservedAt), listed.end(), before);
    runs.push_back(listed.size());
    for (size_t r = 1; r < runs.size(); ++r)
      std::inplace_merge(listed.begin(), listed.begin() + static_cast<ptrdiff_t>(runs[r - 1]),
                         listed.begin() + static_cast<ptrdiff_t>(runs[r]), before);
    for (size_t i = 1; i < listed.size(); ++i) {
      const Listed& a = listed[i - 1];
      const Listed& b = listed[i];
      if (b.path == a.path) {
        const std::string p(a.path);
        if (a.entry && b.entry) {
          if (a.entry->sha256 == b.entry->sha256 && a.entry->size == b.entry->size) continue;
          return BadIndex("'" + p + "' is listed with two digests, by '" + *a.index + "' and '" + *b.index + "'",
                          *b.index);
        }
        const Listed& entry = a.entry ? a : b;
        if (entry.entry)
          return BadIndex("'" + *entry.index + "' lists '" + p + "', the path of an index or its signature",
                          *entry.index);
        return BadIndex("two indexes of the mirror share the path '" + p + "'", p);
      }
      if (PathsClash(a.path, b.path))
        return BadIndex("'" + std::string(a.path) + "' (of '" + *a.index + "') is also the folder of '" + std::string(b.path) + "' (of '" +
                            *b.index + "')",
                        *b.index);
    }
    return true;
  }

  // ---------------------------------------------------------------------------
  // The placement

  enum class FolderKind { kFolder, kMissing };

  // Makes sure the folders of `path` are there or made by the placement; a
  // link, a file or anything else in their way is a failure found now.
  bool PlanFolders(const std::string& path, const std::string& index, const std::set<std::string>& dropping,
                   Placement* placement) {
    bool missing = false;
    for (size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1)) {
      const std::string folder = path.substr(0, slash);
      auto known = m_folders.find(folder);
      if (known != m_folders.end()) {
        missing = known->second == FolderKind::kMissing;
        continue;
      }
      if (!missing) {
        struct stat st;
        const FsError e = m_tree.Stat(folder, &st);
        if (e.code == ENOENT) {
          missing = true;
        } else if (!e.Ok()) {
          return CannotWrite(e.message);
        } else if (S_ISLNK(st.st_mode)) {
          return CannotWrite(
                      "Cannot open '" + m_tree.RootPath() + "/" + folder + "': a symbolic link stands in the way");
        } else if (S_ISREG(st.st_mode) && dropping.count(folder)) {
          missing = true;  // a file of this mirror that goes before the folder is made
        } else if (!S_ISDIR(st.st_mode)) {
          return BadIndex("'" + path + "' needs a folder where the mirror has " +
                              (S_ISREG(st.st_mode) ? "the file '" : "the special file '") + folder + "'",
                          index);
        }
      }
      m_folders[folder] = missing ? FolderKind::kMissing : FolderKind::kFolder;
      if (missing) placement->MakeFolder(folder);
    }
    return true;
  }

  // The file at `path` is kept for the rollback when there is one; a folder or
  // a special file in its place is a clash.
  bool PlanTarget(const std::string& path, const std::string& index, Placement* placement) {
    if (m_folders.count(path))
      return BadIndex("'" + path + "' is also a folder the placement needs", index);
    const size_t slash = path.rfind('/');
    if (slash != std::string::npos && m_folders[path.substr(0, slash)] == FolderKind::kMissing) return true;
    struct stat st;
    const FsError e = m_tree.Stat(path, &st);
    if (e.code == ENOENT) return true;
    if (!e.Ok()) return CannotWrite(e.message);
    if (S_ISDIR(st.st_mode)) return BadIndex("the mirror has a folder at '" + path + "'", index);
    if (!S_ISREG(st.st_mode) && !S_ISLNK(st.st_mode))
      return BadIndex("the mirror has a special file at '" + path + "'", index);
    placement->Keep(path, false);
    return true;
  }

  void PlaceAll() {
    if (Stopping()) {
      Cancelled();
      return;
    }
    Placement placement(&m_tree, m_own, m_staging, &m_request.fault);
    std::set<std::string> dropping;
    const std::vector<const std::string*> placedBefore =
        m_removalsBlocked ? std::vector<const std::string*>() : State().PlacedPaths();
    if (!placedBefore.empty()) {
      // Every path a published index lists: files this mirror placed go only
      // when none lists them any more. Views of the indexes' own paths: no
      // path is copied, and the set goes before the placement is planned.
      std::vector<std::string> signatures;
      signatures.reserve(m_fetched.size() + m_published.size());
      size_t count = 0;
      for (const Fetched& f : m_fetched) count += f.index.Count();
      for (const auto& o : m_others) count += o.second.Count();
      std::unordered_set<std::string_view> listed(count + 2 * signatures.capacity());
      auto addIndex = [&](const UpdateIndex& index) {
        for (size_t i = 0; i < index.Count(); ++i) listed.insert(index.Path(i));
      };
      for (const Fetched& f : m_fetched) {
        addIndex(f.index);
        listed.insert(f.group->index);
        if (KeysTrusted()) listed.insert(signatures.emplace_back(SignaturePath(f.group->index)));
      }
      for (const auto& o : m_others) addIndex(o.second);
      for (const std::string& index : m_published) {
        listed.insert(index);
        listed.insert(signatures.emplace_back(SignaturePath(index)));
      }
      for (const std::string* placedPath : placedBefore) {
        if (listed.count(*placedPath)) continue;
        const std::string path = *placedPath;  // Forget drops the state's own copy
        struct stat st;
        if (m_tree.Stat(path, &st).Ok() && S_ISREG(st.st_mode)) {
          placement.Keep(path, true);
          dropping.insert(path);
        } else {
          // Gone, or no longer a file of ours: nothing to remove.
          State().Forget(path);
        }
      }
    }
    // Small: a large run places many files.
    struct Placed {
      const StagedFile* entry;  // null: an index or its signature
      const Fetched* fetched;
      bool signature;
      std::string Path() const {
        if (entry) return entry->Path();
        return signature ? SignaturePath(fetched->group->index) : fetched->group->index;
      }
    };
    std::vector<Placed> placed;
    size_t placing = 2 * m_fetched.size();
    for (const Fetched& f : m_fetched) placing += f.files.size();
    placed.reserve(placing);
    auto plan = [&](const std::string& staged, const std::string& path, const StagedFile* entry, const Fetched& f) {
      if (!PlanFolders(path, f.group->index, dropping, &placement) || !PlanTarget(path, f.group->index, &placement))
        return false;
      placement.Place(staged, path);
      placed.push_back(Placed{entry, &f, !entry && path != f.group->index});
      return true;
    };
    for (const Fetched& f : m_fetched)
      for (const StagedFile& s : f.files)
        if (!plan(StagedName(s), s.Path(), &s, f)) return;
    // Indexes come last, each after its signature.
    for (const Fetched& f : m_fetched) {
      if (!f.stagedSignature.empty() && !plan(f.stagedSignature, SignaturePath(f.group->index), nullptr, f)) return;
      if (!f.stagedIndex.empty() && !plan(f.stagedIndex, f.group->index, nullptr, f)) return;
    }

    std::set<std::string> published = m_published;
    for (const Fetched& f : m_fetched) published.insert(f.group->index);
    if (placement.Empty()) {
      State().SetIndexes(published);
      IndexesProcessed();
      return;
    }

    const std::string id = NewPlacementId();
    const FsError e = placement.Perform(id, State().Committed(), UndoNotes());
    if (!e.Ok()) {
      CannotWrite(e.message);
      return;
    }

    // The commit: the state that names this placement.
    for (const Placed& p : placed) {
      struct stat st;
      const std::string path = p.Path();
      if (!m_tree.Stat(path, &st).Ok()) continue;
      if (p.entry) {
        State().RememberPlaced(path, FileIdentity::Of(st), p.entry->File().sha256);
      } else if (path != p.fetched->group->index) {
        Sha256Stream hash;
        Sha256 digest;
        hash.Update(p.fetched->signature.data(), p.fetched->signature.size());
        if (hash.Final(&digest)) State().RememberPlaced(path, FileIdentity::Of(st), digest);
      }
    }
    for (const std::string& path : dropping) State().Forget(path);
    State().SetIndexes(published);
    State().SetCommitted(id);
    std::string error;
    bool replaced = false;
    const int injected = Fault("state");
    if (injected || !State().Save(m_own, kStateName, &error, &replaced)) {
      if (injected) error = std::string("Cannot save the mirror's state: ") + std::strerror(injected);
      // Not recorded: the placement is undone (a state that was replaced but
      // not synced stands, and so does the placement).
      if (!replaced) {
        const FsError undone = placement.Undo(UndoNotes());
        if (!undone.Ok()) m_observer->Journal(0, "The update cannot be undone until the next start", undone.message);
        // What the state on disk says is what stands.
        State().Load(m_own, kStateName);
      } else {
        placement.Finish();
      }
      CannotWrite(error);
      return;
    }
    placement.Finish();

    m_changed = true;
    // Each component's list made at its size at once.
    std::map<std::string, size_t> perComponent;
    for (const Placed& p : placed)
      if (p.entry)
        for (const std::string& component : p.entry->index->Traits(p.entry->at).components) ++perComponent[component];
    for (const auto& c : perComponent) m_outcome.installed[c.first].reserve(c.second);
    m_outcome.folder = m_tree.RootPath() + "/";
    for (const Placed& p : placed) {
      if (!p.entry) continue;
      const std::string path = p.Path();
      for (const std::string& component : p.entry->index->Traits(p.entry->at).components)
        m_outcome.installed[component].push_back(path);
    }
    for (const PlacementStep& s : placement.Steps()) {
      if (s.kind != PlacementStep::Kind::kKeep || !s.removes || !s.done) continue;
      const std::string path(s.path);
      m_observer->Journal(0, "File removed", path);
      m_tree.RemoveEmptyFoldersOf(path);
    }
    m_tree.SyncTouchedDirectories();
    IndexesProcessed();
  }

  void IndexesProcessed() {
    for (const Fetched& f : m_fetched) {
      m_observer->Journal(updater::kJournalCodeValue, "Index processed", f.group->index);
      if (f.index.serial)
        m_observer->Journal(0, "The published index has serial " + std::to_string(f.index.serial), f.group->index);
    }
  }

  // ---------------------------------------------------------------------------
  // Progress

  uint32_t Speed() const {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - m_started)
                        .count();
    return ms > 0 ? static_cast<uint32_t>(std::min<uint64_t>(m_totalBytes * 1000 / static_cast<uint64_t>(ms), UINT32_MAX))
                  : 0;
  }

  // Of the whole run, by the bytes it must fetch; 100 only once it is over.
  void Progress() {
    // The files before the one whose turn it is, and what that one has done
    // (files staged ahead count in their turn: the progress follows the list).
    const uint64_t done = m_doneBytes + (m_head ? m_head->counted.load() : 0);
    const uint64_t percent = m_needBytes ? std::min<uint64_t>(99, done * 100 / m_needBytes) : 0;
    m_observer->Progress(static_cast<uint32_t>(percent), Speed());
  }

  void MaybeProgress() {
    const auto now = std::chrono::steady_clock::now();
    if (now - m_lastProgress < kProgressInterval) return;
    m_lastProgress = now;
    Progress();
  }

  // ---------------------------------------------------------------------------
  // Trace

  // What a request did: the address, the proxy, the answer, retries and the error.
  void TraceFetch(const char* what, const std::string& path, const FetchResult& r, UpdateSource* source = nullptr) {
    m_observer->Trace(FetchLine(what, path, r, source ? source : m_source.get()));
  }

  static std::string FetchLine(const char* what, const std::string& path, const FetchResult& r, UpdateSource* source) {
    std::string line = std::string(what) + " '" + path + "' from " + (source ? source->Describe() : std::string());
    if (!r.diagnostics.url.empty())
      line += ": " + network_services::DiagnosticsText(r.diagnostics);
    else
      line += r.status == FetchStatus::kOk ? std::string(": read") : ": " + r.message;
    return line;
  }

  const MirrorRequest& m_request;
  MirrorObserver* m_observer;
  const std::atomic<bool>& m_stop;
  std::unique_ptr<char[]> m_buffer;
  MirrorOutcome m_outcome;
  bool m_failed = false;
  bool m_changed = false;
  bool m_locked = false;

  SafeTree m_tree;
  int m_own = -1;
  int m_lock = -1;
  int m_staging = -1;
  MirrorState m_state;  // through State() once the run is prepared
  std::thread m_stateLoader;
  bool m_stateWhole = false;
  std::exception_ptr m_stateFailure;
  std::unique_ptr<UpdateSource> m_source;
  IndexSerials m_serials;
  bool m_serialsRead = false;
  BatchSync m_syncs;
  bool m_staged = false;  // anything for the placement to move

  std::vector<Group> m_groups;
  std::vector<Fetched> m_fetched;
  std::set<std::string> m_published;  // indexes of earlier runs that stay published
  std::vector<std::pair<std::string, UpdateIndex>> m_others;  // those of them that could be read
  std::vector<std::string> m_reserved;  // index and signature paths
  bool m_removalsBlocked = false;
  std::unordered_map<std::string, FolderKind> m_folders;
  uint64_t m_stagedCount = 0;

  std::unordered_set<std::string> m_kept;  // reusable names in the staging folder, not yet taken
  bool m_indexesRead = false;

  uint64_t m_needBytes = 0;  // what the run must fetch
  uint64_t m_doneBytes = 0;  // of that, fetched
  uint32_t m_filesToFetch = 0;
  uint32_t m_fileNumber = 0;
  std::atomic<uint64_t> m_totalBytes{0};  // fetched by every stager, for the speed
  const StageJob* m_head = nullptr;  // the file whose turn it is
  std::atomic<bool> m_abort{false};
  mutable std::mutex m_faultMutex;
  std::vector<std::unique_ptr<Stager>> m_stagers;  // those of the copies side by side
  std::unique_ptr<Stager> m_inline;  // the run's own, for a file at a time
  std::chrono::steady_clock::time_point m_started;
  std::chrono::steady_clock::time_point m_lastProgress;
};

}  // namespace

InstalledFile MirrorOutcome::Installed(const std::string& path) const {
  return InstalledFile{SafeTree::LastSegment(path), folder + FolderPart(path)};
}

MirrorOutcome RunMirror(const MirrorRequest& request, MirrorObserver* observer, const std::atomic<bool>& stop) {
  try {
    return Run(request, observer, stop).Go();
  } catch (const std::exception& e) {
    MirrorOutcome outcome;
    outcome.result = updater::FinishOf(RunFinish::kInternal).result;
    outcome.message = updater::FinishOf(RunFinish::kInternal).text;
    observer->Journal(0, outcome.message, e.what());
    return outcome;
  }
}

}  // namespace updater_module
