#include "mirror/safe_tree.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

namespace updater_module {

namespace {

// Directories kept open at most; more are closed and opened again on demand.
constexpr size_t kMaxCachedDirectories = 256;

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

}  // namespace

SafeTree::~SafeTree() {
  CloseCached();
  if (m_root >= 0) ::close(m_root);
}

void SafeTree::CloseCached() {
  for (auto& d : m_dirs) ::close(d.second);
  m_dirs.clear();
}

FsError SafeTree::Failure(int code, const std::string& path, const char* what) {
  FsError e;
  e.code = code;
  std::string where = m_rootPath + (path.empty() ? "" : "/" + path);
  if (code == ELOOP)
    e.message = std::string(what) + " '" + where + "': a symbolic link stands in the way";
  else
    e.message = std::string(what) + " '" + where + "': " + std::strerror(code);
  return e;
}

FsError SafeTree::OpenRoot(const std::string& path, bool create) {
  m_rootPath = path;
  if (create) {
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    if (ec) return Failure(ec.value(), std::string(), "Cannot create the folder");
  }
  m_root = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (m_root < 0) return Failure(errno, std::string(), "Cannot open the folder");
  return FsError();
}

std::string SafeTree::LastSegment(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

FsError SafeTree::Walk(const std::string& folder, bool create, int* fd) {
  if (folder.empty()) {
    *fd = m_root;
    return FsError();
  }
  const auto cached = m_dirs.find(folder);
  if (cached != m_dirs.end()) {
    *fd = cached->second;
    return FsError();
  }
  int parent;
  FsError e = Walk(FolderOf(folder), create, &parent);
  if (!e.Ok()) return e;
  const std::string name = LastSegment(folder);
  int dir = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir < 0 && errno == ENOENT && create) {
    if (::mkdirat(parent, name.c_str(), 0755) != 0 && errno != EEXIST) return Failure(errno, folder, "Cannot create");
    m_touched.push_back(FolderOf(folder));
    dir = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  }
  if (dir < 0) {
    int code = errno;
    // O_DIRECTORY with O_NOFOLLOW reports a link as "not a directory".
    struct stat st;
    if (code == ENOTDIR && ::fstatat(parent, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
      code = ELOOP;
    return Failure(code, folder, "Cannot open");
  }
  if (m_dirs.size() >= kMaxCachedDirectories) {
    // Ancestors of this one are open in the cache, but `parent` is no longer used.
    CloseCached();
  }
  m_dirs.emplace(folder, dir);
  *fd = dir;
  return FsError();
}

FsError SafeTree::OpenParent(const std::string& path, bool create, int* fd) {
  return Walk(FolderOf(path), create, fd);
}

FsError SafeTree::OpenDirectory(const std::string& path, bool create, int* fd) { return Walk(path, create, fd); }

FsError SafeTree::Stat(const std::string& path, struct stat* st) {
  int dir;
  FsError e = OpenParent(path, false, &dir);
  if (!e.Ok()) return e;
  if (::fstatat(dir, LastSegment(path).c_str(), st, AT_SYMLINK_NOFOLLOW) != 0) return Failure(errno, path, "Cannot read");
  return FsError();
}

FsError SafeTree::OpenRegularFile(const std::string& path, int* fd) {
  int dir;
  FsError e = OpenParent(path, false, &dir);
  if (!e.Ok()) return e;
  const int file = ::openat(dir, LastSegment(path).c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (file < 0) return Failure(errno, path, "Cannot open");
  struct stat st;
  if (::fstat(file, &st) != 0) {
    const int code = errno;
    ::close(file);
    return Failure(code, path, "Cannot read");
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(file);
    return Failure(EINVAL, path, "Not a regular file:");
  }
  // Blocking reads from here on (O_NONBLOCK kept a FIFO from stalling the open).
  ::fcntl(file, F_SETFL, 0);
  *fd = file;
  return FsError();
}

FsError SafeTree::MoveInto(int fromDir, const std::string& fromName, const std::string& path) {
  int dir;
  FsError e = OpenParent(path, true, &dir);
  if (!e.Ok()) return e;
  if (::renameat(fromDir, fromName.c_str(), dir, LastSegment(path).c_str()) != 0)
    return Failure(errno, path, "Cannot place");
  m_touched.push_back(FolderOf(path));
  return FsError();
}

FsError SafeTree::RemoveFile(const std::string& path) {
  int dir;
  FsError e = OpenParent(path, false, &dir);
  if (!e.Ok()) return e.code == ENOENT ? FsError() : e;
  struct stat st;
  const std::string name = LastSegment(path);
  if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT ? FsError() : Failure(errno, path, "Cannot read");
  if (!S_ISREG(st.st_mode)) return FsError();
  if (::unlinkat(dir, name.c_str(), 0) != 0) return Failure(errno, path, "Cannot remove");
  m_touched.push_back(FolderOf(path));
  // Folders left empty go too, up to the root.
  for (std::string folder = FolderOf(path); !folder.empty(); folder = FolderOf(folder)) {
    const auto cached = m_dirs.find(folder);
    if (cached != m_dirs.end()) {
      ::close(cached->second);
      m_dirs.erase(cached);
    }
    int parent;
    if (!Walk(FolderOf(folder), false, &parent).Ok()) break;
    if (::unlinkat(parent, LastSegment(folder).c_str(), AT_REMOVEDIR) != 0) break;
    m_touched.push_back(FolderOf(folder));
  }
  return FsError();
}

FsError SafeTree::SyncTouchedDirectories() {
  std::sort(m_touched.begin(), m_touched.end());
  m_touched.erase(std::unique(m_touched.begin(), m_touched.end()), m_touched.end());
  FsError first;
  for (const std::string& folder : m_touched) {
    int fd;
    FsError e = Walk(folder, false, &fd);
    if (e.Ok() && ::fsync(fd) != 0) e = Failure(errno, folder, "Cannot sync");
    // A folder removed since does not need it.
    if (!e.Ok() && e.code != ENOENT && first.Ok()) first = e;
  }
  m_touched.clear();
  return first;
}

}  // namespace updater_module
