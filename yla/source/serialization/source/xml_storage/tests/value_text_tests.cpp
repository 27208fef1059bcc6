/*
 * Tests the text form of variant values. VariantToText writes a variant into a string_t, and
 * TextToVariant parses text into a variant that already has its type. ToText seeds its output with
 * "stale", so a call that left the output untouched would show up as that text instead of an empty
 * string. The cases cover numbers, byte vectors and ranges, wide strings, narrow strings that
 * depend on the locale, pointer variants, types with no text form, and the strict UTF-8 to UTF-16
 * conversion behind Utf8ToUtf16Range.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <cstring>
#include <string>

#include "yla/rtl/serialization/variant.h"
#include "yla/system/storage/value_text.h"

namespace yla {
namespace {

// T fixes how many bytes value has, so the caller must pick a T that suits type.
template <class T>
variant_t Make(uint32_t type, T value) {
  variant_t v;
  VariantAssignTyped(&v, &value, type);
  return v;
}

std::string ToText(const variant_t& v, result_t* result = nullptr) {
  string_t text("stale");
  result_t r = VariantToText(&v, text);
  if (result) *result = r;
  return std::string(text.data(), text.size());
}

result_t FromText(const std::string& text, variant_t* v) {
  // The text goes in with its length, so an empty string is a zero-length input and no terminator
  // is needed.
  return TextToVariant(text.data(), static_cast<uint32_t>(text.size()), v);
}

// Signed values print as their bits read unsigned. As i8, i16 or i32, -1 prints as 2^32 - 1 =
// 4294967295 and -2 as 4294967294. As i64, -1 prints as 2^64 - 1. Doubles print in exponent form
// with 16 digits after the point.
TEST(ValueTextTest, NumbersAreWrittenUnsigned) {
  struct Case {
    variant_t value;
    const char* text;
  } cases[] = {
      {Make<bool>(vt::kBool, true), "1"},
      {Make<int8_t>(vt::kI8, -1), "4294967295"},
      {Make<int16_t>(vt::kI16, -2), "4294967294"},
      {Make<int32_t>(vt::kI32, -1), "4294967295"},
      {Make<int64_t>(vt::kI64, -1), "18446744073709551615"},
      {Make<uint8_t>(vt::kU8, 200), "200"},
      {Make<uint16_t>(vt::kU16, 65535), "65535"},
      {Make<uint32_t>(vt::kU32, 4000000000u), "4000000000"},
      {Make<uint64_t>(vt::kDateTime, 132000000000000000ull), "132000000000000000"},
      {Make<double>(vt::kDouble, 1.5), "1.5000000000000000e+00"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.text, ToText(c.value)) << c.value.type;
    // Read back into a value of the same type gives the same value.
    variant_t back;
    // back is reset to the same type first, because TextToVariant parses into the type the variant
    // already has.
    ASSERT_EQ(sOk, VariantResetToType(&back, c.value.type));
    ASSERT_EQ(sOk, FromText(c.text, &back)) << c.text;
    // The whole 64-bit slot is compared, so any leftover byte beyond the type's width would count
    // as a difference.
    EXPECT_EQ(0, std::memcmp(&back.u64, &c.value.u64, sizeof(uint64_t))) << c.text;
  }
}

// Leading blanks are skipped, a 0x or 0X prefix selects hex, parsing stops at the first non-digit,
// and the result is cut to the type's width. For example, 65537 as u16 is 65537 - 65536 = 1, and
// 0x1ff as u8 is 0xFF. Only text with no digits at all is refused.
TEST(ValueTextTest, NumberTextsFollowOneRule) {
  struct Case {
    uint32_t type;
    const char* text;
    result_t result;
    uint64_t expected;  // raw bits after the read; 0x5A5A.. means unchanged
  } cases[] = {
      {vt::kI32, " \t0x1F", sOk, 31},
      {vt::kI32, "12abc", sOk, 12},
      {vt::kI32, "abc", eInvalidType, 0x5A5A5A5Au},
      {vt::kI32, "", eInvalidType, 0x5A5A5A5Au},
      {vt::kU32, "-1", sOk, 0xFFFFFFFFu},
      {vt::kU16, "65537", sOk, 1},
      {vt::kU8, "0X1ff", sOk, 0xFF},
      {vt::kU64, "0x", sOk, 0},  // read as the decimal 0
      {vt::kBool, "2", sOk, 1},
      {vt::kBool, "4294967296", sOk, 0},
  };
  for (const Case& c : cases) {
    variant_t v;
    ASSERT_EQ(sOk, VariantResetToType(&v, c.type));
    // The 0x5A fill marks bytes that a failed parse must leave alone. bool is cleared on its own
    // because it is read through v.b.
    std::memset(&v.u64, 0x5A, sizeof(uint64_t));
    if (c.type == vt::kBool) v.b = false;
    EXPECT_EQ(c.result, FromText(c.text, &v)) << c.text;
    uint64_t bits = 0;
    switch (c.type) {
      case vt::kBool: bits = v.b; break;
      case vt::kU8: bits = v.u8; break;
      case vt::kU16: bits = v.u16; break;
      // I32 is read through u32 because only the bits are compared.
      case vt::kI32:
      case vt::kU32: bits = v.u32; break;
      default: bits = v.u64;
    }
    EXPECT_EQ(c.expected, bits) << c.text;
  }
  variant_t d = Make<double>(vt::kDouble, 2.0);
  // A failed double parse keeps the old 2.0.
  EXPECT_EQ(eInvalidType, FromText("x1", &d));
  EXPECT_EQ(2.0, d.d);
}

// Bytes are read as pairs of hex digits in either case and printed in upper case. An odd digit
// count is refused with the vector unchanged, and a bad pair stops the read but keeps bytes
// already read.
TEST(ValueTextTest, HexadecimalBytes) {
  byte_vector_t bytes;
  variant_t vec;
  VariantAssignTyped(&vec, &bytes, vt::kByteVector);
  EXPECT_EQ("", ToText(vec));
  ASSERT_EQ(sOk, FromText("0a1B", &vec));
  ASSERT_EQ(2u, vec.bytes().size());
  EXPECT_EQ(0x0A, vec.bytes()[0]);
  EXPECT_EQ(0x1B, vec.bytes()[1]);
  EXPECT_EQ("0A1B", ToText(vec));
  EXPECT_EQ(eInvalidType, FromText("ABC", &vec));
  EXPECT_EQ(2u, vec.bytes().size());
  EXPECT_EQ(eInvalidType, FromText("01zz02", &vec));  // the bytes before the error stay
  ASSERT_EQ(3u, vec.bytes().size());
  EXPECT_EQ(0x01, vec.bytes()[0]);

  uint8_t storage[4] = {9, 9, 9, 9};
  // A byte range writes into its fixed storage. Text longer than the 4 bytes is refused and leaves
  // end unchanged. Shorter text moves end to just past the bytes written: 0A0B gives end = storage
  // + 2, and storage[2] is still 9.
  byte_range_t range{storage, storage + 4};
  variant_t r = Make<byte_range_t>(vt::kByteRange, range);
  EXPECT_EQ("09090909", ToText(r));
  EXPECT_EQ(eInvalidType, FromText("0A0B0C0D0E", &r));
  EXPECT_EQ(storage + 4, r.range.end);
  ASSERT_EQ(sOk, FromText("0A0B", &r));
  EXPECT_EQ(storage + 2, r.range.end);
  EXPECT_EQ(0x0A, storage[0]);
  EXPECT_EQ(0x0B, storage[1]);
  EXPECT_EQ(9, storage[2]);
  // Empty text leaves the range as it was.
  ASSERT_EQ(sOk, FromText("", &r));
  EXPECT_EQ(storage + 2, r.range.end);
}

// Wide strings go to UTF-8 and back. This includes a character above U+FFFF, which the wide string
// holds as a surrogate pair; empty text clears the string.
TEST(ValueTextTest, WideStringsTravelAsUtf8) {
  variant_t w;
  VariantAssignWideString(&w, wstring_t(u"a\u00e9\u4e2d\U0001F600"));
  EXPECT_EQ("a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80", ToText(w));
  variant_t back;
  VariantAssignWideString(&back, wstring_t(u"old"));
  ASSERT_EQ(sOk, FromText("a\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80", &back));
  EXPECT_EQ(wstring_t(u"a\u00e9\u4e2d\U0001F600"), back.wstr());
  ASSERT_EQ(sOk, FromText("", &back));
  EXPECT_TRUE(back.wstr().empty());

  VariantAssignWideString(&back, wstring_t(u"kept"));
  // Each malformed input is refused and the earlier value is kept.
  for (const char* bad : {"\x80", "a\xC3", "\xF4\x90\x80\x80", "\xF8\x80\x80\x80\x80", "\xE4\xB8"}) {
    EXPECT_EQ(eInvalidArgument, FromText(bad, &back)) << bad;
    EXPECT_EQ(wstring_t(u"kept"), back.wstr());
  }
}

TEST(ValueTextTest, NarrowStringsGoThroughTheLocale) {
  // The current LC_CTYPE setting is saved here and restored at the end, so other tests are not
  // affected.
  const std::string saved = std::setlocale(LC_CTYPE, nullptr);
  std::setlocale(LC_CTYPE, "C");
  variant_t s;
  string_t ascii("plain");
  VariantAssignTyped(&s, &ascii, vt::kString);
  EXPECT_EQ("plain", ToText(s));
  // Not representable in the locale: refused, never cut short.
  string_t high("a\xE9");
  VariantAssignTyped(&s, &high, vt::kString);
  result_t r = sOk;
  ToText(s, &r);
  EXPECT_EQ(eInvalidArgument, r);
  EXPECT_EQ(eInvalidArgument, FromText("\xE4\xB8\xAD", &s));

  // The UTF-8 part runs only where that locale exists, because setlocale returns null otherwise.
  if (std::setlocale(LC_CTYPE, "C.UTF-8")) {
    string_t utf8("\xC3\xA9");
    VariantAssignTyped(&s, &utf8, vt::kString);
    EXPECT_EQ("\xC3\xA9", ToText(s));
    ASSERT_EQ(sOk, FromText("\xE4\xB8\xAD", &s));
    EXPECT_EQ(std::string("\xE4\xB8\xAD"), std::string(s.str().data(), s.str().size()));
  }
  std::setlocale(LC_CTYPE, saved.c_str());
}

// A pointer variant reads and writes the variable it points to: -5 prints as 2^32 - 5 =
// 4294967291, and parsing 0x10 stores 16 into field.
TEST(ValueTextTest, PointersReachTheOwnersValue) {
  int32_t field = -5;
  variant_t p;
  VariantSetPointer(&p, vt::kI32, &field);
  EXPECT_EQ("4294967291", ToText(p));
  ASSERT_EQ(sOk, FromText("0x10", &p));
  EXPECT_EQ(16, field);

  wstring_t text(u"x");
  VariantSetPointer(&p, vt::kWString, &text);
  ASSERT_EQ(sOk, FromText("yz", &p));
  EXPECT_EQ(wstring_t(u"yz"), text);
}

// Object, any-pointer and null variants print as empty text, and they accept any text with sOk
// while keeping their type and content.
TEST(ValueTextTest, TypesWithoutATextForm) {
  variant_t object;  // an object variant without an object is enough here
  object.type = vt::kObject;
  object.object = nullptr;
  EXPECT_EQ("", ToText(object));
  EXPECT_EQ(sOk, FromText("123", &object));
  EXPECT_EQ(vt::kObject, object.type);
  object.type = vt::kEmpty;

  variant_t any;
  ASSERT_EQ(sOk, VariantResetToType(&any, vt::kAnyPtr));
  EXPECT_EQ("", ToText(any));
  EXPECT_EQ(sOk, FromText("123", &any));
  EXPECT_EQ(nullptr, any.any().object);

  variant_t null;
  null.type = vt::kNull;
  EXPECT_EQ("", ToText(null));
  EXPECT_EQ(sOk, FromText("1", &null));
}

// The last argument is the index in target where replacement begins, so "new" at 5 turns keep-old
// into keep-new. Bad input, or an index past the end such as 99 on an 8-unit string, is refused.
TEST(ValueTextTest, Utf8ToUtf16ReplacesFromTheStartIndex) {
  wstring_t target(u"keep-old");
  ASSERT_EQ(sOk, Utf8ToUtf16Range("new", 3, &target, 5));
  EXPECT_EQ(wstring_t(u"keep-new"), target);
  EXPECT_EQ(eInvalidArgument, Utf8ToUtf16Range("\xBF", 1, &target, 0));
  EXPECT_EQ(wstring_t(u"keep-new"), target);
  EXPECT_EQ(eInvalidArgument, Utf8ToUtf16Range("a", 1, &target, 99));
}

// The storage reads back what it writes, a lone surrogate's 3-byte form
// included, and nothing that only decodes by ignoring the continuation bits.
TEST(ValueTextTest, Utf8ToUtf16IsStrictButReadsBackLoneSurrogates) {
  wstring_t target;
  // The 3-byte input gives the single unit 0xD800 followed by x, as the expected value shows.
  ASSERT_EQ(sOk, Utf8ToUtf16Range("\xED\xA0\x80x", 4, &target, 0));
  EXPECT_EQ(wstring_t(std::u16string{char16_t(0xD800), u'x'}.c_str()), target);
  // Each refused input must leave target exactly as it was.
  const char* refused[] = {"\xC0\xAF", "\xE0\x80\xAF", "\xC3\x41", "\xE2\x28\xA1"};
  for (const char* text : refused) {
    target = u"kept";
    EXPECT_EQ(eInvalidArgument, Utf8ToUtf16Range(text, static_cast<uint32_t>(std::strlen(text)), &target, 0)) << text;
    EXPECT_EQ(wstring_t(u"kept"), target);
  }
}

}  // namespace
}  // namespace yla
