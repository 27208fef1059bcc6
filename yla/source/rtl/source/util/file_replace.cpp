#include "yla/util/file_replace.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

namespace yla {

namespace {

std::atomic<unsigned> g_temporarySequence{0};

std::string FolderOf(const std::string& path) {
  const std::string::size_type slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Best effort: the new content is already in place under its name.
void SyncFolder(const std::string& path) {
  const int dir = ::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return;
  ::fsync(dir);
  ::close(dir);
}

// Read and write: a log that is trimmed goes on with the new file.
constexpr int kCreateFlags = O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;

constexpr int kMaxRemoveDepth = 64;

bool RemoveIn(int dirFd, int depth);

bool RemoveAt(int dirFd, const char* name, int depth) {
  if (::unlinkat(dirFd, name, 0) == 0 || errno == ENOENT) return true;
  // A folder gives EISDIR (EPERM where POSIX is followed), but EPERM is also a
  // refusal in its own right: a sticky folder, an immutable file.
  const int unlinkError = errno;
  if (unlinkError != EISDIR && unlinkError != EPERM) return false;
  if (depth >= kMaxRemoveDepth) {
    errno = ELOOP;  // too deep to follow down
    return false;
  }
  const int sub = ::openat(dirFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (sub < 0) {
    // No folder after all: the unlink's refusal is the reason.
    if (errno == ENOTDIR || errno == ELOOP) errno = unlinkError;
    return false;
  }
  const bool emptied = RemoveIn(sub, depth + 1);
  ::close(sub);
  return emptied && (::unlinkat(dirFd, name, AT_REMOVEDIR) == 0 || errno == ENOENT);
}

bool RemoveIn(int dirFd, int depth) {
  // The names first: removing while reading may skip entries.
  std::vector<FolderName> names;
  if (!ReadFolder(dirFd, &names)) return false;
  // The first failure is the one told: the removals after it set errno too.
  int error = 0;
  for (const FolderName& entry : names)
    if (!RemoveAt(dirFd, entry.name.c_str(), depth) && !error) error = errno ? errno : EIO;
  errno = error;
  return error == 0;
}

}  // namespace

bool ReadFolder(int dirFd, std::vector<FolderName>* entries) {
  entries->clear();
  // A descriptor of its own: a duplicate would share the read position.
  const int fd = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  DIR* dir = ::fdopendir(fd);
  if (!dir) {
    ::close(fd);
    return false;
  }
  // The end of the folder and a read that failed both give null: only errno
  // tells them apart, and a listing cut short is no whole one.
  int error = 0;
  try {
    for (;;) {
      errno = 0;
      const dirent* d = ::readdir(dir);
      if (!d) break;
      if (std::strcmp(d->d_name, ".") != 0 && std::strcmp(d->d_name, "..") != 0)
        entries->push_back(FolderName{d->d_name, d->d_type});
    }
    error = errno;
  } catch (const std::bad_alloc&) {
    error = ENOMEM;  // the folder is closed all the same
  }
  ::closedir(dir);
  errno = error;
  return error == 0;
}

bool RemoveEntryAt(int dirFd, const char* name) noexcept {
  try {
    return RemoveAt(dirFd, name, 0);
  } catch (...) {
    errno = ENOMEM;  // no memory for the names: something stays
    return false;
  }
}

bool RemoveFolderContents(int dirFd) noexcept {
  try {
    return RemoveIn(dirFd, 0);
  } catch (...) {
    errno = ENOMEM;  // no memory for the names: something stays
    return false;
  }
}

unsigned NextTemporaryNumber() { return g_temporarySequence.load(); }

WriteEnd WriteEach(int fd, const void* data, std::size_t size, std::size_t* written) noexcept {
  const char* p = static_cast<const char*>(data);
  std::size_t done = 0;
  WriteEnd end = WriteEnd::kAll;
  while (done < size) {
    errno = 0;
    const ssize_t n = ::write(fd, p + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      end = n == 0 || errno == 0 ? WriteEnd::kNothingTaken : WriteEnd::kFailed;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  if (written) *written = done;
  return end;
}

bool WriteAll(int fd, const void* data, std::size_t size, std::size_t* written) noexcept {
  switch (WriteEach(fd, data, size, written)) {
    case WriteEnd::kAll:
      return true;
    case WriteEnd::kNothingTaken:
      errno = EIO;
      return false;
    default:
      return false;
  }
}

FileReplacement::FileReplacement(std::string target, const ReplaceOptions& options)
    : m_dirFd(AT_FDCWD), m_owned(false), m_target(std::move(target)) {
  Create(options);
}

FileReplacement::FileReplacement(int dirFd, std::string name, const ReplaceOptions& options)
    : m_dirFd(dirFd), m_owned(true), m_target(std::move(name)) {
  Create(options);
}

void FileReplacement::Create(const ReplaceOptions& options) {
  if (options.fixedSuffix) {
    m_temporary = m_target + options.fixedSuffix;
    // Whatever a killed write or anyone else left at the name goes first.
    if (m_owned)
      RemoveEntryAt(m_dirFd, m_temporary.c_str());
    else
      ::unlink(m_temporary.c_str());
    m_fd = ::openat(m_dirFd, m_temporary.c_str(), kCreateFlags, options.mode);
  } else {
    for (int attempt = 0; attempt < 32 && m_fd < 0; ++attempt) {
      char suffix[48];
      std::snprintf(suffix, sizeof suffix, ".%d.%u.tmp", static_cast<int>(::getpid()), g_temporarySequence.fetch_add(1));
      m_temporary = m_target + suffix;
      m_fd = ::openat(m_dirFd, m_temporary.c_str(), kCreateFlags, options.mode);
      if (m_fd < 0 && errno != EEXIST) break;
    }
  }
  if (m_fd < 0) {
    m_error = errno ? errno : EEXIST;
    m_temporary.clear();
    return;
  }
  struct stat st;
  if (options.keepModeAndOwner && ::fstatat(m_dirFd, m_target.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
      S_ISREG(st.st_mode)) {
    if (::fchmod(m_fd, st.st_mode & 07777) != 0) {
      Fail(errno);
      return;
    }
    // Only a privileged process may give the file away; the mode is what matters.
    if (st.st_uid != ::geteuid() || st.st_gid != ::getegid()) (void)!::fchown(m_fd, st.st_uid, st.st_gid);
  }
}

FileReplacement::~FileReplacement() {
  if (m_fd >= 0) ::close(m_fd);
  if (!m_committed && !m_temporary.empty()) ::unlinkat(m_dirFd, m_temporary.c_str(), 0);
}

bool FileReplacement::Fail(int error) {
  if (!m_error) m_error = error ? error : EIO;
  if (m_fd >= 0) ::close(m_fd);
  m_fd = -1;
  if (!m_temporary.empty()) ::unlinkat(m_dirFd, m_temporary.c_str(), 0);
  m_temporary.clear();
  return false;
}

bool FileReplacement::Write(const void* data, std::size_t size) {
  if (m_error) return false;
  return WriteAll(m_fd, data, size) || Fail(errno);
}

bool FileReplacement::Commit(bool durable, bool keepOpen) {
  if (m_error || m_committed) return false;
  if (durable && ::fsync(m_fd) != 0) return Fail(errno);
  if (!keepOpen) {
    const int fd = m_fd;
    m_fd = -1;
    if (::close(fd) != 0) return Fail(errno);
  }
  if (::renameat(m_dirFd, m_temporary.c_str(), m_dirFd, m_target.c_str()) != 0) {
    const int error = errno;
    // Something other than a file in the target's place (a folder): it goes,
    // and the rename is tried once more. After any other failure (EIO,
    // ENOSPC, EDQUOT, ...) the target stays as it is: it may be the only
    // record of what it holds.
    const bool inTheWay = error == EISDIR || error == ENOTEMPTY || error == EEXIST;
    if (!m_owned || !inTheWay || !RemoveEntryAt(m_dirFd, m_target.c_str()) ||
        ::renameat(m_dirFd, m_temporary.c_str(), m_dirFd, m_target.c_str()) != 0)
      return Fail(error);
  }
  m_committed = true;
  if (!durable) return true;
  if (!m_owned) {
    SyncFolder(m_target);
    return true;
  }
  if (::fsync(m_dirFd) != 0) {
    m_error = errno;
    return false;
  }
  return true;
}

int FileReplacement::ReleaseFd() {
  const int fd = m_fd;
  m_fd = -1;
  return fd;
}

int ReplaceFileAtomically(const std::string& target, const void* data, std::size_t size,
                          const ReplaceOptions& options) {
  FileReplacement replacement(target, options);
  if (replacement.Write(data, size)) replacement.Commit();
  return replacement.Error();
}

}  // namespace yla
