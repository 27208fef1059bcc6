#include "yla/rtl/types/text_conversion.h"

#include <climits>
#include <cstring>
#include <cwchar>
#include <new>
#include <stdexcept>
#include <typeinfo>

namespace yla {

namespace {

enum class GrowFailure { AsBadAlloc, LimitAsBadCast };

// Converts len bytes of multibyte text; a NUL inside the range is one unit.
wstring_t ConvertMultibyte(const char* text, std::size_t len, GrowFailure growFailure) {
  // First pass: count UTF-16 units. The state is cleared per character.
  uint64_t units = 0;
  for (std::size_t pos = 0; pos < len;) {
    std::mbstate_t state{};
    wchar_t wc = 0;
    std::size_t used = std::mbrtowc(&wc, text + pos, len - pos, &state);
    if (used == static_cast<std::size_t>(-1) || used == static_cast<std::size_t>(-2)) throw std::bad_cast();
    if (used == 0) used = 1;
    const uint32_t cp = static_cast<uint32_t>(wc);
    if (cp > 0x10FFFF) throw std::bad_cast();
    units += cp >= 0x10000 ? 2 : 1;
    pos += used;
  }

  wstring_t out;
  try {
    if (units > wstring_t::kMaxSize) throw std::length_error("yla::basic_string_t::reserve_extra()");
    out.resize(static_cast<uint32_t>(units));
  } catch (const std::length_error&) {
    if (growFailure == GrowFailure::LimitAsBadCast) throw std::bad_cast();
    throw std::bad_alloc();
  }

  char16_t* dst = out.data();
  for (std::size_t pos = 0; pos < len;) {
    std::mbstate_t state{};
    wchar_t wc = 0;
    std::size_t used = std::mbrtowc(&wc, text + pos, len - pos, &state);
    if (used == 0) used = 1;
    const uint32_t cp = static_cast<uint32_t>(wc);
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

// Next code point at text[i], joining a surrogate pair; advances i.
inline uint32_t NextCodePoint(const char16_t* text, std::size_t length, std::size_t& i) {
  const uint32_t u = text[i++];
  if (IsHighSurrogate(u) && i < length && IsLowSurrogate(text[i])) {
    const uint32_t low = text[i++];
    return 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00);
  }
  return u;
}

}  // namespace

wstring_t MultibyteToWide(const char* text) {
  if (!text) return wstring_t();
  return ConvertMultibyte(text, std::strlen(text), GrowFailure::AsBadAlloc);
}

wstring_t MultibyteToWide(const string_t& text) {
  return ConvertMultibyte(text.data(), text.size(), GrowFailure::LimitAsBadCast);
}

result_t WideToMultibyte(const char16_t* text, uint32_t length, string_t& out) noexcept {
  char buffer[MB_LEN_MAX];
  uint64_t bytes = 0;
  for (std::size_t i = 0; i < length;) {
    std::mbstate_t state{};
    const std::size_t n = std::wcrtomb(buffer, static_cast<wchar_t>(NextCodePoint(text, length, i)), &state);
    if (n == static_cast<std::size_t>(-1)) return eInvalidArgument;
    bytes += n;
  }
  if (bytes > string_t::kMaxSize) return eOutOfMemory;
  try {
    out.clear();
    out.resize(static_cast<uint32_t>(bytes));
  } catch (...) {
    return eOutOfMemory;
  }
  char* dst = out.data();
  for (std::size_t i = 0; i < length;) {
    std::mbstate_t state{};
    dst += std::wcrtomb(dst, static_cast<wchar_t>(NextCodePoint(text, length, i)), &state);
  }
  return sOk;
}

string_t WideToMultibyte(const char16_t* text, uint32_t length) {
  string_t out;
  const result_t r = WideToMultibyte(text, length, out);
  if (r == eInvalidArgument) throw std::bad_cast();
  if (Failed(r)) throw std::bad_alloc();
  return out;
}

string_t WideToMultibyte(const wstring_t& text) { return WideToMultibyte(text.data(), text.size()); }

result_t Utf16ToUtf8(const char16_t* begin, const char16_t* end, string_t& target, uint32_t position) {
  if (position > target.size()) return eInvalidArgument;
  const std::size_t length = static_cast<std::size_t>(end - begin);
  uint64_t bytes = 0;
  for (std::size_t i = 0; i < length;) {
    const uint32_t cp = NextCodePoint(begin, length, i);
    bytes += cp < 0x80 ? 1 : cp < 0x800 ? 2 : cp < 0x10000 ? 3 : 4;
  }
  if (position + bytes > string_t::kMaxSize) return eOutOfMemory;
  try {
    target.resize(static_cast<uint32_t>(position + bytes));
  } catch (...) {
    return eOutOfMemory;
  }
  unsigned char* dst = reinterpret_cast<unsigned char*>(target.data()) + position;
  for (std::size_t i = 0; i < length;) {
    const uint32_t cp = NextCodePoint(begin, length, i);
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
  }
  return sOk;
}

void BytesToHex(const uint8_t* begin, const uint8_t* end, string_t& target) {
  static const char kDigits[] = "0123456789ABCDEF";
  const std::size_t count = static_cast<std::size_t>(end - begin);
  if (count > string_t::kMaxSize / 2) throw std::length_error("yla::basic_string_t::resize_extra_at");
  target.clear();
  target.resize(static_cast<uint32_t>(count * 2));
  char* dst = target.data();
  for (const uint8_t* p = begin; p != end; ++p) {
    *dst++ = kDigits[*p >> 4];
    *dst++ = kDigits[*p & 0x0F];
  }
}

}  // namespace yla
