#pragma once
// Standard base64 (RFC 4648 alphabet, '=' padding, one line).
#include <cstddef>
#include <cstdint>

#include "yla/rtl/types/basic_string.h"

namespace vesk {
namespace zd_statistic {

// Appends the encoding of the bytes to out.
void AppendBase64(const uint8_t* data, size_t size, yla::string_t& out);

}  // namespace zd_statistic
}  // namespace vesk
