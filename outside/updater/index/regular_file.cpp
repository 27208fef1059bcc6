/*
 * Opens a name without blocking and lets fstat decide whether it is a regular file; only then is
 * blocking mode restored. ReadRegularFile reads the whole of such a file under a byte limit, and
 * RegularFileFailure turns the errno that either leaves into text.
 */
#include "index/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace updater_module {

int OpenRegularFile(int dirFd, const std::string& name) {
  const int fd = ::openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return -1;
  struct stat st;
  const bool stated = ::fstat(fd, &st) == 0;
  if (!stated || !S_ISREG(st.st_mode)) {
    // A failed fstat keeps its own errno, and a non-regular file gives EINVAL; errno is set after
    // close so that close cannot overwrite it.
    const int code = stated ? EINVAL : errno;
    ::close(fd);
    errno = code;
    return -1;
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags != -1) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

bool ReadRegularFile(int dirFd, const std::string& name, size_t limit, std::string* text, int* error) {
  text->clear();
  const int fd = OpenRegularFile(dirFd, name);
  if (fd < 0) {
    *error = errno;
    return false;
  }
  char buffer[65536];
  *error = 0;
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = errno;
      break;
    }
    if (n == 0) break;
    // The size is checked before appending, so with a 1 MiB limit a file of 1 MiB plus one byte
    // fails with EFBIG, and the partial text is cleared.
    if (text->size() + static_cast<size_t>(n) > limit) {
      *error = EFBIG;
      break;
    }
    text->append(buffer, static_cast<size_t>(n));
  }
  ::close(fd);
  if (*error) text->clear();
  return *error == 0;
}

std::string RegularFileFailure(int error) {
  if (error == ELOOP) return "a symbolic link, which is not followed: it must be a regular file";
  if (error == EINVAL) return "not a regular file";
  return std::strerror(error);
}

}  // namespace updater_module
