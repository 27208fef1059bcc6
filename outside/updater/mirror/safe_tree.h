#pragma once
// A folder tree reached only downwards from its root: each directory below the
// root is opened with O_NOFOLLOW (openat, mkdirat, renameat, unlinkat), so a
// symbolic link planted anywhere below it never leads outside. Paths given
// here have passed CheckRelativePath. Open directories are kept for reuse.
#include <sys/stat.h>

#include <cstdint>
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
  int RootFd() const { return m_root; }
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
  // Removes a regular file, then the folders that it leaves empty.
  FsError RemoveFile(const std::string& path);
  // fsync of every directory that received or lost an entry since the last call.
  FsError SyncTouchedDirectories();

 private:
  FsError Walk(const std::string& folder, bool create, int* fd);
  FsError Failure(int code, const std::string& path, const char* what);
  void CloseCached();

  int m_root = -1;
  std::string m_rootPath;
  std::unordered_map<std::string, int> m_dirs;  // relative folder -> fd
  std::vector<std::string> m_touched;
};

}  // namespace updater_module
