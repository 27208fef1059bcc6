#pragma once
// Items of the remote-call trace lines.
#include <cstdint>
#include <cstdio>

#include "yla/rtl/result/result.h"

namespace yla {
namespace remote {

// Trace levels of the call engines: each call, and locator look-ups that fail.
constexpr int32_t kCallLevel = 800;
constexpr int32_t kLocatorLevel = 500;

// "0x" and exactly eight lower-case hexadecimal digits.
struct Hex8 {
  explicit Hex8(uint32_t value) { std::snprintf(text, sizeof(text), "0x%08x", value); }
  operator const char*() const { return text; }
  char text[11];
};

inline Hex8 CodeText(result_t r) { return Hex8(static_cast<uint32_t>(r)); }

// Failures from below keep their value when they are facility-2 codes.
inline result_t KeepFacility2(result_t r, result_t otherwise) {
  return (Failed(r) && Facility(r) == 2) ? r : otherwise;
}

}  // namespace remote
}  // namespace yla
