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
//   larkspan placement 2 <TAB> id <TAB> base
//   D <TAB> folder                           a folder the placement makes
//   K <TAB> path <TAB> name <TAB> identity   the file at path kept as rollback/name
//   P <TAB> path <TAB> name <TAB> identity   staging/name renamed to path
//   end
// `base` is the committed placement the mirror's state named when this one
// began: a journal whose base the state no longer names is stale (a copy put
// back after later placements) and moves nothing. An identity is the device,
// inode and size of the file the step moves (0 0 0: none), so an undo moves
// only the very file its step moved: a placed file goes back to the staging
// folder (where a later run may take it up again) only while it is that
// regular file at its path; a kept file goes back to its path only while
// nothing else stands there. Undoing walks the steps backwards and looks at
// what is there, so it can be repeated after another crash; a made folder is
// removed when empty. A step that something this mirror did not place stands
// in the way of is dropped with a note, so no such thing keeps the mirror
// from running. The journal is read in pieces, never whole.
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "mirror/safe_tree.h"

namespace updater_module {

constexpr const char* kPlacementJournalName = "placement";
constexpr const char* kRollbackName = "rollback";

// Called before each step that changes the updates folder, with its kind
// ("write", "journal", "mkdir", "link", "rename", "sync", "state", and "undo"
// before each move of an undo); a non-zero errno makes the step fail with it.
// Past the commit come "finish", whose answer is not used, and "clear" (the
// rollback folder is cleared unless it fails). For tests.
using FaultHook = std::function<int(const char* step)>;

// What the start of a run found of an earlier placement.
enum class Recovery { kNone, kFinished, kUndone, kDamaged, kStale, kStopped };

// A step an undo dropped: why, and the path it names.
using UndoNote = std::function<void(const std::string& why, const std::string& path)>;

// What a step finds of the file it moves: 0 0 0 for none.
struct StepIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  uint64_t size = 0;
  static StepIdentity Of(const struct stat& st);
  bool operator==(const StepIdentity& o) const {
    return device == o.device && inode == o.inode && size == o.size;
  }
};

// The texts of a step are held by its placement (or by the journal it was read from).
struct PlacementStep {
  enum class Kind : uint8_t { kMakeFolder, kKeep, kPlace };
  Kind kind;
  bool removes = false;  // kKeep: the file goes rather than being replaced
  bool done = false;     // kKeep: the file was there and was kept
  std::string_view path;
  std::string_view name;  // kKeep: in the rollback area; kPlace: in the staging folder
  StepIdentity identity;  // kKeep: the kept file; kPlace: the placed one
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
  void Place(const std::string& staged, const std::string& path);
  bool Empty() const { return m_steps.empty(); }
  const std::deque<PlacementStep>& Steps() const { return m_steps; }

  // Journals, performs and syncs every step; `base` is the committed
  // placement the state names now. On a failure what was done is undone (and
  // the journal goes); the error is the failure's.
  FsError Perform(const std::string& id, const std::string& base, const UndoNote& note = UndoNote());
  // Undoes a performed placement whose commit could not be recorded. The
  // error is the first that leaves a step to do again at the next start.
  FsError Undo(const UndoNote& note = UndoNote());
  // After the commit was recorded: the kept files and the journal go.
  void Finish();

 private:
  friend FsError RecoverPlacement(SafeTree* tree, int own, int staging, const std::string* committed,
                                  const UndoNote& note, const std::atomic<bool>* stop, Recovery* found);
  // Paths whose placed file could not be moved out, with its identity: the
  // kept file may still go back over it.
  using Stuck = std::vector<std::pair<std::string, StepIdentity>>;

  FsError Fault(const char* step, const std::string& path);
  // Undoes one step; the error is one to try again at the next start.
  FsError UndoStep(const PlacementStep& s, const UndoNote& note, Stuck* stuck);
  // What is left once every step is undone: the kept files and the journal.
  void Undone();
  FsError WriteJournal(const std::string& id, const std::string& base);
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
  uint64_t m_kept = 0;
};

// Completes or undoes a placement that a crash interrupted; `committed` is the
// id of the last placement the mirror's state records (null: the state was
// damaged, so no journal can be told current, and none moves anything). With no journal, what a commit
// left in the rollback folder goes. A stop leaves the journal for the next start.
FsError RecoverPlacement(SafeTree* tree, int own, int staging, const std::string* committed, const UndoNote& note,
                         const std::atomic<bool>* stop, Recovery* found);

}  // namespace updater_module
