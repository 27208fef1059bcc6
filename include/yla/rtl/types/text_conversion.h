#pragma once
// Conversions between the locale's multibyte text, UTF-16 and UTF-8, and the
// hexadecimal text of bytes. Framework interfaces carry UTF-16; multibyte text
// is only needed at the system-call boundary.
#include <cstddef>
#include <cstdint>

#include "yla/rtl/result/result.h"
#include "yla/rtl/types/basic_string.h"

namespace yla {

// Current locale's multibyte text to UTF-16; a null text gives an empty string.
// Throws std::bad_cast for text that does not convert and std::bad_alloc when
// the result cannot be allocated.
wstring_t MultibyteToWide(const char* text);
// Embedded NULs convert as ordinary characters. Out of memory throws
// std::bad_alloc; every other failure throws std::bad_cast.
wstring_t MultibyteToWide(const string_t& text);

// UTF-16 to the current locale's multibyte text. Surrogate pairs are joined;
// a unit the locale cannot encode throws std::bad_cast.
string_t WideToMultibyte(const wstring_t& text);
string_t WideToMultibyte(const char16_t* text, uint32_t length);
// Non-throwing form: eInvalidArgument for text that does not convert,
// eOutOfMemory when the result cannot grow.
result_t WideToMultibyte(const char16_t* text, uint32_t length, string_t& out) noexcept;

// The one UTF-8 <-> UTF-16 codec of the code base; nothing else decodes or
// encodes UTF-8 by hand.
//
// A UTF-8 sequence is refused when its lead byte is a continuation byte or a
// byte never used (C0, C1, F5-FF), when a continuation byte is missing or the
// text ends inside the sequence, when it is an overlong form, when it encodes
// a value above U+10FFFF, and when it encodes a surrogate (U+D800-DFFF) unless
// the caller allows lone surrogates.
//
// Lone surrogates: the stores that write UTF-16 names and values as UTF-8 keep
// an unpaired surrogate as its own 3-byte sequence, and must read it back.
enum class LoneSurrogates {
  kRefuse,  // a lone surrogate unit, or its 3-byte form, is invalid
  kAllow,   // encoded in, and decoded from, 3 bytes like any other unit
};
// What a refused UTF-8 sequence yields while decoding.
enum class InvalidUtf8 {
  kFail,     // the conversion fails with eInvalidArgument, the target untouched
  kReplace,  // one U+FFFD for the lead byte and the continuation bytes after it
};

// Bytes of the sequence a lead byte starts: 1 to 4, or 0 for a byte that
// cannot lead one.
uint32_t Utf8SequenceLength(unsigned char lead) noexcept;
// Decodes the sequence at [p, end), p < end: returns its length (1 to 4) and
// sets codePoint, or returns 0 for a refused sequence.
uint32_t DecodeUtf8(const char* p, const char* end, uint32_t& codePoint,
                    LoneSurrogates lone = LoneSurrogates::kRefuse) noexcept;
// Bytes of the UTF-8 form of a code point up to U+10FFFF.
uint32_t Utf8Length(uint32_t codePoint) noexcept;
// Writes the UTF-8 form of a code point up to U+10FFFF (a surrogate value in
// 3 bytes) and returns the position after it.
char* EncodeUtf8(uint32_t codePoint, char* out) noexcept;
// The code point at text[i], joining a high surrogate with the low one after
// it; a lone surrogate comes back as it is. Advances i past the units used.
uint32_t NextUtf16CodePoint(const char16_t* text, std::size_t length, std::size_t& i) noexcept;
// True when every surrogate of the text belongs to a pair.
bool IsWellFormedUtf16(const char16_t* text, std::size_t length) noexcept;

// Writes the UTF-8 form of [begin, end) into target starting at `position`,
// cutting the target just after the last byte written; pass target.size() to
// append. Surrogate pairs are joined into one 4-byte sequence. Returns sOk, or
// eOutOfMemory when the target cannot grow, or eInvalidArgument when position
// lies beyond the target's size or, with LoneSurrogates::kRefuse, for a lone
// surrogate (the target is then untouched).
result_t Utf16ToUtf8(const char16_t* begin, const char16_t* end, string_t& target, uint32_t position,
                     LoneSurrogates lone = LoneSurrogates::kAllow);

// Writes the UTF-16 form of the UTF-8 text [begin, end) into target starting
// at `position`, cutting the target just after the last unit written.
// Values above U+FFFF become surrogate pairs. Returns sOk, or eOutOfMemory when
// the target cannot grow, or eInvalidArgument when position lies beyond the
// target's size or, with InvalidUtf8::kFail, for a refused sequence.
result_t Utf8ToUtf16(const char* begin, const char* end, wstring_t& target, uint32_t position,
                     InvalidUtf8 invalid = InvalidUtf8::kFail, LoneSurrogates lone = LoneSurrogates::kRefuse);

// Replaces target with two upper-case hex digits per byte, high nibble first.
void BytesToHex(const uint8_t* begin, const uint8_t* end, string_t& target);

}  // namespace yla
