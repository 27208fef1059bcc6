// A cold run from a folder copies a few files side by side, and still looks
// like a run one file at a time: each file's journal line, what it says and
// its result come in the list's order, the first failure in that order
// decides, and a failure or a stop ends the copies in flight and leaves the
// staging folder as a run one file at a time would.
#include <dirent.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include "mirror/tests/mirror_fixture.h"

namespace updater_module {
namespace testing {
namespace {

constexpr int kFiles = 8;

size_t OpenDescriptors() {
  size_t n = 0;
  if (DIR* dir = ::opendir("/proc/self/fd")) {
    while (::readdir(dir)) ++n;
    ::closedir(dir);
  }
  return n;
}

std::string FileName(int i) { return "bases/f" + std::to_string(i) + ".dat"; }

class MirrorCopiesTest : public MirrorFixture {
 protected:
  void SetUp() override {
    for (int i = 1; i <= kFiles; ++i) source.Put(FileName(i), "version 1 of " + std::to_string(i), {"CORE"});
    ASSERT_EQ(RunFolder().result, updater::kRunChanged) << recorder.All();
    before = Snapshot();
    // Large enough that several are copied at once; the fourth the largest,
    // so that the files after it are whole before it ends.
    for (int i = 1; i <= kFiles; ++i)
      source.Put(FileName(i), std::string(size_t(i == 4 ? 8 : 2) << 20, static_cast<char>('a' + i)), {"CORE"});
    fs::remove_all(temp / "source");
  }

  // The journal lines of the files' turns and of what a file says, in order.
  std::vector<std::string> Turns(const std::vector<std::string>& alsoWith) {
    std::vector<std::string> turns;
    std::lock_guard<std::mutex> lock(recorder.mutex);
    for (const std::string& l : recorder.lines) {
      bool keep = l.compare(0, 4, "103|") == 0;
      for (const std::string& also : alsoWith) keep = keep || l.find(also) != std::string::npos;
      if (keep) turns.push_back(l);
    }
    return turns;
  }

  static std::string Turn(int k) {
    return "103|Downloading file " + std::to_string(k) + " of " + std::to_string(kFiles) + "|" + FileName(k);
  }

  // Nothing of the files after `last` is staged: a run one file at a time never got to them.
  void ExpectNothingStagedAfter(int last, const std::string& what) {
    for (int i = last + 1; i <= kFiles; ++i)
      EXPECT_TRUE(StagedOf(FileName(i)).empty()) << what << ": " << FileName(i);
    EXPECT_TRUE(StagedLeftovers().empty()) << what << ": " << ::testing::PrintToString(Staged());
  }

  std::map<std::string, std::string> before;
};

TEST_F(MirrorCopiesTest, TheFirstFailingFileDecidesWhileOthersAreInFlight) {
  const std::string failing = FileName(4);
  struct Case {
    const char* name;
    std::function<void()> spoil;  // after the source is written
    std::string said;
  } cases[] = {
      {"its last byte other",
       [&] {
         std::string spoilt = source.Content().at(failing);
         spoilt.back() = 'x';
         WriteFile(temp / "source" / failing, spoilt);
       },
       "0|Damaged file: its SHA-256 differs from the index|" + failing},
      {"a FIFO in its place",
       [&] {
         fs::remove(temp / "source" / failing);
         ASSERT_EQ(::mkfifo((temp / "source" / failing).c_str(), 0644), 0);
       },
       "0|Damaged update source: a listed file is missing|"},
      {"a folder in its place",
       [&] {
         fs::remove(temp / "source" / failing);
         fs::create_directories(temp / "source" / failing / "inside");
       },
       "0|Damaged update source: a listed file is missing|"},
  };
  for (const Case& c : cases) {
    fs::remove_all(temp / "source");
    source.WriteTo(temp / "source", "index/main.xml");
    c.spoil();
    const size_t descriptors = OpenDescriptors();
    const MirrorOutcome r = Run(Request({(temp / "source").string()}));
    EXPECT_EQ(r.result, updater::kRunDamaged) << c.name << "\n" << recorder.All();
    EXPECT_EQ(OpenDescriptors(), descriptors) << c.name;
    // Files 1 to 4 had their turn, 4 failed right after its line, and no other file is heard of.
    const std::vector<std::string> turns = Turns({"Damaged"});
    ASSERT_EQ(turns.size(), 5u) << c.name << "\n" << recorder.All();
    for (int k = 1; k <= 4; ++k) EXPECT_EQ(turns[k - 1], Turn(k)) << c.name;
    EXPECT_EQ(turns[4].compare(0, c.said.size(), c.said), 0) << c.name << ": " << turns[4];
    EXPECT_EQ(Snapshot(), before) << c.name;
    ExpectNothingStagedAfter(3, c.name);
    EXPECT_TRUE(StagedOf(failing).empty()) << c.name;
    // The files before it were fetched whole and wait for the next run.
    for (int i = 1; i <= 3; ++i) EXPECT_EQ(StagedOf(FileName(i)).size(), 1u) << c.name << ": " << FileName(i);
    fs::remove_all(Mirror(".larkspan/staging"));
  }
}

// Stops the run when the turn of a given file begins.
struct StopAtTurn : Recorder {
  StopAtTurn(std::atomic<bool>* s, std::string l) : stop(s), line(std::move(l)) {}
  void Journal(int32_t code, const std::string& message, const std::string& parameter) override {
    Recorder::Journal(code, message, parameter);
    if (std::to_string(code) + "|" + message + "|" + parameter == line) stop->store(true);
  }
  std::atomic<bool>* stop;
  std::string line;
};

TEST_F(MirrorCopiesTest, AStopEndsEveryCopyInFlight) {
  source.WriteTo(temp / "source", "index/main.xml");
  for (int at : {1, 3, kFiles}) {
    SCOPED_TRACE("stopped in the turn of file " + std::to_string(at));
    fs::remove_all(Mirror(".larkspan/staging"));
    stop = false;
    StopAtTurn observer(&stop, Turn(at));
    const size_t descriptors = OpenDescriptors();
    const MirrorOutcome r = RunMirror(Request({(temp / "source").string()}), &observer, stop);
    EXPECT_EQ(r.result, updater::kRunCancelled) << observer.All();
    EXPECT_EQ(OpenDescriptors(), descriptors);
    std::vector<std::string> turns;
    for (const std::string& l : observer.lines)
      if (l.compare(0, 4, "103|") == 0) turns.push_back(l);
    ASSERT_EQ(turns.size(), static_cast<size_t>(at)) << observer.All();
    EXPECT_EQ(turns.back(), Turn(at));
    EXPECT_EQ(Snapshot(), before);
    // The file whose turn it was may keep what came of it, as a run one file at a time does.
    ExpectNothingStagedAfter(at, "stopped");
    EXPECT_FALSE(fs::exists(Mirror(".larkspan/placement")));
  }
  stop = false;
  const MirrorOutcome r = Run(Request({(temp / "source").string()}));
  EXPECT_EQ(r.result, updater::kRunChanged) << recorder.All();
  for (int i = 1; i <= kFiles; ++i) EXPECT_EQ(ReadFile(Mirror(FileName(i))), source.Content().at(FileName(i)));
}

TEST_F(MirrorCopiesTest, WhatAFileSaysComesInItsTurn) {
  source.WriteTo(temp / "source", "index/main.xml");
  // Parts an earlier run left that do not check out: each file says so, and
  // is fetched again whole.
  for (int i : {2, 5})
    WriteFile(Mirror(".larkspan/staging/" + HexOf(source.Entry(FileName(i)).sha256) + ".part"), "not a prefix");
  ASSERT_EQ(Run(Request({(temp / "source").string()})).result, updater::kRunChanged) << recorder.All();
  const std::string said = "0|A file put together from pieces did not check out; it is fetched again whole|";
  std::vector<std::string> expected;
  for (int k = 1; k <= kFiles; ++k) {
    expected.push_back(Turn(k));
    if (k == 2 || k == 5) expected.push_back(said + FileName(k));
  }
  EXPECT_EQ(Turns({"did not check out"}), expected) << recorder.All();
  for (int i = 1; i <= kFiles; ++i) EXPECT_EQ(ReadFile(Mirror(FileName(i))), source.Content().at(FileName(i)));
  // Each turn begins at the percentage of the files before it, whatever was
  // copied ahead, and the progress never goes back.
  uint64_t total = 0, done = 0;
  for (int i = 1; i <= kFiles; ++i) total += source.Content().at(FileName(i)).size();
  ASSERT_EQ(recorder.fileStarts.size(), static_cast<size_t>(kFiles));
  for (int k = 1; k <= kFiles; ++k) {
    EXPECT_NEAR(recorder.fileStarts[k - 1].second, 100.0 * static_cast<double>(done) / static_cast<double>(total), 1.0)
        << FileName(k);
    done += source.Content().at(FileName(k)).size();
  }
  const std::vector<uint32_t> progress = recorder.progress;
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end())) << ::testing::PrintToString(progress);
  EXPECT_TRUE(Staged().empty());
}

// The copies side by side hold few descriptors between them, however many
// folders the files are spread over.
TEST_F(MirrorCopiesTest, ManyFoldersKeepTheDescriptorsBounded) {
  for (int i = 0; i < 600; ++i) source.Put("spread/d" + std::to_string(i) + "/f.dat", std::to_string(i), {"CORE"});
  source.WriteTo(temp / "source", "index/main.xml");
  rlimit saved;
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit bounded = saved;
  bounded.rlim_cur = std::min<rlim_t>(saved.rlim_cur, OpenDescriptors() + 900);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &bounded), 0);
  const MirrorOutcome r = Run(Request({(temp / "source").string()}));
  ::setrlimit(RLIMIT_NOFILE, &saved);
  EXPECT_EQ(r.result, updater::kRunChanged) << recorder.All();
  EXPECT_EQ(ReadFile(Mirror("spread/d599/f.dat")), "599");
}

}  // namespace
}  // namespace testing
}  // namespace updater_module
