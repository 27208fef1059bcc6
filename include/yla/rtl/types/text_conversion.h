#pragma once
// Conversions between the locale's multibyte text, UTF-16 and UTF-8, and the
// hexadecimal text of bytes. Framework interfaces carry UTF-16; multibyte text
// is only needed at the system-call boundary.
#include <cstdint>

#include "yla/rtl/result/result.h"
#include "yla/rtl/types/basic_string.h"

namespace yla {

// Current locale's multibyte text to UTF-16; a null text gives an empty string.
// Throws std::bad_cast for text that does not convert and std::bad_alloc when
// the result cannot be allocated.
wstring_t MultibyteToWide(const char* text);
// Embedded NULs are converted like any other character. Throws std::bad_alloc
// for lack of memory and std::bad_cast for any other failure.
wstring_t MultibyteToWide(const string_t& text);

// UTF-16 to the current locale's multibyte text. Surrogate pairs are joined;
// a unit the locale cannot encode throws std::bad_cast.
string_t WideToMultibyte(const wstring_t& text);
string_t WideToMultibyte(const char16_t* text, uint32_t length);
// Non-throwing form: eInvalidArgument for text that does not convert,
// eOutOfMemory when the result cannot grow.
result_t WideToMultibyte(const char16_t* text, uint32_t length, string_t& out) noexcept;

// Writes the UTF-8 form of [begin, end) into target from `position` on and sets
// the target's size to position plus the bytes written; pass target.size() to
// append. Lone surrogates are encoded as 3-byte sequences. Returns sOk, or
// eOutOfMemory when the target cannot grow, or eInvalidArgument when position
// lies beyond the target's size.
result_t Utf16ToUtf8(const char16_t* begin, const char16_t* end, string_t& target, uint32_t position);

// Replaces target with two upper-case hex digits per byte, high nibble first.
void BytesToHex(const uint8_t* begin, const uint8_t* end, string_t& target);

}  // namespace yla
