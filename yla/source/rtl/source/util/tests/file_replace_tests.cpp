#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "trace/testing/trace_test_support.h"
#include "yla/util/file_replace.h"

using yla::testing::TempDir;

namespace {

// Every fsync of this program, in order: whether it synced a folder and
// which file (by inode) it synced.
struct SyncRecord {
  bool folder;
  ino_t inode;
};
std::vector<SyncRecord> g_syncs;

}  // namespace

extern "C" int fsync(int fd) {
  using Real = int (*)(int);
  static const Real real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "fsync"));
  struct stat st;
  if (::fstat(fd, &st) == 0) g_syncs.push_back({S_ISDIR(st.st_mode), st.st_ino});
  return real(fd);
}

namespace {

std::string Content(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "<missing>";
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void Plant(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

mode_t ModeOf(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

ino_t InodeOf(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

TEST(ReplaceFileAtomically, SyncsTheContentThenRenamesThenSyncsTheFolder) {
  TempDir dir;
  Plant(dir / "state", "old");
  g_syncs.clear();
  ASSERT_EQ(yla::ReplaceFileAtomically(dir / "state", "new content", 11), 0);
  EXPECT_EQ(Content(dir / "state"), "new content");
  EXPECT_EQ(dir.List(), std::vector<std::string>{"state"});  // no temporary left
  ASSERT_EQ(g_syncs.size(), 2u);
  EXPECT_FALSE(g_syncs[0].folder);
  EXPECT_EQ(g_syncs[0].inode, InodeOf(dir / "state"));  // the file that now has the name
  EXPECT_TRUE(g_syncs[1].folder);
  EXPECT_EQ(g_syncs[1].inode, InodeOf(dir.Path()));
}

TEST(ReplaceFileAtomically, NeverWritesThroughWhatIsPlantedAtEitherName) {
  TempDir dir;
  Plant(dir / "victim", "outside");
  Plant(dir / "other", "outside too");
  ASSERT_EQ(::symlink((dir / "victim").c_str(), (dir / "queue").c_str()), 0);
  ASSERT_EQ(::symlink((dir / "other").c_str(), (dir / "queue.tmp").c_str()), 0);
  yla::ReplaceOptions fixed;
  fixed.fixedSuffix = ".tmp";
  fixed.mode = 0640;
  ASSERT_EQ(yla::ReplaceFileAtomically(dir / "queue", "data", 4, fixed), 0);
  EXPECT_EQ(Content(dir / "victim"), "outside");
  EXPECT_EQ(Content(dir / "other"), "outside too");
  EXPECT_EQ(Content(dir / "queue"), "data");
  EXPECT_EQ(ModeOf(dir / "queue") & 0600, 0600u);
  EXPECT_EQ(Content(dir / "queue.tmp"), "<missing>");
}

TEST(ReplaceFileAtomically, AFailedStepLeavesTheTargetAndNoTemporary) {
  TempDir dir;
  EXPECT_EQ(yla::ReplaceFileAtomically(dir / "missing/state", "x", 1), ENOENT);
  ASSERT_EQ(::mkdir((dir / "folder").c_str(), 0700), 0);
  Plant(dir / "folder/inside", "kept");
  const int error = yla::ReplaceFileAtomically(dir / "folder", "x", 1);
  EXPECT_TRUE(error == EISDIR || error == ENOTEMPTY || error == EEXIST) << error;
  EXPECT_EQ(Content(dir / "folder/inside"), "kept");
  EXPECT_EQ(dir.List(), std::vector<std::string>{"folder"});
}

TEST(FileReplacement, KeepsTheReplacedFilesModeAndCanStayOpen) {
  TempDir dir;
  Plant(dir / "settings.xml", "old");
  ASSERT_EQ(::chmod((dir / "settings.xml").c_str(), 0604), 0);
  yla::ReplaceOptions keep;
  keep.keepModeAndOwner = true;
  {
    yla::FileReplacement replacement(dir / "settings.xml", keep);
    ASSERT_EQ(replacement.Error(), 0);
    ASSERT_TRUE(replacement.Write("new", 3));
    ASSERT_TRUE(replacement.Commit(false, true));
    const int fd = replacement.ReleaseFd();
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(yla::WriteAll(fd, " and more", 9));
    ::close(fd);
  }
  EXPECT_EQ(Content(dir / "settings.xml"), "new and more");
  EXPECT_EQ(ModeOf(dir / "settings.xml"), 0604u);
  EXPECT_EQ(dir.List(), std::vector<std::string>{"settings.xml"});

  // Not committed: the temporary goes and the target stays.
  {
    yla::FileReplacement abandoned(dir / "settings.xml");
    ASSERT_TRUE(abandoned.Write("half", 4));
    EXPECT_EQ(dir.List().size(), 2u);
  }
  EXPECT_EQ(Content(dir / "settings.xml"), "new and more");
  EXPECT_EQ(dir.List(), std::vector<std::string>{"settings.xml"});
}

TEST(WriteAll, WritesEverythingOrSaysWhy) {
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  // Larger than a pipe holds: the writer goes on after partial writes.
  const std::string text(1 << 20, 'x');
  std::string got;
  std::thread reader([&] {
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0) got.append(buffer, static_cast<size_t>(n));
  });
  EXPECT_TRUE(yla::WriteAll(pipeFds[1], text.data(), text.size()));
  EXPECT_TRUE(yla::WriteAll(pipeFds[1], nullptr, 0));
  ::close(pipeFds[1]);
  reader.join();
  ::close(pipeFds[0]);
  EXPECT_EQ(got.size(), text.size());

  errno = 0;
  EXPECT_FALSE(yla::WriteAll(pipeFds[1], "x", 1));
  EXPECT_EQ(errno, EBADF);
}

}  // namespace
