// The mirror's state is read and written in pieces: a state far larger than
// one piece reads back exactly as it was saved, whatever line a piece ends
// in; states of both formats are read; anything damaged leaves no record.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "mirror/mirror_state.h"
#include "testing/temp_files.h"

namespace updater_module {
namespace testing {
namespace {

class MirrorStateTest : public ::testing::Test {
 protected:
  void SetUp() override { dir = ::open(temp.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); }
  void TearDown() override { ::close(dir); }

  TempFolder temp;
  int dir = -1;
};

TEST_F(MirrorStateTest, ALargeStateReadsBackAsSaved) {
  MirrorState state;
  // Some 3 MiB: pieces end in the middle of lines.
  for (uint32_t i = 0; i < 20000; ++i) {
    const std::string path = "bases/d" + std::to_string(i % 97) + "/" + std::string(40 + i % 53, 'x') + std::to_string(i);
    FileIdentity id;
    id.device = 2049;
    id.inode = 1000000 + i;
    id.size = i * 7ull;
    id.mtimeSeconds = i % 5 == 0 ? -int64_t(i) : int64_t(1700000000) + i;
    id.mtimeNanoseconds = i * 13 % 1000000000;
    Sha256 digest{};
    digest[i % 32] = static_cast<uint8_t>(i);
    if (i % 3)
      state.RememberPlaced(path, id, digest);
    else
      state.Remember(path, id, digest);
  }
  state.SetIndexes({"index/a.xml", "index/b.xml"});
  state.SetCommitted("0123abcd");
  std::string error;
  ASSERT_TRUE(state.Save(dir, "state", &error)) << error;
  EXPECT_FALSE(state.Changed());
  ASSERT_GT(fs::file_size(temp / "state"), 2u << 20);

  MirrorState loaded;
  ASSERT_EQ(loaded.Load(dir, "state"), StateRead::kWhole);
  EXPECT_FALSE(loaded.Changed());
  EXPECT_EQ(loaded.FileCount(), 20000u);
  EXPECT_EQ(loaded.Text(), state.Text());
  EXPECT_EQ(ReadFile(temp / "state"), state.Text());
  EXPECT_EQ(loaded.Committed(), "0123abcd");
  EXPECT_EQ(loaded.PlacedPaths().size(), state.PlacedPaths().size());
}

TEST_F(MirrorStateTest, BothFormatsAreReadAndDamageLeavesNothing) {
  const std::string digest(64, 'a');
  const std::string one = "larkspan mirror state 1\nI\tindex/a.xml\nF\t1\t2\t3\t4\t5\t" + digest + "\tbases/a.dat\n";
  const std::string two = "larkspan mirror state 2\nI\tindex/a.xml\nT\tid\nF\t1\t2\t3\t-4\t5\t" + digest + "\t1\tbases/a.dat\n";
  MirrorState state;
  ASSERT_TRUE(state.LoadText(one));
  EXPECT_EQ(state.FileCount(), 1u);
  EXPECT_TRUE(state.PlacedPaths().empty()) << "the first format knew nothing of placing";
  ASSERT_TRUE(state.LoadText(two));
  EXPECT_EQ(state.PlacedPaths().size(), 1u);
  EXPECT_EQ(state.Committed(), "id");

  const std::string head = "larkspan mirror state 2\n";
  const std::string good = "\t3\t4\t5\t" + digest + "\t0\tbases/b.dat\n";
  for (const std::string& damaged : {
           std::string(), std::string("larkspan mirror state 3\n"), two.substr(0, two.size() - 1),
           head + "F\t 1\t2" + good, head + "F\t+1\t2" + good, head + "F\t18446744073709551616\t2" + good,
           head + "F\t1\t2\t3\t9223372036854775808\t5\t" + digest + "\t0\tbases/b.dat\n",
           head + "F\t1\t2\t3\t4\t1000000000\t" + digest + "\t0\tbases/b.dat\n",
           head + "F\t1\t2" + good.substr(0, good.size() - 1) + "\tmore\n", head + "F\t1\t2\t3\t4\t5\t" + digest + "\t2\tb\n",
           head + "F\t1\t2\t3\t4\t5\t" + digest + "\t0\t../b\n", head + std::string(70000, 'x') + "\n"}) {
    MirrorState s;
    ASSERT_TRUE(s.LoadText(two));
    EXPECT_FALSE(s.LoadText(damaged)) << damaged.substr(0, 120);
    EXPECT_EQ(s.FileCount(), 0u);
    EXPECT_TRUE(s.Indexes().empty());
    EXPECT_TRUE(s.Committed().empty());
    EXPECT_TRUE(s.Changed()) << "a damaged state is written anew";
  }

  // On disk: missing is a new mirror; a folder in its place is damage.
  MirrorState s;
  EXPECT_EQ(s.Load(dir, "state"), StateRead::kMissing);
  EXPECT_FALSE(s.Changed());
  fs::create_directory(temp / "state");
  EXPECT_EQ(s.Load(dir, "state"), StateRead::kDamaged);
  EXPECT_TRUE(s.Changed());

  // A read error is no damage: what the file holds is not known, and nothing
  // is to replace it. (A regular file whose first read fails: the memory of
  // this process at address 0.)
  const int proc = ::open("/proc/self", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(proc, 0);
  ASSERT_EQ(s.LoadText(two), true);
  int error = 0;
  EXPECT_EQ(s.Load(proc, "mem", &error), StateRead::kUnreadable);
  EXPECT_EQ(error, EIO);
  EXPECT_EQ(s.FileCount(), 0u);
  EXPECT_FALSE(s.Changed());
  ::close(proc);
}

}  // namespace
}  // namespace testing
}  // namespace updater_module
