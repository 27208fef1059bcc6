/*
 * Tests the atomic file replacement and removal helpers against real temporary folders, checking
 * contents, leftover names, modes and the order of syncs. The binary defines its own fsync and
 * unlinkat. These record every sync by inode, can inject folder-sync failures or unlink refusals,
 * and then forward to the library's versions found through dlsym. Tests clear g_syncs before the
 * call they check and switch the injected errors off right after it, since these globals are
 * shared by the whole program.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testing/temp_folder.h"
#include "yla/util/file_replace.h"

using larkspan_testing::TempFolder;

namespace {

// Every fsync of this program, in order: whether it synced a folder and
// which file (by inode) it synced.
struct SyncRecord {
  bool folder;
  ino_t inode;
};
std::vector<SyncRecord> g_syncs;
// Non-zero: every fsync of a folder fails with it.
int g_folderSyncError = 0;
// Non-zero: unlinking an entry named "refused", other than as a folder, fails
// with it, as for a sticky folder or an immutable file (tests run as root).
int g_unlinkError = 0;

}  // namespace

// Defined in the executable, this fsync takes the place of the C library's for the whole program,
// so calls made inside yla reach it too.
extern "C" int fsync(int fd) {
  using Real = int (*)(int);
  // RTLD_NEXT finds the next definition after this one, that is, the library's. It is looked up
  // once, on the first call.
  static const Real real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "fsync"));
  struct stat st;
  // A descriptor that fstat cannot read is not recorded and goes straight to the real call.
  if (::fstat(fd, &st) == 0) {
    g_syncs.push_back({S_ISDIR(st.st_mode), st.st_ino});
    if (S_ISDIR(st.st_mode) && g_folderSyncError) {
      errno = g_folderSyncError;
      return -1;
    }
  }
  return real(fd);
}

extern "C" int unlinkat(int dirFd, const char* name, int flags) {
  using Real = int (*)(int, const char*, int);
  static const Real real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "unlinkat"));
  // Folder removals (AT_REMOVEDIR) pass through. So only the plain unlink of "refused" fails, and
  // RemoveAt can still go on to treat it as a folder.
  if (g_unlinkError && !(flags & AT_REMOVEDIR) && std::strcmp(name, "refused") == 0) {
    errno = g_unlinkError;
    return -1;
  }
  return real(dirFd, name, flags);
}

namespace {

// A missing file reads as "<missing>", so its absence shows up in the same string comparison.
std::string Content(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "<missing>";
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void Plant(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// 0 stands for a path that lstat cannot read.
mode_t ModeOf(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

ino_t InodeOf(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Names in the folder, sorted.
std::vector<std::string> List(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (const dirent* e = ::readdir(dir)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    ::closedir(dir);
  }
  std::sort(names.begin(), names.end());
  return names;
}
std::vector<std::string> List(const TempFolder& dir) { return List(dir.Path()); }

// Paths under the folder, sorted; links are not followed.
std::vector<std::string> Tree(const std::string& folder, const std::string& prefix = "") {
  std::vector<std::string> paths;
  for (const std::string& name : List(folder)) {
    paths.push_back(prefix + name);
    struct stat st;
    // lstat is used so that a link to a folder is listed but not entered; links to "outside" do
    // not pull its contents in.
    if (::lstat((folder + "/" + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode))
      for (std::string& inner : Tree(folder + "/" + name, prefix + name + "/")) paths.push_back(std::move(inner));
  }
  return paths;
}

// An open folder, closed with the test.
struct OpenFolder {
  explicit OpenFolder(const std::string& path) : fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)) {}
  ~OpenFolder() {
    if (fd >= 0) ::close(fd);
  }
  int fd;
};

TEST(ReplaceFileAtomically, SyncsTheContentThenRenamesThenSyncsTheFolder) {
  TempFolder dir;
  Plant(dir / "state", "old");
  g_syncs.clear();
  // The default options give a unique temporary name and a durable commit: one sync of the file,
  // then one of the folder.
  ASSERT_EQ(yla::ReplaceFileAtomically(dir / "state", "new content", 11), 0);
  EXPECT_EQ(Content(dir / "state"), "new content");
  EXPECT_EQ(List(dir), std::vector<std::string>{"state"});  // no temporary left
  // Exactly two syncs are expected: the file's before the rename, then the folder's after it.
  ASSERT_EQ(g_syncs.size(), 2u);
  EXPECT_FALSE(g_syncs[0].folder);
  EXPECT_EQ(g_syncs[0].inode, InodeOf(dir / "state"));  // the file that now has the name
  EXPECT_TRUE(g_syncs[1].folder);
  // Built from a path, the replacement syncs the folder part of that path.
  EXPECT_EQ(g_syncs[1].inode, InodeOf(dir.Path()));
}

TEST(ReplaceFileAtomically, NeverWritesThroughWhatIsPlantedAtEitherName) {
  TempFolder dir;
  Plant(dir / "victim", "outside");
  Plant(dir / "other", "outside too");
  ASSERT_EQ(::symlink((dir / "victim").c_str(), (dir / "queue").c_str()), 0);
  // The link at the fixed temporary name is unlinked before an O_EXCL|O_NOFOLLOW create. The
  // rename then replaces the link at the target instead of writing into the file it points to.
  ASSERT_EQ(::symlink((dir / "other").c_str(), (dir / "queue.tmp").c_str()), 0);
  yla::ReplaceOptions fixed;
  fixed.fixedSuffix = ".tmp";
  fixed.mode = 0640;
  ASSERT_EQ(yla::ReplaceFileAtomically(dir / "queue", "data", 4, fixed), 0);
  EXPECT_EQ(Content(dir / "victim"), "outside");
  EXPECT_EQ(Content(dir / "other"), "outside too");
  EXPECT_EQ(Content(dir / "queue"), "data");
  // Only the owner bits are checked, since the umask may clear others from 0640.
  EXPECT_EQ(ModeOf(dir / "queue") & 0600, 0600u);
  EXPECT_EQ(Content(dir / "queue.tmp"), "<missing>");
}

TEST(ReplaceFileAtomically, AFailedStepLeavesTheTargetAndNoTemporary) {
  TempFolder dir;
  // There is no parent folder, so creating the temporary fails and its errno comes back.
  EXPECT_EQ(yla::ReplaceFileAtomically(dir / "missing/state", "x", 1), ENOENT);
  ASSERT_EQ(::mkdir((dir / "folder").c_str(), 0700), 0);
  Plant(dir / "folder/inside", "kept");
  // Built from a path, the replacement does not own its folder. A non-empty folder at the target
  // is therefore left alone, and the rename's error, which varies by system, is returned.
  const int error = yla::ReplaceFileAtomically(dir / "folder", "x", 1);
  EXPECT_TRUE(error == EISDIR || error == ENOTEMPTY || error == EEXIST) << error;
  EXPECT_EQ(Content(dir / "folder/inside"), "kept");
  // The temporary is unlinked when the commit fails.
  EXPECT_EQ(List(dir), std::vector<std::string>{"folder"});
}

TEST(FileReplacement, KeepsTheReplacedFilesModeAndCanStayOpen) {
  TempFolder dir;
  Plant(dir / "settings.xml", "old");
  ASSERT_EQ(::chmod((dir / "settings.xml").c_str(), 0604), 0);
  yla::ReplaceOptions keep;
  keep.keepModeAndOwner = true;
  {
    yla::FileReplacement replacement(dir / "settings.xml", keep);
    ASSERT_EQ(replacement.Error(), 0);
    ASSERT_TRUE(replacement.Write("new", 3));
    // The commit is not durable and keeps the file open, so the descriptor still refers to the
    // file that now has the name.
    ASSERT_TRUE(replacement.Commit(false, true));
    // ReleaseFd hands the descriptor over, so the destructor does not close it.
    const int fd = replacement.ReleaseFd();
    ASSERT_GE(fd, 0);
    // Writes through the released descriptor go on into the renamed file.
    ASSERT_TRUE(yla::WriteAll(fd, " and more", 9));
    ::close(fd);
  }
  EXPECT_EQ(Content(dir / "settings.xml"), "new and more");
  EXPECT_EQ(ModeOf(dir / "settings.xml"), 0604u);
  EXPECT_EQ(List(dir), std::vector<std::string>{"settings.xml"});

  // Not committed: the temporary goes and the target stays.
  {
    yla::FileReplacement abandoned(dir / "settings.xml");
    ASSERT_TRUE(abandoned.Write("half", 4));
    // The target and the uncommitted temporary coexist until the destructor unlinks the temporary.
    EXPECT_EQ(List(dir).size(), 2u);
  }
  EXPECT_EQ(Content(dir / "settings.xml"), "new and more");
  EXPECT_EQ(List(dir), std::vector<std::string>{"settings.xml"});
}

yla::ReplaceOptions Fixed() {
  yla::ReplaceOptions options;
  // A fixed suffix makes the temporary name known in advance, so the tests can plant things at it.
  options.fixedSuffix = ".new";
  options.mode = 0644;
  return options;
}

bool Replace(int dirFd, const std::string& name, const std::string& text) {
  // Given a folder descriptor, the replacement counts as owning the folder, so anything standing
  // at either name may be removed.
  yla::FileReplacement file(dirFd, name, Fixed());
  return file.Write(text.data(), text.size()) && file.Commit();
}

TEST(FileReplacementInAFolder, WhateverStandsAtEitherNameGivesWayAndNothingOutsideIsTouched) {
  struct Case {
    const char* what;
    std::function<void(const TempFolder&)> plant;
  };
  const Case cases[] = {
      {"nothing", [](const TempFolder&) {}},
      {"an older state", [](const TempFolder& d) { Plant(d / "own/state", "old"); }},
      {"a FIFO at the temporary", [](const TempFolder& d) { ASSERT_EQ(::mkfifo((d / "own/state.new").c_str(), 0644), 0); }},
      {"a folder at the temporary",
       [](const TempFolder& d) {
         // A non-empty tree at the temporary is removed entry by entry, from the deepest level up.
         ASSERT_EQ(::mkdir((d / "own/state.new").c_str(), 0755), 0);
         ASSERT_EQ(::mkdir((d / "own/state.new/deeper").c_str(), 0755), 0);
         Plant(d / "own/state.new/deeper/file", "x");
       }},
      {"a link at the temporary", [](const TempFolder& d) {
         // Only the link goes; the folder it points to stays.
         ASSERT_EQ(::symlink((d / "outside").c_str(), (d / "own/state.new").c_str()), 0);
       }},
      {"a folder at the target",
       [](const TempFolder& d) {
         // A folder at the target makes the rename fail with one of the "in the way" errors, so it
         // is removed and the rename tried once more.
         ASSERT_EQ(::mkdir((d / "own/state").c_str(), 0755), 0);
         Plant(d / "own/state/file", "x");
         // The link inside points out of the folder. Removal deletes the link and never what it
         // reaches.
         ASSERT_EQ(::symlink((d / "outside").c_str(), (d / "own/state/link").c_str()), 0);
       }},
      {"a FIFO at the target", [](const TempFolder& d) { ASSERT_EQ(::mkfifo((d / "own/state").c_str(), 0644), 0); }},
      {"a link at the target", [](const TempFolder& d) {
         // A link at the target is simply replaced by the rename.
         ASSERT_EQ(::symlink((d / "outside/kept").c_str(), (d / "own/state").c_str()), 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder dir;
    ASSERT_EQ(::mkdir((dir / "own").c_str(), 0700), 0);
    ASSERT_EQ(::mkdir((dir / "outside").c_str(), 0700), 0);
    Plant(dir / "outside/kept", "outside");
    c.plant(dir);
    OpenFolder own(dir / "own");
    g_syncs.clear();
    // Success here means that creation, the write, the rename and both syncs all went through.
    ASSERT_TRUE(Replace(own.fd, "state", "new state"));
    EXPECT_EQ(Content(dir / "own/state"), "new state");
    EXPECT_EQ(List(dir / "own"), std::vector<std::string>{"state"});
    EXPECT_EQ(List(dir / "outside"), std::vector<std::string>{"kept"});
    EXPECT_EQ(Content(dir / "outside/kept"), "outside");
    EXPECT_EQ(ModeOf(dir / "own/state") & 0600, 0600u);
    // The content, then the folder that holds the name.
    ASSERT_EQ(g_syncs.size(), 2u);
    EXPECT_FALSE(g_syncs[0].folder);
    // In the owned case, the folder synced is the descriptor's own folder, opened by no path.
    EXPECT_EQ(g_syncs[0].inode, InodeOf(dir / "own/state"));
    EXPECT_TRUE(g_syncs[1].folder);
    EXPECT_EQ(g_syncs[1].inode, InodeOf(dir / "own"));
  }
}

TEST(FileReplacementInAFolder, StaysInTheOpenFolderWhenItsPathIsSwapped) {
  TempFolder dir;
  ASSERT_EQ(::mkdir((dir / "own").c_str(), 0700), 0);
  OpenFolder own(dir / "own");
  // Another folder now answers to the path; the descriptor still reaches ours.
  ASSERT_EQ(::rename((dir / "own").c_str(), (dir / "moved").c_str()), 0);
  ASSERT_EQ(::mkdir((dir / "own").c_str(), 0700), 0);
  // The calls relative to the descriptor put the file in the renamed folder, whatever now answers
  // to the old path.
  ASSERT_TRUE(Replace(own.fd, "state", "text"));
  EXPECT_EQ(Content(dir / "moved/state"), "text");
  EXPECT_EQ(List(dir / "own"), std::vector<std::string>{});
}

TEST(FileReplacementInAFolder, AFailedSyncFailsTheCommitAndTellsWhetherTheNameWasTaken) {
  TempFolder dir;
  Plant(dir / "state", "old");
  OpenFolder own(dir.Path());
  {
    // The folder's sync fails after the rename: the new content has the name.
    g_folderSyncError = EIO;
    yla::FileReplacement file(own.fd, "state", Fixed());
    ASSERT_TRUE(file.Write("new", 3));
    // The rename has already happened; only the folder's fsync failed.
    EXPECT_FALSE(file.Commit());
    g_folderSyncError = 0;
    EXPECT_EQ(file.Error(), EIO);
    // Replaced() stays true, because the name was taken before the sync failed.
    EXPECT_TRUE(file.Replaced());
  }
  EXPECT_EQ(Content(dir / "state"), "new");
  EXPECT_EQ(List(dir), std::vector<std::string>{"state"});

  // No folder to write in: nothing made, nothing replaced.
  yla::FileReplacement nowhere(-1, "state", Fixed());
  EXPECT_EQ(nowhere.Error(), EBADF);
  // Each later call fails on the stored error without touching the folder.
  EXPECT_FALSE(nowhere.Write("x", 1));
  EXPECT_FALSE(nowhere.Commit());
  EXPECT_FALSE(nowhere.Replaced());
  EXPECT_EQ(Content(dir / "state"), "new");
}

TEST(RemoveEntryAt, RemovesAWholeFolderButNeverFollowsALink) {
  TempFolder dir;
  ASSERT_EQ(::mkdir((dir / "outside").c_str(), 0700), 0);
  Plant(dir / "outside/kept", "outside");
  std::string path = dir / "tree";
  // Five nested levels, each holding a file and a link to "outside".
  for (int level = 0; level < 5; ++level, path += "/sub") {
    ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
    Plant(path + "/file", "x");
    ASSERT_EQ(::symlink((dir / "outside").c_str(), (path + "/link").c_str()), 0);
  }
  OpenFolder top(dir.Path());
  EXPECT_TRUE(yla::RemoveEntryAt(top.fd, "tree"));
  // A missing name counts as removed, because ENOENT is accepted.
  EXPECT_TRUE(yla::RemoveEntryAt(top.fd, "missing"));
  EXPECT_EQ(List(dir), std::vector<std::string>{"outside"});
  EXPECT_EQ(Content(dir / "outside/kept"), "outside");

  // Deeper than it goes: something stays and it says so.
  path = dir / "deep";
  // 70 levels are more than the 64 that RemoveAt descends, so the deepest folders stay and false
  // comes back.
  for (int level = 0; level < 70; ++level, path += "/d") ASSERT_EQ(::mkdir(path.c_str(), 0700), 0);
  EXPECT_FALSE(yla::RemoveEntryAt(top.fd, "deep"));
  OpenFolder outside(dir / "outside");
  // RemoveFolderContents empties the folder but keeps the folder itself.
  EXPECT_TRUE(yla::RemoveFolderContents(outside.fd));
  EXPECT_EQ(List(dir / "outside"), std::vector<std::string>{});
}

TEST(RemoveEntryAt, TellsTheUnlinksRefusalOfWhatIsNoFolder) {
  struct Case {
    const char* what;
    int error;
    const char* entry;  // removed from the top folder
    std::function<void(const TempFolder&)> plant;
    bool removed;
    std::vector<std::string> left;  // under the top folder afterwards
  };
  const Case cases[] = {
      {"a file refused with EPERM", EPERM, "refused", [](const TempFolder& d) { Plant(d / "refused", "x"); }, false,
       {"outside", "outside/kept", "refused"}},
      {"a link refused with EPERM", EPERM, "refused",
       [](const TempFolder& d) { ASSERT_EQ(::symlink((d / "outside").c_str(), (d / "refused").c_str()), 0); }, false,
       {"outside", "outside/kept", "refused"}},
      {"a file refused with EACCES", EACCES, "refused", [](const TempFolder& d) { Plant(d / "refused", "x"); }, false,
       {"outside", "outside/kept", "refused"}},
      {"a file refused inside a folder", EPERM, "tree",
       [](const TempFolder& d) {
         ASSERT_EQ(::mkdir((d / "tree").c_str(), 0700), 0);
         Plant(d / "tree/refused", "x");
         Plant(d / "tree/other", "x");
       },
       false, {"outside", "outside/kept", "tree", "tree/refused"}},
      // EPERM is what POSIX has unlink say of a folder: it is emptied and goes.
      {"a folder refused with EPERM", EPERM, "refused",
       [](const TempFolder& d) {
         ASSERT_EQ(::mkdir((d / "refused").c_str(), 0700), 0);
         Plant(d / "refused/file", "x");
       },
       true, {"outside", "outside/kept"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempFolder dir;
    ASSERT_EQ(::mkdir((dir / "outside").c_str(), 0700), 0);
    Plant(dir / "outside/kept", "outside");
    c.plant(dir);
    OpenFolder top(dir.Path());
    // The injected error is switched on only for the call under test, then off before the checks.
    g_unlinkError = c.error;
    errno = 0;
    const bool removed = yla::RemoveEntryAt(top.fd, c.entry);
    const int error = errno;
    g_unlinkError = 0;
    EXPECT_EQ(removed, c.removed);
    // For a refused entry that is not a folder, errno is the injected error, not ENOTDIR from the
    // attempt to open it as a folder.
    if (!c.removed) EXPECT_EQ(error, c.error) << std::strerror(error);
    EXPECT_EQ(Tree(dir.Path()), c.left);
  }
}

TEST(WriteAll, WritesEverythingOrSaysWhy) {
  int pipeFds[2];
  ASSERT_EQ(::pipe(pipeFds), 0);
  // Larger than a pipe holds: the writer goes on after partial writes.
  const std::string text(1 << 20, 'x');
  std::string got;
  // The reader drains the pipe at the same time. Without it, a full pipe would block the writer
  // for good.
  std::thread reader([&] {
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0) got.append(buffer, static_cast<size_t>(n));
  });
  EXPECT_TRUE(yla::WriteAll(pipeFds[1], text.data(), text.size()));
  // A zero-byte write succeeds without calling write at all.
  EXPECT_TRUE(yla::WriteAll(pipeFds[1], nullptr, 0));
  ::close(pipeFds[1]);
  // The reader stops at end of file, once the write end has been closed.
  reader.join();
  ::close(pipeFds[0]);
  EXPECT_EQ(got.size(), text.size());

  errno = 0;
  // The write end is already closed, so write fails and WriteAll leaves its errno, EBADF, in
  // place.
  EXPECT_FALSE(yla::WriteAll(pipeFds[1], "x", 1));
  EXPECT_EQ(errno, EBADF);
}

}  // namespace
