// The placement of a run is all or nothing: a failure at any step of it, or a
// crash between any two steps, leaves the mirror as it was published before
// (or, once the commit is recorded, as the run publishes it), every index
// matching its files; the next start finishes what a crash left.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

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
    placement.Perform("crashed");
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
  EXPECT_TRUE(RecoverPlacement(&tree, own, staging, "an earlier one", &found).Ok());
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
