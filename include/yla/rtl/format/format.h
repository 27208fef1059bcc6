#pragma once
// Number and text writers that append to runtime strings under a FormatSpec.
// They throw only what the strings throw when they cannot grow.
#include <cstdint>

#include "yla/rtl/types/basic_string.h"

namespace yla {

struct FormatSpec {
  uint32_t width = 0;      // minimum characters of the whole field; 0 = none
  uint32_t base = 10;      // for the writers that take the base from the FormatSpec
  int32_t precision = -1;  // texts: most characters taken; -1 = up to the NUL
  int32_t adjust = 1;      // >0 pad first, 0 between prefix and digits, <0 pad last
  uint32_t fill = ' ';     // code point
  bool showBase = false;   // "0x" for base 16, "0" for base 8

  static FormatSpec Plain() { return FormatSpec(); }
  // Decimal, at least `width` digits, '0'-filled.
  static FormatSpec ZeroPadded(uint32_t width) {
    FormatSpec s;
    s.width = width;
    s.fill = '0';
    return s;
  }
  // Eight hexadecimal digits, '0'-filled.
  static FormatSpec Hex8() {
    FormatSpec s;
    s.width = 8;
    s.base = 16;
    s.fill = '0';
    return s;
  }
};

// Appends prefix and digits with the FormatSpec's padding; returns characters appended.
uint32_t FormatPadded(string_t& target, const FormatSpec& spec, const char* digits, uint32_t digitCount,
                      const char* prefix, uint32_t prefixCount);
uint32_t FormatPaddedWide(wstring_t& target, const FormatSpec& spec, const char16_t* digits, uint32_t digitCount,
                          const char16_t* prefix, uint32_t prefixCount);

// A text limited by the FormatSpec's precision, padded as digits without a prefix.
uint32_t FormatPaddedText(string_t& target, const FormatSpec& spec, const char* text);
// The same into UTF-16, each byte converted alone in the current locale.
uint32_t FormatPaddedTextWide(wstring_t& target, const FormatSpec& spec, const char* text);

// The value in the FormatSpec's base; only base 10 shows a sign.
uint32_t FormatSigned(string_t& target, const FormatSpec& spec, int32_t value);
uint32_t FormatSignedWide(wstring_t& target, const FormatSpec& spec, int32_t value);
// The value in `base`, with the caller's prefix or, when prefixCount is 0, the
// spec's show-base prefix.
uint32_t FormatUnsigned(string_t& target, const FormatSpec& spec, uint32_t value, uint32_t base, const char* prefix,
                        uint32_t prefixCount);
uint32_t FormatUnsignedDecimal(string_t& target, uint32_t value);
uint32_t FormatUnsigned64Decimal(string_t& target, uint64_t value);

// ": " when the target is not empty, then "iid = 0x" and eight hex digits.
void AppendIidText(uint32_t iid, wstring_t& target);
// The text followed by the value in decimal; no allocator.
wstring_t MessageWithNumber(const char16_t* text, uint64_t value);
wstring_t MessageWithNumber(const wstring_t& text, uint64_t value);

namespace format_detail {

// Room for 64 binary digits.
constexpr uint32_t kMaxDigits = 64;

// The characters of `text` that the format's precision takes (0 for null).
uint32_t TextLength(const FormatSpec& spec, const char* text);

// Writes the digits of `value` ending at `end`; returns the first digit. A base
// above 36 counts as 36, below 2 as 10.
char* Digits(uint64_t value, uint32_t base, char* end);
// "0x" for base 16 and "0" for base 8 when showBase is set, else "".
const char* BasePrefix(uint32_t base, bool showBase);
// The fill encoded in the current locale when that takes exactly one byte.
bool NarrowFill(uint32_t fill, char* out);

}  // namespace format_detail
}  // namespace yla
