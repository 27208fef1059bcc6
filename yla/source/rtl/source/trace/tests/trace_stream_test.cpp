/*
 * Drives TraceStream and TraceMessage through the capturing FakeTracer and compares the committed
 * bytes with the expected text. A parameterized table renders, per case, one item or a short mix
 * of manipulators and items as a whole statement at level 100. The remaining tests cover a refused
 * level, a missing tracer, buffer growth, failed growth, a throwing writer and a commit made on
 * destruction. The fake fills each first block with '#', so any output that relied on a terminator
 * would show stray characters.
 */
#include "yla/rtl/trace/trace_stream.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <typeinfo>

#include "fake_tracer.h"

namespace {

using yla::TraceMessage;
using yla_test::FakeTracer;

// Writes the items as one statement and returns the committed text.
template <class... Items>
std::string Render(const Items&... items) {
  // A fresh tracer per call keeps manipulator state and committed texts of one case out of the
  // next. Its default maxLevel of 1000 accepts level 100.
  FakeTracer tracer;
  EXPECT_EQ(yla::Trace(&tracer, 100, items...), yla::sOk);
  EXPECT_EQ(tracer.committed.size(), 1u);
  // Returns a marker instead of reading from an empty vector, so a missing commit shows up as a
  // plain mismatch.
  return tracer.committed.empty() ? std::string("<nothing>") : tracer.committed.back();
}

// One table row: a name reported on failure, a lambda that renders the items, and the exact bytes
// expected.
struct ItemCase {
  const char* name;
  std::function<std::string()> render;
  std::string expected;
};

// Held in a named constant because CheckResultRecord takes the result by address.
const yla::result_t kOutOfMemory = yla::eOutOfMemory;

// In the showbase pointer row, the pointer writer prints 0x and then the value as a hex field of
// width 8 filled with '0'. Showbase is still set, so the value gets its own 0x: 0x plus ab is 4
// characters, and 4 zeros go before it, giving 0x00000xab. In the internal padding row, 0x and ff
// use 4 of 6 columns, and the 2 fill characters go between them.
const ItemCase kItemCases[] = {
    {"null text", [] { return Render(static_cast<const char*>(nullptr)); }, "(null)"},
    {"null text left in width 10",
     [] { return Render(yla::left, yla::setfill('_'), yla::setw(10), static_cast<const char*>(nullptr), "|"); },
     "(null)____|"},
    {"text right by default", [] { return Render(yla::setw(5), "ab", "|"); }, "   ab|"},
    {"char", [] { return Render('x', yla::setw(3), 'y'); }, "x  y"},
    {"negative int", [] { return Render(-42); }, "-42"},
    {"negative int in hex", [] { return Render(yla::hex, -5); }, "fffffffb"},
    {"negative int in hex with showbase", [] { return Render(yla::hex, yla::showbase, -5); }, "0xfffffffb"},
    {"octal with showbase", [] { return Render(yla::oct, yla::showbase, 8u); }, "010"},
    {"dec after hex", [] { return Render(yla::hex, 255, ' ', yla::dec, 255); }, "ff 255"},
    {"internal padding", [] { return Render(yla::internal, yla::hex, yla::showbase, yla::setfill('0'), yla::setw(6), 255); },
     "0x00ff"},
    {"bool true with showbase and hex", [] { return Render(yla::hex, yla::showbase, true); }, "0x1"},
    {"bool false", [] { return Render(false); }, "0"},
    {"64-bit minimum", [] { return Render(INT64_MIN); }, "-9223372036854775808"},
    {"64-bit unsigned in hex", [] { return Render(yla::hex, UINT64_MAX); }, "ffffffffffffffff"},
    {"double default", [] { return Render(1.5); }, "1.500000"},
    {"double scientific", [] { return Render(yla::scientific, 1.5); }, "1.500000e+00"},
    {"double in width 10 ignores fill", [] { return Render(yla::setfill('*'), yla::setw(10), 1.5); }, "  1.500000"},
    {"double precision and fixed", [] { return Render(yla::fixed, yla::setprecision(2), 2.25, " ", 2.0); },
     "2.25 2.00"},
    {"pointer keeps leading zeros", [] { return Render(reinterpret_cast<const void*>(0x1234)); }, "0x00001234"},
    {"pointer keeps all its digits",
     [] { return Render(reinterpret_cast<const void*>(uintptr_t{0x7ffd12345678})); }, "0x7ffd12345678"},
    {"width before pointer applies to 0x", [] { return Render(yla::setw(4), reinterpret_cast<const void*>(0x1)); },
     "  0x00000001"},
    {"showbase doubles 0x of a pointer inside its eight digits", [] { return Render(yla::showbase, reinterpret_cast<const void*>(0xab)); },
     "0x00000xab"},
    {"pointer restores fill and flags",
     [] { return Render(yla::setfill('.'), reinterpret_cast<const void*>(0x1), " ", yla::setw(3), 10); },
     "0x00000001 .10"},
    {"result code", [] { return Render(yla::ResultCode(kOutOfMemory)); }, "0x80000041 (Out of memory)"},
    {"success code", [] { return Render(yla::ResultCode(yla::sOk)); }, "0x00000000 (No error)"},
    {"utf-16 pads by units", [] { return Render(yla::setw(5), yla::wstring_t(u"\u00e9\u00e9\u00e9")); },
     "  \xC3\xA9\xC3\xA9\xC3\xA9"},
    {"utf-16 surrogate pair joined", [] { return Render(u"\U0001F600"); }, "\xF0\x9F\x98\x80"},
    {"utf-16 lone surrogate alone", [] { return Render(yla::wstring_t(u"\xD800" u"a", 2)); }, "\xED\xA0\x80" "a"},
    {"narrow string bytes as they are", [] { return Render(yla::left, yla::setw(4), yla::string_t("a\0b", 3)); },
     std::string("a\0b ", 4)},
    {"hex value zero", [] { return Render(yla::HexValue(0)); }, "0x0"},
    {"hex value padded as one field", [] { return Render(yla::setw(6), yla::HexValue(255), yla::left, yla::setw(6),
                                                         yla::HexValue(255), "|"); },
     "  0xff0xff  |"},
    {"formatted number uses its own spec and keeps the stream width",
     [] {
       // Hex8 supplies base and fill. Width 6 with adjust 0 puts the padding between 0x and ff,
       // giving 0x00ff. The setw(3) given to the stream stays pending and pads x with two spaces.
       yla::FormatSpec spec = yla::FormatSpec::Hex8();
       spec.width = 6;
       spec.adjust = 0;
       spec.showBase = true;
       return Render(yla::setw(3), yla::FormattedNumber(255, spec), "x");
     },
     "0x00ff  x"},
    {"function header", [] { return Render(yla::FunctionHeader{"sched", "Run"}); }, "sched\tRun() "},
    {"function header without prefix", [] { return Render(yla::FunctionHeader{"", "Run"}); }, "Run() "},
    {"check-result record",
     [] {
       // The record prints file, line, name and expression, then the pointed-to result as 0x and
       // eight hex digits.
       return Render(yla::CheckResultRecord{"scheduler_impl", 185, "res", "YLA_SUCCEEDED(_result)", &kOutOfMemory});
     },
     "scheduler_impl:185(res),(YLA_SUCCEEDED(_result)) failed: result = 0x80000041"},
};

class TraceItemTest : public ::testing::TestWithParam<ItemCase> {};

// Each row runs as its own test instance, and a failure reports the row's name.
TEST_P(TraceItemTest, Writes) { EXPECT_EQ(GetParam().render(), GetParam().expected) << GetParam().name; }

INSTANTIATE_TEST_SUITE_P(Table, TraceItemTest, ::testing::ValuesIn(kItemCases));

// The level is checked when the message opens. With maxLevel 500, level 600 gets eNotMatched, so
// no buffer exists and openedLevels stays empty. The test also requires YLA_TRACE to skip
// evaluating its items when refused. At level 500 the item runs once and its value 1 appears in
// the text.
TEST(TraceMessage, RefusedLevelWritesAndCommitsNothing) {
  FakeTracer tracer;
  tracer.maxLevel = 500;
  EXPECT_NE(yla::Trace(&tracer, 600, "dropped"), yla::sOk);
  int evaluated = 0;
  auto item = [&] { return ++evaluated; };
  YLA_TRACE(&tracer, 600, "dropped ", item());
  EXPECT_EQ(evaluated, 0);
  EXPECT_TRUE(tracer.committed.empty());
  EXPECT_TRUE(tracer.openedLevels.empty());

  YLA_TRACE(&tracer, 500, "kept ", item());
  EXPECT_EQ(evaluated, 1);
  ASSERT_EQ(tracer.committed.size(), 1u);
  EXPECT_EQ(tracer.committed[0], "kept 1");
}

// Without a tracer the message has no buffer. It tests false, Reserve refuses every write, and
// Commit reports sFalse.
TEST(TraceMessage, NullTracerIsSilent) {
  TraceMessage m(nullptr, 1);
  EXPECT_FALSE(m);
  m.Write("x");
  EXPECT_EQ(m.Commit(), yla::sFalse);
}

// The 600 bytes overflow the first block, and the request becomes twice the old capacity, 1024.
// Then 600 plus 1100 is 1700, which is above 1024, so the next request doubles again to 2048.
TEST(TraceMessage, LongMessageGrowsByDoubling) {
  FakeTracer tracer;
  const std::string a(600, 'a'), b(1100, 'b');
  yla::Trace(&tracer, 1, a.c_str(), b.c_str());
  EXPECT_EQ(tracer.growthSizes, (std::vector<uint32_t>{1024, 2048}));
  ASSERT_EQ(tracer.committed.size(), 1u);
  EXPECT_EQ(tracer.committed[0], a + b);
}

// The fake frees the buffer when asked for more than 512 bytes. Growing for the 600-byte item
// fails, so "head " and the item are lost. The next write, "tail", finds no buffer, and Reserve
// opens a new message at the growth level 1000 instead of the original 7.
TEST(TraceMessage, FailedGrowthLosesTextAndRestartsAtLevel1000) {
  FakeTracer tracer;
  tracer.growthLimit = 512;
  const std::string big(600, 'x');
  yla::Trace(&tracer, 7, "head ", big.c_str(), "tail");
  EXPECT_EQ(tracer.openedLevels, (std::vector<int32_t>{7, 1000}));
  ASSERT_EQ(tracer.committed.size(), 1u);
  EXPECT_EQ(tracer.committed[0], "tail");
}

// After the failed growth no buffer is left, so Commit has nothing to send and reports sFalse.
TEST(TraceMessage, BufferLostAtTheEndIsNotCommitted) {
  FakeTracer tracer;
  tracer.growthLimit = 512;
  const std::string big(600, 'x');
  TraceMessage m(&tracer, 7);
  m.Write("head ", big.c_str());
  EXPECT_EQ(m.Commit(), yla::sFalse);
  EXPECT_TRUE(tracer.committed.empty());
}

struct Throwing {};
// Writes part of its text and then throws. The text already in the buffer is kept, Trace still
// returns sOk, and the rest of the statement, " after", is not written.
yla::TraceStream& operator<<(yla::TraceStream& s, const Throwing&) {
  s << "partial";
  throw std::bad_cast();
}

TEST(TraceMessage, ExceptionInWriterKeepsTextBeforeIt) {
  FakeTracer tracer;
  EXPECT_EQ(yla::Trace(&tracer, 1, "before ", Throwing{}, " after"), yla::sOk);
  ASSERT_EQ(tracer.committed.size(), 1u);
  EXPECT_EQ(tracer.committed[0], "before partial");
}

// The destructor calls Commit, so a message that was written but never committed is still
// delivered when it leaves scope.
TEST(TraceMessage, UncommittedMessageIsSentOnDestruction) {
  FakeTracer tracer;
  {
    TraceMessage m(&tracer, 1);
    m.Write("pending");
  }
  ASSERT_EQ(tracer.committed.size(), 1u);
  EXPECT_EQ(tracer.committed[0], "pending");
}

}  // namespace
