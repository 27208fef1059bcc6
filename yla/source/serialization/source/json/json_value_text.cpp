/*
 * Converts between variant_t values and the text held in JSON scalars. It also converts date-times
 * to and from a "year-month-day hour:minute:second.fraction" text. Writing dispatches on the
 * variant's type code to integer, double, boolean, date, string or spaced-hex formatting, and
 * records whether the result is a string. Reading parses the text into whatever type the variant
 * already has. JsonInferType chooses that type first for an empty variant, from the string flag,
 * the literal tokens true and false, and the digit count. The date-time functions throw
 * TimeSystemError for values the calendar math does not accept.
 */
#include "json_value_text.h"

#include <cstring>
#include <string>

#include "yla/rtl/exceptions/exceptions.h"
#include "yla/rtl/format/format.h"
#include "yla/rtl/types/double_text.h"
#include "yla/rtl/types/text_conversion.h"
#include "yla/system/json/date_time_text.h"
#include "yla/system/storage/value_text.h"
#include "yla/util/datetime.h"

namespace yla {

namespace {

// Written as empty text, and empty text reads back as this value.
constexpr uint64_t kUnsetDateTime = ~uint64_t(0);
using datetime::kEpochDifference;
// The writer prints units/10 as six fraction digits. Example: 1234567 units gives ".123456".
constexpr int64_t kUnitsPerSecond = 10000000;
// Source name and lines the date-time failures carry; traces quote them.
constexpr const char* kDateTimeSource = "datetime";
constexpr int32_t kInvalidTimestampLine = 141;
constexpr int32_t kCalendarLine = 95;

int64_t FloorDiv(int64_t a, int64_t b) {
  // Rounds toward negative infinity instead of zero. Example: FloorDiv(-7, 2) gives -3 from
  // division, the remainder -1 is nonzero and the signs differ, so the result is -4. This keeps
  // units and secondOfDay non-negative for times before 1970.
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Proleptic Gregorian date of a day count since 1970-01-01.
void CivilFromDays(int64_t days, int64_t* year, uint32_t* month, uint32_t* day) {
  // Example: days 0 becomes 719468, era 4, dayOfEra 135080, yearOfEra 369, dayOfYear 306 and mp
  // 10. That yields day 1, month 1 and year 369 + 1600 + 1 = 1970.
  days += 719468;
  const int64_t era = FloorDiv(days, 146097);
  const int64_t dayOfEra = days - era * 146097;
  const int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
  const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
  const int64_t mp = (5 * dayOfYear + 2) / 153;
  *day = static_cast<uint32_t>(dayOfYear - (153 * mp + 2) / 5 + 1);
  *month = static_cast<uint32_t>(mp < 10 ? mp + 3 : mp - 9);
  *year = yearOfEra + era * 400 + (*month <= 2 ? 1 : 0);
}

void AppendPadded(string_t& text, uint64_t value, uint32_t width) {
  // 24 characters hold any uint64_t, which has at most 20 digits. The do-while writes "0" for
  // zero. Example: value 7 with width 2 appends "07".
  char digits[24];
  char* end = digits + sizeof(digits);
  char* p = end;
  do {
    *--p = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value);
  for (uint32_t n = static_cast<uint32_t>(end - p); n < width; ++n) text.push_back('0');
  text.append(p, static_cast<uint32_t>(end - p));
}

void AppendSigned64(string_t& text, int64_t value) {
  if (value < 0) {
    text.push_back('-');
    // Negating in unsigned arithmetic is well defined even for the most negative int64_t.
    AppendPadded(text, 0 - static_cast<uint64_t>(value), 1);
  } else {
    AppendPadded(text, static_cast<uint64_t>(value), 1);
  }
}

// An optional '-' and decimal digits in 32 bits, wrapping.
int32_t ReadDateField(const char*& p, const char* end) {
  bool negative = false;
  // A field with no digits reads as 0 and does not advance. Digits past 32 bits wrap rather than
  // fail.
  if (p < end && *p == '-') {
    negative = true;
    ++p;
  }
  uint32_t v = 0;
  while (p < end && *p >= '0' && *p <= '9') v = v * 10 + static_cast<uint32_t>(*p++ - '0');
  return static_cast<int32_t>(negative ? 0u - v : v);
}

void AppendTwoDigitsWide(wstring_t& text, int32_t value, uint32_t width) {
  FormatSignedWide(text, FormatSpec::ZeroPadded(width), value);
}

}  // namespace

// Formats the fields exactly as the struct holds them, zero-padded to the given widths, and always
// ends with ".000".
wstring_t FormatDateTimeText(const char16_t* prefix, const BrokenDownTime* time) {
  wstring_t text;
  if (prefix) text.append(prefix);
  AppendTwoDigitsWide(text, time->year, 4);
  text.push_back(u'-');
  AppendTwoDigitsWide(text, time->month, 2);
  text.push_back(u'-');
  AppendTwoDigitsWide(text, time->day, 2);
  text.push_back(u' ');
  AppendTwoDigitsWide(text, time->hour, 2);
  text.push_back(u':');
  AppendTwoDigitsWide(text, time->minute, 2);
  text.push_back(u':');
  AppendTwoDigitsWide(text, time->second, 2);
  text.append(u".000");
  return text;
}

void DateTimeToJsonText(uint64_t value, string_t& text) {
  text.clear();
  // The unset marker yields empty text and no error.
  if (value == kUnsetDateTime) return;
  // Values with the top bit set do not fit int64_t and throw instead of being converted.
  if (value >= (uint64_t(1) << 63))
    throw datetime::TimeSystemError(kDateTimeSource, kInvalidTimestampLine, eInvalidArgument,
                                    MessageWithNumber(u"Invalid utc timestamp for posix platform ", value));
  const int64_t t = static_cast<int64_t>(value) - static_cast<int64_t>(kEpochDifference);
  // The sub-second units are split off first, and then whole days. Both use floor division, so the
  // date is correct for negative t.
  const int64_t seconds = FloorDiv(t, kUnitsPerSecond);
  const int64_t units = t - seconds * kUnitsPerSecond;
  const int64_t days = FloorDiv(seconds, 86400);
  const int64_t secondOfDay = seconds - days * 86400;
  int64_t year;
  uint32_t month, day;
  CivilFromDays(days, &year, &month, &day);
  AppendSigned64(text, year);
  text.push_back('-');
  AppendPadded(text, month, 2);
  text.push_back('-');
  AppendPadded(text, day, 2);
  text.push_back(' ');
  AppendPadded(text, static_cast<uint64_t>(secondOfDay / 3600), 2);
  text.push_back(':');
  AppendPadded(text, static_cast<uint64_t>(secondOfDay / 60 % 60), 2);
  text.push_back(':');
  AppendPadded(text, static_cast<uint64_t>(secondOfDay % 60), 2);
  text.push_back('.');
  // Six digits is the fraction width that JsonTextToDateTime reads back.
  AppendPadded(text, static_cast<uint64_t>(units / 10), 6);
}

result_t JsonTextToDateTime(const char* text, uint32_t length, uint64_t* value) {
  // Empty text is the inverse of the writer's unset marker.
  if (length == 0) {
    *value = kUnsetDateTime;
    return sOk;
  }
  const char* p = text;
  const char* end = text + length;
  bool bad = false;
  // A missing separator only sets bad. Parsing goes on, so all fields are read before the text is
  // rejected.
  auto separator = [&](char c) {
    if (p < end && *p == c)
      ++p;
    else
      bad = true;
  };
  const int32_t year = ReadDateField(p, end);
  separator('-');
  const int32_t month = ReadDateField(p, end);
  separator('-');
  const int32_t day = ReadDateField(p, end);
  separator(' ');
  const int32_t hour = ReadDateField(p, end);
  separator(':');
  const int32_t minute = ReadDateField(p, end);
  separator(':');
  const int32_t second = ReadDateField(p, end);
  separator('.');
  const int32_t fraction = ReadDateField(p, end);
  // Trailing text and month 0 are the only content checks here. The remaining fields go into the
  // sum as read.
  if (p != end || month == 0) bad = true;
  if (bad) return eUnexpected;
  // Years before 1601 throw rather than return a code. The thrown message is built from the fields
  // as shown.
  if (year < 1601) {
    const BrokenDownTime broken{second, minute, hour, day, month - 1, year - 1900};
    throw datetime::TimeSystemError(kDateTimeSource, kCalendarLine, eInvalidArgument,
                                    FormatDateTimeText(u"Cannot convert time to calendar representation ", &broken));
  }
  // Example: 1970-01-01 gives a 1, y 6769 and m 10. The sum is then 1 + 306 + 2470685 + 1692 - 67
  // + 16 - 2472633 = 0, the same day count that CivilFromDays takes.
  const int64_t a = (14 - static_cast<int64_t>(month)) / 12;
  const int64_t y = static_cast<int64_t>(year) + 4800 - a;
  const int64_t m = static_cast<int64_t>(month) + 12 * a - 3;
  const int64_t days = day + (153 * m + 2) / 5 + 365 * y + y / 4 - y / 100 + y / 400 - 2472633;
  // The fraction's six digits become units. Example: 123456 gives 123 * 10000 + 456 * 10 =
  // 1234560, which matches the writer's units/10. Adding kEpochDifference undoes the writer's
  // subtraction.
  const uint64_t seconds = static_cast<uint64_t>(((days * 24 + hour) * 60 + minute) * 60 + second);
  *value = seconds * 10000000u + static_cast<uint64_t>((fraction / 1000) * 10000 + (fraction % 1000) * 10) +
           kEpochDifference;
  return sOk;
}

namespace json {

namespace {

// The payload of a value, through the pointer of a pointer code.
void* Payload(variant_t* value, uint32_t* type) {
  // With the pointer bit set, the payload lives behind value->pointer and the returned type has
  // the bit cleared. Otherwise it is stored inline.
  if (value->type & vt::kPointerBit) {
    *type = value->type & ~vt::kPointerBit;
    return value->pointer;
  }
  *type = value->type;
  return value->embedded;
}

// Shares the non-const version; the result is returned only as const.
const void* Payload(const variant_t* value, uint32_t* type) { return Payload(const_cast<variant_t*>(value), type); }

template <class T>
void SetText(JsonScalar* scalar, const T& text, bool isString) {
  // Used with both std::string and string_t texts. isString is recorded next to the text it
  // describes.
  scalar->text.assign(text.data(), static_cast<uint32_t>(text.size()));
  scalar->isString = isString;
}

// An optional '-' and decimal digits over the whole text; wraps in UInt.
template <class UInt>
result_t ParseInteger(TextRange text, UInt* out) {
  // Empty text stores 0 and fails. "-" alone passes as 0. Any other character fails, and the
  // target is not written on that path. Example: "-1" in uint32_t gives 4294967295.
  if (text.begin == text.end) {
    *out = 0;
    return eUnexpected;
  }
  const char* p = text.begin;
  const bool negative = *p == '-';
  if (negative) ++p;
  UInt v = 0;
  for (; p != text.end && *p >= '0' && *p <= '9'; ++p) v = static_cast<UInt>(v * 10 + static_cast<UInt>(*p - '0'));
  if (p != text.end) return eUnexpected;
  *out = negative ? static_cast<UInt>(0 - v) : v;
  return sOk;
}

template <class T>
result_t StoreInteger32(TextRange text, void* payload) {
  uint32_t v = 0;
  result_t r = ParseInteger(text, &v);
  // On a non-empty parse failure nothing is stored. Empty text stores 0 but still returns the
  // failure. The cast then narrows: "300" into int8_t gives 44.
  if (Failed(r) && text.begin != text.end) return r;
  *static_cast<T*>(payload) = static_cast<T>(v);
  return r;
}

template <class T>
result_t StoreInteger64(TextRange text, void* payload) {
  uint64_t v = 0;
  result_t r = ParseInteger(text, &v);
  if (Failed(r) && text.begin != text.end) return r;
  *static_cast<T*>(payload) = static_cast<T>(v);
  return r;
}

bool TokenIs(const JsonScalar* scalar, const char* token) {
  const uint32_t n = static_cast<uint32_t>(std::strlen(token));
  return scalar->text.size() == n && std::memcmp(scalar->text.data(), token, n) == 0;
}

// Byte-wise comparison of equal-length digit texts: not greater than the limit.
bool NotGreater(const JsonScalar* scalar, const char* limit) {
  // The caller guarantees equal lengths, so a bytewise comparison of digits is a numeric one. For
  // negative texts the shared '-' compares equal and the magnitudes decide.
  return std::memcmp(scalar->text.data(), limit, scalar->text.size()) <= 0;
}

uint32_t InferredType(const JsonScalar* scalar) {
  // Strings read back as wide text even when they were written from other types, such as
  // date-times or byte data.
  if (scalar->isString) return vt::kWString;
  if (TokenIs(scalar, "true") || TokenIs(scalar, "false")) return vt::kBool;
  const uint32_t length = scalar->text.size();
  for (uint32_t i = 0; i < length; ++i) {
    const char c = scalar->text[i];
    if (c == '.' || c == 'E' || c == 'e') return vt::kDouble;
  }
  // A '-' and up to 9 digits always fit int32_t. With 10 digits the limit decides, and
  // "-2147483649" falls to kI64. The text is not checked to be all digits here.
  if (length && scalar->text[0] == '-') {
    if (length <= 10) return vt::kI32;
    if (length == 11 && NotGreater(scalar, "-2147483648")) return vt::kI32;
    if (length <= 19) return vt::kI64;
    if (length == 20 && NotGreater(scalar, "-9223372036854775808")) return vt::kI64;
    return vt::kDouble;
  }
  // Example: "4294967296" has 10 digits and exceeds the limit, so it becomes kU64. Empty
  // non-string text counts as kU32.
  if (length <= 9) return vt::kU32;
  if (length == 10) return NotGreater(scalar, "4294967295") ? vt::kU32 : vt::kU64;
  if (length <= 19) return vt::kU64;
  if (length == 20 && NotGreater(scalar, "18446744073709551615")) return vt::kU64;
  return vt::kDouble;
}

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

void BytesToSpacedHex(const uint8_t* begin, const uint8_t* end, string_t& text) {
  // Lowercase pairs separated by single spaces. Example: bytes 0x0a, 0xff give "0a ff". The
  // reservation allows 3 characters per byte.
  static const char kHex[] = "0123456789abcdef";
  text.clear();
  if (begin == end) return;
  text.reserve(static_cast<uint32_t>((end - begin) * 3));
  for (const uint8_t* p = begin; p != end; ++p) {
    if (p != begin) text.push_back(' ');
    text.push_back(kHex[*p >> 4]);
    text.push_back(kHex[*p & 0xF]);
  }
}

result_t SpacedHexToBytes(TextRange text, byte_vector_t& bytes) {
  // Decodes into a local vector, so bytes stays unchanged on failure.
  byte_vector_t decoded;
  const char* p = text.begin;
  while (p != text.end) {
    if (*p == ' ') {
      ++p;
      continue;
    }
    const char* pieceEnd = p;
    while (pieceEnd != text.end && *pieceEnd != ' ') ++pieceEnd;
    for (; p < pieceEnd; p += 2) {
      const int high = HexDigit(*p);
      if (high < 0) return eUnexpected;
      // An odd-length piece's last digit becomes a byte on its own. Example: "abc" gives 0xab,
      // 0x0c. Runs of spaces are skipped.
      if (pieceEnd - p == 1) {
        decoded.push_back(static_cast<uint8_t>(high));
        ++p;
        break;
      }
      const int low = HexDigit(p[1]);
      if (low < 0) return eUnexpected;
      decoded.push_back(static_cast<uint8_t>((high << 4) | low));
    }
    p = pieceEnd;
  }
  bytes.swap(decoded);
  return sOk;
}

result_t JsonValueToText(const variant_t* value, JsonScalar* scalar) {
  uint32_t type = 0;
  const void* payload = Payload(value, &type);
  // A null payload and any unlisted type both return eNotInitialized and leave the scalar
  // unchanged.
  if (!payload) return eNotInitialized;
  string_t text;
  switch (type) {
    case vt::kBool:
      // Booleans and numbers are marked as non-string. Date-times, text and bytes are marked as
      // strings.
      SetText(scalar, std::string(*static_cast<const bool*>(payload) ? "true" : "false"), false);
      return sOk;
    case vt::kI8:
      FormatSigned(text, FormatSpec(), *static_cast<const int8_t*>(payload));
      break;
    case vt::kI16:
      FormatSigned(text, FormatSpec(), *static_cast<const int16_t*>(payload));
      break;
    case vt::kI32:
      FormatSigned(text, FormatSpec(), *static_cast<const int32_t*>(payload));
      break;
    case vt::kI64:
      AppendSigned64(text, *static_cast<const int64_t*>(payload));
      break;
    case vt::kU8:
      FormatUnsignedDecimal(text, *static_cast<const uint8_t*>(payload));
      break;
    case vt::kU16:
      FormatUnsignedDecimal(text, *static_cast<const uint16_t*>(payload));
      break;
    case vt::kU32:
      FormatUnsignedDecimal(text, *static_cast<const uint32_t*>(payload));
      break;
    case vt::kU64:
      FormatUnsigned64Decimal(text, *static_cast<const uint64_t*>(payload));
      break;
    case vt::kDouble:
      SetText(scalar, FormatDouble(*static_cast<const double*>(payload)), false);
      return sOk;
    case vt::kDateTime:
      DateTimeToJsonText(*static_cast<const uint64_t*>(payload), text);
      SetText(scalar, text, true);
      return sOk;
    case vt::kString:
      SetText(scalar, *static_cast<const string_t*>(payload), true);
      return sOk;
    case vt::kWString: {
      const wstring_t& wide = *static_cast<const wstring_t*>(payload);
      // A failed UTF-16 to UTF-8 conversion returns before the scalar is changed.
      result_t r = Utf16ToUtf8(wide.begin(), wide.end(), text, 0);
      if (Failed(r)) return r;
      SetText(scalar, text, true);
      return sOk;
    }
    case vt::kByteRange: {
      const byte_range_t& range = *static_cast<const byte_range_t*>(payload);
      BytesToSpacedHex(range.begin, range.end, text);
      SetText(scalar, text, true);
      return sOk;
    }
    case vt::kByteVector: {
      const byte_vector_t& bytes = *static_cast<const byte_vector_t*>(payload);
      BytesToSpacedHex(bytes.begin(), bytes.end(), text);
      SetText(scalar, text, true);
      return sOk;
    }
    default:
      return eNotInitialized;
  }
  // All integer cases break out of the switch to here, with isString false.
  SetText(scalar, text, false);
  return sOk;
}

result_t JsonTextToValue(TextRange text, variant_t* value) {
  uint32_t type = 0;
  void* payload = Payload(value, &type);
  // The variant must already have a type. JsonInferType supplies one for an empty variant
  // beforehand.
  if (!payload) return eNotInitialized;
  switch (type) {
    case vt::kBool: {
      const uint32_t n = text.size();
      if (n == 4 && std::memcmp(text.begin, "true", 4) == 0)
        *static_cast<bool*>(payload) = true;
      else if (n == 5 && std::memcmp(text.begin, "false", 5) == 0)
        *static_cast<bool*>(payload) = false;
      else
        return eUnexpected;
      return sOk;
    }
    // All types of 32 bits or fewer are parsed as uint32_t and narrowed by the cast.
    case vt::kI8: return StoreInteger32<int8_t>(text, payload);
    case vt::kI16: return StoreInteger32<int16_t>(text, payload);
    case vt::kI32: return StoreInteger32<int32_t>(text, payload);
    case vt::kU8: return StoreInteger32<uint8_t>(text, payload);
    case vt::kU16: return StoreInteger32<uint16_t>(text, payload);
    case vt::kU32: return StoreInteger32<uint32_t>(text, payload);
    case vt::kI64: return StoreInteger64<int64_t>(text, payload);
    case vt::kU64: return StoreInteger64<uint64_t>(text, payload);
    case vt::kDouble: {
      double d = 0;
      // ParseDouble needs its own terminated copy, because the range is not NUL-terminated.
      if (!ParseDouble(std::string(text.begin, text.size()), d)) return eUnexpected;
      *static_cast<double*>(payload) = d;
      return sOk;
    }
    case vt::kDateTime:
      return JsonTextToDateTime(text.begin, text.size(), static_cast<uint64_t*>(payload));
    case vt::kString:
      static_cast<string_t*>(payload)->assign(text.begin, text.size());
      return sOk;
    case vt::kWString:
      return Utf8ToUtf16Range(text.begin, text.size(), static_cast<wstring_t*>(payload), 0);
    case vt::kByteVector: {
      byte_vector_t bytes;
      result_t r = SpacedHexToBytes(text, bytes);
      if (Failed(r)) return r;
      byte_vector_t& target = *static_cast<byte_vector_t*>(payload);
      // The target vector is replaced only after the whole text decodes.
      target.clear();
      target.append(bytes.begin(), bytes.size());
      return sOk;
    }
    case vt::kByteRange: {
      byte_vector_t bytes;
      result_t r = SpacedHexToBytes(text, bytes);
      if (Failed(r)) return r;
      byte_range_t& range = *static_cast<byte_range_t*>(payload);
      // A byte range is a fixed caller buffer. Too many bytes fail with eOutOfSpace, and nothing
      // is copied.
      if (bytes.size() > static_cast<uint32_t>(range.end - range.begin)) return eOutOfSpace;
      if (bytes.size()) std::memcpy(range.begin, bytes.begin(), bytes.size());
      // The range shrinks to the decoded length. Example: a 4-byte range read from "01 02" ends 2
      // bytes after begin.
      range.end = range.begin + bytes.size();
      return sOk;
    }
    default:
      return eNotInitialized;
  }
}

void JsonInferType(const JsonScalar* scalar, variant_t* value) {
  // A variant that already has a type keeps it.
  if (value->type != vt::kEmpty) return;
  VariantResetToType(value, InferredType(scalar));
}

}  // namespace json
}  // namespace yla
