/*
 * Names a queue by hashing the URL's UTF-16 code units, each written as two bytes with the low
 * byte first. The 16-byte digest is then written as 32 lower-case hex digits, high nibble first.
 */
#include "common/queue_name.h"

#include <vector>

#include "common/md5.h"

namespace vesk {
namespace zd_statistic {

yla::string_t QueueNameOf(const yla::wstring_t& url) {
  // Little-endian whatever the host's order.
  std::vector<uint8_t> bytes;
  bytes.reserve(url.size() * 2u);
  // u"a" gives the bytes 61 00, and a surrogate pair counts as two units.
  for (char16_t unit : url) {
    bytes.push_back(static_cast<uint8_t>(unit & 0xff));
    bytes.push_back(static_cast<uint8_t>(unit >> 8));
  }
  const Md5Digest digest = Md5(bytes.data(), bytes.size());
  static const char kHex[] = "0123456789abcdef";
  char text[32];
  for (int i = 0; i < 16; ++i) {
    text[2 * i] = kHex[digest.bytes[i] >> 4];
    text[2 * i + 1] = kHex[digest.bytes[i] & 15];
  }
  return yla::string_t(text, 32);
}

}  // namespace zd_statistic
}  // namespace vesk
