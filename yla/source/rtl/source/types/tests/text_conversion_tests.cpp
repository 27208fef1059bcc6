/*
 * Tests the text conversion routines: locale-driven conversion between multibyte and UTF-16 text,
 * the UTF-8/UTF-16 transcoders with their position and lone-surrogate options, the single-sequence
 * UTF-8 helpers, UTF-16 well-formedness and hex formatting. Tests that depend on the locale run in
 * a fixture that switches to C.UTF-8 first and restores C afterwards. Results are copied into
 * standard strings so gtest can compare and print them. Most tests are tables that pair an input
 * with the exact units or bytes expected, including refused inputs and the target contents left
 * after a refusal.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <new>
#include <string>
#include <typeinfo>
#include <vector>

#include "counting_allocator.h"
#include "yla/rtl/types/text_conversion.h"

using yla::string_t;
using yla::wstring_t;

namespace {

class TextConversionTest : public ::testing::Test {
 protected:
  // mbrtowc and wcrtomb read UTF-8 only under a UTF-8 locale, so the assertion stops the test when
  // C.UTF-8 is unavailable instead of running it under the default C locale.
  void SetUp() override { ASSERT_NE(std::setlocale(LC_ALL, "C.UTF-8"), nullptr); }
  // Restores the C locale so later tests, including those without this fixture, do not inherit
  // C.UTF-8.
  void TearDown() override { std::setlocale(LC_ALL, "C"); }
};

// The size is passed explicitly so embedded NULs survive the copy.
std::u16string Units(const wstring_t& w) { return std::u16string(w.data(), w.size()); }
std::string Bytes(const string_t& s) { return std::string(s.data(), s.size()); }

}  // namespace

TEST_F(TextConversionTest, MultibyteToWide) {
  struct Case {
    const char* text;
    std::u16string units;
  };
  // The rows cover empty text, ASCII, and 2-, 3- and 4-byte characters. Each 4-byte character
  // becomes a surrogate pair: U+1F600 gives D83D DE00, and U+10FFFF, the highest code point, gives
  // DBFF DFFF.
  const Case cases[] = {
      {"", u""},
      {"plain", u"plain"},
      {"caf\xC3\xA9", u"caf\u00E9"},
      {"\xE2\x82\xAC", u"\u20AC"},
      {"a\xF0\x9F\x98\x80z", std::u16string{u'a', char16_t(0xD83D), char16_t(0xDE00), u'z'}},
      {"\xF4\x8F\xBF\xBF", std::u16string{char16_t(0xDBFF), char16_t(0xDFFF)}},
  };
  for (const Case& c : cases) {
    // Both overloads must agree; the pointer form finds the end with strlen, while the string form
    // uses size().
    EXPECT_EQ(Units(yla::MultibyteToWide(c.text)), c.units) << c.text;
    EXPECT_EQ(Units(yla::MultibyteToWide(string_t(c.text))), c.units) << c.text;
  }
  // A null pointer is not an error: the result is empty, and since it never allocated, its
  // allocator is null.
  const char* nullText = nullptr;
  const wstring_t fromNull = yla::MultibyteToWide(nullText);
  EXPECT_TRUE(fromNull.empty());
  EXPECT_EQ(fromNull.allocator(), nullptr);

  // The string form converts embedded NULs too.
  EXPECT_EQ(Units(yla::MultibyteToWide(string_t("a\0b", 3))), std::u16string(u"a\0b", 3));
}

TEST_F(TextConversionTest, MultibyteToWideRejectsInvalidText) {
  // Each entry is refused either by mbrtowc or by the code-point limit, and both overloads must
  // throw std::bad_cast rather than return partial text.
  const char* invalid[] = {
      "\xFF",                  // never valid
      "ok\x80",                // stray continuation byte
      "\xF0\x9F\x98",          // cut short by the end of the text
      "\xF4\x90\x80\x80",      // above U+10FFFF
  };
  for (const char* text : invalid) {
    EXPECT_THROW(yla::MultibyteToWide(text), std::bad_cast) << text;
    EXPECT_THROW(yla::MultibyteToWide(string_t(text)), std::bad_cast) << text;
  }
}

TEST_F(TextConversionTest, WideToMultibyteJoinsPairsAndRejectsLoneSurrogates) {
  // The array is zero-terminated, so wstring_t(pair) reads four units, and D83D DE00 must come out
  // as one 4-byte sequence.
  const char16_t pair[] = {u'a', 0xD83D, 0xDE00, 0x00E9, 0};
  EXPECT_EQ(Bytes(yla::WideToMultibyte(wstring_t(pair))), "a\xF0\x9F\x98\x80\xC3\xA9");
  EXPECT_EQ(Bytes(yla::WideToMultibyte(wstring_t())), "");

  const char16_t loneHigh[] = {u'x', 0xD800, u'y', 0};
  const char16_t loneLow[] = {0xDC00, 0};
  const char16_t swapped[] = {0xDE00, 0xD83D, 0};
  // swapped puts a low unit before a high one, so neither pairs and both are lone. The throwing
  // form reports this as bad_cast, and the result_t form returns eInvalidArgument.
  for (const char16_t* text : {loneHigh, loneLow, swapped}) {
    EXPECT_THROW(yla::WideToMultibyte(wstring_t(text)), std::bad_cast);
    string_t out("untouched");
    EXPECT_EQ(yla::WideToMultibyte(text, static_cast<uint32_t>(std::char_traits<char16_t>::length(text)), out),
              yla::eInvalidArgument);
  }
}

TEST_F(TextConversionTest, MultibyteRoundTrip) {
  // The literal is split so that \x9F is not read together with the following e as one longer hex
  // escape.
  const char* text = "Gr\xC3\xBC\xC3\x9F" "e \xE2\x82\xAC \xF0\x9F\x98\x80 end";
  EXPECT_EQ(Bytes(yla::WideToMultibyte(yla::MultibyteToWide(text))), text);
}

TEST(Utf16ToUtf8, EncodesOneToFourBytes) {
  struct Case {
    std::u16string units;
    std::string bytes;
  };
  // The rows sit at the edges of each UTF-8 length: 0x7F and 0x80 for 1 and 2 bytes, 0x7FF and
  // 0x800 for 2 and 3 bytes, 0xFFFF as the last 3-byte value, and surrogate pairs for 4 bytes.
  const Case cases[] = {
      {u"", ""},
      {u"A", "A"},
      {std::u16string{char16_t(0x7F)}, "\x7F"},
      {std::u16string{char16_t(0x80)}, "\xC2\x80"},
      {std::u16string{char16_t(0x7FF)}, "\xDF\xBF"},
      {std::u16string{char16_t(0x800)}, "\xE0\xA0\x80"},
      {std::u16string{char16_t(0xFFFF)}, "\xEF\xBF\xBF"},
      {std::u16string{char16_t(0xD83D), char16_t(0xDE00)}, "\xF0\x9F\x98\x80"},
      {std::u16string{char16_t(0xDBFF), char16_t(0xDFFF)}, "\xF4\x8F\xBF\xBF"},
      // Lone surrogates are encoded like any other unit.
      {std::u16string{char16_t(0xD800)}, "\xED\xA0\x80"},
      {std::u16string{char16_t(0xDC00), u'a'}, "\xED\xB0\x80" "a"},
      {std::u16string{char16_t(0xD800), char16_t(0xD800)}, "\xED\xA0\x80\xED\xA0\x80"},
  };
  for (const Case& c : cases) {
    string_t out;
    // The call omits the LoneSurrogates argument, so the last three rows show that this form
    // encodes unpaired surrogates instead of refusing them.
    ASSERT_EQ(yla::Utf16ToUtf8(c.units.data(), c.units.data() + c.units.size(), out, 0), yla::sOk);
    EXPECT_EQ(Bytes(out), c.bytes);
  }
}

TEST(Utf16ToUtf8, WritesFromThePositionAndSetsTheSize) {
  const std::u16string euro = u"\u20AC!";
  string_t target("prefix");
  // Writing at target.size() appends after the existing text.
  ASSERT_EQ(yla::Utf16ToUtf8(euro.data(), euro.data() + euro.size(), target, target.size()), yla::sOk);
  EXPECT_EQ(Bytes(target), "prefix\xE2\x82\xAC!");

  // Writing one unit at position 2 keeps only "pr" and then adds the three euro bytes. Everything
  // from the position onward is replaced, and the size becomes 2 + 3 = 5.
  ASSERT_EQ(yla::Utf16ToUtf8(euro.data(), euro.data() + 1, target, 2), yla::sOk);
  EXPECT_EQ(Bytes(target), "pr\xE2\x82\xAC");
  // The resized string must still be NUL-terminated right after its new size.
  EXPECT_EQ(target.c_str()[target.size()], '\0');

  // A position past the current size would leave a gap, so it is refused.
  EXPECT_EQ(yla::Utf16ToUtf8(euro.data(), euro.data() + 1, target, target.size() + 1), yla::eInvalidArgument);
}

TEST(Utf16ToUtf8, ReportsOutOfMemoryWhenTheTargetCannotGrow) {
  yla_test::CountingAllocator alloc;
  {
    string_t target{yla::Allocator<char>(&alloc)};
    // Every allocation now fails, so the resize to 20 bytes cannot happen, and the target must
    // stay empty instead of holding a partial result.
    alloc.fail = true;
    const std::u16string text(20, u'x');
    EXPECT_EQ(yla::Utf16ToUtf8(text.data(), text.data() + text.size(), target, 0), yla::eOutOfMemory);
    EXPECT_TRUE(target.empty());
  }
  // Once the target is destroyed, no reference to the allocator may remain.
  EXPECT_EQ(alloc.refs, 0u);
}

TEST(BytesToHex, UpperCaseHighNibbleFirst) {
  struct Case {
    std::vector<uint8_t> bytes;
    const char* text;
  };
  const Case cases[] = {
      {{}, ""},
      {{0x00, 0xAB}, "00AB"},
      {{0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}, "0123456789ABCDEF"},
      {{0xF0, 0x0F}, "F00F"},
  };
  for (const Case& c : cases) {
    // The target starts non-empty to show that BytesToHex replaces its contents; the empty case
    // shows that it clears them as well.
    string_t target("previous content");
    yla::BytesToHex(c.bytes.data(), c.bytes.data() + c.bytes.size(), target);
    EXPECT_STREQ(target.c_str(), c.text);
    EXPECT_EQ(target.size(), 2 * c.bytes.size());
  }
}

// One table for the UTF-8 decoder every reader shares: what each input gives
// when refused sequences fail, when they are replaced, and when the 3-byte
// form of a lone surrogate is allowed.
TEST(Utf8ToUtf16, DecodesStrictlyAndRefusesOverlongCutAndSurrogateInput) {
  // This marker stands in for a refused decode, so failures and results fit in the same table
  // column.
  const std::u16string kFails = u"<fails>";
  struct Case {
    const char* what;
    std::string bytes;
    std::u16string strict;      // InvalidUtf8::kFail, LoneSurrogates::kRefuse
    std::u16string replaced;    // InvalidUtf8::kReplace
    std::u16string surrogates;  // InvalidUtf8::kFail, LoneSurrogates::kAllow
  };
  const std::u16string pair{char16_t(0xD83D), char16_t(0xDE00)};
  // Under kReplace each refused sequence becomes one U+FFFD, which consumes the lead byte plus any
  // continuation bytes that follow it. For example, "\xF8\x88\x80\x80\x80" gives two replacements:
  // the first covers four bytes, and the second covers the fifth, stray continuation byte.
  const Case cases[] = {
      {"empty", "", u"", u"", u""},
      {"ascii", "a/b", u"a/b", u"a/b", u"a/b"},
      {"two bytes", "\xC3\xA9", u"\u00E9", u"\u00E9", u"\u00E9"},
      {"three bytes", "\xE2\x82\xAC", u"\u20AC", u"\u20AC", u"\u20AC"},
      {"four bytes", "\xF0\x9F\x98\x80", pair, pair, pair},
      {"highest", "\xF4\x8F\xBF\xBF", std::u16string{char16_t(0xDBFF), char16_t(0xDFFF)},
       std::u16string{char16_t(0xDBFF), char16_t(0xDFFF)}, std::u16string{char16_t(0xDBFF), char16_t(0xDFFF)}},
      {"smallest of each length", std::string("\x00\xC2\x80\xE0\xA0\x80", 6), std::u16string(u"\0\u0080\u0800", 3),
       std::u16string(u"\0\u0080\u0800", 3), std::u16string(u"\0\u0080\u0800", 3)},
      // Overlong forms: '/' in two, three and four bytes, and NUL in two.
      {"overlong 2", "a\xC0\xAF", kFails, u"a\uFFFD", kFails},
      {"overlong 3", "\xE0\x80\xAF", kFails, u"\uFFFD", kFails},
      {"overlong 4", "\xF0\x80\x80\xAF", kFails, u"\uFFFD", kFails},
      {"overlong NUL", "\xC0\x80z", kFails, u"\uFFFDz", kFails},
      {"overlong U+FFFF", "\xF0\x8F\xBF\xBF", kFails, u"\uFFFD", kFails},
      // Cut sequences, at the end and before another character.
      {"cut 2 at end", "ok\xC3", kFails, u"ok\uFFFD", kFails},
      {"cut 4 at end", "\xF0\x9F\x98", kFails, u"\uFFFD", kFails},
      {"cut 3 before ascii", "\xE2\x82" "A", kFails, u"\uFFFDA", kFails},
      {"continuation missing", "\xC3" "A", kFails, u"\uFFFDA", kFails},
      {"continuation is a lead", "\xE2\xC3\xA9", kFails, u"\uFFFD\u00E9", kFails},
      // Stray bytes.
      {"stray continuation", "\x80" "a", kFails, u"\uFFFDa", kFails},
      {"never used", "\xFF\xFE", kFails, u"\uFFFD\uFFFD", kFails},
      {"above U+10FFFF", "\xF4\x90\x80\x80", kFails, u"\uFFFD", kFails},
      {"five-byte lead", "\xF8\x88\x80\x80\x80", kFails, u"\uFFFD\uFFFD", kFails},
      // Surrogates encoded on their own.
      {"lone high", "\xED\xA0\x80", kFails, u"\uFFFD", std::u16string{char16_t(0xD800)}},
      {"lone low", "x\xED\xBF\xBF", kFails, u"x\uFFFD", std::u16string{u'x', char16_t(0xDFFF)}},
      {"pair as two sequences", "\xED\xA0\xBD\xED\xB8\x80", kFails, u"\uFFFD\uFFFD", pair},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const char* begin = c.bytes.data();
    const char* end = begin + c.bytes.size();
    // The lambda starts from a non-empty target. On refusal it checks that the target was left
    // untouched, then reports kFails so the result can be compared with the table.
    auto decode = [&](yla::InvalidUtf8 invalid, yla::LoneSurrogates lone) {
      wstring_t out(u"untouched");
      const yla::result_t r = yla::Utf8ToUtf16(begin, end, out, 0, invalid, lone);
      if (r == yla::eInvalidArgument) {
        EXPECT_EQ(Units(out), u"untouched");
        return kFails;
      }
      EXPECT_EQ(r, yla::sOk);
      return Units(out);
    };
    EXPECT_EQ(decode(yla::InvalidUtf8::kFail, yla::LoneSurrogates::kRefuse), c.strict);
    EXPECT_EQ(decode(yla::InvalidUtf8::kReplace, yla::LoneSurrogates::kRefuse), c.replaced);
    EXPECT_EQ(decode(yla::InvalidUtf8::kFail, yla::LoneSurrogates::kAllow), c.surrogates);

    // The one-sequence decoder agrees with the whole-text one.
    bool valid = true;
    // Since valid must equal whether the strict column succeeds, the three-argument DecodeUtf8
    // must refuse the same overlong, cut, out-of-range and surrogate input that kFail with kRefuse
    // refuses.
    for (const char* p = begin; p < end;) {
      uint32_t cp = 0;
      const uint32_t n = yla::DecodeUtf8(p, end, cp);
      if (n == 0) {
        valid = false;
        break;
      }
      // Each accepted length must equal the encoder's length for that code point, so only shortest
      // forms are accepted.
      EXPECT_EQ(yla::Utf8Length(cp), n);
      p += n;
    }
    EXPECT_EQ(valid, c.strict != kFails);
  }
}

TEST(Utf8ToUtf16, WritesFromThePositionAndRoundTripsWithTheEncoder) {
  wstring_t target(u"keep:");
  const std::string text = "Gr\xC3\xBC\xC3\x9F \xF0\x9F\x98\x80";
  // Decoding at target.size() appends after "keep:"; the emoji becomes two units.
  ASSERT_EQ(yla::Utf8ToUtf16(text.data(), text.data() + text.size(), target, target.size()), yla::sOk);
  EXPECT_EQ(Units(target), u"keep:Gr\u00FC\u00DF \U0001F600");
  string_t back;
  // This re-encodes only the units after the five-unit prefix, which must reproduce the input
  // bytes exactly.
  ASSERT_EQ(yla::Utf16ToUtf8(target.data() + 5, target.data() + target.size(), back, 0), yla::sOk);
  EXPECT_EQ(Bytes(back), text);
  // As with the encoder, a position past the size is refused.
  EXPECT_EQ(yla::Utf8ToUtf16(text.data(), text.data() + 1, target, target.size() + 1), yla::eInvalidArgument);
}

TEST(Utf16ToUtf8, RefusesLoneSurrogatesWhenAsked) {
  // Each case leaves at least one unit unpaired. In the last case a high and a low unit are
  // separated by 'x', so neither joins.
  const std::u16string cases[] = {
      std::u16string{char16_t(0xD800)},
      std::u16string{u'a', char16_t(0xDC00)},
      std::u16string{char16_t(0xDE00), char16_t(0xD83D)},
      std::u16string{char16_t(0xD83D), u'x', char16_t(0xDE00)},
  };
  for (const std::u16string& units : cases) {
    string_t out("untouched");
    // With kRefuse the whole conversion fails before the target is touched.
    EXPECT_EQ(yla::Utf16ToUtf8(units.data(), units.data() + units.size(), out, 0, yla::LoneSurrogates::kRefuse),
              yla::eInvalidArgument);
    EXPECT_EQ(Bytes(out), "untouched");
    // The well-formedness check must agree with the refusing encoder on every case.
    EXPECT_FALSE(yla::IsWellFormedUtf16(units.data(), units.size()));
  }
  const std::u16string pair{u'a', char16_t(0xD83D), char16_t(0xDE00)};
  EXPECT_TRUE(yla::IsWellFormedUtf16(pair.data(), pair.size()));
  string_t out;
  ASSERT_EQ(yla::Utf16ToUtf8(pair.data(), pair.data() + pair.size(), out, 0, yla::LoneSurrogates::kRefuse), yla::sOk);
  EXPECT_EQ(Bytes(out), "a\xF0\x9F\x98\x80");
}
