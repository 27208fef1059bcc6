#pragma once
// File-system helpers over UTF-16 paths; each path is converted to UTF-8 for
// the system call.
#include <sys/stat.h>

#include "yla/rtl/result/result.h"
#include "yla/rtl/types/basic_string.h"

namespace yla {

// Strict UTF-16 to UTF-8 for system calls: a broken surrogate pair gives
// 0x80000046, lack of memory 0x80000041. Replaces `out`.
result_t PathToUtf8(const char16_t* path, uint32_t length, string_t& out) noexcept;
inline result_t PathToUtf8(const wstring_t& path, string_t& out) noexcept {
  return PathToUtf8(path.data(), path.size(), out);
}

// lstat64 of the path: 0 or the errno result.
result_t GetFileStatus(const wstring_t& path, struct stat64& out) noexcept;

// Makes sure the path is a folder, creating it and its missing parents with
// `mode` (less the umask). Any result >= 0 is success; 0x80010109 when it
// exists and is no folder.
result_t MakeDirectories(const wstring_t& path, uint32_t mode = 0777) noexcept;

// Appends "/" (unless `left` is empty or ends in one) and `right`; an empty
// `right` changes nothing. `right` may lie inside `left`.
void JoinPath(wstring_t& left, const wstring_t& right);

// 0x80010109 "Invalid path name".
constexpr result_t eInvalidPathName = static_cast<result_t>(0x80010109u);

}  // namespace yla
