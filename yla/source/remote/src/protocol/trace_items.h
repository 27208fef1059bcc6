#pragma once
// Trace items written the way the remote calls write them.
#include <cstdint>

#include "yla/rtl/trace/trace_stream.h"

namespace yla {
namespace remote {

// A result code as "0x" and exactly eight lower-case hex digits.
struct Code8 {
  explicit Code8(int32_t c) : code(c) {}
  int32_t code;
};

inline TraceStream& operator<<(TraceStream& s, Code8 c) {
  char text[11];
  static const char kDigits[] = "0123456789abcdef";
  text[0] = '0';
  text[1] = 'x';
  const uint32_t v = static_cast<uint32_t>(c.code);
  for (int i = 0; i < 8; ++i) text[2 + i] = kDigits[(v >> (28 - 4 * i)) & 0xf];
  text[10] = '\0';
  return s << static_cast<const char*>(text);
}

}  // namespace remote
}  // namespace yla
