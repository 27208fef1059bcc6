/*
 * Gives access to a folder tree through descriptors only: Walk opens each folder below the root
 * one segment at a time with openat and O_NOFOLLOW, and caches the descriptors in m_dirs, keyed by
 * the path relative to the root. Each entry operation gets its parent folder through Walk, acts on
 * the last segment with an *at call, and records the changed folder in m_touched for
 * SyncTouchedDirectories. A descriptor handed out belongs to the cache and lasts only until the
 * next call that walks or evicts.
 */
#include "mirror/safe_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "index/regular_file.h"
#include "mirror/batch_sync.h"

namespace updater_module {

namespace {

// The part before the last '/': "a/b/c" gives "a/b", and a bare "c" gives the empty string, which
// Walk takes as the root itself.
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
  // With root "/srv/m" and path "a/b" the text names "/srv/m/a/b"; an empty path names the root
  // alone.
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

FsError SafeTree::OpenRootOf(const SafeTree& other) {
  m_rootPath = other.m_rootPath;
  // A duplicate, not a reopen by path, so both trees reach the same directory and each closes its
  // own descriptor.
  m_root = ::fcntl(other.m_root, F_DUPFD_CLOEXEC, 0);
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
  // Recursion opens the ancestors first, from the root down, so each folder is opened relative to
  // one already checked: "a/b/c" opens "a", then "a/b", then "a/b/c", reusing any that are cached.
  FsError e = Walk(FolderOf(folder), create, &parent);
  if (!e.Ok()) return e;
  const std::string name = LastSegment(folder);
  int dir = ::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dir < 0 && errno == ENOENT && create) {
    // EEXIST is accepted because the folder may have been made meanwhile; the reopen below then
    // finds a folder or fails like any other open.
    if (::mkdirat(parent, name.c_str(), 0755) != 0 && errno != EEXIST) return Failure(errno, folder, "Cannot create");
    m_touched.insert(FolderOf(folder));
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
  // Only m_root survives this, since it is never stored in m_dirs; descriptors returned by earlier
  // calls are closed here too.
  if (m_dirs.size() >= m_cacheLimit) {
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
  const int file = updater_module::OpenRegularFile(dir, LastSegment(path));
  if (file < 0) return errno == EINVAL ? Failure(EINVAL, path, "Not a regular file:") : Failure(errno, path, "Cannot open");
  *fd = file;
  return FsError();
}

FsError SafeTree::MoveInto(int fromDir, const std::string& fromName, const std::string& path) {
  int dir;
  FsError e = OpenParent(path, true, &dir);
  if (!e.Ok()) return e;
  if (::renameat(fromDir, fromName.c_str(), dir, LastSegment(path).c_str()) != 0)
    return Failure(errno, path, "Cannot place");
  m_touched.insert(FolderOf(path));
  return FsError();
}

FsError SafeTree::MoveOut(const std::string& path, int toDir, const std::string& toName) {
  int dir;
  FsError e = OpenParent(path, false, &dir);
  if (!e.Ok()) return e;
  if (::renameat(dir, LastSegment(path).c_str(), toDir, toName.c_str()) != 0) return Failure(errno, path, "Cannot move");
  // Cached descriptors of a moved folder and of everything below it are keyed by the old path, so
  // they are dropped.
  Evict(path);
  m_touched.insert(FolderOf(path));
  return FsError();
}

FsError SafeTree::LinkOut(const std::string& path, int toDir, const std::string& toName) {
  int dir;
  FsError e = OpenParent(path, false, &dir);
  if (!e.Ok()) return e;
  if (::linkat(dir, LastSegment(path).c_str(), toDir, toName.c_str(), 0) != 0) return Failure(errno, path, "Cannot link");
  return FsError();
}

FsError SafeTree::RemoveEmptyFolder(const std::string& path) {
  // Drops any cached descriptor of the folder and its subfolders first, so none stays under a path
  // that is gone.
  Evict(path);
  int parent;
  FsError e = OpenParent(path, false, &parent);
  if (!e.Ok()) return e;
  if (::unlinkat(parent, LastSegment(path).c_str(), AT_REMOVEDIR) != 0) return Failure(errno, path, "Cannot remove");
  m_touched.insert(FolderOf(path));
  return FsError();
}

void SafeTree::RemoveEmptyFoldersOf(const std::string& path) {
  // For "a/b/c.dat" this tries "a/b" and then "a"; the first failure, such as a folder still
  // holding entries, stops it, and the root is never tried since its path is empty.
  for (std::string folder = FolderOf(path); !folder.empty(); folder = FolderOf(folder))
    if (!RemoveEmptyFolder(folder).Ok()) break;
}

void SafeTree::Evict(const std::string& folder) {
  for (auto it = m_dirs.begin(); it != m_dirs.end();) {
    const std::string& key = it->first;
    // A prefix match that ends at a '/' or at the key's end: evicting "a/b" closes "a/b" and
    // "a/b/c" but keeps "a/bc".
    if (key.compare(0, folder.size(), folder) == 0 && (key.size() == folder.size() || key[folder.size()] == '/')) {
      ::close(it->second);
      it = m_dirs.erase(it);
    } else {
      ++it;
    }
  }
}

FsError SafeTree::SyncTouchedDirectories() {
  FsError first;
  // Issued together: the filesystem commits many folders at once rather
  // than one after another (a large run touches many).
  BatchSync syncs(BatchSync::Calls{[](int) { return 0; }, &::fsync});
  for (const std::string& folder : m_touched) {
    int fd;
    // Walk without `create`, so a folder gone since it was touched fails with ENOENT instead of
    // being made again; the duplicate below is taken at once because a later Walk may close the
    // cached descriptor when the cache fills.
    FsError e = Walk(folder, false, &fd);
    if (e.Ok()) {
      // The cached descriptor stays; the batch closes its own.
      const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
      if (own < 0) e = Failure(errno, folder, "Cannot sync");
      else syncs.Add(own);
    }
    // A folder removed since (or a file again) does not need it.
    if (!e.Ok() && e.code != ENOENT && e.code != ENOTDIR && first.Ok()) first = e;
  }
  // Cleared before the batch ends, so a failed sync is reported once and not tried again on the
  // next call.
  m_touched.clear();
  const int error = syncs.Finish();
  if (error && first.Ok()) first = Failure(error, std::string(), "Cannot sync the folders of");
  return first;
}

bool ListFolder(int dirFd, std::vector<FolderEntry>* entries) {
  entries->clear();
  std::vector<yla::FolderName> names;
  if (!yla::ReadFolder(dirFd, &names)) return false;
  entries->reserve(names.size());
  for (yla::FolderName& n : names) {
    bool regular = n.type == DT_REG;
    // Some filesystems report DT_UNKNOWN; fstatat without following links then decides, so a link
    // to a file is never counted as regular.
    if (n.type == DT_UNKNOWN) {
      struct stat st;
      regular = ::fstatat(dirFd, n.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
    }
    entries->push_back(FolderEntry{std::move(n.name), regular});
  }
  return true;
}

bool ClearEntry(int dirFd, const std::string& name) { return yla::RemoveEntryAt(dirFd, name.c_str()); }

bool ClearFolder(int dirFd) { return yla::RemoveFolderContents(dirFd); }

int OpenOrMakeFolder(int dirFd, const std::string& name) {
  // Two attempts: when a file or link stands at `name`, mkdirat fails with EEXIST, the open fails
  // with ENOTDIR or ELOOP, the entry is cleared, and the second attempt makes the folder.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (::mkdirat(dirFd, name.c_str(), 0755) != 0 && errno != EEXIST) return -1;
    const int fd = ::openat(dirFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd >= 0) return fd;
    if (errno != ENOTDIR && errno != ELOOP) return -1;
    ClearEntry(dirFd, name);
  }
  errno = ENOTDIR;
  return -1;
}

}  // namespace updater_module
