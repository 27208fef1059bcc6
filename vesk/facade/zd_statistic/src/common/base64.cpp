/*
 * Encodes bytes three at a time into four alphabet characters appended to the string, padding a
 * final one- or two-byte group with '='.
 */
#include "common/base64.h"

namespace vesk {
namespace zd_statistic {

void AppendBase64(const uint8_t* data, size_t size, yla::string_t& out) {
  static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  out.reserve(out.size() + static_cast<uint32_t>((size + 2) / 3 * 4));
  size_t i = 0;
  // Writing the test as i + 3 <= size keeps it from wrapping when size is below 3.
  for (; i + 3 <= size; i += 3) {
    const uint32_t v = uint32_t(data[i]) << 16 | uint32_t(data[i + 1]) << 8 | data[i + 2];
    const char quad[4] = {kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63], kAlphabet[(v >> 6) & 63], kAlphabet[v & 63]};
    out.append(quad, 4);
  }
  if (size - i == 1) {
    // For "f" (0x66), v is 0x660000, which gives indices 25 and 32, so the result is "Zg==".
    const uint32_t v = uint32_t(data[i]) << 16;
    const char quad[4] = {kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63], '=', '='};
    out.append(quad, 4);
  } else if (size - i == 2) {
    const uint32_t v = uint32_t(data[i]) << 16 | uint32_t(data[i + 1]) << 8;
    const char quad[4] = {kAlphabet[v >> 18], kAlphabet[(v >> 12) & 63], kAlphabet[(v >> 6) & 63], '='};
    out.append(quad, 4);
  }
}

}  // namespace zd_statistic
}  // namespace vesk
