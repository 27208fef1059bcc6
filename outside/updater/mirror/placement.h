#pragma once
// A placement: the staged files, indexes and signatures of a run go into the
// mirror, and the files it drops go out, as one change that either completes
// or is undone. Before anything moves, the steps are written to the journal
// ".larkspan/placement" and synced; each file that a step replaces or removes
// is first kept in ".larkspan/rollback" (a hard link when it is replaced, so
// that its path is never empty; the file itself when it goes), which costs
// one entry per changed file. A failed step undoes every step before it; a
// placement that a crash interrupted is undone at the next start unless its
// commit was recorded (the mirror's state names its id), in which case only
// the rollback area and the journal are cleared.
//
// The journal is text, one step a line, fields separated by tabs (paths have
// passed CheckRelativePath, so they hold neither tab nor line break):
//   larkspan placement 3 <TAB> id <TAB> base
//   D <TAB> folder                                         a folder the placement makes
//   K <TAB> path <TAB> name <TAB> kind <TAB> size <TAB> sha256  the file at path kept as rollback/name
//   P <TAB> path <TAB> name <TAB> kind <TAB> size <TAB> sha256  staging/name renamed to path
//   end
// `base` is the committed placement the mirror's state named when this one
// began: a journal whose base the state does not name (a copy of it put back
// after later placements, or a copy of the state put back from before this
// one's base) moves nothing. The kind, size and SHA-256
// (kind "f", a regular file; "l", a symbolic link, by the path it holds; "-"
// none, with size 0 and digest "-") name the very file a step moves by what
// survives a copy of the updates folder and its disk mounted again under
// another device number: a placed file goes back to the staging folder
// (where a later run may take it up again) only while its path holds that
// content; a kept file goes back to its path only while nothing else stands
// there. Undoing walks the steps backwards and looks at what is there, so it
// can be repeated after another crash; a made folder is removed when empty.
// A placed file that something this mirror did not place stands in the way
// of is left with a note. A kept file whose path still holds it (both names
// one file, however it was changed since) needs nothing. A kept file that
// cannot go back (something else at its path, or its rollback entry not what
// was kept) leaves the journal and the rollback folder as they are, with a
// note that says what frees it: the mirror is mixed until what is in the way
// goes, and the next start tries again. Nothing clears the only copy
// of a replaced file but an undo or a commit that accounts for every step.
// The journal is read in pieces, never whole.
//
// Format 2 (an earlier updater's) named each file by device, inode and size;
// it is still undone, where those still match: elsewhere its kept files stay.
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "index/update_index.h"
#include "mirror/mirror_state.h"
#include "mirror/safe_tree.h"

namespace updater_module {

constexpr const char* kPlacementJournalName = "placement";
constexpr const char* kRollbackName = "rollback";

// Called before each step that changes the updates folder, with its kind
// ("write", "journal", "mkdir", "link", "rename", "sync", "state", "undo"
// before each move of an undo, "read" before a file is hashed to name it or
// to tell it, "serials" before the serials of the indexes are read, "state
// read" before the state is, and "published index" and "published
// signature" before each read of a signed index the mirror publishes and of
// its signature); a non-zero errno makes the step fail with it.
// Past the commit come "finish", whose answer is not used, and "clear" (the
// rollback folder is cleared unless it fails). For tests.
using FaultHook = std::function<int(const char* step)>;

// What the start of a run found of an earlier placement. kMixed: kept files
// could not go back; kDamagedKept: the journal is damaged; kUndecidedKept:
// the state is, so the journal cannot be told current; kNoStateKept: the
// state is missing, and the journal began from a committed placement, so it
// cannot be told current either; kStaleKept: the state names another
// committed placement than the one the journal began from. In each of these
// the journal and the kept files stay, and the run goes no further.
enum class Recovery {
  kNone,
  kFinished,
  kUndone,
  kDamaged,
  kStale,
  kStopped,
  kMixed,
  kDamagedKept,
  kUndecidedKept,
  kNoStateKept,
  kStaleKept,
};

// A step an undo could not do: why, and the path it names. `keeps`: a kept
// file that cannot go back, so the journal and the kept files stay; otherwise
// the step was dropped (nothing of the mirror's is lost by it).
using UndoNote = std::function<void(const std::string& why, const std::string& path, bool keeps)>;

// The digest of the file at `path` (lstat as `st`) when it is known without
// reading it; false otherwise.
using KnownDigest = std::function<bool(const std::string& path, const struct stat& st, Sha256* digest)>;

// What a step moves (see the journal's format above).
struct StepIdentity {
  enum class Kind : uint8_t { kNone, kFile, kLink };
  Kind kind = Kind::kNone;
  uint64_t size = 0;
  Sha256 sha256{};
  // Format 2: by device and inode (and size) instead of kind and digest.
  bool byInode = false;
  uint64_t device = 0;
  uint64_t inode = 0;
};

// The texts of a step are held by its placement (or by the journal it was read from).
struct PlacementStep {
  enum class Kind : uint8_t { kMakeFolder, kKeep, kPlace };
  Kind kind;
  bool removes = false;  // kKeep: the file goes rather than being replaced
  bool done = false;     // kKeep: the file was there and was kept
  std::string_view path;
  std::string_view name;  // kKeep: in the rollback area; kPlace: in the staging folder
  StepIdentity identity;  // kKeep: the kept file; kPlace: the placed one (kFile
                          // from the start when its digest came with it)
};

// Reads a journal from an open file in pieces, each line checked, the stop
// looked at between pieces.
class PlacementJournal {
 public:
  enum class Read { kOk, kDamaged, kStopped, kError };
  // Read `piece` bytes at a time (the longest line aside).
  PlacementJournal(int fd, const std::atomic<bool>* stop, size_t piece = 64u << 10);
  PlacementJournal(const PlacementJournal&) = delete;
  PlacementJournal& operator=(const PlacementJournal&) = delete;
  // Front to back: the header and every step; kDamaged when it is not a whole journal.
  Read Check();
  const std::string& Id() const { return m_id; }
  const std::string& Base() const { return m_base; }
  // After Check: each step, last first (its texts last for the call only);
  // `step` returns false to stop there.
  Read Backwards(const std::function<bool(const PlacementStep&)>& step);
  int Error() const { return m_error; }

 private:
  bool Stopped() const { return m_stop && m_stop->load(); }

  int m_fd;
  const std::atomic<bool>* m_stop;
  size_t m_piece;
  uint64_t m_size = 0;
  int m_error = 0;
  std::string m_id;
  std::string m_base;
  uint32_t m_format = 0;
};

class Placement {
 public:
  // `own` is the mirror's own folder, `staging` the staging folder in it.
  Placement(SafeTree* tree, int own, int staging, const FaultHook* fault);
  ~Placement();
  Placement(const Placement&) = delete;
  Placement& operator=(const Placement&) = delete;

  void MakeFolder(const std::string& path);
  // Keeps the file at `path` before it is replaced (removes: before it goes).
  void Keep(const std::string& path, bool removes);
  // `digest`: the staged file's, when known (else it is read to name it).
  void Place(const std::string& staged, const std::string& path, const Sha256* digest = nullptr);
  bool Empty() const { return m_steps.empty(); }
  const std::deque<PlacementStep>& Steps() const { return m_steps; }

  // Journals, performs and syncs every step; `base` is the committed
  // placement the state names now, `known` tells the digests of files it
  // keeps where it can. On a failure what was done is undone (and the journal
  // goes); the error is the failure's.
  FsError Perform(const std::string& id, const std::string& base, const UndoNote& note = UndoNote(),
                  const KnownDigest& known = KnownDigest());
  // Undoes a performed placement whose commit could not be recorded. The
  // error is the first that leaves a step to do again at the next start (a
  // kept file that cannot go back among them).
  FsError Undo(const UndoNote& note = UndoNote());
  // After the commit was recorded: the kept files and the journal go.
  void Finish();

 private:
  friend FsError RecoverPlacement(SafeTree* tree, int own, int staging, StateRead state, const std::string& committed,
                                  const UndoNote& note, const std::atomic<bool>* stop, Recovery* found);
  // A placed file that could not be moved out, as the undo found it: the
  // kept file may still go back over it.
  struct StuckFile {
    std::string path;
    uint64_t device;
    uint64_t inode;
  };
  using Stuck = std::vector<StuckFile>;

  FsError Fault(const char* step, const std::string& path);
  // Undoes one step; the error is one to try again at the next start. A kept
  // file that cannot go back counts in m_blocked.
  FsError UndoStep(const PlacementStep& s, const UndoNote& note, Stuck* stuck);
  // What stands at `name` in the open folder `dir` (lstat as `st`), named by
  // its kind, size and digest; `shown` names it in an error.
  FsError IdentityOf(int dir, const std::string& name, const struct stat& st, const std::string& shown,
                     StepIdentity* id);
  // Whether it is what `id` names.
  FsError Same(const StepIdentity& id, int dir, const std::string& name, const struct stat& st,
               const std::string& shown, bool* same);
  // The same for the entry at `path` of the tree.
  FsError SameAt(const StepIdentity& id, const std::string& path, const struct stat& st, bool* same);
  // What is left once every step is undone: the kept files and the journal.
  void Undone();
  FsError WriteJournal(const std::string& id, const std::string& base, const KnownDigest& known);
  FsError OpenRollback();
  // A copy of `text` that lives as long as the placement.
  std::string_view Hold(std::string_view text);

  SafeTree* m_tree;
  int m_own;
  int m_staging;
  int m_rollback = -1;
  const FaultHook* m_fault;
  std::deque<PlacementStep> m_steps;  // grows in pieces: a large placement's steps are many
  // The steps' texts, in blocks that never move (a large placement has many).
  std::vector<std::unique_ptr<char[]>> m_blocks;
  char* m_blockAt = nullptr;
  size_t m_blockLeft = 0;
  std::unique_ptr<char[]> m_buffer;  // for hashing, made when first needed
  uint64_t m_kept = 0;
  uint64_t m_blocked = 0;  // kept files the last undo could not bring back
};

// Completes or undoes a placement that a crash interrupted; `committed` is the
// id of the last placement the mirror's state records (`state` kWhole; empty:
// none yet). A damaged state tells no journal current, and a missing one only
// a journal of the mirror's first placement (its base is empty): any other
// moves nothing, as does one whose base is not `committed`. With no journal,
// what a commit left in the rollback folder goes. A journal that cannot be
// undone (damaged, undecided) goes only while the rollback folder holds no
// file that has no other name. A journal or rollback folder that cannot be
// read is an error, and both stay. A stop leaves the journal for the next
// start.
FsError RecoverPlacement(SafeTree* tree, int own, int staging, StateRead state, const std::string& committed,
                         const UndoNote& note, const std::atomic<bool>* stop, Recovery* found);

}  // namespace updater_module
