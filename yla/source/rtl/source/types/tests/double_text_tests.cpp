/*
 * Checks FormatDouble and ParseDouble under two process locales. One is the classic locale; the
 * other uses a comma as decimal point and a dot as thousands separator. Every expected text uses a
 * dot and no grouping, so passing in both instances shows the functions ignore the global locale.
 * The cases cover the scientific shape with sixteen fraction digits, parsing that stops at the
 * first unusable character, failure when there is no number, and exact round trips.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <locale>
#include <string>

#include "yla/rtl/types/double_text.h"

namespace {

// A process locale that writes "1.234,5": the texts must not follow it.
struct CommaDecimal : std::numpunct<char> {
  char do_decimal_point() const override { return ','; }
  char do_thousands_sep() const override { return '.'; }
  std::string do_grouping() const override { return "\3"; }
};

class DoubleTextTest : public ::testing::TestWithParam<bool> {
 protected:
  // std::locale::global returns the locale it replaces, and TearDown restores it so later tests
  // see the old one. The locale owns the facet created with new and deletes it when no locale uses
  // it any more.
  void SetUp() override {
    if (GetParam()) m_saved = std::locale::global(std::locale(std::locale::classic(), new CommaDecimal));
  }
  void TearDown() override {
    if (GetParam()) std::locale::global(m_saved);
  }
  std::locale m_saved;
};

}  // namespace

TEST_P(DoubleTextTest, FormatsScientificWithSixteenDigits) {
  struct Case {
    double value;
    const char* text;
  };
  // One digit before the point plus sixteen after are enough for any double to read back exactly,
  // which is why 0.1 shows its trailing 1.
  const Case cases[] = {
      {1.5, "1.5000000000000000e+00"},
      {0.0, "0.0000000000000000e+00"},
      {-0.25, "-2.5000000000000000e-01"},
      {12345.678, "1.2345678000000000e+04"},
      {0.1, "1.0000000000000001e-01"},
      {1e-300, "1.0000000000000000e-300"},
  };
  for (const Case& c : cases) EXPECT_EQ(yla::FormatDouble(c.value), c.text);
}

TEST_P(DoubleTextTest, Parses) {
  struct Case {
    const char* text;
    bool ok;
    double value;
  };
  // Parsing reads as far as a number goes and ignores the rest, so 1.5abc gives 1.5 and 1,5 gives
  // 1. Leading spaces are skipped, and only text with no number at all fails.
  const Case cases[] = {
      {"  7", true, 7},
      {"1.5abc", true, 1.5},
      {"-2.5e-3", true, -2.5e-3},
      {"1.5000000000000000e+00", true, 1.5},
      {"1,5", true, 1},  // the comma is not a decimal point here
      {"x", false, 0},
      {"", false, 0},
      {"   ", false, 0},
  };
  for (const Case& c : cases) {
    double value = -99;
    EXPECT_EQ(yla::ParseDouble(c.text, value), c.ok) << c.text;
    EXPECT_EQ(value, c.ok ? c.value : -99) << c.text;  // untouched on failure
  }
}

// Includes the largest double and the smallest subnormal, which push the exponent to its extremes.
TEST_P(DoubleTextTest, FormattedTextReadsBackExactly) {
  for (double v : {0.1, 1.0 / 3, -123456789.125, 6.02214076e23, std::numeric_limits<double>::max(),
                   std::numeric_limits<double>::denorm_min()}) {
    double back = 0;
    ASSERT_TRUE(yla::ParseDouble(yla::FormatDouble(v), back)) << v;
    EXPECT_EQ(back, v);
  }
}

INSTANTIATE_TEST_SUITE_P(ProcessLocale, DoubleTextTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("CommaDecimal") : std::string("Classic");
                         });
