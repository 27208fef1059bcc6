/*
 * Converts variant payloads to and from the text the XML storage keeps: integers as unsigned
 * decimal, doubles through FormatDouble, narrow and wide strings as UTF-8, and byte ranges and
 * vectors as hex pairs. VariantToText and TextToVariant both find the payload through Payload, so
 * a pointer variant is read or written at its target under its base type. Both functions turn
 * exceptions into result codes. Integers of every width pass through ParseUInt64Text as one 64-bit
 * value and are cut down to the target's size. The xml helpers let stored text fill a variant that
 * has no type yet.
 */
#include "yla/system/storage/value_text.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <stdexcept>
#include <string>
#include <typeinfo>

#include "value_access.h"
#include "yla/rtl/serialization/variant.h"
#include "yla/rtl/types/double_text.h"
#include "yla/rtl/types/text_conversion.h"

namespace yla {

namespace {

// Replaces the text rather than appending to it, writing the decimal digits of n; 24 bytes hold
// the 20 digits of UINT64_MAX plus the NUL.
void AppendUnsigned(string_t& text, uint64_t n) {
  char buffer[24];
  int len = std::snprintf(buffer, sizeof buffer, "%llu", static_cast<unsigned long long>(n));
  text.assign(buffer, static_cast<uint32_t>(len));
}

// Gives 0..15 for a hex digit in either case and -1 for anything else; callers test the result
// with < 0.
int HexDigit(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes pairs into out[0..count); stops at the first bad pair.
result_t DecodeHex(const char* text, uint32_t count, uint8_t* out) {
  // Reads 2*count characters, so callers must check the length first; bytes decoded before a bad
  // pair stay written.
  for (uint32_t i = 0; i < count; ++i) {
    int hi = HexDigit(static_cast<unsigned char>(text[2 * i]));
    int lo = HexDigit(static_cast<unsigned char>(text[2 * i + 1]));
    if (hi < 0 || lo < 0) return eInvalidType;
    out[i] = static_cast<uint8_t>((hi << 4) | lo);
  }
  return sOk;
}

// Requires an even length and only hex digits; an empty text passes.
bool IsHexText(const char* text, uint32_t length) {
  if (length % 2) return false;
  for (uint32_t i = 0; i < length; ++i)
    if (HexDigit(static_cast<unsigned char>(text[i])) < 0) return false;
  return true;
}

// The payload a variant describes: its own, or the one its pointer code names.
// Null for a pointer variant without a target.
void* Payload(variant_t* value, uint32_t* base) {
  // Example: a pointer variant to a U32 yields base kU32 and value->pointer, which may be null.
  uint32_t type = value->type;
  if (vt::IsPointer(type)) {
    *base = type & ~vt::kPointerBit;
    return value->pointer;
  }
  *base = type;
  return static_cast<void*>(value->embedded);
}

}  // namespace

// Accepts 0x-prefixed hex or decimal and ignores characters after the last digit, so "12abc" gives
// 12.
result_t ParseUInt64Text(const char* text, uint32_t length, uint64_t* value) {
  if (!value || (!text && length)) return eInvalidArgument;
  uint32_t i = 0;
  while (i < length && (text[i] == ' ' || text[i] == '\t')) ++i;
  // The hex branch needs at least one hex digit after "0x"; a bare "0x" falls through to the
  // decimal branch and yields 0 from the leading zero.
  if (i + 2 < length + 0u && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X') &&
      HexDigit(static_cast<unsigned char>(text[i + 2])) >= 0) {
    uint64_t n = 0;
    bool overflow = false;
    for (i += 2; i < length; ++i) {
      int d = HexDigit(static_cast<unsigned char>(text[i]));
      if (d < 0) break;
      // A set top nibble before the shift means four bits would be lost, so the result saturates:
      // "0x1" followed by 16 zeros gives UINT64_MAX.
      if (n >> 60) overflow = true;
      n = (n << 4) | static_cast<uint64_t>(d);
    }
    *value = overflow ? UINT64_MAX : n;
    return sOk;
  }
  // As "%llu": any white space, an optional sign, then digits.
  while (i < length && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
  bool negative = false;
  // A minus sign wraps the magnitude modulo 2^64, so "-1" gives UINT64_MAX, which truncates to -1
  // in any signed target.
  if (i < length && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
  if (i >= length || text[i] < '0' || text[i] > '9') return eInvalidType;
  uint64_t n = 0;
  bool overflow = false;
  for (; i < length && text[i] >= '0' && text[i] <= '9'; ++i) {
    const uint64_t d = static_cast<uint64_t>(text[i] - '0');
    // Worked check: with n = 1844674407370955161, a next digit of 5 still fits and gives
    // UINT64_MAX, while a 6 sets overflow.
    if (n > (UINT64_MAX - d) / 10) overflow = true;
    n = n * 10 + d;
  }
  // Saturation wins over the sign, so an overflowing negative number also gives UINT64_MAX.
  if (overflow)
    n = UINT64_MAX;
  else if (negative)
    n = 0 - n;
  *value = n;
  return sOk;
}

result_t Utf8ToUtf16Range(const char* text, uint32_t length, wstring_t* target, uint32_t start) {
  // Fails on malformed UTF-8 but lets lone surrogates through; a null text is accepted only with
  // length zero.
  if (!target || (!text && length)) return eInvalidArgument;
  // The storage writes a lone surrogate as its own 3-byte sequence and reads it back.
  return Utf8ToUtf16(text, text + length, *target, start, InvalidUtf8::kFail, LoneSurrogates::kAllow);
}

result_t VariantToText(const variant_t* constValue, string_t& text) {
  if (!constValue) return eInvalidArgument;
  try {
    uint32_t type;
    const void* p = Payload(const_cast<variant_t*>(constValue), &type);
    // The text is cleared before the null-target check, so a pointer variant without a target
    // returns eInvalidArgument with empty text.
    text.clear();
    if (!p) return eInvalidArgument;
    switch (type) {
      case vt::kBool:
      // Bool shares the U8 path and prints the bool's stored byte as a number.
      case vt::kU8: AppendUnsigned(text, *static_cast<const uint8_t*>(p)); break;
      // Signed types are sign-extended to 32 bits and printed unsigned: int8 -1 becomes
      // "4294967295", which TextToVariant cuts back to 0xFF, that is -1.
      case vt::kI8: AppendUnsigned(text, static_cast<uint32_t>(static_cast<int32_t>(*static_cast<const int8_t*>(p)))); break;
      case vt::kI16: AppendUnsigned(text, static_cast<uint32_t>(static_cast<int32_t>(*static_cast<const int16_t*>(p)))); break;
      case vt::kU16: AppendUnsigned(text, *static_cast<const uint16_t*>(p)); break;
      case vt::kI32:
      // I32 prints the same 32 bits as U32, and I64 and DateTime print the same 64 bits as U64, so
      // -1 reads as "4294967295" or "18446744073709551615".
      case vt::kU32: AppendUnsigned(text, *static_cast<const uint32_t*>(p)); break;
      case vt::kI64:
      case vt::kU64:
      case vt::kDateTime: AppendUnsigned(text, *static_cast<const uint64_t*>(p)); break;
      case vt::kDouble: {
        std::string s = FormatDouble(*static_cast<const double*>(p));
        text.assign(s.data(), static_cast<uint32_t>(s.size()));
        break;
      }
      case vt::kString: {
        // A narrow string that does not convert is refused rather than cut short.
        const wstring_t wide = MultibyteToWide(*static_cast<const string_t*>(p));
        // The conversion result is returned directly and takes the place of the sOk below.
        return Utf16ToUtf8(wide.begin(), wide.end(), text, 0);
      }
      case vt::kWString: {
        const wstring_t& wide = *static_cast<const wstring_t*>(p);
        return Utf16ToUtf8(wide.begin(), wide.end(), text, 0);
      }
      case vt::kByteRange: {
        const byte_range_t& range = *static_cast<const byte_range_t*>(p);
        BytesToHex(range.begin, range.end, text);
        break;
      }
      case vt::kByteVector: {
        const byte_vector_t& bytes = *static_cast<const byte_vector_t*>(p);
        BytesToHex(bytes.data(), bytes.data() + bytes.size(), text);
        break;
      }
      // Types without a text form leave the text empty and still succeed.
      default: break;  // no text form
    }
    return sOk;
  } catch (const std::bad_alloc&) {
    return eOutOfMemory;
  } catch (const std::bad_cast&) {
    return eInvalidArgument;
  } catch (...) {
    return eFail;
  }
}

result_t TextToVariant(const char* text, uint32_t length, variant_t* value) {
  if (!value || (!text && length)) return eInvalidArgument;
  try {
    uint32_t type;
    // A null target of a pointer variant is refused before any parsing.
    void* p = Payload(value, &type);
    if (!p) return eInvalidArgument;
    uint64_t n = 0;
    switch (type) {
      case vt::kBool:
      case vt::kI8:
      case vt::kU8:
      case vt::kI16:
      case vt::kU16:
      case vt::kI32:
      case vt::kU32:
      case vt::kI64:
      case vt::kU64:
      case vt::kDateTime: {
        // A parse failure comes back unchanged and leaves the payload untouched; narrower targets
        // keep only the low bits, so "300" stored into a U8 gives 44.
        result_t r = ParseUInt64Text(text, length, &n);
        if (Failed(r)) return r;
        // Bool tests only the low 32 bits: "1" is true, but "0x100000000" is false.
        if (type == vt::kBool)
          *static_cast<bool*>(p) = static_cast<uint32_t>(n) != 0;
        else if (type == vt::kI8 || type == vt::kU8)
          *static_cast<uint8_t*>(p) = static_cast<uint8_t>(n);
        else if (type == vt::kI16 || type == vt::kU16)
          *static_cast<uint16_t*>(p) = static_cast<uint16_t>(n);
        else if (type == vt::kI32 || type == vt::kU32)
          *static_cast<uint32_t*>(p) = static_cast<uint32_t>(n);
        else
          *static_cast<uint64_t*>(p) = n;
        return sOk;
      }
      case vt::kDouble: {
        double d = 0;
        // ParseDouble gets a copied std::string because text need not be NUL-terminated.
        if (!ParseDouble(std::string(text, length), d)) return eInvalidType;
        *static_cast<double*>(p) = d;
        return sOk;
      }
      case vt::kString: {
        wstring_t wide;
        // The text goes from UTF-8 to UTF-16 and then to the multibyte encoding; the payload is
        // assigned only after both conversions succeed.
        result_t r = Utf8ToUtf16Range(text, length, &wide, 0);
        if (Failed(r)) return r;
        string_t narrow;
        r = WideToMultibyte(wide.data(), wide.size(), narrow);
        if (Failed(r)) return r;
        static_cast<string_t*>(p)->assign(narrow.data(), narrow.size());
        return sOk;
      }
      case vt::kWString: {
        wstring_t wide;
        result_t r = Utf8ToUtf16Range(text, length, &wide, 0);
        if (Failed(r)) return r;
        static_cast<wstring_t*>(p)->assign(wide.data(), wide.size());
        return sOk;
      }
      case vt::kByteRange: {
        byte_range_t& range = *static_cast<byte_range_t*>(p);
        // An empty text succeeds without touching the range, which keeps its old end.
        if (length == 0) return sOk;
        if (!IsHexText(text, length)) return eInvalidType;
        const uint32_t count = length / 2;
        // The range must already span at least count bytes, and on success its end shrinks to the
        // decoded length: an 8-byte range given "0A0B" ends 2 bytes after begin.
        if (range.begin > range.end || static_cast<uint64_t>(range.end - range.begin) < count) return eInvalidType;
        range.end = range.begin + count;
        return DecodeHex(text, count, range.begin);
      }
      case vt::kByteVector: {
        byte_vector_t& bytes = *static_cast<byte_vector_t*>(p);
        const uint32_t count = length / 2;
        // Unlike the range case, digits are checked only while decoding, so a bad pair returns
        // eInvalidType after the vector was resized and partly filled.
        if (length % 2) return eInvalidType;
        bytes.resize(count);
        return DecodeHex(text, count, bytes.data());
      }
      // Such payloads keep the values they had.
      default: return sOk;  // objects, structures and codes without a text form
    }
  } catch (const std::bad_alloc&) {
    return eOutOfMemory;
  } catch (const std::length_error&) {
    return eOutOfMemory;
  } catch (...) {
    return eFail;
  }
}

namespace xml {

// value must not be null; only the kEmpty type counts, not an empty string.
bool IsEmptyValue(const variant_t* value) { return value->type == vt::kEmpty; }

result_t ReadStoredText(const char* text, uint32_t length, variant_t* value) {
  // A variant with no type yet becomes an empty wide string, so the stored text is kept whole as
  // UTF-16 instead of falling into the default case, which converts nothing.
  if (value->type == vt::kEmpty) VariantAssignWideString(value, wstring_t());
  return TextToVariant(text, length, value);
}

}  // namespace xml

}  // namespace yla
