#pragma once
// One mirroring run (RunMirror, mirror_run.h), by its phases, each in a file
// of its own:
//   run_prepare.cpp  the updates folder opened and locked, a placement a crash
//                    interrupted finished or undone, the state read, what an
//                    earlier run left in the staging folder looked at;
//   run_plan.cpp     the source chosen, every index fetched, checked and read
//                    with the published ones, and what they list that the
//                    mirror does not hold current;
//   run_stage.cpp    that fetched into the staging folder (files of a folder
//                    source a few at a time), with the changed indexes and
//                    signatures, and synced;
//   run_place.cpp    everything placed as one placement (placement.h) and
//                    the state that commits it;
//   run_save.cpp     the state saved, the staging folder tidied;
//   mirror_run.cpp   the run's course, its outcome, progress and trace.
// Each phase keeps its state in a struct of its own; the phases after it
// read it.
//
// Threads: a run is one call of RunMirror and runs on its caller's thread
// (the run's thread), which alone calls the observer and changes the
// outcome. Three kinds of thread help it, each named where it is used: the
// state's loader (run_prepare.cpp; joined by State() before anything reads
// the state), the threads that look at a long list (LookAhead, run_plan.cpp;
// they only read the state and open trees of their own), and the stagers
// that copy the files of a folder source side by side (run_stage.cpp; they
// touch only their job, their Stager and the atomics of Stage).
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "index/sha256_stream.h"
#include "index/update_index.h"
#include "index/relative_path.h"
#include "mirror/batch_sync.h"
#include "mirror/copy_pool.h"
#include "mirror/index_serials.h"
#include "mirror/mirror_run.h"
#include "mirror/mirror_state.h"
#include "mirror/placement.h"
#include "mirror/safe_tree.h"
#include "mirror/update_source.h"
#include "outside/updater/update_results.h"

namespace updater_module {
namespace run {

constexpr char kLockName[] = "lock";
constexpr char kStateName[] = "state";
constexpr char kSerialsName[] = "serials";
constexpr char kStagingName[] = "staging";
constexpr char kDiscardName[] = "discard";
constexpr char kPartSuffix[] = ".part";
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

constexpr char kBadIndex[] = "Bad update index: ";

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
inline bool ReusableName(const std::string& name, bool* part) {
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
inline bool TakesUp(int fd, struct stat* st) { return ::fstat(fd, st) == 0 && S_ISREG(st->st_mode) && st->st_nlink == 1; }

inline std::string StagedName(const StagedFile& file) {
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

inline std::string SignaturePath(const std::string& index) { return index + kSignatureSuffix; }

class MirrorRun {
 public:
  MirrorRun(const MirrorRequest& request, MirrorObserver* observer, const std::atomic<bool>& stop);
  ~MirrorRun();
  MirrorRun(const MirrorRun&) = delete;
  MirrorRun& operator=(const MirrorRun&) = delete;

  MirrorOutcome Go();

 private:
  // ---------------------------------------------------------------------------
  // Outcome (mirror_run.cpp). The run's thread only, but Fault and Halted.

  bool Failed() const { return m_failed; }

  bool Cancelled() { return Fail(RunFinish::kCancelled); }

  bool CannotWrite(const std::string& detail) { return Fail(RunFinish::kCannotWrite, detail); }

  bool Unavailable(const std::string& detail) { return Fail(RunFinish::kSourceUnavailable, detail); }

  bool BadIndex(const std::string& why, const std::string& index) {
    return Fail(RunFinish::kBadIndex, index, kBadIndex + why);
  }

  bool Stopping() const { return m_stop.load(); }

  // A stop, or the run ended by a file before the one staged.
  bool Halted() const { return Stopping() || m_stage.abort.load(); }

  bool KeysTrusted() const { return m_request.trustedKeys && !m_request.trustedKeys->Empty(); }

  // The first failure decides; its details reach the journal first, as
  // `journal` (the finish's own text when empty) with `detail`.
  bool Fail(RunFinish finish, const std::string& detail = std::string(), const std::string& journal = std::string());

  // A step of an undo that something this mirror did not place is in the way of.
  UndoNote UndoNotes();

  // Called one at a time, from whichever thread stages a file.
  int Fault(const char* step) const;

  // ---------------------------------------------------------------------------
  // Prepare (run_prepare.cpp)

  // The updates folder opened and locked, a placement a crash interrupted
  // finished or undone, the staging folder looked at; false: the run ends.
  bool Prepare();

  // The state is read on a thread of its own while the indexes are fetched
  // and read; only a placement journal left by a crash needs it at once (to
  // tell a committed placement from one to undo).
  void StartLoadingState();

  void LoadState(int injected);

  void StateLoaded();

  // The state, once it has been read.
  MirrorState& State();

  // Joins the state's loader; false, and the run ends, when the state could
  // not be read: it is not known what the mirror placed, and the file stays
  // as it is (nothing saves over it).
  bool StateReadable();

  // What an earlier run left in the staging folder goes, of any kind, but
  // the files a run may take up again (Folder::kept); a tree too deep to clear is
  // moved aside whole.
  bool CleanStaging();

  // The updates folder: written by Prepare, on the run's thread; the state
  // by its loader thread until State() joins it.
  struct Folder {
    SafeTree tree;
    int own = -1;
    int lock = -1;
    int staging = -1;
    bool locked = false;
    MirrorState state;  // through State() once the run is prepared
    std::thread stateLoader;
    StateRead stateRead = StateRead::kMissing;
    int stateError = 0;  // of a read error
    bool journalLeft = false;  // an interrupted placement's journal is there, or may be
    std::exception_ptr stateFailure;
    std::unordered_set<std::string> kept;  // reusable names in the staging folder, not yet taken
  } m_folder;

  // ---------------------------------------------------------------------------
  // Plan (run_plan.cpp)

  // What one lstat and the state tell of a listed file; kAsk leaves it to
  // IsCurrent (a file the state does not know is hashed, an error reported).
  // kNoFile: nothing, or no regular file, stands there (so it is not current).
  enum class Look : uint8_t { kAsk, kCurrent, kStale, kNoFile };

  // One path of the run's indexes, or an index or signature path itself.
  struct Listed {
    std::string_view path;
    const ListedFile* entry;  // null: an index or its signature
    const std::string* index;
  };

  void PlanGroups();

  // Every index of the run read and checked, and what they need.
  bool PlanAll();

  std::unique_ptr<UpdateSource> OpenSource(const MirrorSourceEntry& given, std::string* why);

  // Fetches a whole small file into memory (at most `limit` bytes).
  FetchResult FetchWhole(UpdateSource* source, const std::string& path, size_t limit, std::string* text,
                         bool* tooLarge);

  // The index from the source into a staged file of its own ("<n>.index").
  // A write that fails stops the fetch with `*writeError` set.
  FetchResult FetchIndex(UpdateSource* source, const std::string& path, StagedText* file, bool* tooLarge,
                         int* writeError);

  void DropStaged(StagedText* file);

  // The first source that serves the first index; the index with it.
  bool ChooseSource(const std::string& firstIndex, StagedText* text);

  // The index's signature from the source, checked against the trusted keys.
  bool CheckSignature(Fetched* f);

  bool ReadStaged(const StagedText& file, std::string* text, int* error);

  // An index file of `size` bytes read in pieces, the stop looked at between them.
  IndexParseResult ParseFile(int fd, uint64_t size, UpdateIndex* index);

  // The index (and its signature) from the source, read.
  bool FetchGroup(const Group& group);

  // What the index says it was written for: its own path, and, when it is
  // signed, a serial no older than the newest this source has served for that
  // path nor than that of the signed index the mirror publishes there (the
  // source's is remembered from here on, whatever the run does next). With
  // trusted keys it must say both, inside what its signature covers: an index
  // signed without them could stand in for another, or for a newer one.
  bool CheckWrittenFor(const Fetched& f);

  // The serial that the index the mirror publishes at `path` states, when it
  // is above `serial` and a trusted key signed it for that path (one placed
  // from an unsigned source binds nothing), in `above`; 0 otherwise. False,
  // and the run ends, when the index or its signature cannot be read.
  bool PublishedSerialAbove(const std::string& path, uint64_t serial, uint64_t* above);

  // Appends the next piece of the open file, of at most `size` bytes, to
  // `text`, the fault `step` asked first: its size, 0 at the end, or the
  // errno of a read that failed, negated.
  ssize_t ReadPiece(int fd, const char* step, size_t size, std::string* text);

  // What the filters select of the index that the mirror does not hold
  // current, and what the mirror holds of the rest that is not current: a
  // file of a component no longer selected is kept current while it stands
  // in the mirror, since the index published with it lists it.
  bool SelectWanted(Fetched* f);

  // A long list is looked at on a few threads, each with folders of its own
  // (the state is only read meanwhile); what the run's thread then does with
  // each file, in the list's order, is what it would have done alone.
  void LookAhead(const UpdateIndex& index, const std::vector<uint32_t>& chosen, std::vector<Look>* looks);

  // Which wanted files are whole in the staging folder already, which repeat
  // the content of another path, and so how many bytes the run must fetch.
  bool PlanStaging();

  // A whole file an earlier run left under its digest's name: used only when
  // its content still has that digest (a crash may have left it damaged).
  bool VerifyKept(const ListedFile& e, const std::string& name);

  // Whether the mirror's copy is a regular file of the listed size and digest.
  // One lstat per file: a file whose device, inode, size and modification
  // time (to the nanosecond) are those the state recorded with its digest is
  // taken to hold that content unread, as rsync trusts size and time. A write
  // that changes the file moves its time, so only someone who also sets the
  // time back (as a test does) can make it pass; any file the state does not
  // know, or knows otherwise, is read and hashed once.
  // `present`: a regular file stands there.
  bool IsCurrent(const std::string& path, const ListedFile& e, bool* current, bool* present);

  // A new file in the staging folder, its name in `name`.
  int CreateStaged(const char* suffix, std::string* name);

  // The indexes an earlier run published that this one does not read.
  bool ReadPublished();

  // Clashes of every path the published indexes will list, found before anything moves.
  bool CheckClashes();

  // What the indexes ask for: written by the plan on the run's thread (the
  // threads of LookAhead only read the state); the later phases read it.
  struct Plan {
    std::unique_ptr<UpdateSource> source;
    IndexSerials serials;
    bool serialsRead = false;
    std::vector<Group> groups;
    std::vector<Fetched> fetched;
    std::set<std::string> published;  // indexes of earlier runs that stay published
    std::vector<std::pair<std::string, UpdateIndex>> others;  // those of them that could be read
    std::vector<std::string> reserved;  // index and signature paths
    bool removalsBlocked = false;
    bool indexesRead = false;
    uint64_t needBytes = 0;  // what the run must fetch
    uint32_t filesToFetch = 0;
  } m_plan;

  // ---------------------------------------------------------------------------
  // Stage (run_stage.cpp)

  // What the plan asks for staged and synced.
  bool StageAll();

  // Hashes the first `size` bytes of the file, through `buffer` (kHashChunk bytes).
  bool HashPrefix(int fd, uint64_t size, Sha256Stream* hash, char* buffer);

  // What the index's selected entries need, staged with the index itself.
  // The files of a folder source are copied a few at a time on threads of
  // their own; the run's thread still takes each file in the list's order
  // (its journal line, what it said, its result), so the journal, the
  // progress and the first failure are those of a run one file at a time.
  bool StageGroup(Fetched* fetched);

  // Another path with the content of a file staged before: a copy of it.
  bool StageCopy(const StagedFile& s);

  // The most a request for `bytes` of a file may take: what they need at the
  // floor rate, and the connection time-out twice (to connect, and for an
  // answer to begin). So a whole run is bounded by the sizes of its files.
  // An index's at a rate of its own (`floor`), as its cap is far above its size.
  uint64_t TimeLimitMs(uint64_t bytes, uint32_t floor = 0) const;

  std::string IndexTooLarge() const;

  // A staged file the placement will move: on its way to the disk.
  void ToPlace(int fd);

  // Threads to stage `count` files with (each with its own stager), or 0 to
  // stage them one at a time on the run's thread.
  size_t Stagers(size_t count);

  // Whose turn it is: what it said goes out, and its result counts.
  bool TakeStaged(StageJob* job);

  // A file staged ahead of a run that ended before its turn.
  void DropAhead(StageJob* job);

  void Say(StageJob* job, int32_t code, const std::string& message, const std::string& parameter);

  void Tell(StageJob* job, const std::string& line);

  // The file's failure, for the run's thread to report in its turn.
  static bool Give(StageJob* job, RunFinish finish, const std::string& detail = std::string(),
                   const std::string& journal = std::string());

  // The file from the source into the staging folder as "<sha256>.part"
  // (taking up what an earlier try left of it), hashed and counted while it
  // is written, and once whole and verified renamed to "<sha256>". A cut
  // transfer goes on from where it stopped; a part that does not verify is
  // fetched once more whole before the file counts as damaged. Runs on the
  // run's thread or on a stager's; the outcome is left in `job`.
  bool Stage(StageJob* job, Stager* stager);

  // One request for the file from byte `*received` on, and again for the
  // rest while a transfer is cut off after bringing more of it; a server
  // that sends the whole file instead, or the wrong part, starts it over.
  FetchResult FetchWithResume(StageJob* job, UpdateSource* source, const std::string& path, const ListedFile& e,
                              const UpdateSource::Receiver& receive, uint64_t* received,
                              const std::function<bool()>& startOver, const std::function<bool()>& flush,
                              bool* pieced);

  // Stages `text` for `path` unless the mirror holds exactly that already.
  bool StageIfChanged(const std::string& path, const std::string& text, const char* suffix, std::string* staged);

  // Whether the mirror holds exactly the staged file at `path` already,
  // compared a piece at a time.
  bool SameAsMirror(const std::string& path, const StagedText& file);

  static bool ReadAt(int fd, char* data, size_t size, uint64_t at);

  bool ReadMirrorFile(const std::string& path, size_t limit, std::string* text);

  // The staging of files: the run's thread, but the atomics, which the
  // stagers write while the run's thread reads them; each stager has its
  // Stager and the job of its turn to itself.
  struct Stage {
    BatchSync syncs;
    bool staged = false;  // anything for the placement to move
    uint64_t stagedCount = 0;
    uint64_t doneBytes = 0;  // of what the run must fetch, fetched
    uint32_t fileNumber = 0;
    std::atomic<uint64_t> totalBytes{0};  // fetched by every stager, for the speed
    const StageJob* head = nullptr;  // the file whose turn it is
    std::atomic<bool> abort{false};
    std::vector<std::unique_ptr<Stager>> stagers;  // those of the copies side by side
    std::unique_ptr<Stager> runStager;  // the run's own, for a file at a time
  } m_stage;

  // ---------------------------------------------------------------------------
  // Place (run_place.cpp)

  enum class FolderKind { kFolder, kMissing };

  // Makes sure the folders of `path` are there or made by the placement; a
  // link, a file or anything else in their way is a failure found now.
  bool PlanFolders(const std::string& path, const std::string& index, const std::set<std::string>& dropping,
                   Placement* placement);

  // The file at `path` is kept for the rollback when there is one; a folder or
  // a special file in its place is a clash.
  bool PlanTarget(const std::string& path, const std::string& index, Placement* placement);

  void PlaceAll();

  void IndexesProcessed();

  // The placement's: the run's thread only.
  struct Place {
    std::unordered_map<std::string, FolderKind> folders;
    bool changed = false;
  } m_place;

  // ---------------------------------------------------------------------------
  // Save (run_save.cpp)

  // At the end of a run: what it staged for itself (indexes, signatures,
  // copies) goes. Of the files fetched for it, those it placed are gone
  // already; after a run that failed or was stopped once its indexes were
  // read, the ones they still list stay for the next run (and the rest go),
  // so the folder never holds more than the indexes list. A run that did not
  // get that far keeps what it found.
  void TidyStaging();

  void SaveState();

  // ---------------------------------------------------------------------------
  // Progress and trace (mirror_run.cpp)

  uint32_t Speed() const;

  // Of the whole run, by the bytes it must fetch; 100 only once it is over.
  void Progress();

  void MaybeProgress();

  // What a request did: the address, the proxy, the answer, retries and the error.
  void TraceFetch(const char* what, const std::string& path, const FetchResult& r, UpdateSource* source = nullptr);

  static std::string FetchLine(const char* what, const std::string& path, const FetchResult& r, UpdateSource* source);

  const MirrorRequest& m_request;
  MirrorObserver* m_observer;
  const std::atomic<bool>& m_stop;
  std::unique_ptr<char[]> m_buffer;
  MirrorOutcome m_outcome;
  bool m_failed = false;
  mutable std::mutex m_faultMutex;
  std::chrono::steady_clock::time_point m_started;
  std::chrono::steady_clock::time_point m_lastProgress;
};

}  // namespace run
}  // namespace updater_module
