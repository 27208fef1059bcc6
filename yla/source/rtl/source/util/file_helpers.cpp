/*
 * Converts UTF-16 paths to UTF-8 for the POSIX calls, stats them without following a final link,
 * creates a folder path level by level, and joins path parts with '/'. MakeDirectories recurses
 * upward with ParentOf until it meets something that exists, then creates each missing level on
 * the way back down. IsFolder accepts a folder or a link to one. Every result is a result_t, and
 * exceptions are turned into codes.
 */
#include "yla/util/file_helpers.h"

#include <errno.h>
#include <sys/stat.h>

#include <new>

#include "yla/rtl/result/result_text.h"
#include "yla/rtl/types/text_conversion.h"

namespace yla {

result_t PathToUtf8(const char16_t* path, uint32_t length, string_t& out) noexcept {
  // A path must not carry a lone surrogate.
  return Utf16ToUtf8(path, path + length, out, 0, LoneSurrogates::kRefuse);
}

result_t GetFileStatus(const wstring_t& path, struct stat64& out) noexcept {
  string_t narrow;
  result_t r = PathToUtf8(path, narrow);
  if (Failed(r)) return r;
  if (lstat64(narrow.c_str(), &out) != 0) return ResultFromErrno(errno);
  return sOk;
}

namespace {

// The text before the last "/", a trailing "/" dropped first; "/" stays "/".
wstring_t ParentOf(const wstring_t& path) {
  uint32_t n = path.size();
  // Example: "/a/b/" gives n = 4 once the trailing slash is dropped. The scan stops with slash =
  // 3, so the result is "/a".
  if (n > 1 && path[n - 1] == u'/') --n;
  uint32_t slash = n;
  while (slash > 0 && path[slash - 1] != u'/') --slash;
  // No slash means a bare name, which has no parent.
  if (slash == 0) return wstring_t();
  if (slash == 1) return wstring_t(u"/");
  return wstring_t(path.data(), slash - 1);
}

// A link counts when its target is a folder: lstat comes first, then stat follows the link.
bool IsFolder(const wstring_t& path) {
  struct stat64 st;
  if (Failed(GetFileStatus(path, st))) return false;
  if (S_ISDIR(st.st_mode)) return true;
  if (!S_ISLNK(st.st_mode)) return false;
  string_t narrow;
  if (Failed(PathToUtf8(path, narrow))) return false;
  return stat64(narrow.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

result_t MakeDirectories(const wstring_t& path, uint32_t mode) noexcept {
  try {
    struct stat64 st;
    result_t r = GetFileStatus(path, st);
    // The path exists. That is fine only when it is, or leads to, a folder; a file there is an
    // error.
    if (Succeeded(r)) return IsFolder(path) ? sOk : eInvalidPathName;
    // Any failure other than "not found" (for example, permission) stops the walk upward.
    if (r != eFileNotFound && r != ePathNotFound) return r;

    const wstring_t parent = ParentOf(path);
    // sFalse stays the answer when the parent already existed or there is none, and the path
    // itself turns out to exist.
    result_t parentResult = sFalse;
    // The "parent != path" test ends the recursion at "/", whose parent is "/" again.
    if (!parent.empty() && parent != path) {
      parentResult = MakeDirectories(parent, mode);
      if (Failed(parentResult)) return parentResult;
    }
    // A folder that appeared meanwhile is not created again, and the parent's result is passed on.
    if (IsFolder(path)) return parentResult;
    string_t narrow;
    r = PathToUtf8(path, narrow);
    if (Failed(r)) return r;
    if (mkdir(narrow.c_str(), static_cast<mode_t>(mode)) != 0) {
      const int error = errno;
      // Made by someone else since the look above: a folder is all that was asked.
      if (error == EEXIST && IsFolder(path)) return sOk;
      return ResultFromErrno(error);
    }
    return sOk;
  } catch (const std::bad_alloc&) {
    return eOutOfMemory;
  } catch (...) {
    return eUnexpected;
  }
}

void JoinPath(wstring_t& left, const wstring_t& right) {
  if (right.empty()) return;
  // Joining a string to itself goes through a copy, since the '/' pushed onto left would change
  // right as well.
  if (&left == &right) {
    const wstring_t copy(right);
    JoinPath(left, copy);
    return;
  }
  // No '/' is added to an empty left, so joining onto "" gives right unchanged.
  if (!left.empty() && left.back() != u'/') left.push_back(u'/');
  left.append(right.data(), right.size());  // append copes with text inside `left`
}

}  // namespace yla
