/*
 * Tests the formatting routines with GoogleTest. A parameterized table checks that FormatSigned
 * and FormatSignedWide append the same field and count after existing text. Single tests cover
 * fill conversion under a UTF-8 locale, caller prefixes, decimal extremes, precision limits, wide
 * text conversion stopping early, iid text and message building. Tests that depend on the C locale
 * set C.UTF-8 and restore "C" at their end.
 */
#include "yla/rtl/format/format.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdint>
#include <string>

namespace {

using yla::FormatSpec;

std::string Str(const yla::string_t& s) { return std::string(s.data(), s.size()); }
std::u16string Str(const yla::wstring_t& s) { return std::u16string(s.data(), s.size()); }
// Widens byte by byte, which matches only ASCII expectations.
std::u16string Widen(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// The defaults give right alignment (adjust 1) with space fill and no base prefix.
FormatSpec Spec(uint32_t base, uint32_t width = 0, int32_t adjust = 1, uint32_t fill = ' ', bool showBase = false) {
  FormatSpec s;
  s.base = base;
  s.width = width;
  s.adjust = adjust;
  s.fill = fill;
  s.showBase = showBase;
  return s;
}

struct SignedCase {
  int32_t value;
  FormatSpec spec;
  const char* expected;
};

// Cases cover each adjust sign and prefixes per base. They also cover INT32_MIN, two's-complement
// bits in other bases, base 37 clamped to 36 (35 is "z", 36 is "10"), and a width smaller than the
// digits.
const SignedCase kSignedCases[] = {
    {0, Spec(10), "0"},
    {0, Spec(10, 5, 0, '0'), "00000"},
    {-42, Spec(10, 6, 1, '.'), "...-42"},
    {-42, Spec(10, 6, 0, '.'), "-...42"},
    {-42, Spec(10, 6, -1, '.'), "-42..."},
    {-42, Spec(10, 6, 7, '.'), "...-42"},   // any adjust above 0 pads first
    {-42, Spec(10, 6, -3, '.'), "-42..."},  // any adjust below 0 pads last
    {255, Spec(16, 0, 1, ' ', true), "0xff"},
    {255, Spec(8, 0, 1, ' ', true), "0377"},
    {255, Spec(10, 0, 1, ' ', true), "255"},
    {255, Spec(16, 6, 0, '0', true), "0x00ff"},
    {static_cast<int32_t>(0x80000000u), Spec(10), "-2147483648"},
    {-1, Spec(16), "ffffffff"},
    {-1, Spec(8, 0, 1, ' ', true), "037777777777"},
    {35, Spec(37), "z"},
    {36, Spec(37), "10"},
    {123456, Spec(10, 3, 1, '*'), "123456"},
};

class FormatSignedTest : public ::testing::TestWithParam<SignedCase> {};

TEST_P(FormatSignedTest, NarrowAndWideAppendTheSameField) {
  const SignedCase& c = GetParam();
  // The "<" already in the string checks that the call appends and that its count excludes
  // existing text.
  yla::string_t narrow("<");
  EXPECT_EQ(yla::FormatSigned(narrow, c.spec, c.value), std::string(c.expected).size());
  EXPECT_EQ(Str(narrow), std::string("<") + c.expected);

  yla::wstring_t wide(u"<");
  EXPECT_EQ(yla::FormatSignedWide(wide, c.spec, c.value), std::string(c.expected).size());
  EXPECT_EQ(Str(wide), u"<" + Widen(c.expected));
}

INSTANTIATE_TEST_SUITE_P(Table, FormatSignedTest, ::testing::ValuesIn(kSignedCases));

TEST(FormatPadded, NulFillPadsWithNulCharacters) {
  yla::string_t s;
  // Fill 0 is a valid one-byte character, so two NUL bytes pad the 7.
  EXPECT_EQ(yla::FormatSigned(s, Spec(10, 3, 1, 0), 7), 3u);
  EXPECT_EQ(Str(s), std::string("\0\0" "7", 3));
}

TEST(FormatPadded, FillThatIsNotOneCharacterGivesNoPadding) {
  std::setlocale(LC_ALL, "C.UTF-8");
  yla::string_t narrow;
  // U+00E9 needs two bytes in UTF-8: no padding, and the count says so.
  EXPECT_EQ(yla::FormatSigned(narrow, Spec(10, 4, 1, 0xE9), 7), 1u);
  EXPECT_EQ(Str(narrow), "7");

  yla::wstring_t wide;
  // The wide path does not use the locale. 0xE9 fits one UTF-16 unit and pads, while 0x1F600 does
  // not and gives no padding.
  EXPECT_EQ(yla::FormatSignedWide(wide, Spec(10, 3, 1, 0xE9), 7), 3u);
  EXPECT_EQ(Str(wide), u"\u00e9\u00e97");
  yla::wstring_t beyond;
  EXPECT_EQ(yla::FormatSignedWide(beyond, Spec(10, 3, 1, 0x1F600), 7), 1u);
  EXPECT_EQ(Str(beyond), u"7");
  std::setlocale(LC_ALL, "C");
}

TEST(FormatUnsigned, CallerPrefixReplacesShowBasePrefix) {
  struct Case {
    uint32_t value, base;
    FormatSpec spec;
    const char* prefix;
    const char* expected;
  } cases[] = {
      {255, 16, Spec(10), "#", "#ff"},
      {255, 16, Spec(10, 0, 1, ' ', true), "#", "#ff"},
      {255, 16, Spec(10, 0, 1, ' ', true), "", "0xff"},  // count 0: show-base rule with the base argument
      {15, 8, Spec(16, 0, 1, ' ', true), "", "017"},
      {255, 16, Spec(10, 7, 0, '0'), "$$", "$$000ff"},
      {0xFFFFFFFFu, 10, Spec(16), "", "4294967295"},
  };
  for (const Case& c : cases) {
    yla::string_t s;
    // The count comes from the literal, so the "" cases pass 0.
    const uint32_t prefixCount = static_cast<uint32_t>(std::string(c.prefix).size());
    EXPECT_EQ(yla::FormatUnsigned(s, c.spec, c.value, c.base, c.prefix, prefixCount), std::string(c.expected).size());
    EXPECT_EQ(Str(s), c.expected) << c.expected;
  }
}

TEST(FormatDecimal, LargestValuesGiveAllDigitsAndAppend) {
  yla::string_t s("n=");
  EXPECT_EQ(yla::FormatUnsignedDecimal(s, 0xFFFFFFFFu), 10u);
  EXPECT_EQ(yla::FormatUnsigned64Decimal(s, UINT64_MAX), 20u);
  EXPECT_EQ(yla::FormatUnsigned64Decimal(s, 0), 1u);
  // The three appends concatenate: 10 digits, the 20 digits of UINT64_MAX, then "0".
  EXPECT_EQ(Str(s), "n=4294967295184467440737095516150");
}

TEST(FormatPaddedText, PrecisionLimitsTheText) {
  struct Case {
    const char* text;
    int32_t precision;
    uint32_t width;
    int32_t adjust;
    const char* expected;
  } cases[] = {
      {"abcdef", 3, 0, 1, "abc"},   {"ab", 10, 0, 1, "ab"},      {"abcdef", 0, 0, 1, ""},
      {"abcdef", -1, 0, 1, "abcdef"}, {"ab", -1, 5, -1, "ab..."}, {"abcdef", 2, 4, 1, "..ab"},
      {nullptr, -1, 2, 1, ".."},
  };
  for (const Case& c : cases) {
    // The fill is '.' so padding is visible. A null text has length 0 and yields only padding.
    FormatSpec spec = Spec(10, c.width, c.adjust, '.');
    spec.precision = c.precision;
    yla::string_t narrow;
    EXPECT_EQ(yla::FormatPaddedText(narrow, spec, c.text), std::string(c.expected).size());
    EXPECT_EQ(Str(narrow), c.expected);
    yla::wstring_t wide;
    EXPECT_EQ(yla::FormatPaddedTextWide(wide, spec, c.text), std::string(c.expected).size());
    EXPECT_EQ(Str(wide), Widen(c.expected));
  }
}

TEST(FormatPaddedTextWide, StopsAtFirstByteThatIsNotAWholeCharacter) {
  std::setlocale(LC_ALL, "C.UTF-8");
  yla::wstring_t s;
  // The first non-ASCII byte is only part of a character. Conversion stops there, drops the
  // following z, and returns 2 with no padding.
  EXPECT_EQ(yla::FormatPaddedTextWide(s, FormatSpec(), "ab\xC3\xA9z"), 2u);
  EXPECT_EQ(Str(s), u"ab");
  std::setlocale(LC_ALL, "C");
}

TEST(AppendIidText, SeparatorOnlyAfterExistingText) {
  yla::wstring_t empty;
  yla::AppendIidText(0x6ef3329b, empty);
  EXPECT_EQ(Str(empty), u"iid = 0x6ef3329b");

  yla::wstring_t x(u"x");
  yla::AppendIidText(0x6ef3329b, x);
  EXPECT_EQ(Str(x), u"x: iid = 0x6ef3329b");

  // A value shorter than eight hex digits is zero-filled to eight by the Hex8 spec.
  yla::wstring_t small;
  yla::AppendIidText(0xabcd, small);
  EXPECT_EQ(Str(small), u"iid = 0x0000abcd");
}

TEST(MessageWithNumber, AppendsDecimalWithoutAllocator) {
  const yla::wstring_t m = yla::MessageWithNumber(u"Invalid utc timestamp for posix platform ", UINT64_MAX);
  EXPECT_EQ(Str(m), u"Invalid utc timestamp for posix platform 18446744073709551615");
  // The result's allocator() is expected to be null.
  EXPECT_EQ(m.allocator(), nullptr);
  EXPECT_EQ(Str(yla::MessageWithNumber(yla::wstring_t(u"n"), 0)), u"n0");
}

}  // namespace
