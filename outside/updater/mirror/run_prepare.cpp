// The updates folder opened and locked, an interrupted placement finished or
// undone, the state read, the staging folder looked at.
#include "mirror/run.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/file.h>

#include <system_error>

#include "index/regular_file.h"

namespace updater_module {
namespace run {

namespace {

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

}  // namespace

bool MirrorRun::Prepare() {
  FsError e = m_folder.tree.OpenRoot(m_request.target, true);
  if (!e.Ok()) return CannotWrite(e.message);
  const int root = m_folder.tree.RootFd();
  const std::string own = m_request.target + "/" + kMirrorOwnFolder;
  if ((::mkdirat(root, kMirrorOwnFolder, 0755) != 0 && errno != EEXIST) ||
      (m_folder.own = ::openat(root, kMirrorOwnFolder, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)) < 0)
    return CannotWrite(own + ": " + (errno == ENOTDIR || errno == ELOOP ? "not a folder" : std::strerror(errno)));
  m_folder.lock = OpenLockFile(m_folder.own);
  if (m_folder.lock < 0) return CannotWrite(own + "/lock: " + std::strerror(errno));
  if (::flock(m_folder.lock, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK)
      return Fail(RunFinish::kBusy, m_request.target);
    return Fail(RunFinish::kCannotLock, std::strerror(errno));
  }
  if ((m_folder.staging = OpenOrMakeFolder(m_folder.own, kStagingName)) < 0)
    return CannotWrite(own + "/staging: " + std::strerror(errno));
  m_folder.locked = true;
  StartLoadingState();
  // A placement that a crash interrupted is finished or undone before anything else.
  Recovery found = Recovery::kNone;
  // Read at once when a journal was there, which goes no further than the
  // state tells it: a state that cannot be read leaves it as it is.
  const bool readNow = !m_folder.stateLoader.joinable();
  if (readNow && !StateReadable()) return false;
  const std::string none;
  e = RecoverPlacement(&m_folder.tree, m_folder.own, m_folder.staging, readNow ? m_folder.stateRead : StateRead::kWhole,
                       readNow ? m_folder.state.Committed() : none, UndoNotes(), &m_stop, &found);
  // Nothing was given up: the journal and the files it replaced stay for the next start.
  if (!e.Ok())
    return Fail(RunFinish::kCannotWrite, own,
                "The interrupted update cannot be undone now: " + e.message +
                    "; its journal and the files it replaced stay in this folder, and each start tries again");
  if (found == Recovery::kStopped) return Cancelled();
  // What cannot be undone whole stays as it is, for someone to look at: a
  // placement now would clear the only copies of the files it replaced.
  if (found == Recovery::kMixed)
    return Fail(RunFinish::kCannotWrite, own,
                "The interrupted update cannot be undone whole: the mirror is mixed until each replaced file named "
                "above can go back (its line says what frees it); its journal and the files it replaced stay in this "
                "folder, and each start tries again");
  if (found == Recovery::kDamagedKept)
    return Fail(RunFinish::kCannotWrite, own,
                "The journal of an interrupted update is damaged and its rollback folder holds the only copies of "
                "files it replaced: both stay in this folder until they are moved away");
  if (found == Recovery::kUndecidedKept)
    return Fail(RunFinish::kCannotWrite, own,
                "The mirror's state is damaged, so an interrupted update cannot be told finished or not: its journal "
                "and the files it replaced stay in this folder until they are moved away");
  // Only the state the journal began from tells it: a copy of the state
  // taken before that is no such state.
  const std::string undecided =
      "so an interrupted update cannot be told finished or not: its journal and the files it replaced stay in this "
      "folder. ";
  const std::string stateBack =
      "the state back as it stood when the update was interrupted (a copy of the folder taken after the last update "
      "that finished; an older copy does not fit) for the next start to undo the update";
  if (found == Recovery::kNoStateKept)
    return Fail(RunFinish::kCannotWrite, own,
                "The mirror's state is missing, " + undecided + "Put " + stateBack +
                    ", or remove the journal (placement) to keep the mirror as it stands, giving up the files it "
                    "replaced");
  // A journal put back after its update was undone and later ones placed
  // fits no state: the state of its moment would undo it over those.
  if (found == Recovery::kStaleKept)
    return Fail(RunFinish::kCannotWrite, own,
                "The mirror's state names another update than the one the journal of an interrupted update began "
                "from, " + undecided + "If the state was put back from an earlier copy, put " + stateBack +
                    ". If the journal was put back from an earlier copy (its update undone then, and later updates "
                    "placed since), remove the journal (placement): the mirror stays as those later updates left it");
  if (found == Recovery::kUndone)
    m_observer->Journal(0, "An interrupted update was undone", m_request.target);
  else if (found == Recovery::kDamaged)
    m_observer->Journal(0, "The journal of an interrupted update was damaged; the mirror's files are checked again",
                        m_request.target);
  else if (found == Recovery::kStale)
    m_observer->Journal(0, "The journal of an earlier update was out of date; nothing was undone", m_request.target);
  if (!CleanStaging())
    return CannotWrite(own + "/staging cannot be cleared: " + std::strerror(errno) + "; the next start tries again");
  m_observer->Journal(0, "Update started", m_request.target);
  return true;
}

// The state is read on a thread of its own while the indexes are fetched
// and read; only a placement journal left by a crash needs it at once (to
// tell a committed placement from one to undo).
void MirrorRun::StartLoadingState() {
  // For tests: a read error of the state, asked for on the run's thread.
  const int injected = Fault("state read");
  struct stat st;
  m_folder.journalLeft =
      ::fstatat(m_folder.own, kPlacementJournalName, &st, AT_SYMLINK_NOFOLLOW) == 0 || errno != ENOENT;
  if (!m_folder.journalLeft) {
    try {
      m_folder.stateLoader = std::thread([this, injected] {
        try {
          LoadState(injected);
        } catch (...) {
          m_folder.stateFailure = std::current_exception();
        }
      });
      return;
    } catch (const std::system_error&) {
      // No thread to spare: it is read now.
    }
  }
  LoadState(injected);
  StateLoaded();
}

void MirrorRun::LoadState(int injected) {
  if (injected) {
    m_folder.stateRead = StateRead::kUnreadable;
    m_folder.stateError = injected;
    return;
  }
  m_folder.stateRead = m_folder.state.Load(m_folder.own, kStateName, &m_folder.stateError);
}

void MirrorRun::StateLoaded() {
  if (m_folder.stateRead == StateRead::kDamaged)
    m_observer->Journal(0, "The mirror's state was damaged; its files are checked again", "");
}

// The state, once it has been read.
MirrorState& MirrorRun::State() {
  if (m_folder.stateLoader.joinable()) {
    m_folder.stateLoader.join();
    if (m_folder.stateFailure) std::rethrow_exception(std::exchange(m_folder.stateFailure, nullptr));
    StateLoaded();
  }
  return m_folder.state;
}

bool MirrorRun::StateReadable() {
  State();
  if (m_folder.stateRead != StateRead::kUnreadable) return true;
  const std::string file =
      m_request.target + "/" + kMirrorOwnFolder + "/" + kStateName + ": " + std::strerror(m_folder.stateError);
  // Beside a journal it is the one state that tells the interrupted update
  // finished or not: without it, only giving up the replaced files goes on.
  if (m_folder.journalLeft)
    return Fail(RunFinish::kState, file,
                "The mirror's state cannot be read, so it is not known which files the mirror placed nor whether the "
                "interrupted update its journal records was finished: the state, the journal (placement) and the "
                "files it replaced stay as they are, and no run goes on until the state can be read. Keep the state, "
                "the one that fits the journal: wait until the disk reads it again, or move it aside and put it back "
                "once it can be read (without it, only removing the journal goes on, giving up the files it "
                "replaced)");
  return Fail(RunFinish::kState, file,
              "The mirror's state cannot be read, so it is not known which files the mirror placed: it stays as it "
              "is, and no run goes on until it can be read (removed, the next run checks every file again, and no "
              "file placed before is ever removed)");
}

// What an earlier run left in the staging folder goes, of any kind, but
// the files a run may take up again (m_folder.kept); a tree too deep to clear is
// moved aside whole.
bool MirrorRun::CleanStaging() {
  std::vector<FolderEntry> entries;
  bool cleared = ListFolder(m_folder.staging, &entries);
  // For tests: a listing cut short.
  if (const int injected = Fault("list staging")) {
    cleared = false;
    errno = injected;
  }
  // The first failure is the reason told should the move aside fail too.
  int error = cleared ? 0 : errno;
  for (const FolderEntry& e : entries) {
    bool part = false;
    if (e.regular && ReusableName(e.name, &part)) {
      m_folder.kept.insert(e.name);
    } else if (!ClearEntry(m_folder.staging, e.name) && cleared) {
      cleared = false;
      error = errno;
    }
  }
  if (cleared) {
    // What an earlier start moved aside holds only fetched files: once the
    // folder reads again, it goes.
    ClearEntry(m_folder.own, kDiscardName);
    return true;
  }
  m_folder.kept.clear();
  ::close(m_folder.staging);
  m_folder.staging = -1;
  ClearEntry(m_folder.own, kDiscardName);
  if (::renameat(m_folder.own, kStagingName, m_folder.own, kDiscardName) != 0) {
    errno = error;
    return false;
  }
  m_folder.staging = OpenOrMakeFolder(m_folder.own, kStagingName);
  return m_folder.staging >= 0;
}

}  // namespace run
}  // namespace updater_module
