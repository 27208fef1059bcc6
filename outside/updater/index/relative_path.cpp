/*
 * Checks a path in two passes. The first decodes every code point as UTF-8 and refuses control
 * characters and backslashes. The second cuts the path at each '/' and checks each segment,
 * testing the first segment also against the mirror's own folder.
 */
#include "index/relative_path.h"

#include <cstdint>

#include "yla/rtl/types/text_conversion.h"

namespace updater_module {

namespace {

constexpr size_t kMaxPathBytes = 1024;
constexpr size_t kMaxSegmentBytes = 255;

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
    const uint32_t n = yla::DecodeUtf8(path.data() + i, path.data() + path.size(), cp);
    if (n == 0) return fail("path is not UTF-8");
    i += n;
    // Refuses C0 controls, DEL and C1 controls (U+0080 to U+009F).
    if (cp < 0x20 || cp == 0x7f || (cp >= 0x80 && cp <= 0x9f)) return fail("control character in path");
    if (cp == '\\') return fail("backslash in path");
  }
  size_t start = 0;
  bool first = true;
  // The loop runs while start <= size, so a trailing '/' yields a final empty segment that fails:
  // for "a/", "a" passes and then "" is found at start 2.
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
