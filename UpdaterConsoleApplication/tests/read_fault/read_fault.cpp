// Preloaded into a program (LD_PRELOAD) for the tests of a file that cannot be
// read: reads of the file whose path ends in LARKSPAN_READ_FAULT fail with
// EIO, the first one only, or every one while LARKSPAN_READ_FAULT_EVERY is set.
#include <dlfcn.h>
#include <errno.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

std::atomic<bool> g_failed{false};

bool Named(int fd) {
  const char* suffix = std::getenv("LARKSPAN_READ_FAULT");
  if (!suffix || !*suffix) return false;
  char link[64], target[4096];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = ::readlink(link, target, sizeof target);
  const size_t length = n > 0 ? static_cast<size_t>(n) : 0, wanted = std::strlen(suffix);
  return length >= wanted && std::memcmp(target + length - wanted, suffix, wanted) == 0;
}

}  // namespace

extern "C" ssize_t read(int fd, void* buffer, size_t size) {
  using Real = ssize_t (*)(int, void*, size_t);
  static const Real real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "read"));
  if (Named(fd) && (std::getenv("LARKSPAN_READ_FAULT_EVERY") || !g_failed.exchange(true))) {
    errno = EIO;
    return -1;
  }
  return real(fd, buffer, size);
}
