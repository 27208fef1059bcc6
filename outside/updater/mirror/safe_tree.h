#pragma once
// A folder tree reached only downwards from its root: each directory below the
// root is opened with O_NOFOLLOW (openat, mkdirat, renameat, unlinkat), so a
// symbolic link planted anywhere below it never leads outside. Paths given
// here have passed CheckRelativePath. Open directories are kept for reuse.
#include <sys/stat.h>

#include <cstdint>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

namespace updater_module {

// An error of a file operation: the errno and a text for the journal.
struct FsError {
  int code = 0;
  std::string message;
  bool Ok() const { return code == 0; }
};

class SafeTree {
 public:
  SafeTree() = default;
  ~SafeTree();
  SafeTree(const SafeTree&) = delete;
  SafeTree& operator=(const SafeTree&) = delete;

  // Opens (and with `create`, makes) the root itself; links to it are followed.
  FsError OpenRoot(const std::string& path, bool create);
  // The root another tree opened, shared by a descriptor of its own (never
  // opened anew by its path, which may lead elsewhere by now).
  FsError OpenRootOf(const SafeTree& other);
  int RootFd() const { return m_root; }
  // Directories kept open at most (more are closed and opened again on demand).
  void LimitOpenDirectories(size_t limit) { m_cacheLimit = limit ? limit : 1; }
  const std::string& RootPath() const { return m_rootPath; }

  // The directory that holds `path` (everything before its last '/'), or the
  // directory `path` itself when `isDirectory`; made on the way with `create`.
  // ENOENT when missing and not made; ELOOP when a link stands in the way.
  FsError OpenParent(const std::string& path, bool create, int* fd);
  FsError OpenDirectory(const std::string& path, bool create, int* fd);

  static std::string LastSegment(const std::string& path);

  // lstat of the entry; ENOENT when it or its folder is missing.
  FsError Stat(const std::string& path, struct stat* st);
  // A regular file opened for reading; anything else is refused.
  FsError OpenRegularFile(const std::string& path, int* fd);
  // Moves a file from another open folder to `path`, making its folders.
  FsError MoveInto(int fromDir, const std::string& fromName, const std::string& path);
  // Moves the entry at `path` out to another open folder, or links it there.
  FsError MoveOut(const std::string& path, int toDir, const std::string& toName);
  FsError LinkOut(const std::string& path, int toDir, const std::string& toName);
  // Removes the folder `path` when it is empty.
  FsError RemoveEmptyFolder(const std::string& path);
  // Removes the folders of `path` that are left empty, deepest first, up to the root.
  void RemoveEmptyFoldersOf(const std::string& path);
  // fsync of every directory that received or lost an entry since the last call.
  FsError SyncTouchedDirectories();

 private:
  FsError Walk(const std::string& folder, bool create, int* fd);
  FsError Failure(int code, const std::string& path, const char* what);
  void CloseCached();
  // Forgets the open folder `folder` and every open folder below it.
  void Evict(const std::string& folder);

  int m_root = -1;
  std::string m_rootPath;
  size_t m_cacheLimit = 256;
  std::unordered_map<std::string, int> m_dirs;  // relative folder -> fd
  std::set<std::string> m_touched;  // each folder once: a large run touches a few folders many times
};

struct FolderEntry {
  std::string name;
  bool regular = false;  // a regular file (never a link to one)
};
// The entries of the open folder, without "." and ".."; false, errno set, when
// it cannot be read to its end.
bool ListFolder(int dirFd, std::vector<FolderEntry>* entries);

// Removes whatever stands at `name` in the open folder `dirFd`, a folder with
// everything in it, never following a symbolic link and never leaving that
// folder. False when something stays (folders nest deeper than 64 levels, or
// a removal failed).
bool ClearEntry(int dirFd, const std::string& name);
// Removes everything inside the open folder.
bool ClearFolder(int dirFd);
// The folder `name` in `dirFd`, made when missing; whatever else stands there
// (a file, a link) is cleared first. -1 with errno set when that fails.
int OpenOrMakeFolder(int dirFd, const std::string& name);

}  // namespace updater_module
