/*
 * Converts text between the current locale's multibyte form, UTF-8 and UTF-16, and formats bytes
 * as hex. Each text converter makes two passes: the first checks the input and counts the output
 * length, and the second writes into a target resized once to that length, so refused input
 * returns before the target changes. Locale conversions go one character at a time through mbrtowc
 * and wcrtomb with fresh state, while the UTF-8 transcoders use DecodeUtf8, EncodeUtf8 and
 * NextUtf16CodePoint. Throwing forms report invalid text as std::bad_cast, while result_t forms
 * return eInvalidArgument or eOutOfMemory.
 */
#include "yla/rtl/types/text_conversion.h"

#include <climits>
#include <cstring>
#include <cwchar>
#include <new>
#include <stdexcept>
#include <typeinfo>

namespace yla {

namespace {

// Chooses what a result too long to hold becomes: the pointer overload uses bad_alloc, the string
// overload bad_cast.
enum class GrowFailure { AsBadAlloc, LimitAsBadCast };

// Converts len bytes of multibyte text; a NUL inside the range is one unit.
wstring_t ConvertMultibyte(const char* text, std::size_t len, GrowFailure growFailure) {
  // First pass: count UTF-16 units. The state is cleared per character.
  uint64_t units = 0;
  for (std::size_t pos = 0; pos < len;) {
    std::mbstate_t state{};
    wchar_t wc = 0;
    // A new state for each character means nothing carries over between characters. Passing len -
    // pos lets mbrtowc read to the end of the range rather than stopping at a NUL.
    std::size_t used = std::mbrtowc(&wc, text + pos, len - pos, &state);
    // -1 marks an invalid sequence and -2 one cut off by the end of the range; either rejects the
    // whole text.
    if (used == static_cast<std::size_t>(-1) || used == static_cast<std::size_t>(-2)) throw std::bad_cast();
    // mbrtowc returns 0 for a NUL character; counting it as one byte keeps an embedded NUL as one
    // unit and keeps pos advancing.
    if (used == 0) used = 1;
    const uint32_t cp = static_cast<uint32_t>(wc);
    if (cp > 0x10FFFF) throw std::bad_cast();
    // Values from 0x10000 up need a surrogate pair.
    units += cp >= 0x10000 ? 2 : 1;
    pos += used;
  }

  wstring_t out;
  try {
    // A count above kMaxSize, or a length_error from resize, is turned into the exception chosen
    // by growFailure.
    if (units > wstring_t::kMaxSize) throw std::length_error("yla::basic_string_t::reserve_extra()");
    out.resize(static_cast<uint32_t>(units));
  } catch (const std::length_error&) {
    if (growFailure == GrowFailure::LimitAsBadCast) throw std::bad_cast();
    throw std::bad_alloc();
  }

  char16_t* dst = out.data();
  // The second pass repeats the decode without checks, because the first pass already accepted the
  // same bytes.
  for (std::size_t pos = 0; pos < len;) {
    std::mbstate_t state{};
    wchar_t wc = 0;
    std::size_t used = std::mbrtowc(&wc, text + pos, len - pos, &state);
    if (used == 0) used = 1;
    const uint32_t cp = static_cast<uint32_t>(wc);
    // 0xD7C0 is 0xD800 - (0x10000 >> 10), so the high unit is 0xD800 + ((cp - 0x10000) >> 10). For
    // U+1F600 this gives 0x7D + 0xD7C0 = 0xD83D, and the low unit is 0x200 | 0xDC00 = 0xDE00.
    if (cp >= 0x10000) {
      *dst++ = static_cast<char16_t>((cp >> 10) + 0xD7C0);
      *dst++ = static_cast<char16_t>((cp & 0x3FF) | 0xDC00);
    } else {
      *dst++ = static_cast<char16_t>(cp);
    }
    pos += used;
  }
  return out;
}

inline bool IsHighSurrogate(uint32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
inline bool IsLowSurrogate(uint32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }
inline bool IsSurrogate(uint32_t u) { return u >= 0xD800 && u <= 0xDFFF; }
// Continuation bytes have the bit form 10xxxxxx.
inline bool IsContinuation(unsigned char b) { return (b & 0xC0) == 0x80; }

// Length of the sequence at [p, end) and its code point; 0 for a refused one.
// With kReplace the caller skips `skip` bytes for it.
uint32_t DecodeForUtf16(const char* p, const char* end, uint32_t& cp, LoneSurrogates lone, uint32_t& skip) {
  // For an accepted sequence, skip is the sequence length.
  const uint32_t n = DecodeUtf8(p, end, cp, lone);
  if (n) {
    skip = n;
    return n;
  }
  // For a refused sequence, skip covers the lead byte plus up to three following continuation
  // bytes. In "\xE2\xC3\xA9" only E2 is skipped, and C3 A9 still decodes as one character.
  skip = 1;
  while (skip < 4 && p + skip < end && IsContinuation(static_cast<unsigned char>(p[skip]))) ++skip;
  return 0;
}

// Sets the size, false when the string cannot grow to it.
template <class String>
bool ResizeTo(String& target, uint64_t size) {
  // This check comes first because the count is 64-bit and narrowing it to uint32_t would wrap.
  if (size > String::kMaxSize) return false;
  // Any exception from resize becomes false, so the result_t callers report growth failure as
  // eOutOfMemory instead of throwing.
  try {
    target.resize(static_cast<uint32_t>(size));
  } catch (...) {
    return false;
  }
  return true;
}

}  // namespace

// Returns 0 for bytes that cannot start a sequence: continuation bytes 80-BF, C0 and C1, and F5
// and up, whose sequences would exceed U+10FFFF.
uint32_t Utf8SequenceLength(unsigned char lead) noexcept {
  if (lead < 0x80) return 1;
  if (lead < 0xC2) return 0;  // continuation bytes, and C0/C1 that only start overlong forms
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  if (lead < 0xF5) return 4;
  return 0;
}

// Requires p < end, because the lead byte is read first. Returns 0 without writing codePoint when
// the sequence is cut by end, a later byte is not a continuation, the value is overlong or above
// U+10FFFF, or the value is a surrogate and lone is kRefuse.
uint32_t DecodeUtf8(const char* p, const char* end, uint32_t& codePoint, LoneSurrogates lone) noexcept {
  const unsigned char lead = static_cast<unsigned char>(*p);
  const uint32_t n = Utf8SequenceLength(lead);
  if (n == 0 || end - p < static_cast<std::ptrdiff_t>(n)) return 0;
  // kLeadMask keeps the payload bits of the lead byte for each length. kSmallest is the lowest
  // value that needs that length, so anything below it is overlong: E0 80 AF gives 0x2F < 0x800
  // and is refused.
  static const uint32_t kLeadMask[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  static const uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  uint32_t cp = lead & kLeadMask[n];
  for (uint32_t k = 1; k < n; ++k) {
    const unsigned char b = static_cast<unsigned char>(p[k]);
    if (!IsContinuation(b)) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  if (cp < kSmallest[n] || cp > 0x10FFFF) return 0;
  if (IsSurrogate(cp) && lone == LoneSurrogates::kRefuse) return 0;
  codePoint = cp;
  return n;
}

// Surrogate values fall in the 3-byte range, which matches how EncodeUtf8 writes them.
uint32_t Utf8Length(uint32_t cp) noexcept { return cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4; }

// The caller must provide room for Utf8Length(cp) bytes; the return value points just past the
// last byte written.
char* EncodeUtf8(uint32_t cp, char* out) noexcept {
  unsigned char* dst = reinterpret_cast<unsigned char*>(out);
  if (cp < 0x80) {
    *dst++ = static_cast<unsigned char>(cp);
  } else if (cp < 0x800) {
    *dst++ = static_cast<unsigned char>(0xC0 | (cp >> 6));
    *dst++ = static_cast<unsigned char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *dst++ = static_cast<unsigned char>(0xE0 | (cp >> 12));
    *dst++ = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
    *dst++ = static_cast<unsigned char>(0x80 | (cp & 0x3F));
  } else {
    *dst++ = static_cast<unsigned char>(0xF0 | (cp >> 18));
    *dst++ = static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F));
    *dst++ = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
    *dst++ = static_cast<unsigned char>(0x80 | (cp & 0x3F));
  }
  return reinterpret_cast<char*>(dst);
}

// Reads the unit at i and advances i. A high unit directly followed by a low one is combined: D83D
// DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. Any other surrogate is returned as is,
// which lets callers detect unpaired ones.
uint32_t NextUtf16CodePoint(const char16_t* text, std::size_t length, std::size_t& i) noexcept {
  const uint32_t u = text[i++];
  if (IsHighSurrogate(u) && i < length && IsLowSurrogate(text[i])) {
    const uint32_t low = text[i++];
    return 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
  }
  return u;
}

bool IsWellFormedUtf16(const char16_t* text, std::size_t length) noexcept {
  for (std::size_t i = 0; i < length;)
    if (IsSurrogate(NextUtf16CodePoint(text, length, i))) return false;
  return true;
}

wstring_t MultibyteToWide(const char* text) {
  // A null pointer yields an empty string that has not allocated.
  if (!text) return wstring_t();
  return ConvertMultibyte(text, std::strlen(text), GrowFailure::AsBadAlloc);
}

wstring_t MultibyteToWide(const string_t& text) {
  return ConvertMultibyte(text.data(), text.size(), GrowFailure::LimitAsBadCast);
}

result_t WideToMultibyte(const char16_t* text, uint32_t length, string_t& out) noexcept {
  // The first pass converts into a scratch buffer only to count bytes; a value wcrtomb cannot
  // encode returns before out is touched.
  char buffer[MB_LEN_MAX];
  uint64_t bytes = 0;
  for (std::size_t i = 0; i < length;) {
    std::mbstate_t state{};
    const std::size_t n = std::wcrtomb(buffer, static_cast<wchar_t>(NextUtf16CodePoint(text, length, i)), &state);
    if (n == static_cast<std::size_t>(-1)) return eInvalidArgument;
    bytes += n;
  }
  // The byte count is 64-bit and must fit the string's size limit before narrowing.
  if (bytes > string_t::kMaxSize) return eOutOfMemory;
  try {
    // Clearing first makes resize produce exactly bytes chars without moving the old contents; the
    // second pass then overwrites all of them.
    out.clear();
    out.resize(static_cast<uint32_t>(bytes));
  } catch (...) {
    return eOutOfMemory;
  }
  char* dst = out.data();
  for (std::size_t i = 0; i < length;) {
    std::mbstate_t state{};
    dst += std::wcrtomb(dst, static_cast<wchar_t>(NextUtf16CodePoint(text, length, i)), &state);
  }
  return sOk;
}

string_t WideToMultibyte(const char16_t* text, uint32_t length) {
  string_t out;
  const result_t r = WideToMultibyte(text, length, out);
  // A refused character becomes bad_cast; any other failed result is reported as bad_alloc.
  if (r == eInvalidArgument) throw std::bad_cast();
  if (Failed(r)) throw std::bad_alloc();
  return out;
}

string_t WideToMultibyte(const wstring_t& text) { return WideToMultibyte(text.data(), text.size()); }

result_t Utf16ToUtf8(const char16_t* begin, const char16_t* end, string_t& target, uint32_t position,
                     LoneSurrogates lone) {
  // A position inside the text keeps only what precedes it, since the target is resized to
  // position + bytes.
  if (position > target.size()) return eInvalidArgument;
  const std::size_t length = static_cast<std::size_t>(end - begin);
  uint64_t bytes = 0;
  for (std::size_t i = 0; i < length;) {
    const uint32_t cp = NextUtf16CodePoint(begin, length, i);
    // With kRefuse, any unpaired surrogate rejects the text before the target changes.
    if (lone == LoneSurrogates::kRefuse && IsSurrogate(cp)) return eInvalidArgument;
    bytes += Utf8Length(cp);
  }
  // Resizing extends or truncates the target. For example, "prefix" with position 2 and one euro
  // sign becomes 2 + 3 = 5 chars.
  if (!ResizeTo(target, position + bytes)) return eOutOfMemory;
  char* dst = target.data() + position;
  for (std::size_t i = 0; i < length;) dst = EncodeUtf8(NextUtf16CodePoint(begin, length, i), dst);
  return sOk;
}

result_t Utf8ToUtf16(const char* begin, const char* end, wstring_t& target, uint32_t position, InvalidUtf8 invalid,
                     LoneSurrogates lone) {
  // A null begin is accepted only for an empty range.
  if (position > target.size() || (!begin && begin != end)) return eInvalidArgument;
  // First pass: check and count, so that a refused text leaves the target as it was.
  uint64_t units = 0;
  for (const char* p = begin; p < end;) {
    uint32_t cp = 0, skip = 0;
    // With kReplace, a refused sequence counts as one U+FFFD unit and moves p by the skip chosen
    // in DecodeForUtf16.
    if (!DecodeForUtf16(p, end, cp, lone, skip)) {
      if (invalid == InvalidUtf8::kFail) return eInvalidArgument;
      cp = 0xFFFD;
    }
    units += cp >= 0x10000 ? 2 : 1;
    p += skip;
  }
  if (!ResizeTo(target, position + units)) return eOutOfMemory;
  char16_t* out = target.data() + position;
  for (const char* p = begin; p < end;) {
    uint32_t cp = 0, skip = 0;
    // Only replacements can occur here, because under kFail any refused text already returned in
    // the first pass.
    if (!DecodeForUtf16(p, end, cp, lone, skip)) cp = 0xFFFD;
    // This subtracts 0x10000 and splits the remaining 20 bits into the high and low units; for
    // example, 0x10FFFF gives DBFF DFFF.
    if (cp >= 0x10000) {
      *out++ = static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
      *out++ = static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    } else {
      *out++ = static_cast<char16_t>(cp);
    }
    p += skip;
  }
  return sOk;
}

void BytesToHex(const uint8_t* begin, const uint8_t* end, string_t& target) {
  static const char kDigits[] = "0123456789ABCDEF";
  const std::size_t count = static_cast<std::size_t>(end - begin);
  // Each byte gives two digits, so more than kMaxSize / 2 bytes could not fit.
  if (count > string_t::kMaxSize / 2) throw std::length_error("yla::basic_string_t::resize_extra_at");
  target.clear();
  target.resize(static_cast<uint32_t>(count * 2));
  char* dst = target.data();
  // High nibble first, in upper-case digits: 0xAB gives "AB".
  for (const uint8_t* p = begin; p != end; ++p) {
    *dst++ = kDigits[*p >> 4];
    *dst++ = kDigits[*p & 0x0F];
  }
}

}  // namespace yla
