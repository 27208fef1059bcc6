#pragma once
// MD5 digest (RFC 1321); used only to name queues, not for security.
#include <cstddef>
#include <cstdint>

namespace vesk {
namespace zd_statistic {

struct Md5Digest {
  uint8_t bytes[16];
};

Md5Digest Md5(const void* data, size_t size);

}  // namespace zd_statistic
}  // namespace vesk
