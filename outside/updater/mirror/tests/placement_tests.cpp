// The placement of a run is all or nothing: a failure at any step of it, or a
// crash between any two steps, leaves the mirror as it was published before
// (or, once the commit is recorded, as the run publishes it), every index
// matching its files; the next start finishes what a crash left.
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <functional>
#include <map>
#include <sstream>
#include <utility>

#include "index/sha256_stream.h"
#include "mirror/tests/mirror_fixture.h"
#include "testing/listed_folder.h"

namespace {

// Not 0: every rename onto the mirror's state fails with it (its commit, and
// any try after).
std::atomic<int> g_stateRenameError{0};

// Not 0: the next open of an entry named g_openName fails with it, once.
std::atomic<int> g_openError{0};
const char* g_openName = "";

// Not 0: the next read of the listing of a folder whose path ends in
// g_listName fails with it, once, before the listing's end.
std::atomic<int> g_listError{0};
const char* g_listName = "";
// Not 0: the listing of a folder below the path of g_listBelow that begins
// this many listings from now fails with EIO at its first read.
std::atomic<int> g_listCountdown{0};
std::string g_listBelow;
DIR* g_lastListed = nullptr;

using yla::testing::ListsFolderNamed;
using yla::testing::PathOfListing;

}  // namespace

extern "C" struct dirent* readdir(DIR* dir) {
  using Real = struct dirent* (*)(DIR*);
  static const Real real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "readdir"));
  int error = g_listError.load();
  if (error && ListsFolderNamed(dir, g_listName) && g_listError.compare_exchange_strong(error, 0)) {
    errno = error;
    return nullptr;
  }
  // The runs list on their own thread, one folder at a time, each to its end.
  if (g_listCountdown.load() > 0 && dir != g_lastListed &&
      PathOfListing(dir).compare(0, g_listBelow.size(), g_listBelow) == 0) {
    g_lastListed = dir;
    if (--g_listCountdown == 0) {
      g_lastListed = nullptr;
      errno = EIO;
      return nullptr;
    }
  }
  struct dirent* entry = real(dir);
  if (!entry && dir == g_lastListed) g_lastListed = nullptr;
  return entry;
}

extern "C" int openat(int dir, const char* path, int flags, ...) {
  using Real = int (*)(int, const char*, int, ...);
  static const Real real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "openat"));
  mode_t mode = 0;
  if (flags & (O_CREAT | O_TMPFILE)) {
    va_list args;
    va_start(args, flags);
    mode = va_arg(args, mode_t);
    va_end(args);
  }
  int error = g_openError.load();
  if (error && std::strcmp(path, g_openName) == 0 && g_openError.compare_exchange_strong(error, 0)) {
    errno = error;
    return -1;
  }
  return real(dir, path, flags, mode);
}

extern "C" int renameat(int fromDir, const char* from, int toDir, const char* to) {
  using Real = int (*)(int, const char*, int, const char*);
  static const Real real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "renameat"));
  const int error = g_stateRenameError.load();
  if (error && std::strcmp(to, "state") == 0) {
    errno = error;
    return -1;
  }
  return real(fromDir, from, toDir, to);
}

namespace updater_module {
namespace testing {
namespace {

class PlacementTest : public MirrorFixture {
 protected:
  void SetUp() override {
    // The first version, published.
    source.Put("bases/av/av.dat", "av 1");
    source.Put("bases/core.dat", "core 1", {"CORE"});
    source.Put("bases/gone.dat", "gone");
    source.Put("zz", "a file that becomes a folder");
    self.Put("vesk/v.dat", "v 1", {"VESK"});
    Write();
    ASSERT_EQ(Run(Both()).result, updater::kRunChanged) << recorder.All();
    before = Snapshot();
    fs::copy(Mirror(), temp / "pristine", fs::copy_options::recursive | fs::copy_options::copy_symlinks);

    // The second version: changed, new, dropped files, new folders, and a
    // file of the mirror that must make way for a folder.
    source.Put("bases/av/av.dat", "av 2");
    source.Drop("bases/gone.dat");
    source.Drop("zz");
    source.Put("zz/b", "below what was a file");
    source.Put("bases/new/deep/n.dat", "new");
    self.Put("vesk/v.dat", "v 2", {"VESK"});
    fs::remove_all(temp / "source");
    Write();
  }

  void Write() {
    source.WriteTo(temp / "source", "index/main.xml");
    self.WriteTo(temp / "source", "index/self.xml");
  }

  MirrorRequest Both(const std::string& address = std::string()) {
    MirrorRequest request =
        Request({address.empty() ? (temp / "source").string() : address}, "ComponentID=AVS;CORE");
    request.entries.push_back(MirrorEntry{"index/self.xml", SelectionFromText("ComponentID=VESK")});
    return request;
  }

  // The mirror as the first version published it.
  void Restore() {
    fs::remove_all(Mirror());
    fs::copy(temp / "pristine", Mirror(), fs::copy_options::recursive | fs::copy_options::copy_symlinks);
  }

  // Nothing of a placement is left over in the mirror's own folder but the
  // files a later run may take up.
  void ExpectNoLeftovers(const std::string& what) {
    EXPECT_FALSE(fs::exists(Mirror(".larkspan/placement"))) << what;
    EXPECT_TRUE(FilesBelow(Mirror(".larkspan/rollback"), true).empty()) << what;
    EXPECT_TRUE(StagedLeftovers().empty()) << what << ": " << ::testing::PrintToString(Staged());
    std::error_code ignored;
    EXPECT_FALSE(fs::exists(fs::symlink_status(Mirror(".larkspan/discard"), ignored))) << what;
  }

  // A fault that fails the placement once all its renames are done, so that
  // everything is undone.
  static int FailAtSync(bool* renamed, const char* step) {
    if (std::string(step) == "rename") *renamed = true;
    return *renamed && std::string(step) == "sync" ? EIO : 0;
  }

  // A run of both indexes in a child process, which `fault` kills.
  void RunKilled(const FaultHook& fault, const std::string& what) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      MirrorRequest request = Both();
      request.fault = fault;
      Recorder quiet;
      RunMirror(request, &quiet, stop);
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << what;
  }

  // The steps of a whole placement up to its commit ("finish").
  int PlacementSteps() {
    Restore();
    int calls = 0, steps = 0;
    MirrorRequest request = Both();
    request.fault = [&](const char* step) {
      ++calls;
      if (!steps && std::string(step) == "finish") steps = calls;
      return 0;
    };
    EXPECT_EQ(Run(request).result, updater::kRunChanged) << recorder.All();
    return steps;
  }

  // A placement killed once all its renames are done, before its commit.
  void KillAtTheSync(const std::string& what) {
    bool renamed = false;
    RunKilled(
        [&](const char* step) {
          if (FailAtSync(&renamed, step)) ::raise(SIGKILL);
          return 0;
        },
        what);
  }

  // The mirror's own records, with their content: its state, the journal
  // and the files the rollback folder keeps.
  std::map<std::string, std::string> Records() const {
    std::map<std::string, std::string> records;
    for (const std::string& f : FilesBelow(Mirror(".larkspan"), true))
      if (f == "state" || f == "placement" || f.compare(0, 9, "rollback/") == 0)
        records[f] = ReadFile(Mirror(".larkspan/" + f));
    return records;
  }

  // The moves of the undo of a placement that fails once its renames are done.
  int UndoSteps() {
    Restore();
    int undoSteps = 0;
    bool renamed = false;
    MirrorRequest request = Both();
    request.fault = [&](const char* step) {
      undoSteps += std::string(step) == "undo";
      return FailAtSync(&renamed, step);
    };
    EXPECT_EQ(Run(request).result, updater::kRunWriteFailed) << recorder.All();
    EXPECT_EQ(Snapshot(), before);
    return undoSteps;
  }

  // Beside a killed placement's journal, a state that cannot tell it current:
  // each start ends 250 with `line` and says which state fits, and the journal
  // and the files it replaced stay. With `state` put back, the next start
  // undoes the placement to `undone`.
  void ExpectKeptUntilTheStateIsBack(const std::string& line, const std::string& state,
                                     const std::map<std::string, std::string>& undone) {
    const std::map<std::string, std::string> records = Records(), mixed = Snapshot();
    ASSERT_EQ(records.count("placement"), 1u);
    ASSERT_NE(mixed, undone) << "the killed placement moved files";
    ASSERT_TRUE(std::any_of(records.begin(), records.end(),
                            [](const auto& r) { return r.first.compare(0, 9, "rollback/") == 0; }))
        << "the files the placement replaced or removed";
    for (int start = 0; start < 2; ++start) {
      EXPECT_EQ(Run(Both((temp / "missing").string())).result, updater::kRunWriteFailed) << recorder.All();
      EXPECT_TRUE(recorder.Saw(line)) << recorder.All();
      EXPECT_TRUE(recorder.Saw("the state back as it stood when the update was interrupted")) << recorder.All();
      EXPECT_EQ(Records(), records);
      EXPECT_EQ(Snapshot(), mixed);
    }

    WriteFile(Mirror(".larkspan/state"), state);
    EXPECT_EQ(Run(Both((temp / "missing").string())).result, updater::kRunSourceUnavailable) << recorder.All();
    EXPECT_TRUE(recorder.Saw("An interrupted update was undone")) << recorder.All();
    EXPECT_EQ(Snapshot(), undone);
    ExpectIndexesMatchTheirFiles(kIndexes);
    ExpectNoLeftovers("the state put back");
  }

  // The next open of the mirror's own `name` fails with `error`.
  static void FailNextOpen(const char* name, int error) {
    g_openName = name;
    g_openError = error;
  }

  const std::vector<std::string> kIndexes{"index/main.xml", "index/self.xml"};
  DemoSource self{&locator};
  std::map<std::string, std::string> before;
};

TEST_F(PlacementTest, AFailureAtAnyStepLeavesThePublishedMirror) {
  std::map<std::string, std::string> after;
  int steps = 0;
  for (int n = 1; n < 200; ++n) {
    Restore();
    int calls = 0;
    std::string failed;
    MirrorRequest request = Both();
    request.fault = [&](const char* step) {
      if (++calls != n) return 0;
      failed = step;
      return n % 2 ? EIO : ENOSPC;
    };
    const MirrorOutcome r = Run(request);
    // A staging folder whose listing is cut short is moved aside whole.
    if (failed == "list staging") {
      EXPECT_EQ(r.result, updater::kRunChanged) << recorder.All();
      continue;
    }
    if (r.result == updater::kRunChanged) {
      // The step past the commit: nothing to undo any more.
      steps = n;
      after = Snapshot();
      break;
    }
    // The state that cannot be read stops the run before anything moves.
    EXPECT_EQ(r.result, failed == "state read" ? updater::kRunInternal : updater::kRunWriteFailed)
        << "step " << n << " (" << failed << ")\n" << recorder.All();
    EXPECT_EQ(Snapshot(), before) << "step " << n << " (" << failed << ")\n" << recorder.All();
    ExpectIndexesMatchTheirFiles(kIndexes);
    ExpectNoLeftovers("step " + std::to_string(n));
  }
  ASSERT_GT(steps, 15) << "journal, folders, links, renames, syncs and the state are all steps";
  EXPECT_EQ(after.at("bases/av/av.dat"), "av 2");
  EXPECT_EQ(after.at("zz/b"), "below what was a file");
  EXPECT_EQ(after.at("bases/new/deep/n.dat"), "new");
  EXPECT_EQ(after.at("vesk/v.dat"), "v 2");
  EXPECT_EQ(after.count("bases/gone.dat"), 0u);
  EXPECT_EQ(after.count("zz"), 0u);
  ExpectIndexesMatchTheirFiles(kIndexes);
  ExpectNoLeftovers("the successful run");
  EXPECT_TRUE(Staged().empty()) << "a run that placed everything keeps nothing staged";
  EXPECT_TRUE(recorder.Saw("File removed|bases/gone.dat"));
  EXPECT_TRUE(recorder.Saw("File removed|zz"));

  // A crash between any two steps: the next start undoes the placement, or
  // finishes it once its commit is recorded, before anything else.
  for (int n = 1; n <= steps; ++n) {
    Restore();
    int calls = 0;
    RunKilled(
        [&](const char*) {
          if (++calls == n) ::raise(SIGKILL);
          return 0;
        },
        "step " + std::to_string(n));

    // The next start recovers even when it then finds no source.
    const MirrorOutcome r = Run(Both((temp / "missing").string()));
    EXPECT_EQ(r.result, updater::kRunSourceUnavailable) << recorder.All();
    const std::map<std::string, std::string> now = Snapshot();
    EXPECT_TRUE(now == before || now == after) << "step " << n << "\n" << recorder.All();
    ExpectIndexesMatchTheirFiles(kIndexes);
    ExpectNoLeftovers("crash at step " + std::to_string(n));
    if (now == before) {
      // What the killed run fetched whole is taken up again, not fetched.
      const std::vector<std::string> kept = Staged();
      const bool whole = std::any_of(kept.begin(), kept.end(), [](const std::string& f) { return f.size() == 64; });
      const MirrorOutcome again = Run(Both());
      EXPECT_EQ(again.result, updater::kRunChanged) << recorder.All();
      EXPECT_EQ(Snapshot(), after) << "step " << n;
      EXPECT_EQ(recorder.Saw("Files fetched by an earlier run are used"), whole) << "step " << n << "\n" << recorder.All();
    }
  }
}

// The undo of a failed placement fails too, at any one of its moves (or the
// process dies there): the next start finishes the undo and moves only what
// the placement moved, so the mirror is the published one again.
TEST_F(PlacementTest, AFailureAtAnyStepOfTheUndoIsFinishedByTheNextStart) {
  const int undoSteps = UndoSteps();
  ASSERT_GT(undoSteps, 6) << "every placed and kept file is moved back by a step of its own";

  for (int k = 1; k <= undoSteps; ++k) {
    for (const bool crash : {false, true}) {
      const std::string what = "undo step " + std::to_string(k) + (crash ? ", killed" : ", failed");
      Restore();
      WriteFile(Mirror("notes/mine.txt"), "not the mirror's");
      const auto undoFault = [&](const char* step, int* undos, bool* renamed) {
        if (std::string(step) == "undo" && ++*undos == k) {
          if (crash) ::raise(SIGKILL);
          return EIO;
        }
        return FailAtSync(renamed, step);
      };
      int undos = 0;
      bool renamed = false;
      if (crash) {
        RunKilled([&](const char* step) { return undoFault(step, &undos, &renamed); }, what);
      } else {
        MirrorRequest request = Both();
        request.fault = [&](const char* step) { return undoFault(step, &undos, &renamed); };
        EXPECT_EQ(Run(request).result, updater::kRunWriteFailed) << what;
        EXPECT_TRUE(fs::exists(Mirror(".larkspan/placement"))) << what << ": the undo is not over";
      }
      // The next start, and another after it: each the published mirror.
      for (int start = 0; start < 2; ++start) {
        EXPECT_EQ(Run(Both((temp / "missing").string())).result, updater::kRunSourceUnavailable)
            << what << "\n" << recorder.All();
        std::map<std::string, std::string> expected = before;
        expected["notes/mine.txt"] = "not the mirror's";
        EXPECT_EQ(Snapshot(), expected) << what << "\n" << recorder.All();
        ExpectIndexesMatchTheirFiles(kIndexes);
        ExpectNoLeftovers(what);
      }
      fs::remove_all(Mirror("notes"));
    }
  }
}

// The folder copied file by file, as a move to another disk or a restore
// from a backup does: every inode number new. With `links`, the names of one
// file stay names of one file (as cp -a keeps them), else each name gets a
// file of its own.
void CopyTree(const fs::path& from, const fs::path& to, bool links) {
  std::map<std::pair<uint64_t, uint64_t>, fs::path> copied;
  fs::create_directory(to);
  for (auto it = fs::recursive_directory_iterator(from); it != fs::recursive_directory_iterator(); ++it) {
    const fs::path target = to / it->path().lexically_relative(from);
    struct stat st;
    ASSERT_EQ(::lstat(it->path().c_str(), &st), 0) << it->path();
    const std::pair<uint64_t, uint64_t> inode(st.st_dev, st.st_ino);
    if (S_ISDIR(st.st_mode)) {
      fs::create_directory(target);
    } else if (S_ISLNK(st.st_mode)) {
      fs::copy_symlink(it->path(), target);
    } else if (links && copied.count(inode)) {
      fs::create_hard_link(copied[inode], target);
    } else {
      fs::copy_file(it->path(), target);
      copied.emplace(inode, target);
    }
  }
}

uint64_t InodeOf(const fs::path& p) {
  struct stat st;
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_ino;
}

class CopiedPlacementTest : public PlacementTest {};

// A crash at any step of a placement or of its undo, then the updates folder
// copied and put back in its place: the next start still undoes the
// placement to the published mirror (or finishes it once committed), and
// moves nothing it did not place.
TEST_F(CopiedPlacementTest, ACrashThenACopyOfTheFolderIsUndoneExactly) {
  const int steps = PlacementSteps();
  const std::map<std::string, std::string> after = Snapshot();
  const int undoSteps = UndoSteps();
  ASSERT_GT(steps, 15);
  ASSERT_GT(undoSteps, 6);
  // Killed at step `step` of the placement, or (0) at move `undo` of its undo.
  struct Crash {
    int step;
    int undo;
  };
  std::vector<Crash> crashes;
  for (int n = 1; n <= steps; ++n) crashes.push_back(Crash{n, 0});
  for (int k = 1; k <= undoSteps; ++k) crashes.push_back(Crash{0, k});
  for (size_t i = 0; i < crashes.size(); ++i) {
    // Neighbouring steps leave much the same behind: each is copied one way.
    const Crash& c = crashes[i];
    const bool links = i % 2 == 0;
    const std::string what = (c.step ? "step " + std::to_string(c.step) : "undo step " + std::to_string(c.undo)) +
                             (links ? ", copied with its links" : ", copied file by file");
    Restore();
    WriteFile(Mirror("notes/mine.txt"), "not the mirror's");
    int calls = 0, undos = 0;
    bool renamed = false;
    RunKilled(
        [&](const char* step) {
          if (c.step) {
            if (++calls == c.step) ::raise(SIGKILL);
            return 0;
          }
          if (std::string(step) == "undo" && ++undos == c.undo) ::raise(SIGKILL);
          return FailAtSync(&renamed, step);
        },
        what);

    const uint64_t inode = InodeOf(Mirror("notes/mine.txt"));
    fs::remove_all(temp / "copy");
    CopyTree(Mirror(), temp / "copy", links);
    fs::remove_all(Mirror());
    fs::rename(temp / "copy", Mirror());
    ASSERT_NE(InodeOf(Mirror("notes/mine.txt")), inode) << "a copy has inode numbers of its own";

    EXPECT_EQ(Run(Both((temp / "missing").string())).result, updater::kRunSourceUnavailable)
        << what << "\n" << recorder.All();
    std::map<std::string, std::string> now = Snapshot();
    EXPECT_EQ(now["notes/mine.txt"], "not the mirror's") << what;
    now.erase("notes/mine.txt");
    if (c.undo) {
      EXPECT_EQ(now, before) << what << "\n" << recorder.All();
    } else {
      EXPECT_TRUE(now == before || now == after) << what << "\n" << recorder.All();
    }
    ExpectIndexesMatchTheirFiles(kIndexes);
    ExpectNoLeftovers(what);
  }
}

// A symbolic link that a placement replaced (someone's, at a path an index
// lists) is named by the path it holds: an undo, in the same run or at the
// next start after a copy of the folder, brings that very link back.
TEST_F(PlacementTest, AReplacedLinkComesBackAsItWas) {
  for (const bool killed : {false, true}) {
    Restore();
    WriteFile(temp / "outside/av", "av 1");
    fs::remove(Mirror("bases/av/av.dat"));
    fs::create_symlink(temp / "outside/av", Mirror("bases/av/av.dat"));
    const std::map<std::string, std::string> linked = Snapshot();
    bool renamed = false;
    if (!killed) {
      MirrorRequest request = Both();
      request.fault = [&](const char* step) { return FailAtSync(&renamed, step); };
      EXPECT_EQ(Run(request).result, updater::kRunWriteFailed) << recorder.All();
    } else {
      KillAtTheSync("killed at the sync");
      CopyTree(Mirror(), temp / "copy", false);
      fs::remove_all(Mirror());
      fs::rename(temp / "copy", Mirror());
      EXPECT_EQ(Run(Both((temp / "missing").string())).result, updater::kRunSourceUnavailable) << recorder.All();
    }
    EXPECT_EQ(Snapshot(), linked) << (killed ? "killed, then copied" : "failed");
    EXPECT_TRUE(fs::is_symlink(Mirror("bases/av/av.dat")));
    ExpectNoLeftovers(killed ? "killed, then copied" : "failed");
  }
}

// A journal of a placement that was committed long since, put back (from a
// backup, say) after later ones: the next start moves nothing.
TEST_F(PlacementTest, AStaleJournalMovesNothing) {
  Restore();
  MirrorRequest request = Both();
  request.fault = [&](const char* step) {
    if (std::string(step) == "finish") fs::copy_file(Mirror(".larkspan/placement"), temp / "journal");
    return 0;
  };
  ASSERT_EQ(Run(request).result, updater::kRunChanged) << recorder.All();
  ASSERT_TRUE(fs::exists(temp / "journal"));
  // A later version: the journal's own placement is not the last any more.
  source.Put("bases/av/av.dat", "av 3");
  fs::remove_all(temp / "source");
  Write();
  ASSERT_EQ(Run(Both()).result, updater::kRunChanged) << recorder.All();
  const std::map<std::string, std::string> after = Snapshot();

  fs::copy_file(temp / "journal", Mirror(".larkspan/placement"));
  EXPECT_EQ(Run(Both((temp / "missing").string())).result, updater::kRunSourceUnavailable) << recorder.All();
  EXPECT_TRUE(recorder.Saw("The journal of an earlier update was out of date")) << recorder.All();
  EXPECT_EQ(Snapshot(), after);
  ExpectIndexesMatchTheirFiles(kIndexes);
  ExpectNoLeftovers("stale journal");

  // With the mirror's state damaged too, no journal can be told current: it
  // moves nothing either (its files may be a later placement's by now).
  fs::copy_file(temp / "journal", Mirror(".larkspan/placement"));
  WriteFile(Mirror(".larkspan/state"), "damaged");
  EXPECT_EQ(Run(Both((temp / "missing").string())).result, updater::kRunSourceUnavailable) << recorder.All();
  EXPECT_EQ(Snapshot(), after) << recorder.All();
  ExpectIndexesMatchTheirFiles(kIndexes);
  ExpectNoLeftovers("stale journal, damaged state");
}

// The kind, size and SHA-256 by which a journal names a file or link.
std::string IdentityOf(const fs::path& p) {
  std::string content, kind = "f";
  if (fs::is_symlink(p)) {
    content = fs::read_symlink(p).string();
    kind = "l";
  } else {
    content = ReadFile(p);
  }
  Sha256Stream hash;
  hash.Update(content.data(), content.size());
  Sha256 digest;
  EXPECT_TRUE(hash.Final(&digest));
  return kind + "\t" + std::to_string(content.size()) + "\t" + HexOf(digest);
}

std::string CommittedIn(const fs::path& mirror) {
  const std::string state = ReadFile(mirror / ".larkspan/state");
  const size_t at = state.find("\nT\t") + 3;
  return state.substr(at, state.find('\n', at) - at);
}

// Journals that name what this mirror did not place. A placed file in the
// way of nothing: the step is dropped with a line, the thing stays where it
// is, and no later run is held up. A replaced file that cannot go back: the
// journal and the kept file stay, each start says so and goes no further,
// until what is in the way goes (or the journal is taken away by hand).
TEST_F(PlacementTest, AJournalStepOverSomethingNotPlacedIsDroppedOrKept) {
  struct Case {
    const char* name;
    std::function<std::string()> plant;  // makes what stands in the way; the journal's steps
    std::string why;                     // the line's reason
    bool keeps;                          // a kept file that cannot go back
    std::function<void()> clear;         // then what was in the way goes
    std::string back;                    // and the kept file is back there (none: given up)
  } cases[] = {
      {"a folder named as a placed file",
       [&] {
         WriteFile(Mirror("notes/mine.txt"), "mine");
         return "P\tnotes\tzz\t" + IdentityOf(Mirror("notes/mine.txt")) + "\n";
       },
       "a folder stands there", false, nullptr, ""},
      {"a link named as a placed file",
       [&] {
         fs::create_symlink(temp / "outside/sentinel", Mirror("notes"));
         return "P\tnotes\tzz\t" + IdentityOf(temp / "outside/sentinel") + "\n";
       },
       "a symbolic link stands there", false, nullptr, ""},
      {"a link in place of the folder of a placed file",
       [&] {
         fs::create_directory_symlink(temp / "outside", Mirror("notes"));
         return "P\tnotes/sentinel\tzz\t" + IdentityOf(temp / "outside/sentinel") + "\n";
       },
       "symbolic link", false, nullptr, ""},
      {"a kept file over a file of the user's",
       [&] {
         WriteFile(Mirror("notes"), "mine");
         WriteFile(Mirror(".larkspan/rollback/1"), "kept");
         return "K\tnotes\t1\t" + IdentityOf(Mirror(".larkspan/rollback/1")) + "\n";
       },
       "a file this mirror did not place stands there", true, [&] { fs::remove(Mirror("notes")); }, "notes"},
      {"a kept file under a link in place of its folder",
       [&] {
         fs::create_directory_symlink(temp / "outside", Mirror("notes"));
         WriteFile(Mirror(".larkspan/rollback/1"), "kept");
         return "K\tnotes/kept\t1\t" + IdentityOf(Mirror(".larkspan/rollback/1")) + "\n";
       },
       "symbolic link", true, [&] { fs::remove(Mirror("notes")); }, "notes/kept"},
      {"a kept file that is not the one kept",
       [&] {
         WriteFile(Mirror(".larkspan/rollback/1"), "another");
         return std::string("K\tnotes\t1\tf\t7\t") + std::string(64, 'a') + "\n";
       },
       "the rollback folder holds something else", true, [&] { fs::remove(Mirror(".larkspan/placement")); }, ""},
  };
  for (const Case& c : cases) {
    Restore();
    fs::remove_all(temp / "outside");
    WriteFile(temp / "outside/sentinel", "outside");
    const std::string steps = c.plant();
    const std::string journal = "larkspan placement 3\tfeed\t" + CommittedIn(Mirror()) + "\n" + steps + "end\n";
    WriteFile(Mirror(".larkspan/placement"), journal);
    const std::map<std::string, std::string> expected = Snapshot();
    const std::string line = c.keeps ? "A file the update replaced cannot go back: " : "A step of the update's undo was dropped: ";
    for (int start = 0; start < 2; ++start) {
      const MirrorOutcome r = Run(Both((temp / "missing").string()));
      EXPECT_EQ(r.result, c.keeps ? updater::kRunWriteFailed : updater::kRunSourceUnavailable)
          << c.name << "\n" << recorder.All();
      EXPECT_EQ(recorder.Saw(line) && recorder.Saw(c.why), c.keeps || start == 0) << c.name << "\n" << recorder.All();
      EXPECT_EQ(recorder.Saw("The interrupted update cannot be undone whole: the mirror is mixed"), c.keeps)
          << c.name << "\n" << recorder.All();
      EXPECT_EQ(Snapshot(), expected) << c.name;
    }
    EXPECT_EQ(FilesBelow(temp / "outside"), std::vector<std::string>{"sentinel"}) << c.name;
    EXPECT_EQ(ReadFile(temp / "outside/sentinel"), "outside") << c.name;
    if (c.keeps) {
      // Nothing was cleared: the journal and the kept file are as they were.
      EXPECT_EQ(ReadFile(Mirror(".larkspan/placement")), journal) << c.name;
      EXPECT_EQ(FilesBelow(Mirror(".larkspan/rollback"), true), std::vector<std::string>{"1"}) << c.name;
      c.clear();
      EXPECT_EQ(Run(Both((temp / "missing").string())).result, updater::kRunSourceUnavailable)
          << c.name << "\n" << recorder.All();
      if (!c.back.empty()) {
        EXPECT_EQ(ReadFile(Mirror(c.back)), "kept") << c.name;
      }
    }
    ExpectNoLeftovers(c.name);
    fs::remove_all(Mirror("notes"));
  }
}

// A journal left by the earlier updater, which named each file by device and
// inode: undone where they still match; after a copy, where none does, its
// kept files stay with it rather than being cleared.
TEST_F(PlacementTest, AJournalOfTheEarlierFormatIsUndoneOnlyWhereItsFilesStillMatch) {
  const fs::path journal = Mirror(".larkspan/placement");
  // A placement killed once its renames are done, its journal then written
  // as the earlier updater wrote it; the kept files and where they go back.
  const auto crashed = [&](std::map<std::string, std::string>* kept) {
    Restore();
    KillAtTheSync("killed at the sync");
    std::istringstream lines(ReadFile(journal));
    std::string line, earlier;
    while (std::getline(lines, line)) {
      std::vector<std::string> f;
      std::istringstream fields(line);
      for (std::string field; std::getline(fields, field, '\t');) f.push_back(field);
      if (f.size() == 6) {
        const fs::path file = f[0] == "K" ? Mirror(".larkspan/rollback/" + f[2]) : Mirror(f[1]);
        struct stat st;
        ASSERT_EQ(::lstat(file.c_str(), &st), 0) << line;
        if (f[0] == "K") (*kept)[f[1]] = ReadFile(file);
        line = f[0] + "\t" + f[1] + "\t" + f[2] + "\t" + std::to_string(st.st_dev) + "\t" + std::to_string(st.st_ino) +
               "\t" + std::to_string(st.st_size);
      } else if (line.compare(0, 21, "larkspan placement 3\t") == 0) {
        line.replace(19, 1, "2");
      }
      earlier += line + "\n";
    }
    WriteFile(journal, earlier);
  };

  std::map<std::string, std::string> kept;
  crashed(&kept);
  ASSERT_GT(kept.size(), 4u);
  EXPECT_EQ(Run(Both((temp / "missing").string())).result, updater::kRunSourceUnavailable) << recorder.All();
  EXPECT_TRUE(recorder.Saw("An interrupted update was undone")) << recorder.All();
  EXPECT_EQ(Snapshot(), before);
  ExpectNoLeftovers("the same folder");

  kept.clear();
  crashed(&kept);
  const std::string earlier = ReadFile(journal);
  CopyTree(Mirror(), temp / "copy", true);
  fs::remove_all(Mirror());
  fs::rename(temp / "copy", Mirror());
  const std::map<std::string, std::string> mixed = Snapshot();
  for (int start = 0; start < 2; ++start) {
    EXPECT_EQ(Run(Both((temp / "missing").string())).result, updater::kRunWriteFailed) << recorder.All();
    EXPECT_TRUE(recorder.Saw("the mirror is mixed")) << recorder.All();
    EXPECT_EQ(Snapshot(), mixed);
    EXPECT_EQ(ReadFile(journal), earlier);
    // Every replaced or removed file is still there to be taken back by hand.
    for (const auto& k : kept) {
      const std::string name = earlier.substr(earlier.find("K\t" + k.first + "\t") + 2 + k.first.size() + 1);
      EXPECT_EQ(ReadFile(Mirror(".larkspan/rollback/" + name.substr(0, name.find('\t')))), k.second) << k.first;
      EXPECT_EQ(before.at(k.first), k.second) << k.first;
    }
  }
}

// A journal that cannot be undone (damaged, or not to be told current since
// the mirror's state is damaged) goes, with the rollback folder, only while
// each file there has another name too: a file whose only name is there
// stays, with the journal, and each start says so.
TEST_F(PlacementTest, AJournalThatCannotBeUndoneNeverClearsTheOnlyCopyOfAFile) {
  const fs::path journal = Mirror(".larkspan/placement");
  const std::string damagedJournal = "The journal of an interrupted update is damaged";
  struct Case {
    const char* name;
    std::function<void()> damage;
    std::string line;
  } cases[] = {
      {"a damaged journal",
       [&] { WriteFile(journal, "larkspan placement 3\tfeed\t" + CommittedIn(Mirror()) + "\nX\tnotes\nend\n"); },
       damagedJournal},
      {"a journal of the first format", [&] { WriteFile(journal, "larkspan placement 1\tfeed\nend\n"); }, damagedJournal},
      {"a folder in place of the journal", [&] { fs::create_directories(journal / "x"); }, damagedJournal},
      {"a damaged state",
       [&] {
         WriteFile(journal, "larkspan placement 3\tfeed\t" + CommittedIn(Mirror()) + "\nend\n");
         WriteFile(Mirror(".larkspan/state"), "damaged");
       },
       "The mirror's state is damaged, so an interrupted update cannot be told finished or not"},
  };
  for (const Case& c : cases) {
    for (const bool onlyCopy : {false, true}) {
      const std::string what = std::string(c.name) + (onlyCopy ? ", a file whose only name is kept" : ", a link kept");
      Restore();
      const fs::path kept = Mirror(".larkspan/rollback/1");
      fs::create_directories(kept.parent_path());
      if (onlyCopy)
        WriteFile(kept, "the only copy");
      else
        fs::create_hard_link(Mirror("bases/core.dat"), kept);
      c.damage();
      const std::map<std::string, std::string> expected = Snapshot();
      for (int start = 0; start < (onlyCopy ? 2 : 1); ++start) {
        const MirrorOutcome r = Run(Both((temp / "missing").string()));
        EXPECT_EQ(r.result, onlyCopy ? updater::kRunWriteFailed : updater::kRunSourceUnavailable)
            << what << "\n" << recorder.All();
        EXPECT_EQ(recorder.Saw(c.line), onlyCopy) << what << "\n" << recorder.All();
        EXPECT_EQ(Snapshot(), expected) << what;
        EXPECT_EQ(fs::exists(journal), onlyCopy) << what;
        EXPECT_EQ(fs::exists(kept), onlyCopy) << what;
      }
      if (onlyCopy) {
        EXPECT_EQ(ReadFile(kept), "the only copy") << what;
      }
    }
  }
}

// A long journal is read in pieces with the stop looked at between them: a
// stop ends the start at once and leaves the journal for the next one.
TEST_F(PlacementTest, AStopWhileALongJournalIsReadLeavesItForTheNextStart) {
  std::string journal = "larkspan placement 3\tlong\t" + CommittedIn(Mirror()) + "\n";
  for (int i = 0; journal.size() < (2u << 20); ++i)
    journal += "P\tbases/gone/f" + std::to_string(i) + ".dat\t" + std::string(64, 'a') + "\tf\t3\t" + std::string(64, 'b') + "\n";
  journal += "end\n";
  WriteFile(Mirror(".larkspan/placement"), journal);
  stop = true;
  EXPECT_EQ(Run(Both()).result, updater::kRunCancelled) << recorder.All();
  EXPECT_EQ(ReadFile(Mirror(".larkspan/placement")), journal);
  EXPECT_EQ(Snapshot(), before);
  stop = false;
  EXPECT_EQ(Run(Both((temp / "missing").string())).result, updater::kRunSourceUnavailable) << recorder.All();
  EXPECT_TRUE(recorder.Saw("An interrupted update was undone")) << recorder.All();
  EXPECT_EQ(Snapshot(), before);
  ExpectNoLeftovers("the next start");
}

// The rollback folder could not be cleared after a commit: the next start clears it.
TEST_F(PlacementTest, WhatACommitLeftInTheRollbackFolderGoesAtTheNextStart) {
  Restore();
  MirrorRequest request = Both();
  request.fault = [](const char* step) { return std::string(step) == "clear" ? EIO : 0; };
  ASSERT_EQ(Run(request).result, updater::kRunChanged) << recorder.All();
  ASSERT_FALSE(FilesBelow(Mirror(".larkspan/rollback"), true).empty());
  const std::map<std::string, std::string> after = Snapshot();
  EXPECT_EQ(Run(Both()).result, updater::kRunUpToDate) << recorder.All();
  EXPECT_EQ(Snapshot(), after);
  ExpectNoLeftovers("the next start");
}

// A placement whose journal is written in many pieces, killed with most of
// its files moved: the next start reads the whole journal and moves every
// file back to the staging folder.
TEST(LargePlacementTest, AJournalOfManyPiecesUndoesEveryStep) {
  TempFolder temp;
  // Long paths: some 3 MiB of journal, pieces ending amid lines.
  const std::string folder = "bases/" + std::string(200, 'f');
  const int kFiles = 12000;
  fs::create_directories(temp / "mirror/.larkspan/staging");
  fs::create_directories(temp / "mirror" / folder);
  const auto staged = [](int i) { return std::string(60, 'a') + std::to_string(100000 + i); };
  for (int i = 0; i < kFiles; ++i) {
    const int fd = ::open((temp / "mirror/.larkspan/staging" / staged(i)).c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
  }
  const auto open = [&](SafeTree* tree, int* own, int* staging) {
    ASSERT_TRUE(tree->OpenRoot((temp / "mirror").string(), false).Ok());
    *own = ::open((temp / "mirror/.larkspan").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    *staging = ::open((temp / "mirror/.larkspan/staging").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(*own, 0);
    ASSERT_GE(*staging, 0);
  };

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    SafeTree tree;
    int own = -1, staging = -1;
    open(&tree, &own, &staging);
    int renames = 0;
    const FaultHook fault = [&](const char* step) {
      if (std::string(step) == "rename" && ++renames == kFiles - 3) ::raise(SIGKILL);
      return 0;
    };
    Placement placement(&tree, own, staging, &fault);
    for (int i = 0; i < kFiles; ++i) placement.Place(staged(i), folder + "/f" + std::to_string(i) + ".dat");
    placement.Perform("crashed", "an earlier one");
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
  ASSERT_GT(fs::file_size(temp / "mirror/.larkspan/placement"), 3u << 20);
  ASSERT_EQ(FilesBelow(temp / "mirror" / folder).size(), size_t(kFiles - 4));

  SafeTree tree;
  int own = -1, staging = -1;
  open(&tree, &own, &staging);
  Recovery found = Recovery::kNone;
  const std::string committed = "an earlier one";
  EXPECT_TRUE(RecoverPlacement(&tree, own, staging, StateRead::kWhole, committed, UndoNote(), nullptr, &found).Ok());
  EXPECT_EQ(found, Recovery::kUndone);
  EXPECT_TRUE(FilesBelow(temp / "mirror" / folder).empty());
  EXPECT_EQ(FilesBelow(temp / "mirror/.larkspan/staging").size(), size_t(kFiles));
  EXPECT_FALSE(fs::exists(temp / "mirror/.larkspan/placement"));
  ::close(own);
  ::close(staging);
}

TEST_F(PlacementTest, ALinkInPlaceOfTheIndexFolderMovesNothing) {
  WriteFile(temp / "outside/sentinel", "outside");
  fs::remove_all(Mirror("index"));
  fs::create_directory_symlink(temp / "outside", Mirror("index"));
  before = Snapshot();
  const MirrorOutcome r = Run(Both());
  EXPECT_EQ(r.result, updater::kRunWriteFailed) << recorder.All();
  EXPECT_TRUE(recorder.Saw("symbolic link")) << recorder.All();
  EXPECT_EQ(Snapshot(), before);
  EXPECT_EQ(FilesBelow(temp / "outside"), std::vector<std::string>{"sentinel"});
}

// The state is the one record of which files the mirror placed (only those
// are ever removed). One that cannot be read is never taken for a damaged
// one, saved anew knowing none of them: the run stops before anything moves,
// and the state stays as it is, as does a journal a crash left beside it.
// Once it can be read, the next run goes on from it.
TEST_F(PlacementTest, AStateThatCannotBeReadStopsTheRunAndStaysAsItIs) {
  for (const bool crashed : {false, true}) {
    const std::string what = crashed ? "beside the journal of a crash" : "read while the indexes are";
    Restore();
    if (crashed) KillAtTheSync(what);
    const std::map<std::string, std::string> records = Records(), standing = Snapshot();
    ASSERT_EQ(records.count("placement"), crashed ? 1u : 0u) << what;
    MirrorRequest request = Both();
    request.fault = [](const char* step) { return std::string(step) == "state read" ? EIO : 0; };
    const MirrorOutcome r = Run(request);
    EXPECT_EQ(r.result, updater::kRunInternal) << what << "\n" << recorder.All();
    EXPECT_EQ(r.message, "The state of the mirror cannot be read") << what;
    EXPECT_TRUE(recorder.Saw("The mirror's state cannot be read")) << what << "\n" << recorder.All();
    EXPECT_TRUE(recorder.Saw(".larkspan/state: Input/output error")) << what << "\n" << recorder.All();
    EXPECT_FALSE(recorder.Saw("checked again")) << what << "\n" << recorder.All();
    // Beside a journal only this state tells its update finished or not:
    // removing it is no way on there.
    EXPECT_EQ(recorder.Saw("Keep the state, the one that fits the journal"), crashed) << what << "\n" << recorder.All();
    EXPECT_EQ(recorder.Saw("removed, the next run checks every file again"), !crashed)
        << what << "\n" << recorder.All();
    EXPECT_EQ(Records(), records) << what;
    EXPECT_EQ(Snapshot(), standing) << what;

    EXPECT_EQ(Run(Both()).result, updater::kRunChanged) << what << "\n" << recorder.All();
    EXPECT_TRUE(recorder.Saw("File removed|bases/gone.dat")) << what << "\n" << recorder.All();
    ExpectIndexesMatchTheirFiles(kIndexes);
    ExpectNoLeftovers(what);
  }
}

// The state's commit is a rename. When it fails for anything but a folder in
// the way (the disk, a quota), the state it would replace stays, the only
// record of what the mirror placed: the placement is undone, and the next
// run still removes the files the source dropped.
TEST_F(PlacementTest, AStateThatCannotBeRenamedInStaysAsItWas) {
  for (const int error : {EIO, ENOSPC, EDQUOT}) {
    const std::string what = std::strerror(error);
    Restore();
    const std::string state = ReadFile(Mirror(".larkspan/state"));
    g_stateRenameError = error;
    const MirrorOutcome r = Run(Both());
    g_stateRenameError = 0;
    EXPECT_EQ(r.result, updater::kRunWriteFailed) << what << "\n" << recorder.All();
    EXPECT_TRUE(recorder.Saw("Cannot save the mirror's state: " + what)) << what << "\n" << recorder.All();
    ASSERT_TRUE(fs::exists(Mirror(".larkspan/state"))) << what;
    EXPECT_EQ(ReadFile(Mirror(".larkspan/state")), state) << what;
    EXPECT_EQ(Snapshot(), before) << what;
    ExpectNoLeftovers(what);

    EXPECT_EQ(Run(Both()).result, updater::kRunChanged) << what << "\n" << recorder.All();
    EXPECT_TRUE(recorder.Saw("File removed|bases/gone.dat")) << what << "\n" << recorder.All();
    EXPECT_EQ(Snapshot().count("bases/gone.dat"), 0u) << what;
  }
}

// A journal of a placement that began from a committed one, and no state
// beside it (lost to a failed rename, or removed): nothing tells whether that
// placement was committed since. As beside a damaged state, it moves nothing,
// and neither it nor the only copies of the files it replaced are cleared;
// each start ends 250 and says what to do. With the state back, the next
// start undoes it.
TEST_F(PlacementTest, AMissingStateBesideALiveJournalKeepsItAndTheKeptFiles) {
  Restore();
  KillAtTheSync("killed before the commit");
  const std::string state = ReadFile(Mirror(".larkspan/state"));
  fs::remove(Mirror(".larkspan/state"));
  ExpectKeptUntilTheStateIsBack(
      "The mirror's state is missing, so an interrupted update cannot be told finished or not", state, before);
}

// The start after a killed placement cannot open the rollback folder once
// (the disk, no descriptor left), with the state there or missing: a folder
// that cannot be opened is never taken for one that keeps nothing. The
// start ends 250 and the journal and the only copies of the files it
// replaced stay; the next start, the state there, undoes the placement.
TEST_F(PlacementTest, ARollbackFolderThatCannotBeOpenedKeepsTheJournalAndTheKeptFiles) {
  for (const bool stateMissing : {false, true}) {
    for (const int error : {EIO, EMFILE}) {
      const std::string what = std::string(std::strerror(error)) + (stateMissing ? ", no state" : "");
      Restore();
      KillAtTheSync(what);
      const std::string state = ReadFile(Mirror(".larkspan/state"));
      if (stateMissing) fs::remove(Mirror(".larkspan/state"));
      const std::map<std::string, std::string> records = Records(), mixed = Snapshot();
      ASSERT_GT(records.size(), 4u) << what << ": the files the placement replaced or removed";
      FailNextOpen(kRollbackName, error);
      const MirrorOutcome r = Run(Both((temp / "missing").string()));
      EXPECT_EQ(g_openError.exchange(0), 0) << what << ": the folder was never opened";
      EXPECT_EQ(r.result, updater::kRunWriteFailed) << what << "\n" << recorder.All();
      EXPECT_TRUE(recorder.Saw("Cannot open the rollback folder of '" + (temp / "mirror").string() + "': " +
                               std::strerror(error)))
          << what << "\n" << recorder.All();
      EXPECT_EQ(Records(), records) << what;
      EXPECT_EQ(Snapshot(), mixed) << what;

      if (stateMissing) WriteFile(Mirror(".larkspan/state"), state);
      EXPECT_EQ(Run(Both((temp / "missing").string())).result, updater::kRunSourceUnavailable)
          << what << "\n" << recorder.All();
      EXPECT_TRUE(recorder.Saw("An interrupted update was undone")) << what << "\n" << recorder.All();
      EXPECT_EQ(Snapshot(), before) << what;
      ExpectIndexesMatchTheirFiles(kIndexes);
      ExpectNoLeftovers(what);
    }
  }
}

// The start after a killed placement, beside a journal that cannot be
// undone (no state, or one that cannot tell it finished or not, or the
// journal damaged), cannot read the rollback folder's listing to its end
// once: a listing cut short is never taken for an empty one. The start ends
// 250 as a read error does, the journal and the only copies of the files it
// replaced stay, and once the state or the journal is back as it stood, the
// next start undoes the placement.
TEST_F(PlacementTest, ARollbackFolderThatCannotBeListedKeepsTheJournalAndTheKeptFiles) {
  const fs::path journal = Mirror(".larkspan/placement"), stateFile = Mirror(".larkspan/state");
  struct Case {
    const char* name;
    std::function<void()> spoil;
  } cases[] = {
      {"no state", [&] { fs::remove(stateFile); }},
      {"a damaged state", [&] { WriteFile(stateFile, "damaged"); }},
      {"a state of another update",
       [&] {
         std::string state = ReadFile(stateFile);
         const std::string committed = "\nT\t" + CommittedIn(Mirror()) + "\n";
         ASSERT_NE(state.find(committed), std::string::npos);
         state.replace(state.find(committed), committed.size(), "\nT\tanother update\n");
         WriteFile(stateFile, state);
       }},
      {"a damaged journal",
       [&] { WriteFile(journal, "larkspan placement 3\tfeed\t" + CommittedIn(Mirror()) + "\nX\tnotes\nend\n"); }},
  };
  for (const Case& c : cases) {
    Restore();
    KillAtTheSync(c.name);
    const std::string state = ReadFile(stateFile), steps = ReadFile(journal);
    ASSERT_NO_FATAL_FAILURE(c.spoil());
    const std::map<std::string, std::string> records = Records(), mixed = Snapshot();
    ASSERT_TRUE(std::any_of(records.begin(), records.end(),
                            [](const auto& r) { return r.first.compare(0, 9, "rollback/") == 0; }))
        << c.name << ": the files the placement replaced or removed";
    g_listName = "/.larkspan/rollback";
    g_listError = EIO;
    const MirrorOutcome r = Run(Both((temp / "missing").string()));
    EXPECT_EQ(g_listError.exchange(0), 0) << c.name << ": the folder was never listed";
    EXPECT_EQ(r.result, updater::kRunWriteFailed) << c.name << "\n" << recorder.All();
    // A read error, told as one, with what the next start does.
    EXPECT_TRUE(recorder.Saw("The interrupted update cannot be undone now: Cannot read the rollback folder of '" +
                             (temp / "mirror").string() + "': " + std::strerror(EIO) +
                             "; its journal and the files it replaced stay in this folder, and each start tries "
                             "again"))
        << c.name << "\n" << recorder.All();
    EXPECT_FALSE(recorder.Saw("Cannot write")) << c.name << "\n" << recorder.All();
    EXPECT_EQ(Records(), records) << c.name;
    EXPECT_EQ(Snapshot(), mixed) << c.name;

    WriteFile(stateFile, state);
    WriteFile(journal, steps);
    EXPECT_EQ(Run(Both((temp / "missing").string())).result, updater::kRunSourceUnavailable)
        << c.name << "\n" << recorder.All();
    EXPECT_TRUE(recorder.Saw("An interrupted update was undone")) << c.name << "\n" << recorder.All();
    EXPECT_EQ(Snapshot(), before) << c.name;
    ExpectIndexesMatchTheirFiles(kIndexes);
    ExpectNoLeftovers(c.name);
  }
}

// The start after a killed placement and the run that follows, with one
// listing of the mirror's folders cut short at its first read, at each
// listing in turn: the mirror ends exactly as published before or as the run
// publishes it, never with a file gone that neither has, and the next run
// publishes the new one.
TEST_F(PlacementTest, AListingCutShortAtAnyPointLeavesTheMirrorOldOrNew) {
  Restore();
  ASSERT_EQ(Run(Both()).result, updater::kRunChanged) << recorder.All();
  const std::map<std::string, std::string> after = Snapshot();
  g_listBelow = (temp / "mirror").string() + "/";
  for (int k = 1;; ++k) {
    const std::string what = "listing " + std::to_string(k);
    Restore();
    KillAtTheSync(what);
    g_lastListed = nullptr;
    g_listCountdown = k;
    const MirrorOutcome r = Run(Both());
    const bool reached = g_listCountdown.exchange(0) == 0;
    EXPECT_TRUE(r.result == updater::kRunChanged || r.result == updater::kRunWriteFailed) << what << "\n"
                                                                                          << recorder.All();
    const std::map<std::string, std::string> now = Snapshot();
    EXPECT_TRUE(now == before || now == after) << what << "\n" << recorder.All();
    ExpectIndexesMatchTheirFiles(kIndexes);
    EXPECT_EQ(Run(Both()).result, now == after ? updater::kRunUpToDate : updater::kRunChanged)
        << what << "\n" << recorder.All();
    EXPECT_EQ(Snapshot(), after) << what;
    ExpectNoLeftovers(what);
    if (!reached) break;
    ASSERT_LT(k, 100) << "a run lists its folders a few times";
  }
}

// A rollback folder that cannot be cleared before a placement fails the run
// with the error that stopped the clear, the mirror as it was; the next run
// places the update.
TEST_F(PlacementTest, ARollbackFolderThatCannotBeClearedSaysWhy) {
  for (const int error : {ENOMEM, EOVERFLOW, EIO}) {
    const std::string what = std::strerror(error);
    Restore();
    // No folder at the start, so the placement's clear is its first listing.
    fs::remove_all(Mirror(".larkspan/rollback"));
    g_listName = "/.larkspan/rollback";
    g_listError = error;
    const MirrorOutcome r = Run(Both());
    EXPECT_EQ(g_listError.exchange(0), 0) << what << ": the folder was never listed";
    EXPECT_EQ(r.result, updater::kRunWriteFailed) << what << "\n" << recorder.All();
    EXPECT_TRUE(recorder.Saw("Cannot clear the rollback folder of '" + (temp / "mirror").string() + "': " + what))
        << what << "\n" << recorder.All();
    EXPECT_EQ(Snapshot(), before) << what;
    EXPECT_EQ(Run(Both()).result, updater::kRunChanged) << what << "\n" << recorder.All();
    ExpectIndexesMatchTheirFiles(kIndexes);
    ExpectNoLeftovers(what);
  }
}

// An open of the journal that fails for the disk, its rights or a lack of
// descriptors is a read error: nothing is damaged. The start ends 250 and
// says so, the journal and the kept files stay, and the next start undoes
// the placement.
TEST_F(PlacementTest, AJournalThatCannotBeOpenedIsAReadErrorAndStays) {
  for (const int error : {EIO, EACCES, EMFILE, ENFILE}) {
    const std::string what = std::strerror(error);
    Restore();
    KillAtTheSync(what);
    const std::map<std::string, std::string> records = Records(), mixed = Snapshot();
    ASSERT_EQ(records.count("placement"), 1u) << what;
    FailNextOpen(kPlacementJournalName, error);
    const MirrorOutcome r = Run(Both((temp / "missing").string()));
    EXPECT_EQ(g_openError.exchange(0), 0) << what << ": the journal was never opened";
    EXPECT_EQ(r.result, updater::kRunWriteFailed) << what << "\n" << recorder.All();
    EXPECT_TRUE(recorder.Saw("Cannot read the placement journal of '" + (temp / "mirror").string() + "': " + what))
        << what << "\n" << recorder.All();
    EXPECT_FALSE(recorder.Saw("damaged")) << what << "\n" << recorder.All();
    EXPECT_EQ(Records(), records) << what;
    EXPECT_EQ(Snapshot(), mixed) << what;

    EXPECT_EQ(Run(Both((temp / "missing").string())).result, updater::kRunSourceUnavailable)
        << what << "\n" << recorder.All();
    EXPECT_TRUE(recorder.Saw("An interrupted update was undone")) << what << "\n" << recorder.All();
    EXPECT_EQ(Snapshot(), before) << what;
    ExpectNoLeftovers(what);
  }
}

// A copy of the state taken one update back (what a backup holds) put back
// beside the journal of a placement killed after it: nothing tells that
// journal current, and it goes no more than beside a missing state. Each
// start ends 250 and says which state fits; the journal and the only copies
// stay, and with the state of that moment back, the next start undoes it.
TEST_F(PlacementTest, AStateOneUpdateOldBesideALiveJournalKeepsItAndTheKeptFiles) {
  Restore();
  const std::string older = ReadFile(Mirror(".larkspan/state"));
  ASSERT_EQ(Run(Both()).result, updater::kRunChanged) << recorder.All();
  const std::map<std::string, std::string> published = Snapshot();
  source.Put("bases/av/av.dat", "av 3");
  fs::remove_all(temp / "source");
  Write();
  KillAtTheSync("killed before the commit");
  const std::string state = ReadFile(Mirror(".larkspan/state"));
  WriteFile(Mirror(".larkspan/state"), older);
  // The other cause, a journal put back after its update was undone, has
  // the other way: the journal goes.
  EXPECT_EQ(Run(Both((temp / "missing").string())).result, updater::kRunWriteFailed) << recorder.All();
  EXPECT_TRUE(recorder.Saw("If the journal was put back from an earlier copy (its update undone then, and later "
                           "updates placed since), remove the journal (placement)"))
      << recorder.All();
  ExpectKeptUntilTheStateIsBack(
      "The mirror's state names another update than the one the journal of an interrupted update began from", state,
      published);
}

// A placement killed once it kept a file by a second name, before it replaced
// it; then the file is changed in place (by the user, or any tool that writes
// in place), which both names show. The next start finds the very file it
// kept still at its path: nothing needs to go back, and the undo is done.
TEST_F(PlacementTest, AKeptFileEditedInPlaceIsUndoneAtTheNextStart) {
  Restore();
  bool linked = false;
  RunKilled(
      [&](const char* step) {
        if (std::string(step) == "link")
          linked = true;
        else if (linked && std::string(step) == "rename")
          ::raise(SIGKILL);
        return 0;
      },
      "killed once a file was kept");
  // The kept file whose two names are one file.
  std::string path;
  std::istringstream lines(ReadFile(Mirror(".larkspan/placement")));
  for (std::string line; path.empty() && std::getline(lines, line);) {
    std::vector<std::string> f;
    std::istringstream fields(line);
    for (std::string field; std::getline(fields, field, '\t');) f.push_back(field);
    if (f.size() == 6 && f[0] == "K" && fs::exists(Mirror(".larkspan/rollback/" + f[2])) &&
        fs::equivalent(Mirror(f[1]), Mirror(".larkspan/rollback/" + f[2])))
      path = f[1];
  }
  ASSERT_FALSE(path.empty()) << ReadFile(Mirror(".larkspan/placement"));
  std::ofstream(Mirror(path), std::ios::binary | std::ios::trunc) << "edited in place";

  std::map<std::string, std::string> expected = before;
  expected[path] = "edited in place";
  for (int start = 0; start < 2; ++start) {
    EXPECT_EQ(Run(Both((temp / "missing").string())).result, updater::kRunSourceUnavailable) << recorder.All();
    EXPECT_EQ(recorder.Saw("An interrupted update was undone"), start == 0) << recorder.All();
    EXPECT_EQ(Snapshot(), expected);
    ExpectNoLeftovers("edited in place, start " + std::to_string(start));
  }
  // A file at a path the index lists is the listed file once the source is back.
  EXPECT_EQ(Run(Both()).result, updater::kRunChanged) << recorder.All();
  ExpectIndexesMatchTheirFiles(kIndexes);
  EXPECT_NE(ReadFile(Mirror(path)), "edited in place");
}

}  // namespace
}  // namespace testing
}  // namespace updater_module
