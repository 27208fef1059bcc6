#pragma once
// The XML storage's own text of each value type, and the number, hexadecimal
// and UTF-8 rules used in reading it back.
#include <cstdint>

#include "yla/rtl/result/result.h"
#include "yla/rtl/types/basic_string.h"

namespace yla {

struct variant_t;

// Replaces `text` with the text of the value.
result_t VariantToText(const variant_t* value, string_t& text);
// Parses `length` bytes of text as the value's own type; if that fails, the value
// is unchanged (but a byte vector has the bytes decoded before the fault).
result_t TextToVariant(const char* text, uint32_t length, variant_t* value);
inline result_t TextToVariant(const string_t& text, variant_t* value) {
  return TextToVariant(text.data(), text.size(), value);
}

// Leading blanks and tabs skipped; "0x" hexadecimal, else unsigned decimal
// (a leading '-' wraps modulo 2^64); trailing characters ignored.
// eInvalidType when no number can be read.
result_t ParseUInt64Text(const char* text, uint32_t length, uint64_t* value);

// Replaces target from `start` on by the UTF-16 form of [text, text + length)
// through the strict codec of text_conversion.h, the 3-byte form of a lone
// surrogate allowed. eInvalidArgument (nothing converted) for any other refused
// sequence; eOutOfMemory when the target cannot grow.
result_t Utf8ToUtf16Range(const char* text, uint32_t length, wstring_t* target, uint32_t start);

}  // namespace yla
