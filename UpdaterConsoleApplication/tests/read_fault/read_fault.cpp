// Preloaded into a program (LD_PRELOAD) for the tests of a file that cannot be
// read: reads of the file whose path ends in LARKSPAN_READ_FAULT fail with
// EIO, the first one only, every one while LARKSPAN_READ_FAULT_EVERY is set, or
// only the Nth (counted from 1) while LARKSPAN_READ_FAULT_AT is N. A name that
// ends in "*" stands for every path that holds what comes before it. A read
// made to fail makes the file LARKSPAN_READ_FAULT_MARK, where that is set.
// A folder listing cut short the same way: the first listing of the folder whose
// path ends in LARKSPAN_LIST_FAULT ends after LARKSPAN_LIST_FAULT_AFTER entries
// (0 unless set) with the error LARKSPAN_LIST_FAULT_ERRNO (EIO unless set).
#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

std::atomic<bool> g_failed{false};
std::atomic<long> g_reads{0};
std::atomic<bool> g_listFailed{false};
std::atomic<DIR*> g_listing{nullptr};
std::atomic<long> g_listed{0};

// Whether the file open at `fd` has a path that ends in the variable's text, or,
// where that text ends in "*", a path that holds what comes before it.
bool Named(int fd, const char* variable) {
  const char* suffix = std::getenv(variable);
  if (!suffix || !*suffix) return false;
  char link[64], target[4096];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t n = ::readlink(link, target, sizeof target - 1);
  const size_t length = n > 0 ? static_cast<size_t>(n) : 0, wanted = std::strlen(suffix);
  target[length] = '\0';
  if (suffix[wanted - 1] == '*') {
    const std::string part(suffix, wanted - 1);
    return std::strstr(target, part.c_str()) != nullptr;
  }
  return length >= wanted && std::memcmp(target + length - wanted, suffix, wanted) == 0;
}

long Number(const char* variable, long otherwise) {
  const char* text = std::getenv(variable);
  return text && *text ? std::strtol(text, nullptr, 10) : otherwise;
}

}  // namespace

extern "C" ssize_t read(int fd, void* buffer, size_t size) {
  using Real = ssize_t (*)(int, void*, size_t);
  static const Real real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "read"));
  const long at = Number("LARKSPAN_READ_FAULT_AT", 0);
  if (Named(fd, "LARKSPAN_READ_FAULT") &&
      (at > 0 ? ++g_reads == at : std::getenv("LARKSPAN_READ_FAULT_EVERY") || !g_failed.exchange(true))) {
    const char* mark = std::getenv("LARKSPAN_READ_FAULT_MARK");
    if (mark && *mark) {
      const int made = ::open(mark, O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
      if (made >= 0) ::close(made);
    }
    errno = EIO;
    return -1;
  }
  return real(fd, buffer, size);
}

extern "C" struct dirent* readdir(DIR* dir) {
  using Real = struct dirent* (*)(DIR*);
  static const Real real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "readdir"));
  if (!g_listFailed.load()) {
    DIR* expected = nullptr;
    if (g_listing.load() != dir && Named(::dirfd(dir), "LARKSPAN_LIST_FAULT") &&
        g_listing.compare_exchange_strong(expected, dir))
      g_listed = 0;
    if (g_listing.load() == dir && g_listed++ >= Number("LARKSPAN_LIST_FAULT_AFTER", 0)) {
      g_listFailed = true;
      errno = static_cast<int>(Number("LARKSPAN_LIST_FAULT_ERRNO", EIO));
      return nullptr;
    }
  }
  return real(dir);
}
