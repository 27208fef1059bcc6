// The placement of a run is all or nothing: a failure at any step of it, or a
// crash between any two steps, leaves the mirror as it was published before
// (or, once the commit is recorded, as the run publishes it), every index
// matching its files; the next start finishes what a crash left.
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "mirror/tests/mirror_fixture.h"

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
    if (r.result == updater::kRunChanged) {
      // The step past the commit: nothing to undo any more.
      steps = n;
      after = Snapshot();
      break;
    }
    EXPECT_EQ(r.result, updater::kRunWriteFailed) << "step " << n << " (" << failed << ")\n" << recorder.All();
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
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      int calls = 0;
      MirrorRequest request = Both();
      request.fault = [&](const char*) {
        if (++calls == n) ::raise(SIGKILL);
        return 0;
      };
      Recorder quiet;
      RunMirror(request, &quiet, stop);
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "step " << n;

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
  // The placement fails once all its renames are done: everything is undone.
  const auto failAtSync = [](bool* renamed, const char* step) {
    if (std::string(step) == "rename") *renamed = true;
    return *renamed && std::string(step) == "sync" ? EIO : 0;
  };
  int undoSteps = 0;
  {
    Restore();
    bool renamed = false;
    MirrorRequest request = Both();
    request.fault = [&](const char* step) {
      undoSteps += std::string(step) == "undo";
      return failAtSync(&renamed, step);
    };
    ASSERT_EQ(Run(request).result, updater::kRunWriteFailed) << recorder.All();
    ASSERT_EQ(Snapshot(), before);
  }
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
        return failAtSync(renamed, step);
      };
      if (crash) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
          int undos = 0;
          bool renamed = false;
          MirrorRequest request = Both();
          request.fault = [&](const char* step) { return undoFault(step, &undos, &renamed); };
          Recorder quiet;
          RunMirror(request, &quiet, stop);
          ::_exit(0);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << what;
      } else {
        int undos = 0;
        bool renamed = false;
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

// Journals that name what this mirror did not place: each step is dropped
// with a line, the thing stays where it is, and no later run is held up.
TEST_F(PlacementTest, AJournalStepOverSomethingNotPlacedIsDropped) {
  const auto identity = [](const fs::path& p) {
    struct stat st;
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return std::to_string(st.st_dev) + "\t" + std::to_string(st.st_ino) + "\t" + std::to_string(st.st_size);
  };
  const auto committed = [&] {
    const std::string state = ReadFile(Mirror(".larkspan/state"));
    const size_t at = state.find("\nT\t") + 3;
    return state.substr(at, state.find('\n', at) - at);
  };
  struct Case {
    const char* name;
    std::function<std::string()> plant;  // makes what stands in the way; the journal's steps
    std::string dropped;                 // the line's reason
  } cases[] = {
      {"a folder named as a placed file",
       [&] {
         WriteFile(Mirror("notes/mine.txt"), "mine");
         return "P\tnotes\tzz\t" + identity(Mirror("notes")) + "\n";
       },
       "a folder stands there"},
      {"a link named as a placed file",
       [&] {
         fs::create_symlink(temp / "outside/sentinel", Mirror("notes"));
         return "P\tnotes\tzz\t" + identity(Mirror("notes")) + "\n";
       },
       "a symbolic link stands there"},
      {"a link in place of the folder of a placed file",
       [&] {
         fs::create_directory_symlink(temp / "outside", Mirror("notes"));
         return "P\tnotes/sentinel\tzz\t" + identity(temp / "outside/sentinel") + "\n";
       },
       "symbolic link"},
      {"a kept file over a file of the user's",
       [&] {
         WriteFile(Mirror("notes"), "mine");
         WriteFile(Mirror(".larkspan/rollback/1"), "kept");
         return "K\tnotes\t1\t" + identity(Mirror(".larkspan/rollback/1")) + "\n";
       },
       "a file this mirror did not place stands there"},
      {"a kept file that is not the one kept",
       [&] {
         WriteFile(Mirror(".larkspan/rollback/1"), "another");
         return std::string("K\tnotes\t1\t1\t2\t7\n");
       },
       "the rollback folder holds something else"},
  };
  for (const Case& c : cases) {
    Restore();
    fs::remove_all(temp / "outside");
    WriteFile(temp / "outside/sentinel", "outside");
    const std::string steps = c.plant();
    WriteFile(Mirror(".larkspan/placement"), "larkspan placement 2\tfeed\t" + committed() + "\n" + steps + "end\n");
    std::map<std::string, std::string> expected = Snapshot();
    for (int start = 0; start < 2; ++start) {
      EXPECT_EQ(Run(Both((temp / "missing").string())).result, updater::kRunSourceUnavailable)
          << c.name << "\n" << recorder.All();
      EXPECT_EQ(recorder.Saw("A step of the update's undo was dropped: ") && recorder.Saw(c.dropped), start == 0)
          << c.name << "\n" << recorder.All();
    }
    EXPECT_EQ(Snapshot(), expected) << c.name;
    EXPECT_EQ(FilesBelow(temp / "outside"), std::vector<std::string>{"sentinel"}) << c.name;
    EXPECT_EQ(ReadFile(temp / "outside/sentinel"), "outside") << c.name;
    ExpectNoLeftovers(c.name);
    fs::remove_all(Mirror("notes"));
  }
}

// A long journal is read in pieces with the stop looked at between them: a
// stop ends the start at once and leaves the journal for the next one.
TEST_F(PlacementTest, AStopWhileALongJournalIsReadLeavesItForTheNextStart) {
  const std::string state = ReadFile(Mirror(".larkspan/state"));
  const size_t at = state.find("\nT\t") + 3;
  std::string journal = "larkspan placement 2\tlong\t" + state.substr(at, state.find('\n', at) - at) + "\n";
  for (int i = 0; journal.size() < (2u << 20); ++i)
    journal += "P\tbases/gone/f" + std::to_string(i) + ".dat\t" + std::string(64, 'a') + "\t1\t2\t3\n";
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
  EXPECT_TRUE(RecoverPlacement(&tree, own, staging, &committed, UndoNote(), nullptr, &found).Ok());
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

}  // namespace
}  // namespace testing
}  // namespace updater_module
