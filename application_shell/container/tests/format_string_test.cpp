/*
 * Checks that formatString and formatWideString give printf-style results in full: a literal
 * percent, a 300-character argument and wide strings come back whole.
 */
#include "container/format_string.h"

#include <gtest/gtest.h>

namespace {

TEST(FormatString, ShortAndLongTextsComeBackWhole)
{
    EXPECT_EQ(formatString(" (%d)", 12), " (12)");
    EXPECT_EQ(formatString(":/Icons/UPD_Images/Group%d.png", 3), ":/Icons/UPD_Images/Group3.png");
    EXPECT_EQ(formatString("100%%"), "100%");

    const std::string longText(300, 'x');
    EXPECT_EQ(formatString("<%s|%d>", longText.c_str(), 7), "<" + longText + "|7>");

    const std::wstring wideText(150, L'y');
    EXPECT_EQ(formatWideString(L"%ls-%d", wideText.c_str(), 5), wideText + L"-5");
    EXPECT_EQ(formatWideString(L"plain"), L"plain");
}

} // namespace
