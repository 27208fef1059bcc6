// Typed values as JSON scalar text, inferred types and the date-time text.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../json_value_text.h"
#include "yla/rtl/exceptions/exceptions.h"
#include "yla/system/json/date_time_text.h"

namespace yla {
namespace json {
namespace {

// Owns one scalar from JsonScalar::Make for the scope of a case and destroys it on exit; text()
// copies the scalar's text into a std::string for comparison.
struct ScalarHolder {
  JsonScalar* scalar = JsonScalar::Make(nullptr);
  ~ScalarHolder() { scalar->Destroy(); }
  std::string text() const { return std::string(scalar->text.data(), scalar->text.size()); }
};

// Tags a C++ value with an explicit variant type, so one C++ value can stand for several variant
// types.
template <class T>
variant_t Typed(T value, uint32_t type) {
  variant_t v;
  VariantAssignTyped(&v, &value, type);
  return v;
}

// Builds a byte-vector variant from a list, which may be empty.
variant_t Bytes(std::vector<uint8_t> bytes) {
  variant_t v;
  VariantResetToType(&v, vt::kByteVector);
  v.bytes().append(bytes.data(), static_cast<uint32_t>(bytes.size()));
  return v;
}

std::vector<uint8_t> BytesOf(const variant_t& v) { return std::vector<uint8_t>(v.bytes().begin(), v.bytes().end()); }

// Takes the std::string's full size, so a NUL inside the string stays inside the range.
TextRange Range(const std::string& s) { return TextRange{s.data(), s.data() + s.size()}; }

TEST(JsonValueToText, ScalarTypes) {
  wstring_t smiley;
  smiley.push_back(0xD83D);
  smiley.push_back(0xDE00);
  variant_t wide;
  VariantAssignWideString(&wide, smiley);
  variant_t narrow;
  VariantResetToType(&narrow, vt::kString);
  narrow.str().assign("a\"b");
  int32_t pointed = -7;
  variant_t pointer;
  VariantSetPointer(&pointer, vt::kI32, &pointed);
  // The byte range points into this local array, which outlives the loop below that reads it.
  uint8_t rangeBytes[] = {0x0A, 0xFF};
  variant_t range;
  byte_range_t r{rangeBytes, rangeBytes + 2};
  VariantAssignTyped(&range, &r, vt::kByteRange);

  // isString tells whether the scalar is written quoted: numbers, booleans and the value behind a
  // pointer are bare, while dates, narrow and wide strings and bytes are strings. Doubles get 16
  // fraction digits in exponent form, bytes are lowercase hex pairs joined by one space, a
  // surrogate pair becomes one four-byte UTF-8 sequence, and the all-ones date-time is written as
  // an empty string.
  struct Case {
    const char* label;
    variant_t value;
    std::string text;
    bool isString;
  } cases[] = {
      {"bool", Typed(true, vt::kBool), "true", false},
      {"int8", Typed<int8_t>(-5, vt::kI8), "-5", false},
      {"int16", Typed<int16_t>(127, vt::kI16), "127", false},
      {"int32", Typed<int32_t>(-1, vt::kI32), "-1", false},
      {"int64", Typed<int64_t>(INT64_MIN, vt::kI64), "-9223372036854775808", false},
      {"uint8", Typed<uint8_t>(255, vt::kU8), "255", false},
      {"uint16", Typed<uint16_t>(0, vt::kU16), "0", false},
      {"uint32", Typed<uint32_t>(4294967295u, vt::kU32), "4294967295", false},
      {"uint64", Typed<uint64_t>(UINT64_MAX, vt::kU64), "18446744073709551615", false},
      {"double", Typed(1.5, vt::kDouble), "1.5000000000000000e+00", false},
      {"datetime", Typed<uint64_t>(133537247999999990ull, vt::kDateTime), "2024-02-29 23:59:59.999999", true},
      {"unset datetime", Typed<uint64_t>(~0ull, vt::kDateTime), "", true},
      {"string", narrow, "a\"b", true},
      {"wide", wide, "\xF0\x9F\x98\x80", true},
      {"byte vector", Bytes({0x0A, 0xFF}), "0a ff", true},
      {"empty bytes", Bytes({}), "", true},
      {"byte range", range, "0a ff", true},
      {"pointer", pointer, "-7", false},
  };
  for (const Case& c : cases) {
    ScalarHolder h;
    ASSERT_EQ(sOk, JsonValueToText(&c.value, h.scalar)) << c.label;
    EXPECT_EQ(c.text, h.text()) << c.label;
    EXPECT_EQ(c.isString, h.scalar->isString) << c.label;
  }
}

// Types with no text form, including an untouched variant, are refused with eNotInitialized rather
// than written.
TEST(JsonValueToText, TypesWithoutTextAreNotInitialized) {
  variant_t any;
  VariantResetToType(&any, vt::kAnyPtr);
  variant_t null;
  null.type = vt::kNull;
  variant_t object;
  object.type = vt::kObject;
  variant_t unknown;
  unknown.type = 0x33;
  variant_t empty;
  const variant_t* values[] = {&empty, &null, &object, &any, &unknown};
  for (const variant_t* v : values) {
    ScalarHolder h;
    EXPECT_EQ(eNotInitialized, JsonValueToText(v, h.scalar)) << v->type;
  }
}

// A date-time with the top bit set is beyond what the date code handles, and the failure arrives
// as a TimeSystemError thrown from that code, not as a returned result.
TEST(JsonValueToText, DateTimeBeyondPosixRangeThrows) {
  variant_t v = Typed<uint64_t>(0x8000000000000000ull, vt::kDateTime);
  ScalarHolder h;
  try {
    JsonValueToText(&v, h.scalar);
    FAIL() << "no exception";
  } catch (const datetime::TimeSystemError& e) {
    EXPECT_EQ(eInvalidArgument, e.Code());
    EXPECT_STREQ("datetime", e.File());
    EXPECT_EQ(141, e.Line());
    EXPECT_TRUE(e.Message().view() == u"Invalid utc timestamp for posix platform 9223372036854775808");
  }
}

TEST(JsonTextToValue, Integers) {
  // Each text is read into a variant of the listed type, and a parsed number is cut to the type's
  // width, so "-1" as uint8 is 255 and "300" is 300 - 256 = 44, while a lone "-" passes as 0.
  struct Case {
    uint32_t type;
    const char* text;
    result_t result;
    uint64_t expected;  // the low bits of the stored value
  } cases[] = {
      {vt::kU8, "-1", sOk, 255},
      {vt::kU8, "300", sOk, 44},
      {vt::kI32, "-2147483648", sOk, 0x80000000u},
      {vt::kU32, "4294967296", sOk, 0},
      {vt::kI64, "-9223372036854775808", sOk, 0x8000000000000000ull},
      {vt::kU64, "18446744073709551615", sOk, UINT64_MAX},
      {vt::kI16, "-", sOk, 0},
      {vt::kU32, "", eUnexpected, 0},
      {vt::kU32, "+1", eUnexpected, 99},
      {vt::kU32, " 1", eUnexpected, 99},
      {vt::kU32, "1.0", eUnexpected, 99},
      {vt::kU32, "1e3", eUnexpected, 99},
      {vt::kI64, "12a", eUnexpected, 99},
  };
  for (const Case& c : cases) {
    // The variant starts as 99 in a uint64 and is retagged, so a failed parse shows as 99 still in
    // the low bits.
    variant_t v = Typed<uint64_t>(99, vt::kU64);
    v.type = c.type;
    EXPECT_EQ(c.result, JsonTextToValue(TextRange::Of(c.text), &v)) << c.text;
    // Only the bits of the target width are compared, since the bits above it are not part of the
    // value.
    uint64_t mask = c.type == vt::kU8 ? 0xFF : c.type == vt::kI16 ? 0xFFFF
                    : (c.type == vt::kI32 || c.type == vt::kU32) ? 0xFFFFFFFFu : UINT64_MAX;
    EXPECT_EQ(c.expected, v.u64 & mask) << c.text;
  }
}

TEST(JsonTextToValue, OtherTypes) {
  variant_t b = Typed(false, vt::kBool);
  // Booleans take only lowercase "true" and "false", and a refused text keeps the old value.
  EXPECT_EQ(sOk, JsonTextToValue(TextRange::Of("true"), &b));
  EXPECT_TRUE(b.b);
  EXPECT_EQ(eUnexpected, JsonTextToValue(TextRange::Of("1"), &b));
  EXPECT_EQ(eUnexpected, JsonTextToValue(TextRange::Of("True"), &b));
  EXPECT_TRUE(b.b);

  variant_t d = Typed(0.0, vt::kDouble);
  // A double takes the number at the front and ignores the tail, so "1e3abc" is 1000; text with no
  // number at the front fails and keeps the value.
  EXPECT_EQ(sOk, JsonTextToValue(TextRange::Of("1e3abc"), &d));
  EXPECT_EQ(1000.0, d.d);
  EXPECT_EQ(eUnexpected, JsonTextToValue(TextRange::Of("abc"), &d));
  EXPECT_EQ(1000.0, d.d);

  variant_t w;
  VariantResetToType(&w, vt::kWString);
  // The two-byte é is one UTF-16 unit and the four-byte emoji a surrogate pair, giving 3 units; a
  // cut-off sequence is eInvalidArgument.
  ASSERT_EQ(sOk, JsonTextToValue(TextRange::Of("\xC3\xA9\xF0\x9F\x98\x80"), &w));
  ASSERT_EQ(3u, w.wstr().size());
  EXPECT_EQ(0xE9, w.wstr()[0]);
  EXPECT_EQ(0xD83D, w.wstr()[1]);
  EXPECT_EQ(eInvalidArgument, JsonTextToValue(TextRange::Of("\xC3"), &w));

  variant_t n;
  VariantResetToType(&n, vt::kString);
  const std::string withNul("a\0b", 3);
  // A narrow string keeps an embedded NUL, all 3 bytes.
  ASSERT_EQ(sOk, JsonTextToValue(Range(withNul), &n));
  EXPECT_EQ(3u, n.str().size());

  int32_t target = 0;
  variant_t pointer;
  VariantSetPointer(&pointer, vt::kI32, &target);
  // A pointer variant writes the parsed value through to its target.
  ASSERT_EQ(sOk, JsonTextToValue(TextRange::Of("-42"), &pointer));
  EXPECT_EQ(-42, target);

  variant_t object;
  object.type = vt::kObject;
  EXPECT_EQ(eNotInitialized, JsonTextToValue(TextRange::Of("1"), &object));
}

TEST(JsonTextToValue, SpacedHexBytes) {
  variant_t v = Bytes({1});
  // Hex digits are read in runs split by spaces, each run two digits at a time from its start, so
  // "abc" gives AB then 0C and a single digit is a byte of its own.
  ASSERT_EQ(sOk, JsonTextToValue(TextRange::Of(" 0A  ff "), &v));
  EXPECT_EQ((std::vector<uint8_t>{0x0A, 0xFF}), BytesOf(v));
  ASSERT_EQ(sOk, JsonTextToValue(TextRange::Of("abc f 1"), &v));
  EXPECT_EQ((std::vector<uint8_t>{0xAB, 0x0C, 0x0F, 0x01}), BytesOf(v));
  // A non-hex digit or a tab fails, and the bytes from the last good read stay.
  EXPECT_EQ(eUnexpected, JsonTextToValue(TextRange::Of("0g"), &v));
  EXPECT_EQ(eUnexpected, JsonTextToValue(TextRange::Of("00\t01"), &v));
  EXPECT_EQ((std::vector<uint8_t>{0xAB, 0x0C, 0x0F, 0x01}), BytesOf(v));
  // Empty text gives an empty vector, not a failure.
  ASSERT_EQ(sOk, JsonTextToValue(TextRange::Of(""), &v));
  EXPECT_TRUE(BytesOf(v).empty());

  // The range covers two of the three bytes, so three values do not fit: eOutOfSpace, with nothing
  // written.
  uint8_t buffer[3] = {9, 9, 9};
  byte_range_t range{buffer, buffer + 2};
  variant_t r;
  VariantAssignTyped(&r, &range, vt::kByteRange);
  EXPECT_EQ(eOutOfSpace, JsonTextToValue(TextRange::Of("01 02 03"), &r));
  EXPECT_EQ(9, buffer[0]);
  // A read that fits writes from the start and moves the range's end to just after the last byte
  // written; empty text makes the range empty.
  ASSERT_EQ(sOk, JsonTextToValue(TextRange::Of("01"), &r));
  EXPECT_EQ(1, buffer[0]);
  EXPECT_EQ(buffer + 1, r.range.end);
  ASSERT_EQ(sOk, JsonTextToValue(TextRange::Of(""), &r));
  EXPECT_EQ(r.range.begin, r.range.end);
}

TEST(JsonInferType, TokensAndStrings) {
  // Quoted text is always a wide string; bare true and false are booleans; a '.', 'e' or 'E' makes
  // a double; other digits take the smaller of uint32 and uint64 (int32 and int64 with a minus)
  // that holds them and a double beyond that, so 18446744073709551616 is a double. Bare text like
  // "abc" still comes out as uint32.
  struct Case {
    const char* token;
    bool isString;
    uint32_t type;
  } cases[] = {
      {"123", true, vt::kWString},
      {"true", false, vt::kBool},
      {"false", false, vt::kBool},
      {"1.0", false, vt::kDouble},
      {"1e3", false, vt::kDouble},
      {"1E3", false, vt::kDouble},
      {"0", false, vt::kU32},
      {"999999999", false, vt::kU32},
      {"4294967295", false, vt::kU32},
      {"4294967296", false, vt::kU64},
      {"18446744073709551615", false, vt::kU64},
      {"18446744073709551616", false, vt::kDouble},
      {"123456789012345678901", false, vt::kDouble},
      {"-1", false, vt::kI32},
      {"-2147483648", false, vt::kI32},
      {"-2147483649", false, vt::kI64},
      {"-9223372036854775808", false, vt::kI64},
      {"-9223372036854775809", false, vt::kDouble},
      {"abc", false, vt::kU32},
  };
  for (const Case& c : cases) {
    ScalarHolder h;
    h.scalar->text.assign(c.token);
    h.scalar->isString = c.isString;
    variant_t v;
    JsonInferType(h.scalar, &v);
    EXPECT_EQ(c.type, v.type) << c.token;
  }
}

TEST(DateTimeText, WritesCalendarText) {
  struct Case {
    uint64_t value;
    const char* text;
  } cases[] = {
      {0, "1601-01-01 00:00:00.000000"},
      {133537247999999990ull, "2024-02-29 23:59:59.999999"},
      {116444736000000000ull, "1970-01-01 00:00:00.000000"},
      {116444736000000000ull - 15000000ull, "1969-12-31 23:59:58.500000"},
      {116444736000000009ull, "1970-01-01 00:00:00.000000"},
  };
  for (const Case& c : cases) {
    string_t text;
    DateTimeToJsonText(c.value, text);
    EXPECT_EQ(c.text, std::string(text.data(), text.size()));
    uint64_t back = 1;
    ASSERT_EQ(sOk, JsonTextToDateTime(text.data(), text.size(), &back)) << c.text;
    // The text keeps six fraction digits and the value counts tenths of a microsecond, so reading
    // back drops the last digit: ...009 returns as ...000.
    EXPECT_EQ(c.value / 10 * 10, back) << c.text;
  }
}

TEST(DateTimeText, ReadsTextForms) {
  uint64_t a = 0, b = 0, value = 0;
  ASSERT_EQ(sOk, JsonTextToDateTime("2021-01-01 00:00:00.000000", 26, &a));
  // A month of 13 rolls over into January of the next year.
  ASSERT_EQ(sOk, JsonTextToDateTime("2020-13-01 00:00:00.000000", 26, &b));
  EXPECT_EQ(a, b);
  // Empty text reads as all ones, the value that is written as empty text.
  ASSERT_EQ(sOk, JsonTextToDateTime("", 0, &value));
  EXPECT_EQ(~0ull, value);
  // The fraction digits are taken as a count of microseconds, not as a decimal fraction, so ".5"
  // adds 5 microseconds, 50 units.
  ASSERT_EQ(sOk, JsonTextToDateTime("1970-01-01 00:00:00.5", 21, &value));
  EXPECT_EQ(116444736000000050ull, value);

  // Month 00, a 'T' separator, trailing text, a missing fraction and junk fail with eUnexpected
  // and leave the value as it was.
  for (const char* bad : {"2020-00-10 00:00:00.0", "2020-01-10T00:00:00.0", "2020-01-10 00:00:00.0x",
                          "2020-01-10 00:00:00", "x"}) {
    value = 7;
    EXPECT_EQ(eUnexpected, JsonTextToDateTime(bad, static_cast<uint32_t>(std::strlen(bad)), &value)) << bad;
    EXPECT_EQ(7u, value);
  }
}

TEST(DateTimeText, YearBefore1601Throws) {
  uint64_t value = 7;
  try {
    // A year before 1601 throws from the date code and leaves value untouched.
    JsonTextToDateTime("1600-01-02 03:04:05.0", 21, &value);
    FAIL() << "no exception";
  } catch (const datetime::TimeSystemError& e) {
    EXPECT_EQ(eInvalidArgument, e.Code());
    EXPECT_STREQ("datetime", e.File());
    EXPECT_EQ(95, e.Line());
    EXPECT_TRUE(e.Message().view() == u"Cannot convert time to calendar representation -300-00-02 03:04:05.000");
  }
  EXPECT_EQ(7u, value);
}

TEST(DateTimeText, FormatPrintsFieldsUnchanged) {
  // The fields are printed as stored, with no year or month offset added, so a year of 124 and a
  // month of 0 print as 0124 and 00.
  const BrokenDownTime time{5, 4, 3, 2, 0, 124};
  EXPECT_TRUE(FormatDateTimeText(u"at ", &time).view() == u"at 0124-00-02 03:04:05.000");
}

}  // namespace
}  // namespace json
}  // namespace yla
