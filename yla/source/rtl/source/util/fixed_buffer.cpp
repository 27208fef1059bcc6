/*
 * Writes text and numbers into a FixedTextBuffer that keeps its content zero-terminated, and
 * throws std::out_of_range rather than write past its end. Each number formatter builds digits
 * from the back of a local array with format_detail::Digits and picks a sign or base prefix. It
 * then hands both to FixedFormatPadded, which places fill around them according to the spec's
 * width and adjust. The returned count is the number of characters written, without the
 * terminating zero.
 */
#include "yla/util/fixed_buffer.h"

#include <cstring>
#include <stdexcept>

namespace yla {
namespace {

[[noreturn]] void NotEnoughSpace() { throw std::out_of_range("Not enough space"); }

}  // namespace

void FixedTextBuffer::Put(const char* text, uint32_t count) {
  if (count == 0) return;
  // count must stay below Free(), so that the zero written after the text still fits.
  if (count >= Free()) NotEnoughSpace();
  std::memcpy(cursor, text, count);
  cursor += count;
  *cursor = 0;
}

void FixedTextBuffer::PutFill(char c, uint32_t count) {
  if (count == 0) return;
  if (count >= Free()) NotEnoughSpace();
  std::memset(cursor, c, count);
  cursor += count;
  *cursor = 0;
}

uint32_t FixedFormatPadded(FixedTextBuffer& buffer, const FormatSpec& spec, const char* text, uint32_t length,
                           const char* prefix, uint32_t prefixLength) {
  // The sum is taken in 64 bits, so a huge length plus a prefix cannot wrap below the width.
  const uint64_t used = uint64_t(length) + prefixLength;
  char fill = 0;
  // No padding is added when the text already reaches the width, or when the fill does not narrow
  // to one char; pad is then zero.
  const bool hasFill = used < spec.width && format_detail::NarrowFill(spec.fill, &fill);
  // Example: width 8, digits "42" and prefix "0x" give used = 4 and pad = 4.
  const uint32_t pad = hasFill ? spec.width - static_cast<uint32_t>(used) : 0;
  // adjust above zero pads before the prefix. Zero pads between the prefix and the digits (giving
  // "0x000042" with fill '0'). Below zero pads after the text.
  if (spec.adjust > 0) buffer.PutFill(fill, pad);
  buffer.Put(prefix, prefixLength);
  if (spec.adjust == 0) buffer.PutFill(fill, pad);
  buffer.Put(text, length);
  if (spec.adjust < 0) buffer.PutFill(fill, pad);
  return static_cast<uint32_t>(used) + pad;
}

uint32_t FixedFormatSigned(FixedTextBuffer& buffer, const FormatSpec& spec, int32_t value) {
  char digits[format_detail::kMaxDigits];
  char* end = digits + sizeof(digits);
  const char* first;
  const char* prefix;
  // Only base 10 shows a minus sign. In other bases, a negative value is printed as the digits of
  // its 32-bit pattern; for example, -1 becomes 4294967295's digits.
  if (spec.base == 10 && value < 0) {
    // Negating in unsigned arithmetic lets INT32_MIN give 2147483648 without signed overflow.
    first = format_detail::Digits(0u - static_cast<uint32_t>(value), 10, end);
    prefix = "-";
  } else {
    first = format_detail::Digits(static_cast<uint32_t>(value), spec.base, end);
    prefix = format_detail::BasePrefix(spec.base, spec.showBase);
  }
  return FixedFormatPadded(buffer, spec, first, static_cast<uint32_t>(end - first), prefix,
                           static_cast<uint32_t>(std::strlen(prefix)));
}

uint32_t FixedFormatUnsigned(FixedTextBuffer& buffer, const FormatSpec& spec, uint32_t value, uint32_t base,
                             const char* prefix, uint32_t prefixLength) {
  char digits[format_detail::kMaxDigits];
  char* end = digits + sizeof(digits);
  const char* first = format_detail::Digits(value, base, end);
  // An empty caller prefix lets the base and showBase choose one; a given prefix is used as it is.
  if (prefixLength == 0) {
    prefix = format_detail::BasePrefix(base, spec.showBase);
    prefixLength = static_cast<uint32_t>(std::strlen(prefix));
  }
  return FixedFormatPadded(buffer, spec, first, static_cast<uint32_t>(end - first), prefix, prefixLength);
}

uint32_t FixedFormatUnsigned64(FixedTextBuffer& buffer, const FormatSpec& spec, uint64_t value, uint32_t base) {
  char digits[format_detail::kMaxDigits];
  char* end = digits + sizeof(digits);
  const char* first = format_detail::Digits(value, base, end);
  // A 64-bit value gets no prefix, whatever showBase says.
  return FixedFormatPadded(buffer, spec, first, static_cast<uint32_t>(end - first), nullptr, 0);
}

uint32_t FixedFormatText(FixedTextBuffer& buffer, const FormatSpec& spec, const char* text) {
  return FixedFormatPadded(buffer, spec, text, format_detail::TextLength(spec, text), nullptr, 0);
}

}  // namespace yla
