/*
 * Checks the program's exception classes: each message class copies its text and reports it
 * through what(), including when caught as std::exception. checkArgumentNotNull throws the
 * argument's name. IORangeException and its error-code variant print a message and file through
 * print, stopping at an embedded NUL.
 */
#include "exceptions/exceptions.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <type_traits>

namespace {

// Every listed class is checked the same way: built from a string that is changed afterwards, then
// thrown and caught through the standard base.
template <typename E>
void expectCarriesText()
{
    static_assert(std::is_base_of<std::exception, E>::value, "derives from std::exception");
    std::string text = "Type with instance 'X' and tag '' already registered";
    const E e(text);
    // If the exception only pointed into text, what() would now read the new contents.
    text.assign("changed afterwards");
    EXPECT_STREQ(e.what(), "Type with instance 'X' and tag '' already registered");
    try {
        // Catching by std::exception reference checks that what() is reached through the base.
        throw E("thrown");
    } catch (const std::exception& caught) {
        EXPECT_STREQ(caught.what(), "thrown");
    }
}

} // namespace

TEST(ProgramExceptions, EveryMessageClassKeepsItsOwnCopyOfTheText)
{
    expectCarriesText<ArgumentException>();
    expectCarriesText<RuntimeInitializationException>();
    expectCarriesText<InvalidObjectException>();
    expectCarriesText<InvalidCastException>();
    expectCarriesText<IOException>();
    expectCarriesText<DuplicateRegistrationException>();
    expectCarriesText<ResolvingDependenciesException>();
    expectCarriesText<InvokationException>();
}

TEST(ProgramExceptions, CheckArgumentNotNullThrowsTheArgumentName)
{
    int value = 0;
    // A non-null pointer passes without throwing.
    EXPECT_NO_THROW(checkArgumentNotNull(&value, "model"));
    try {
        checkArgumentNotNull(nullptr, "model");
        // Reached only when nothing was thrown.
        FAIL() << "no exception";
    } catch (const ArgumentException& e) {
        EXPECT_STREQ(e.what(), "model");
    }
}

TEST(ProgramExceptions, IORangeExceptionPrintsMessageAndFileOnly)
{
    const IORangeException e("EULA and Privacy Policy file not found in application directory",
                             "license.txt");
    std::ostringstream out;
    e.print(out);
    // The format is the message, then " in file ", then the file name.
    EXPECT_EQ(out.str(),
              "EULA and Privacy Policy file not found in application directory in file license.txt");
    // what() is the standard one, not the message.
    EXPECT_STRNE(e.what(), "EULA and Privacy Policy file not found in application directory");
}

TEST(ProgramExceptions, IORangeExceptionWithErrorCodeAppendsTheCode)
{
    const IORangeExceptionWithErrorCode e("Cannot open VESK agreement file", "vesk.txt", 5);
    std::ostringstream out;
    // Printing through the base reference still yields the derived format, with " with error 5"
    // appended.
    const IORangeException& base = e;
    base.print(out);
    EXPECT_EQ(out.str(), "Cannot open VESK agreement file in file vesk.txt with error 5");
}

TEST(ProgramExceptions, IORangeExceptionStopsAtAnEmbeddedNul)
{
    static const char text[] = "message\0tail";
    // sizeof text is 13 with the final NUL, so the range holds all 12 characters "message\0tail";
    // print stops at the embedded NUL and drops "tail".
    const IORangeException e(CharRange(text, text + sizeof text - 1), "f");
    std::ostringstream out;
    e.print(out);
    EXPECT_EQ(out.str(), "message in file f");
}
