#pragma once
// For tests that interpose readdir: which folder a listing reads.

#include <dirent.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace yla {
namespace testing {

// The path of the folder a listing reads, as the system names it.
inline std::string PathOfListing(DIR* dir) {
  char path[4096];
  const std::string link = "/proc/self/fd/" + std::to_string(::dirfd(dir));
  const ssize_t n = ::readlink(link.c_str(), path, sizeof path);
  return std::string(path, n > 0 ? size_t(n) : 0);
}

// Whether that path ends in `suffix`.
inline bool ListsFolderNamed(DIR* dir, const char* suffix) {
  const std::string path = PathOfListing(dir);
  const size_t size = std::strlen(suffix);
  return path.size() >= size && path.compare(path.size() - size, size, suffix) == 0;
}

}  // namespace testing
}  // namespace yla
