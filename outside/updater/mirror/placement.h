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
//   larkspan placement 1 <TAB> id
//   D <TAB> folder            a folder the placement makes
//   K <TAB> path <TAB> name   the file at path kept as rollback/name
//   P <TAB> path <TAB> name   staging/name renamed to path
//   end
// Undoing walks the steps backwards and looks at what is there, so it can be
// repeated after another crash: a placed file goes back to the staging folder
// (where a later run may take it up again), a kept file goes back to its path,
// a made folder is removed when empty.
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
// ("write", "journal", "mkdir", "link", "rename", "sync", "state"); a non-zero
// errno makes the step fail with it. Last comes "finish", past the commit,
// whose answer is not used. For tests.
using FaultHook = std::function<int(const char* step)>;

// What the start of a run found of an earlier placement.
enum class Recovery { kNone, kFinished, kUndone, kDamaged };

// The texts of a step are held by its placement (or by the journal it was read from).
struct PlacementStep {
  enum class Kind : uint8_t { kMakeFolder, kKeep, kPlace };
  Kind kind;
  bool removes = false;  // kKeep: the file goes rather than being replaced
  bool done = false;     // kKeep: the file was there and was kept
  std::string_view path;
  std::string_view name;  // kKeep: in the rollback area; kPlace: in the staging folder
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

  // Journals, performs and syncs every step. On a failure what was done is
  // undone (and the journal goes); the error is the failure's.
  FsError Perform(const std::string& id);
  // Undoes a performed placement whose commit could not be recorded.
  FsError Undo();
  // After the commit was recorded: the kept files and the journal go.
  void Finish();

 private:
  friend FsError RecoverPlacement(SafeTree* tree, int own, int staging, const std::string& committed,
                                  Recovery* found);

  FsError Fault(const char* step, const std::string& path);
  FsError WriteJournal(const std::string& id);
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
// id of the last placement the mirror's state records.
FsError RecoverPlacement(SafeTree* tree, int own, int staging, const std::string& committed, Recovery* found);

}  // namespace updater_module
