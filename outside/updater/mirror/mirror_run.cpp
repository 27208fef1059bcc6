#include "mirror/mirror_run.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <set>
#include <unordered_set>

#include "index/relative_path.h"
#include "index/sha256_stream.h"
#include "mirror/mirror_state.h"
#include "mirror/safe_tree.h"
#include "mirror/batch_sync.h"
#include "mirror/update_source.h"
#include "outside/updater/update_results.h"

namespace updater_module {

namespace {

const char kLockName[] = "lock";
const char kStateName[] = "state";
const char kStagingName[] = "staging";
constexpr size_t kHashChunk = 1 << 20;
// Progress is passed on at most this often while bytes flow.
constexpr auto kProgressInterval = std::chrono::milliseconds(200);

struct Group {
  std::string index;
  std::vector<uint32_t> entries;  // the host's filter entries, in order
};

struct StagedFile {
  std::string temporary;  // name in the staging folder
  const IndexEntry* entry;
};

bool WriteAll(int fd, const char* data, size_t size, int* error) {
  while (size) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *error = n < 0 ? errno : EIO;
      return false;
    }
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

std::string FolderPart(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

class Run {
 public:
  Run(const MirrorRequest& request, MirrorObserver* observer, const std::atomic<bool>& stop)
      : m_request(request), m_observer(observer), m_stop(stop), m_buffer(new char[kHashChunk]) {}

  ~Run() {
    CleanStaging();
    if (m_staging >= 0) ::close(m_staging);
    if (m_own >= 0) ::close(m_own);
    if (m_lock >= 0) ::close(m_lock);  // lets go of the lock
  }

  MirrorOutcome Go() {
    m_started = std::chrono::steady_clock::now();
    if (Prepare()) {
      PlanGroups();
      MirrorAll();
      if (!Failed()) RemoveDropped();
      SaveState();
    }
    if (!Failed()) {
      m_outcome.result = m_changed ? updater::kRunChanged : updater::kRunUpToDate;
      m_outcome.message = m_changed ? "Update finished" : "All files are up-to-date";
      m_observer->Journal(0, m_outcome.message, "");
    }
    return std::move(m_outcome);
  }

 private:
  // ---------------------------------------------------------------------------
  // Outcome

  bool Failed() const { return m_failed; }

  // The first failure decides; its details reach the journal first.
  bool Fail(int32_t result, const std::string& message, const std::string& detail = std::string()) {
    m_observer->Journal(0, message, detail);
    if (!m_failed) {
      m_failed = true;
      m_outcome.result = result;
      m_outcome.message = message;
    }
    return false;
  }

  bool Cancelled() { return Fail(updater::kRunCancelled, "Operation_cancelled"); }

  bool Stopping() const { return m_stop.load(); }

  // ---------------------------------------------------------------------------
  // The updates folder, its lock, state and staging area

  bool Prepare() {
    FsError e = m_tree.OpenRoot(m_request.target, true);
    if (!e.Ok()) return Fail(updater::kRunWriteFailed, "Cannot write to the updates folder", e.message);
    const int root = m_tree.RootFd();
    if ((::mkdirat(root, kMirrorOwnFolder, 0755) != 0 && errno != EEXIST) ||
        (m_own = ::openat(root, kMirrorOwnFolder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)) < 0)
      return Fail(updater::kRunWriteFailed, "Cannot write to the updates folder",
                  m_request.target + "/" + kMirrorOwnFolder + ": " + std::strerror(errno));
    m_lock = ::openat(m_own, kLockName, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (m_lock < 0)
      return Fail(updater::kRunWriteFailed, "Cannot write to the updates folder", std::strerror(errno));
    if (::flock(m_lock, LOCK_EX | LOCK_NB) != 0) {
      if (errno == EWOULDBLOCK)
        return Fail(updater::kRunBusy, "Another update is running in the same updates folder", m_request.target);
      return Fail(updater::kRunWriteFailed, "Cannot lock the updates folder", std::strerror(errno));
    }
    if ((::mkdirat(m_own, kStagingName, 0755) != 0 && errno != EEXIST) ||
        (m_staging = ::openat(m_own, kStagingName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)) < 0)
      return Fail(updater::kRunWriteFailed, "Cannot write to the updates folder", std::strerror(errno));
    m_locked = true;
    CleanStaging();  // what a crashed run left
    if (!m_state.Load(m_own, kStateName))
      m_observer->Journal(0, "The mirror's state was damaged; its files are checked again", "");
    m_observer->Journal(0, "Update started", m_request.target);
    return true;
  }

  void CleanStaging() {
    if (m_staging < 0) return;
    // A descriptor of its own: a duplicate would share the read position.
    const int fd = ::openat(m_staging, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
      ::close(fd);
      return;
    }
    std::vector<std::string> names;
    while (dirent* d = ::readdir(dir))
      if (std::strcmp(d->d_name, ".") != 0 && std::strcmp(d->d_name, "..") != 0) names.push_back(d->d_name);
    ::closedir(dir);
    for (const std::string& name : names) ::unlinkat(m_staging, name.c_str(), 0);
  }

  void SaveState() {
    // An unchanged state is not written again: an up-to-date run writes nothing.
    if (!m_locked || !m_state.Changed()) return;
    std::string error;
    if (!m_state.Save(m_own, kStateName, &error)) Fail(updater::kRunWriteFailed, "Cannot write to the updates folder", error);
  }

  // ---------------------------------------------------------------------------
  // Plan: the host's entries grouped by index

  void PlanGroups() {
    std::map<std::string, size_t> byIndex;
    m_groupOf.assign(m_request.entries.size(), SIZE_MAX);
    for (uint32_t i = 0; i < m_request.entries.size(); ++i) {
      const MirrorEntry& e = m_request.entries[i];
      if (e.indexPath.empty() || !e.selection.hasComponents) continue;
      auto found = byIndex.find(e.indexPath);
      if (found == byIndex.end()) {
        found = byIndex.emplace(e.indexPath, m_groups.size()).first;
        m_groups.push_back(Group{e.indexPath, {}});
      }
      m_groups[found->second].entries.push_back(i);
      m_groupOf[i] = found->second;
    }
  }

  void MirrorAll() {
    for (const Group& g : m_groups) {
      std::string why;
      if (!CheckRelativePath(g.index, &why)) {
        Fail(updater::kRunDamaged, "Bad index path: " + why, g.index);
        return;
      }
    }
    std::vector<bool> done(m_groups.size(), false);
    for (uint32_t i = 0; i < m_request.entries.size(); ++i) {
      const size_t g = m_groupOf[i];
      if (g == SIZE_MAX) {
        Progress(i, 100);
        continue;
      }
      if (done[g]) continue;
      done[g] = true;
      if (!MirrorGroup(m_groups[g])) return;
      Progress(m_groups[g].entries.back(), 100);
    }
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
    return MakeHttpSource(address.baseUrl, std::move(options));
  }

  // Fetches a whole index into memory (at most 64 MiB).
  FetchResult FetchIndex(UpdateSource* source, const std::string& path, std::string* text, bool* tooLarge) {
    text->clear();
    *tooLarge = false;
    FetchResult r = source->Fetch(path, [&](const char* data, size_t size) {
      if (text->size() + size > kMaxIndexBytes) {
        *tooLarge = true;
        return false;
      }
      text->append(data, size);
      return !Stopping();
    });
    if (r.status == FetchStatus::kStoppedByReceiver) r.status = *tooLarge ? FetchStatus::kRefused : FetchStatus::kCancelled;
    return r;
  }

  // The first source that serves the first index; the index text with it.
  bool ChooseSource(const std::string& firstIndex, std::string* text) {
    if (m_request.sources.empty())
      return Fail(updater::kRunSourceUnavailable, "Update source is unavailable", "no update source is set");
    for (const MirrorSourceEntry& given : m_request.sources) {
      if (Stopping()) return Cancelled();
      std::string why;
      std::unique_ptr<UpdateSource> source = given.address.empty() ? nullptr : OpenSource(given, &why);
      if (given.address.empty()) why = "the maker's update servers are not known to this updater";
      if (!source) {
        m_observer->Journal(0, "Update source skipped: " + why, "");
        continue;
      }
      bool tooLarge = false;
      const FetchResult r = FetchIndex(source.get(), firstIndex, text, &tooLarge);
      if (r.status == FetchStatus::kOk) {
        m_source = std::move(source);
        m_observer->Journal(0, "Update source", m_source->Describe());
        return true;
      }
      if (r.status == FetchStatus::kCancelled) return Cancelled();
      if (r.status == FetchStatus::kNotFound || r.status == FetchStatus::kUnavailable) {
        m_observer->Journal(0, "Update source is not available: " + r.message, source->Describe());
        continue;
      }
      if (tooLarge) return Fail(updater::kRunDamaged, "Bad update index: index larger than 64 MiB", firstIndex);
      return Fail(updater::kRunSourceUnavailable, "Update source is unavailable", r.message);
    }
    return Fail(updater::kRunSourceUnavailable, "Update source is unavailable", "no update source answered");
  }

  // ---------------------------------------------------------------------------
  // One index

  bool MirrorGroup(const Group& group) {
    m_subTask = group.entries.front();
    Progress(m_subTask, 0);
    std::string text;
    if (!m_source) {
      if (!ChooseSource(group.index, &text)) return false;
    } else {
      bool tooLarge = false;
      const FetchResult r = FetchIndex(m_source.get(), group.index, &text, &tooLarge);
      if (r.status == FetchStatus::kCancelled) return Cancelled();
      if (tooLarge) return Fail(updater::kRunDamaged, "Bad update index: index larger than 64 MiB", group.index);
      if (r.status != FetchStatus::kOk)
        return Fail(updater::kRunSourceUnavailable, "Update source is unavailable", r.message);
    }

    UpdateIndex index;
    const IndexParseResult parsed = ParseIndex(m_request.xml, text, &index);
    if (parsed.status == IndexStatus::kNewFormat) {
      m_observer->Journal(updater::kJournalNewFormat, "New update index format detected", group.index);
      return Fail(updater::kRunNewFormat, "The update index has a newer format than this updater reads", group.index);
    }
    if (parsed.status == IndexStatus::kNoParser)
      return Fail(updater::kRunInternal, "Internal error of the updater", parsed.error);
    if (parsed.status != IndexStatus::kOk)
      return Fail(updater::kRunDamaged, "Bad update index: " + parsed.error, group.index);
    auto& listed = m_listed[group.index];
    for (const IndexEntry& e : index.entries) listed.insert(e.path);

    // What the filters select, and of that what is not current.
    std::vector<const IndexEntry*> wanted;
    uint64_t bytes = 0;
    for (const IndexEntry& e : index.entries) {
      bool selected = false;
      for (uint32_t i : group.entries) selected = selected || Selects(m_request.entries[i].selection, e);
      if (!selected) continue;
      bool current = false;
      if (!IsCurrent(e, &current)) return false;
      if (!current) {
        wanted.push_back(&e);
        bytes += e.size;
      }
    }

    m_groupBytes = bytes;
    m_groupDone = 0;
    std::vector<StagedFile> staged;
    BatchSync syncs;
    for (const IndexEntry* e : wanted) {
      if (Stopping()) return Cancelled();
      m_observer->Journal(103, "Downloading file", e->path);
      StagedFile file{std::string(), e};
      const bool ok = Stage(*e, &file.temporary, &syncs);
      if (!file.temporary.empty()) staged.push_back(file);
      if (!ok) return false;
    }
    if (const int error = syncs.Finish(m_staging))
      return Fail(updater::kRunWriteFailed, "Cannot write to the updates folder", std::strerror(error));
    if (Stopping()) return Cancelled();
    return Place(group.index, text, staged);
  }

  // Whether the mirror's copy is a regular file of the listed size and digest.
  bool IsCurrent(const IndexEntry& e, bool* current) {
    *current = false;
    struct stat st;
    const FsError found = m_tree.Stat(e.path, &st);
    if (found.code == ENOENT) return true;
    if (!found.Ok()) return Fail(updater::kRunWriteFailed, "Cannot write to the updates folder", found.message);
    if (!S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) != e.size) return true;
    const FileIdentity identity = FileIdentity::Of(st);
    if (const Sha256* known = m_state.Known(e.path, identity)) {
      *current = *known == e.sha256;
      return true;
    }
    // Unknown to the state: its content decides, and is remembered.
    int fd = -1;
    if (!m_tree.OpenRegularFile(e.path, &fd).Ok()) return true;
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
    m_state.Remember(e.path, identity, digest);
    *current = digest == e.sha256;
    return true;
  }

  // Streams the file into the staging folder, hashing and counting it.
  bool Stage(const IndexEntry& e, std::string* temporary, BatchSync* syncs) {
    const std::string name = std::to_string(m_stagedCount++) + ".part";
    const int fd = ::openat(m_staging, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0) return Fail(updater::kRunWriteFailed, "Cannot write to the updates folder", std::strerror(errno));
    *temporary = name;
    Sha256Stream hash;
    uint64_t received = 0;
    bool tooLarge = false;
    int writeError = 0;
    const FetchResult r = m_source->Fetch(e.path, [&](const char* data, size_t size) {
      if (Stopping()) return false;
      received += size;
      if (received > e.size) {
        tooLarge = true;
        return false;
      }
      hash.Update(data, size);
      if (!WriteAll(fd, data, size, &writeError)) return false;
      m_groupDone += size;
      m_totalBytes += size;
      MaybeProgress();
      return true;
    });
    bool ok = true;
    if (r.status != FetchStatus::kOk) {
      ::close(fd);
      ::unlinkat(m_staging, name.c_str(), 0);
      temporary->clear();
      if (r.status == FetchStatus::kCancelled || (r.status == FetchStatus::kStoppedByReceiver && Stopping()))
        return Cancelled();
      if (tooLarge) return Fail(updater::kRunDamaged, "Damaged file: larger than the index says", e.path);
      if (writeError)
        return Fail(updater::kRunWriteFailed, "Cannot write to the updates folder",
                    e.path + ": " + std::strerror(writeError));
      if (r.status == FetchStatus::kNotFound)
        return Fail(updater::kRunDamaged, "Damaged update source: a listed file is missing", r.message);
      return Fail(updater::kRunSourceUnavailable, "Update source is unavailable", r.message);
    }
    Sha256 digest;
    if (received != e.size) {
      ok = Fail(updater::kRunDamaged, "Damaged file: smaller than the index says", e.path);
    } else if (!hash.Final(&digest)) {
      ok = Fail(updater::kRunInternal, "Internal error of the updater", "SHA-256 failed");
    } else if (digest != e.sha256) {
      ok = Fail(updater::kRunDamaged, "Damaged file: its SHA-256 differs from the index", e.path);
    }
    if (!ok) {
      ::close(fd);
      ::unlinkat(m_staging, name.c_str(), 0);
      temporary->clear();
      return false;
    }
    syncs->Add(fd, e.size);
    return true;
  }

  // Files into place, then the index (when it changed).
  bool Place(const std::string& indexPath, const std::string& text, const std::vector<StagedFile>& staged) {
    for (const StagedFile& f : staged) {
      const FsError e = m_tree.MoveInto(m_staging, f.temporary, f.entry->path);
      if (!e.Ok()) return Fail(updater::kRunWriteFailed, "Cannot write to the updates folder", e.message);
      struct stat st;
      if (m_tree.Stat(f.entry->path, &st).Ok()) m_state.Remember(f.entry->path, FileIdentity::Of(st), f.entry->sha256);
      m_changed = true;
      const std::string folder = m_tree.RootPath() + "/" + FolderPart(f.entry->path);
      for (const std::string& component : f.entry->components)
        m_outcome.installed[component].push_back({SafeTree::LastSegment(f.entry->path), folder});
    }
    FsError e = m_tree.SyncTouchedDirectories();
    if (!e.Ok()) return Fail(updater::kRunWriteFailed, "Cannot write to the updates folder", e.message);

    std::string old;
    const bool hadOld = ReadMirrorFile(indexPath, &old);
    if (!hadOld || old != text) {
      if (hadOld) {
        // What the old copy listed may have to go.
        UpdateIndex previous;
        if (ParseIndex(m_request.xml, old, &previous).status == IndexStatus::kOk)
          for (const IndexEntry& p : previous.entries) m_dropCandidates.insert(p.path);
      }
      const std::string name = std::to_string(m_stagedCount++) + ".index";
      const int fd = ::openat(m_staging, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
      int error = fd < 0 ? errno : 0;
      if (fd >= 0) {
        if (WriteAll(fd, text.data(), text.size(), &error) && ::fsync(fd) != 0) error = errno;
        if (::close(fd) != 0 && !error) error = errno;
      }
      if (error) return Fail(updater::kRunWriteFailed, "Cannot write to the updates folder", std::strerror(error));
      e = m_tree.MoveInto(m_staging, name, indexPath);
      if (e.Ok()) e = m_tree.SyncTouchedDirectories();
      if (!e.Ok()) return Fail(updater::kRunWriteFailed, "Cannot write to the updates folder", e.message);
      m_changed = true;
    }
    m_state.AddIndex(indexPath);
    m_observer->Journal(104, "Index processed", indexPath);
    return true;
  }

  bool ReadMirrorFile(const std::string& path, std::string* text) {
    int fd = -1;
    if (!m_tree.OpenRegularFile(path, &fd).Ok()) return false;
    text->clear();
    bool ok = true;
    for (;;) {
      const ssize_t n = ::read(fd, m_buffer.get(), kHashChunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0 || text->size() + static_cast<size_t>(n) > kMaxIndexBytes) {
        ok = n == 0;
        break;
      }
      text->append(m_buffer.get(), static_cast<size_t>(n));
    }
    ::close(fd);
    return ok;
  }

  // ---------------------------------------------------------------------------
  // Files no published index lists any more

  void RemoveDropped() {
    // Every index this mirror has published, as it is now.
    std::set<std::string> published;
    for (const std::string& index : m_state.Indexes()) {
      if (m_listed.count(index)) {
        published.insert(index);
        continue;
      }
      std::string text;
      if (!ReadMirrorFile(index, &text)) continue;  // gone: it lists nothing
      UpdateIndex parsed;
      if (ParseIndex(m_request.xml, text, &parsed).status != IndexStatus::kOk) {
        m_observer->Journal(0, "An index in the updates folder cannot be read; no file is removed", index);
        return;
      }
      auto& listed = m_listed[index];
      for (const IndexEntry& e : parsed.entries) listed.insert(e.path);
      published.insert(index);
    }
    m_state.SetIndexes(published);
    auto listedAnywhere = [&](const std::string& path) {
      for (const auto& l : m_listed)
        if (published.count(l.first) && l.second.count(path)) return true;
      return false;
    };
    for (const std::string& path : m_state.Paths()) m_dropCandidates.insert(path);
    for (const std::string& path : m_dropCandidates) {
      if (published.count(path) || listedAnywhere(path)) continue;
      const FsError e = m_tree.RemoveFile(path);
      if (!e.Ok()) {
        Fail(updater::kRunWriteFailed, "Cannot write to the updates folder", e.message);
        return;
      }
      m_state.Forget(path);
      m_changed = true;
      m_observer->Journal(0, "File removed", path);
    }
    const FsError e = m_tree.SyncTouchedDirectories();
    if (!e.Ok()) Fail(updater::kRunWriteFailed, "Cannot write to the updates folder", e.message);
  }

  // ---------------------------------------------------------------------------
  // Progress

  uint32_t Speed() const {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - m_started)
                        .count();
    return ms > 0 ? static_cast<uint32_t>(std::min<uint64_t>(m_totalBytes * 1000 / static_cast<uint64_t>(ms), UINT32_MAX))
                  : 0;
  }

  void Progress(uint32_t subTask, uint32_t percent) { m_observer->Progress(subTask, percent, Speed()); }

  void MaybeProgress() {
    const auto now = std::chrono::steady_clock::now();
    if (now - m_lastProgress < kProgressInterval) return;
    m_lastProgress = now;
    // The last percent waits for the index to be placed.
    const uint64_t percent = m_groupBytes ? std::min<uint64_t>(99, m_groupDone * 100 / m_groupBytes) : 99;
    Progress(m_subTask, static_cast<uint32_t>(percent));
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
  MirrorState m_state;
  std::unique_ptr<UpdateSource> m_source;

  std::vector<Group> m_groups;
  std::vector<size_t> m_groupOf;
  std::map<std::string, std::unordered_set<std::string>> m_listed;  // by index
  std::set<std::string> m_dropCandidates;
  uint64_t m_stagedCount = 0;

  uint32_t m_subTask = 0;
  uint64_t m_groupBytes = 0;
  uint64_t m_groupDone = 0;
  uint64_t m_totalBytes = 0;
  std::chrono::steady_clock::time_point m_started;
  std::chrono::steady_clock::time_point m_lastProgress;
};

}  // namespace

MirrorOutcome RunMirror(const MirrorRequest& request, MirrorObserver* observer, const std::atomic<bool>& stop) {
  try {
    return Run(request, observer, stop).Go();
  } catch (const std::exception& e) {
    MirrorOutcome outcome;
    outcome.result = updater::kRunInternal;
    outcome.message = "Internal error of the updater";
    observer->Journal(0, outcome.message, e.what());
    return outcome;
  }
}

}  // namespace updater_module
