#pragma once
// Allocation-free text writers over a caller's char array. After every piece the
// text is NUL-terminated; a piece of k characters needs k < end - cursor, else
// std::out_of_range("Not enough space") is thrown and the buffer keeps what
// was written before.
#include <cstdint>

#include "yla/rtl/format/format.h"

namespace yla {

struct FixedTextBuffer {
  FixedTextBuffer(char* begin, char* end) : start(begin), cursor(begin), end(end) {
    if (begin < end) *begin = 0;
  }
  template <uint32_t N>
  explicit FixedTextBuffer(char (&array)[N]) : FixedTextBuffer(array, array + N) {}

  uint32_t Length() const { return static_cast<uint32_t>(cursor - start); }
  uint32_t Free() const { return static_cast<uint32_t>(end - cursor); }
  // Appends `count` bytes when they fit with the NUL; throws otherwise.
  void Put(const char* text, uint32_t count);
  void PutFill(char c, uint32_t count);

  char* start;
  char* cursor;
  char* end;
};

uint32_t FixedFormatPadded(FixedTextBuffer& buffer, const FormatSpec& spec, const char* text, uint32_t length,
                           const char* prefix, uint32_t prefixLength);
uint32_t FixedFormatSigned(FixedTextBuffer& buffer, const FormatSpec& spec, int32_t value);
uint32_t FixedFormatUnsigned(FixedTextBuffer& buffer, const FormatSpec& spec, uint32_t value, uint32_t base,
                             const char* prefix, uint32_t prefixLength);
uint32_t FixedFormatUnsigned64(FixedTextBuffer& buffer, const FormatSpec& spec, uint64_t value, uint32_t base);
uint32_t FixedFormatText(FixedTextBuffer& buffer, const FormatSpec& spec, const char* text);

}  // namespace yla
