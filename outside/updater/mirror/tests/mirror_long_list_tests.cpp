// A long list has its files looked at on several threads before the run's
// thread takes them in order; a short one is looked at on the run's thread
// alone. Both must come to the same verdict on every kind of file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "mirror/tests/mirror_fixture.h"

namespace updater_module {
namespace testing {
namespace {

std::string ListedName(int i) { return "bases/d" + std::to_string(i % 7) + "/f" + std::to_string(i) + ".dat"; }
std::string Version(int i, const char* version) { return std::string(version) + " of file " + std::to_string(i); }

class MirrorLongListTest : public MirrorFixture, public ::testing::WithParamInterface<int> {};

TEST_P(MirrorLongListTest, EveryKindOfFileGetsTheVerdictOfARunOneFileAtATime) {
  const int files = GetParam();
  for (int i = 0; i < files; ++i) source.Put(ListedName(i), Version(i, "version 1"), {"CORE"});
  ASSERT_EQ(RunFolder().result, updater::kRunChanged) << recorder.All();

  // Changed in place with its old time put back: the state is trusted, as rsync trusts size and time.
  const std::string trusted = ListedName(files - 4);
  struct stat st;
  ASSERT_EQ(::stat(Mirror(trusted).c_str(), &st), 0);
  WriteFile(Mirror(trusted), Version(files - 4, "version X"));
  const timespec times[2] = {st.st_atim, st.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, Mirror(trusted).c_str(), times, 0), 0);
  // The clock may not have moved since the placement: a new time is set.
  const timespec later[2] = {{st.st_mtim.tv_sec + 10, 0}, {st.st_mtim.tv_sec + 10, 0}};
  // Changed with a new time: read, found to differ, fetched again.
  const std::string changed = ListedName(3);
  WriteFile(Mirror(changed), Version(3, "version X"));
  ASSERT_EQ(::utimensat(AT_FDCWD, Mirror(changed).c_str(), later, 0), 0);
  // Rewritten with the same content: read, found current, not fetched.
  const std::string rewritten = ListedName(5);
  WriteFile(Mirror(rewritten), Version(5, "version 1"));
  ASSERT_EQ(::utimensat(AT_FDCWD, Mirror(rewritten).c_str(), later, 0), 0);
  // Missing, or a link in its place (even to a file of the right content).
  const std::string missing = ListedName(files / 2);
  fs::remove(Mirror(missing));
  const std::string linked = ListedName(files - 2);
  WriteFile(temp / "elsewhere.dat", Version(files - 2, "version 1"));
  fs::remove(Mirror(linked));
  fs::create_symlink(temp / "elsewhere.dat", Mirror(linked));
  // Unknown to the state: a file nobody placed, with another size.
  const std::string resized = ListedName(files - 1);
  WriteFile(Mirror(resized), "short");

  const MirrorOutcome r = RunFolder();
  EXPECT_EQ(r.result, updater::kRunChanged) << recorder.All();
  std::vector<std::string> fetched;
  for (const std::string& l : recorder.lines)
    if (l.compare(0, 4, "103|") == 0) fetched.push_back(l.substr(l.rfind('|') + 1));
  // In the list's order, which is the paths' order.
  std::vector<std::string> expected = {changed, missing, linked, resized};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(fetched, expected) << recorder.All();
  EXPECT_TRUE(recorder.Saw("103|Downloading file 1 of 4|" + expected[0]));

  std::map<std::string, std::string> want = source.Content();
  want[trusted] = Version(files - 4, "version X");
  std::map<std::string, std::string> have = Snapshot();
  have.erase("index/main.xml");
  EXPECT_EQ(have, want);
  EXPECT_EQ(RunFolder().result, updater::kRunUpToDate) << recorder.All();
}

// Below and above the length from which the threads look ahead.
INSTANTIATE_TEST_SUITE_P(Lengths, MirrorLongListTest, ::testing::Values(40, 1500),
                         [](const ::testing::TestParamInfo<int>& info) { return std::to_string(info.param) + "Files"; });

}  // namespace
}  // namespace testing
}  // namespace updater_module
