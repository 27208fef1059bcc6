// Mirroring a local update source folder.
#include <gtest/gtest.h>

#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sstream>

#include "mirror/mirror_job.h"
#include "yla/rtl/result/result.h"

namespace {

using namespace updater_module;
namespace fs = std::filesystem;

// Reads the whole file as bytes; a file that cannot be opened gives an empty string.
std::string Read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Creates the parent folders first, so a path deep inside a fresh temporary folder can be written;
// an existing file is overwritten.
void Write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// Keeps each journal entry as "code|message|parameter", so a test can look for a whole line such
// as "103|Processing file|bases/av/av.dat".
struct Recorder : MirrorObserver {
  void Journal(int32_t code, const std::string& message, const std::string& parameter) override {
    lines.push_back(std::to_string(code) + "|" + message + "|" + parameter);
  }
  // Packs sub-task and percent into one number: sub-task 1 at 100 percent gives 1 * 1000 + 100 =
  // 1100, the last value the first test expects.
  void Progress(uint32_t subTask, uint32_t percent, uint32_t) override {
    progress.push_back(subTask * 1000 + percent);
  }
  std::vector<std::string> lines;
  std::vector<uint32_t> progress;
};

class MirrorJobTest : public ::testing::Test {
 public:
  // Each test gets its own folder from mkdtemp, which fills in the six X's of the pattern in
  // place; the source index lists three files, one of them in German.
  void SetUp() override {
    char pattern[] = "/tmp/mirror_test_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root = pattern;
    source = root / "source";
    target = root / "target";
    Write(source / "index/main.xml",
          "<UpdateIndex>\n"
          "<File Name=\"av.dat\" Path=\"bases/av/\" Component=\"AVS\"/>\n"
          "<File Name=\"av-de.dat\" Path=\"bases/av/\" Component=\"AVS\" Lang=\"de\"/>\n"
          "<File Name=\"ids.dat\" Path=\"bases/ids/\" Component=\"IDS\"/>\n"
          "</UpdateIndex>\n");
    Write(source / "bases/av/av.dat", "av 1");
    Write(source / "bases/av/av-de.dat", "av de");
    Write(source / "bases/ids/ids.dat", "ids 1");
    // The first sub-task keeps AVS in English, so av.dat is copied while av-de.dat and ids.dat
    // stay out; the second has an empty index path and a default filter.
    tasks = {{"index/main.xml", ParseFilterText("ComponentID=AVS:Lang=en")}, {"", FilterSpec()}};
  }
  void TearDown() override { fs::remove_all(root); }

  // Runs share the recorder and the stop flag, and neither is cleared between them, so lines and
  // progress pile up across the runs of one test.
  MirrorOutcome Run() { return RunMirror(source.string(), target.string(), tasks, &recorder, stop); }

  fs::path root, source, target;
  std::vector<MirrorSubTask> tasks;
  Recorder recorder;
  std::atomic<bool> stop{false};
};

// The first run copies (result 0), the second finds nothing changed (result 1, nothing installed),
// and the third copies again after the source changes.
TEST_F(MirrorJobTest, CopiesTheSelectedFilesAndTheIndexThenFindsThemUpToDate) {
  MirrorOutcome first = Run();
  ASSERT_EQ(first.result, 0) << first.message;
  EXPECT_EQ(Read(target / "bases/av/av.dat"), "av 1");
  EXPECT_EQ(Read(target / "index/main.xml"), Read(source / "index/main.xml"));
  EXPECT_FALSE(fs::exists(target / "bases/av/av-de.dat"));
  EXPECT_FALSE(fs::exists(target / "bases/ids/ids.dat"));
  EXPECT_FALSE(fs::exists(target / "bases/av/av.dat.part"));
  ASSERT_EQ(first.installed.count("AVS"), 1u);
  EXPECT_EQ(first.installed["AVS"][0].filename, "av.dat");
  // The folder is reported as an absolute path with a trailing slash.
  EXPECT_EQ(first.installed["AVS"][0].folder, (target / "bases/av").string() + "/");
  EXPECT_NE(std::find(recorder.lines.begin(), recorder.lines.end(), "103|Processing file|bases/av/av.dat"),
            recorder.lines.end());
  // Every sub-task ends at 100 percent, in order.
  EXPECT_EQ(recorder.progress.back(), 1100u);

  MirrorOutcome second = Run();
  EXPECT_EQ(second.result, 1);
  EXPECT_TRUE(second.installed.empty());

  Write(source / "bases/av/av.dat", "av 2");
  MirrorOutcome third = Run();
  EXPECT_EQ(third.result, 0);
  EXPECT_EQ(Read(target / "bases/av/av.dat"), "av 2");
}

TEST_F(MirrorJobTest, FailuresNameTheirCause) {
  struct Case {
    const char* what;
    std::function<void(MirrorJobTest&)> arrange;
    yla::result_t result;
  } cases[] = {
      {"no source", [](MirrorJobTest& t) { fs::remove_all(t.source); }, yla::ePathNotFound},
      {"no index", [](MirrorJobTest& t) { fs::remove(t.source / "index/main.xml"); }, yla::eFileNotFound},
      {"listed file missing", [](MirrorJobTest& t) { fs::remove(t.source / "bases/av/av.dat"); }, yla::eFileNotFound},
      {"broken index", [](MirrorJobTest& t) { Write(t.source / "index/main.xml", "<File Name=\"../x\"/>"); },
       yla::eBasesCorrupted},
      {"index outside", [](MirrorJobTest& t) { t.tasks[0].indexPath = "../main.xml"; }, yla::eInvalidArgument},
      {"stopped", [](MirrorJobTest& t) { t.stop = true; }, yla::eCancelled},
  };
  // TearDown then SetUp rebuilds the folders for each case, so one case's damage never reaches the
  // next; a failing run must not publish the index.
  for (const Case& c : cases) {
    TearDown();
    SetUp();
    c.arrange(*this);
    const MirrorOutcome outcome = Run();
    EXPECT_EQ(outcome.result, c.result) << c.what;
    EXPECT_FALSE(outcome.message.empty()) << c.what;
    EXPECT_FALSE(fs::exists(target / "index/main.xml")) << c.what;
  }
}

// Plain and relative paths, and file URLs with no host or with localhost, are local; a named host,
// another scheme or an empty address is not, and the path is checked only when accepted.
TEST(LocalSource, AcceptsPathsAndFileUrlsOnly) {
  struct Case {
    const char* address;
    bool local;
    const char* path;
  } cases[] = {
      {"/srv/updates", true, "/srv/updates"},
      {"updates", true, "updates"},
      {"file:///srv/updates", true, "/srv/updates"},
      {"file://localhost/srv/u", true, "/srv/u"},
      {"file://server/share", false, ""},
      {"http://updates.example/", false, ""},
      {"", false, ""},
  };
  for (const Case& c : cases) {
    std::string path;
    EXPECT_EQ(LocalSourcePath(c.address, &path), c.local) << c.address;
    if (c.local) {
      EXPECT_EQ(path, c.path) << c.address;
    }
  }
}

}  // namespace
