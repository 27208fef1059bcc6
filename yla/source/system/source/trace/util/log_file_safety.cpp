#include "log_file_safety.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <cstdio>

namespace yla {
namespace logfile {

namespace {

// Writes `digits` upper-case hexadecimal digits of value at out[at]; the new end.
size_t HexInto(unsigned value, int digits, char* out, size_t at) {
  static const char kDigits[] = "0123456789ABCDEF";
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out[at++] = kDigits[(value >> shift) & 0xF];
  return at;
}

// The length of an escaped sequence starting at p (0 when none starts there),
// with the code in *code and whether it is a two-byte C1 control.
size_t EscapedAt(const unsigned char* p, const unsigned char* end, unsigned* code) {
  const unsigned char c = *p;
  if ((c < 0x20 && c != '\t') || c == 0x7F) {
    *code = c;
    return 1;
  }
  if (c == 0xC2 && end - p >= 2 && p[1] >= 0x80 && p[1] <= 0x9F) {
    *code = p[1];
    return 2;
  }
  if (c == 0xE2 && end - p >= 3 && p[1] == 0x80 && (p[2] == 0xA8 || p[2] == 0xA9)) {
    *code = 0x2000u | (p[2] - 0x80u);
    return 3;
  }
  return 0;
}

}  // namespace

OpenResult OpenRegular(const char* path, int flags) {
  OpenResult result;
  // Looked at first, so that opening a device or a pipe is not even tried.
  // A new file made with O_EXCL needs no look: nothing existing is opened.
  struct stat st;
  const bool fresh = (flags & O_CREAT) && (flags & O_EXCL);
  if (!fresh && ::lstat(path, &st) == 0) {
    if (S_ISLNK(st.st_mode)) {
      result.refusal = Refusal::kLink;
      return result;
    }
    if (!S_ISREG(st.st_mode)) {
      result.refusal = Refusal::kNotRegular;
      return result;
    }
  }
  // The checks again on what was opened: the name may have changed in between.
  return OpenRegularWithoutWait(path, flags | O_NOFOLLOW, 0600);
}

OpenResult OpenRegularWithoutWait(const char* path, int flags, mode_t mode) {
  OpenResult result;
  const int fd = ::open(path, flags | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, mode);
  if (fd < 0) {
    result.error = errno;
    result.refusal = result.error == ELOOP && (flags & O_NOFOLLOW) ? Refusal::kLink : Refusal::kSystem;
    return result;
  }
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    result.refusal = Refusal::kNotRegular;
    return result;
  }
  const int status = ::fcntl(fd, F_GETFL);
  if (status != -1) ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
  result.fd = fd;
  return result;
}

std::string RefusalText(const OpenResult& result, const char* path) {
  std::string text = "'";
  AppendEscaped(path, std::char_traits<char>::length(path), text);
  switch (result.refusal) {
    case Refusal::kLink:
      return text + "' is a symbolic link; log files are never written through links";
    case Refusal::kNotRegular:
      return text + "' is not a regular file";
    case Refusal::kSystem: {
      char buffer[256];
      const char* reason = ::strerror_r(result.error, buffer, sizeof buffer);
      return text + "': " + reason;
    }
    default:
      return text + "'";
  }
}

bool NeedsEscape(const char* text, size_t length) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  const unsigned char* end = p + length;
  unsigned code = 0;
  for (; p < end; ++p)
    if (EscapedAt(p, end, &code)) return true;
  return false;
}

void ForEachEscapedPiece(const char* text, size_t length, EscapedPieceSink sink, void* context) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
  const unsigned char* end = p + length;
  const unsigned char* kept = p;
  while (p < end) {
    unsigned code = 0;
    const size_t n = EscapedAt(p, end, &code);
    if (n == 0) {
      ++p;
      continue;
    }
    if (p > kept) sink(context, reinterpret_cast<const char*>(kept), static_cast<size_t>(p - kept));
    char escape[8];
    size_t size = 0;
    escape[size++] = '\\';
    if (n == 1) {
      escape[size++] = 'x';
      size = HexInto(code, 2, escape, size);
    } else {
      escape[size++] = 'u';
      size = HexInto(code, 4, escape, size);
    }
    sink(context, escape, size);
    p += n;
    kept = p;
  }
  if (p > kept) sink(context, reinterpret_cast<const char*>(kept), static_cast<size_t>(p - kept));
}

void AppendEscaped(const char* text, size_t length, std::string& out) {
  out.reserve(out.size() + length);
  ForEachEscapedPiece(
      text, length,
      [](void* context, const char* bytes, size_t size) { static_cast<std::string*>(context)->append(bytes, size); },
      &out);
}

}  // namespace logfile
}  // namespace yla
