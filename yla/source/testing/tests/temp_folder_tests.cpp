/*
 * Tests the temporary-folder helpers against the real file system: where a folder lands for each
 * TMPDIR setting, that removal clears nested contents without following a link, and that
 * fresh-folder paths differ.
 */
#include "testing/scoped_variable.h"
#include "testing/temp_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace {

// lstat sees a link itself, not its target, so a dangling link still counts as existing.
bool Exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

TEST(TempFolderTest, LivesUnderTmpdirOrTmpWhenItIsUnsetOrEmpty) {
  larkspan_testing::TempFolder base("tmpdir_base_");
  ASSERT_FALSE(base.Path().empty());
  const struct {
    const char* tmpdir;
    std::string parent;
  } cases[] = {{base.Path().c_str(), base.Path()}, {nullptr, "/tmp"}, {"", "/tmp"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tmpdir ? c.tmpdir : "(unset)");
    larkspan_testing::ScopedVariable tmpdir("TMPDIR", c.tmpdir);
    std::string made;
    {
      larkspan_testing::TempFolder folder("probe_");
      made = folder.Path();
      // rfind starting at position 0 can match only there, so this is a prefix test.
      EXPECT_EQ(made.rfind(c.parent + "/probe_", 0), 0u) << made;
      EXPECT_TRUE(Exists(made));
    }
    EXPECT_FALSE(Exists(made));
  }
}

// Removal takes nested folders and links away, and never what a link points at.
TEST(TempFolderTest, RemovesEverythingInsideButNothingALinkPointsAt) {
  larkspan_testing::TempFolder outside("outside_");
  ASSERT_FALSE(outside.Path().empty());
  std::ofstream(outside / "kept") << "kept";
  std::string made;
  {
    larkspan_testing::TempFolder folder("nested_");
    made = folder.Path();
    ASSERT_EQ(::mkdir((folder / "a").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((folder / "a/b").c_str(), 0700), 0);
    std::ofstream(folder / "a/b/file") << "x";
    // remove_all must drop this link without entering outside, which the kept file then shows.
    ASSERT_EQ(::symlink(outside.Path().c_str(), (folder / "a/link").c_str()), 0);
  }
  EXPECT_FALSE(Exists(made));
  EXPECT_TRUE(Exists(outside / "kept"));
}

TEST(TempFolderTest, PathsInFreshFoldersAreDistinct) {
  const std::string first = larkspan_testing::PathInFreshFolder("fresh_", "s.sock");
  const std::string second = larkspan_testing::PathInFreshFolder("fresh_", "s.sock");
  EXPECT_NE(first, second);
  // The part before the last slash is the fresh folder, which stays until the program ends.
  EXPECT_TRUE(Exists(first.substr(0, first.rfind('/'))));
}

}  // namespace
