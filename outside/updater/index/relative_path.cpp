#include "index/relative_path.h"

#include <cstdint>

namespace updater_module {

namespace {

constexpr size_t kMaxPathBytes = 1024;
constexpr size_t kMaxSegmentBytes = 255;

// Decodes one UTF-8 sequence at `i`; false for a malformed, overlong or
// surrogate sequence.
bool NextCodePoint(std::string_view s, size_t* i, uint32_t* cp) {
  const unsigned char c = static_cast<unsigned char>(s[*i]);
  size_t n;
  uint32_t value, min;
  if (c < 0x80) {
    *cp = c;
    ++*i;
    return true;
  } else if ((c & 0xe0) == 0xc0) {
    n = 2, value = c & 0x1f, min = 0x80;
  } else if ((c & 0xf0) == 0xe0) {
    n = 3, value = c & 0x0f, min = 0x800;
  } else if ((c & 0xf8) == 0xf0) {
    n = 4, value = c & 0x07, min = 0x10000;
  } else {
    return false;
  }
  if (*i + n > s.size()) return false;
  for (size_t k = 1; k < n; ++k) {
    const unsigned char t = static_cast<unsigned char>(s[*i + k]);
    if ((t & 0xc0) != 0x80) return false;
    value = (value << 6) | (t & 0x3f);
  }
  if (value < min || value > 0x10ffff || (value >= 0xd800 && value <= 0xdfff)) return false;
  *cp = value;
  *i += n;
  return true;
}

}  // namespace

bool CheckRelativePath(std::string_view path, std::string* why) {
  auto fail = [why](const char* text) {
    if (why) *why = text;
    return false;
  };
  if (path.empty()) return fail("empty path");
  if (path.size() > kMaxPathBytes) return fail("path longer than 1024 bytes");
  if (path.front() == '/') return fail("absolute path");
  for (size_t i = 0; i < path.size();) {
    uint32_t cp = 0;
    if (!NextCodePoint(path, &i, &cp)) return fail("path is not UTF-8");
    if (cp < 0x20 || cp == 0x7f || (cp >= 0x80 && cp <= 0x9f)) return fail("control character in path");
    if (cp == '\\') return fail("backslash in path");
  }
  size_t start = 0;
  bool first = true;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    const std::string_view segment = path.substr(start, end - start);
    if (segment.empty()) return fail("empty path segment");
    if (segment.size() > kMaxSegmentBytes) return fail("path segment longer than 255 bytes");
    if (segment == "." || segment == "..") return fail("\".\" or \"..\" in path");
    if (first && segment == kMirrorOwnFolder) return fail("path inside the mirror's own folder");
    first = false;
    start = end + 1;
  }
  return true;
}

}  // namespace updater_module
