/*
 * Appends integers and text to narrow or char16_t strings as padded fields; the Format functions
 * return how many units they appended. Digits builds the digits backwards in a stack buffer and a
 * sign or base prefix is chosen. AppendPadded then places fill before, between or after them, by
 * the sign of spec.adjust. Narrow fill must convert to exactly one byte in the current C locale,
 * and wide fill must fit one UTF-16 unit; otherwise no padding is written.
 */
#include "yla/rtl/format/format.h"

#include <climits>
#include <cstring>
#include <cwchar>

namespace yla {
namespace {

const char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";

// Fills a 64-unit chunk once and appends it in slices of at most 64, so 130 copies go out as 64,
// 64 and 2.
template <class C>
void AppendRepeated(types::basic_string_t<C>& target, C c, uint32_t count) {
  C chunk[64];
  for (C& x : chunk) x = c;
  while (count > 0) {
    const uint32_t n = count < 64 ? count : 64;
    target.append(chunk, n);
    count -= n;
  }
}

template <class C>
uint32_t AppendPadded(types::basic_string_t<C>& target, const FormatSpec& spec, const C* digits, uint32_t digitCount,
                      const C* prefix, uint32_t prefixCount, bool hasFill, C fill) {
  // Summed in 64 bits so large counts cannot wrap below width. Width never truncates: 6 digits in
  // width 3 give pad 0.
  const uint64_t used = uint64_t(digitCount) + prefixCount;
  const uint32_t pad = (hasFill && used < spec.width) ? spec.width - static_cast<uint32_t>(used) : 0;
  // An adjust above 0 pads first and below 0 pads last. An adjust of 0 pads between prefix and
  // digits, so -42 in width 6 gives "-...42".
  if (spec.adjust > 0) AppendRepeated(target, fill, pad);
  if (prefixCount) target.append(prefix, prefixCount);
  if (spec.adjust == 0) AppendRepeated(target, fill, pad);
  if (digitCount) target.append(digits, digitCount);
  if (spec.adjust < 0) AppendRepeated(target, fill, pad);
  return static_cast<uint32_t>(used) + pad;
}

// The narrow digits and prefix widened unit by unit (they are ASCII).
uint32_t Widen(const char* text, uint32_t count, char16_t* out) {
  for (uint32_t i = 0; i < count; ++i) out[i] = static_cast<unsigned char>(text[i]);
  return count;
}

struct SignedParts {
  char buffer[format_detail::kMaxDigits];
  const char* digits;
  uint32_t digitCount;
  const char* prefix;
  uint32_t prefixCount;
};

void SplitSigned(const FormatSpec& spec, int32_t value, SignedParts& parts) {
  char* end = parts.buffer + sizeof(parts.buffer);
  // Only base 10 shows a sign, and unsigned negation gives INT32_MIN's magnitude 2147483648
  // without signed overflow. Other bases print the two's-complement bits, so -1 in base 16 is
  // "ffffffff".
  if (spec.base == 10 && value < 0) {
    const uint32_t magnitude = 0u - static_cast<uint32_t>(value);
    parts.digits = format_detail::Digits(magnitude, 10, end);
    parts.prefix = "-";
  } else {
    parts.digits = format_detail::Digits(static_cast<uint32_t>(value), spec.base, end);
    parts.prefix = format_detail::BasePrefix(spec.base, spec.showBase);
  }
  parts.digitCount = static_cast<uint32_t>(end - parts.digits);
  parts.prefixCount = static_cast<uint32_t>(std::strlen(parts.prefix));
}

}  // namespace

namespace format_detail {

// Writes digits backwards, ending just before end, and returns the first one; callers take the
// count as end minus the result. A base above 36 is clamped to 36 and one below 2 becomes 10, so
// base 37 prints 36 as "10". The do-while prints zero as "0".
char* Digits(uint64_t value, uint32_t base, char* end) {
  if (base > 36) base = 36;
  if (base < 2) base = 10;
  char* p = end;
  do {
    *--p = kDigits[value % base];
    value /= base;
  } while (value != 0);
  return p;
}

const char* BasePrefix(uint32_t base, bool showBase) {
  if (!showBase) return "";
  if (base == 16) return "0x";
  if (base == 8) return "0";
  return "";
}

// Accepts the fill only when wcrtomb in the current locale yields exactly one byte; errors and
// multibyte results return false. So 0xE9 fails under UTF-8, while 0 gives a NUL byte and is
// accepted.
bool NarrowFill(uint32_t fill, char* out) {
  char bytes[MB_LEN_MAX];
  std::mbstate_t state{};
  const size_t n = std::wcrtomb(bytes, static_cast<wchar_t>(fill), &state);
  if (n != 1) return false;
  *out = bytes[0];
  return true;
}

}  // namespace format_detail

uint32_t FormatPadded(string_t& target, const FormatSpec& spec, const char* digits, uint32_t digitCount,
                      const char* prefix, uint32_t prefixCount) {
  char fill = 0;
  // Zero width skips the conversion, and a rejected fill disables padding.
  const bool hasFill = spec.width > 0 && format_detail::NarrowFill(spec.fill, &fill);
  return AppendPadded<char>(target, spec, digits, digitCount, prefix, prefixCount, hasFill, fill);
}

uint32_t FormatPaddedWide(wstring_t& target, const FormatSpec& spec, const char16_t* digits, uint32_t digitCount,
                          const char16_t* prefix, uint32_t prefixCount) {
  // A fill above 0xFFFF would need two units, so it disables padding instead.
  const bool hasFill = spec.fill <= 0xFFFF;
  return AppendPadded<char16_t>(target, spec, digits, digitCount, prefix, prefixCount, hasFill,
                                static_cast<char16_t>(spec.fill));
}

uint32_t FormatPaddedText(string_t& target, const FormatSpec& spec, const char* text) {
  return FormatPadded(target, spec, text, format_detail::TextLength(spec, text), nullptr, 0);
}

uint32_t FormatPaddedTextWide(wstring_t& target, const FormatSpec& spec, const char* text) {
  const uint32_t length = format_detail::TextLength(spec, text);
  // Convert in chunks; stop at the first byte that is not a whole character.
  char16_t chunk[64];
  uint32_t converted = 0;
  uint32_t inChunk = 0;
  const bool hasFill = spec.fill <= 0xFFFF;
  const char16_t fill = static_cast<char16_t>(spec.fill);
  // pad is taken from the byte length before conversion. adjust 0 pads first here because there is
  // no prefix to pad after.
  const uint32_t pad = (hasFill && length < spec.width) ? spec.width - length : 0;
  if (spec.adjust >= 0) AppendRepeated(target, fill, pad);
  for (uint32_t i = 0; i < length; ++i) {
    wchar_t wc = 0;
    std::mbstate_t state{};
    // Each byte is converted alone with a fresh state, so only one-byte characters pass. A NUL, a
    // partial character or an invalid byte makes n differ from 1.
    const size_t n = std::mbrtowc(&wc, text + i, 1, &state);
    if (n != 1 || static_cast<uint32_t>(wc) > 0xFFFF) break;
    chunk[inChunk++] = static_cast<char16_t>(wc);
    ++converted;
    if (inChunk == 64) {
      target.append(chunk, inChunk);
      inChunk = 0;
    }
  }
  if (inChunk) target.append(chunk, inChunk);
  if (spec.adjust < 0) AppendRepeated(target, fill, pad);
  return converted + pad;
}

uint32_t FormatSigned(string_t& target, const FormatSpec& spec, int32_t value) {
  SignedParts parts;
  SplitSigned(spec, value, parts);
  return FormatPadded(target, spec, parts.digits, parts.digitCount, parts.prefix, parts.prefixCount);
}

uint32_t FormatSignedWide(wstring_t& target, const FormatSpec& spec, int32_t value) {
  SignedParts parts;
  SplitSigned(spec, value, parts);
  char16_t digits[format_detail::kMaxDigits];
  char16_t prefix[2];
  // The sign or BasePrefix result is at most two units, which prefix holds.
  return FormatPaddedWide(target, spec, digits, Widen(parts.digits, parts.digitCount, digits), prefix,
                          Widen(parts.prefix, parts.prefixCount, prefix));
}

uint32_t FormatUnsigned(string_t& target, const FormatSpec& spec, uint32_t value, uint32_t base, const char* prefix,
                        uint32_t prefixCount) {
  char buffer[format_detail::kMaxDigits];
  char* end = buffer + sizeof(buffer);
  const char* digits = format_detail::Digits(value, base, end);
  // A nonzero prefixCount keeps the caller's prefix. Otherwise the show-base rule uses the base
  // argument, because spec.base is never read here.
  if (prefixCount == 0) {
    prefix = format_detail::BasePrefix(base, spec.showBase);
    prefixCount = static_cast<uint32_t>(std::strlen(prefix));
  }
  return FormatPadded(target, spec, digits, static_cast<uint32_t>(end - digits), prefix, prefixCount);
}

uint32_t FormatUnsignedDecimal(string_t& target, uint32_t value) {
  return FormatUnsigned64Decimal(target, value);
}

// No spec and no padding; UINT64_MAX gives 20 digits.
uint32_t FormatUnsigned64Decimal(string_t& target, uint64_t value) {
  char buffer[format_detail::kMaxDigits];
  char* end = buffer + sizeof(buffer);
  const char* digits = format_detail::Digits(value, 10, end);
  const uint32_t count = static_cast<uint32_t>(end - digits);
  target.append(digits, count);
  return count;
}

void AppendIidText(uint32_t iid, wstring_t& target) {
  // kHead has ten units, and an empty target skips its leading ": ". SplitSigned adds a sign only
  // in base 10, so with a hex spec the cast iid's bits print unsigned.
  static const char16_t kHead[] = u": iid = 0x";
  if (target.size() != 0)
    target.append(kHead, 10);
  else
    target.append(kHead + 2, 8);
  FormatSignedWide(target, FormatSpec::Hex8(), static_cast<int32_t>(iid));
}

namespace {
wstring_t AppendDecimal(wstring_t result, uint64_t value) {
  char buffer[format_detail::kMaxDigits];
  char* end = buffer + sizeof(buffer);
  const char* digits = format_detail::Digits(value, 10, end);
  char16_t wide[format_detail::kMaxDigits];
  result.append(wide, Widen(digits, static_cast<uint32_t>(end - digits), wide));
  return result;
}

}  // namespace

wstring_t MessageWithNumber(const char16_t* text, uint64_t value) { return AppendDecimal(wstring_t(text), value); }

wstring_t MessageWithNumber(const wstring_t& text, uint64_t value) {
  return AppendDecimal(wstring_t(text.data(), text.size()), value);
}

namespace format_detail {

// Null text or precision 0 gives 0, and negative precision gives the full strlen. Positive
// precision uses strnlen, so the text need not be terminated within that many bytes; "abcdef" at
// precision 3 gives 3.
uint32_t TextLength(const FormatSpec& spec, const char* text) {
  if (!text || spec.precision == 0) return 0;
  if (spec.precision < 0) return static_cast<uint32_t>(std::strlen(text));
  return static_cast<uint32_t>(strnlen(text, static_cast<size_t>(spec.precision)));
}

}  // namespace format_detail
}  // namespace yla
