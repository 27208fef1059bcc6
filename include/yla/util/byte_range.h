#pragma once
#include <cstdint>

namespace yla {

// A borrowed run of bytes [begin, end).
struct ByteRange {
  const uint8_t* begin;
  const uint8_t* end;
};

}  // namespace yla
