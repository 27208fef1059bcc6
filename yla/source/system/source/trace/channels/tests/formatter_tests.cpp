/*
 * Checks the formatter channel and its FormatTraceLine function. The tests cover each pattern
 * directive and backslash escape, the line-length limits, forwarding to a recording downstream
 * channel, and thread safety of pattern changes. Records carry the fixed time 2021-03-04
 * 09:05:03.007, set in SetUp after UseUtc. The last test changes the pattern on one thread while
 * others write and checks that no line mixes two patterns.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "testing/fake_services.h"
#include "trace/channels/formatter_channel.h"
#include "trace/testing/trace_test_support.h"
#include "yla/rtl/object/objptr.h"

using namespace yla;
using namespace yla::testing;

namespace {

// 100-ns units since 1601 for a UTC date-time with milliseconds.
uint64_t RecordTime(int64_t seconds, int ms) {
  // Example: 7 ms adds 70000 ticks and each second adds 10000000; kEpochDifference moves the
  // seconds count onto the 1601 origin.
  return datetime::kEpochDifference + uint64_t(seconds) * 10000000u + uint64_t(ms) * 10000u;
}

std::string Format(const std::string& pattern, const TraceRecord& record) {
  // Sized as the channel's own line buffer, so the tests see the same limits.
  char line[FormatterTraceChannel::kLineSize];
  const uint32_t n = FormatTraceLine(pattern.data(), static_cast<uint32_t>(pattern.size()), record, line, sizeof(line));
  // FormatTraceLine returns the length without the terminator and must put a NUL right after it.
  EXPECT_EQ(line[n], '\0');
  return std::string(line, n);
}

class FormatterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UseUtc();
    ASSERT_EQ(CreateObject<FormatterTraceChannel>(&services.locator, ITraceFormatter::IID, formatter.receive_void()),
              sOk);
    ASSERT_EQ(formatter->QueryInterface(ITraceChannel::IID, channel.receive_void()), sOk);
    record.record.time = RecordTime(UtcSeconds(2021, 3, 4, 9, 5, 3), 7);
    record.record.threadId = 4242;
    // Level 300 is what %p prints as ERR.
    record.record.level = 300;
    record.record.processId = 77;
  }
  CapturingChannel downstream;  // outlives the formatter that holds it
  TestServices services;
  objptr_t<ITraceFormatter> formatter;
  objptr_t<ITraceChannel> channel;
  RecordText record{"", "body"};
};

TEST_F(FormatterTest, DefaultPatternGivesTimeThreadAndLevel) {
  string_t pattern;
  ASSERT_EQ(formatter->GetPattern(&pattern), sOk);
  EXPECT_EQ(std::string(pattern.data(), pattern.size()), "%X\t%I\t%p\t");
  ASSERT_EQ(formatter->SetChannel(&downstream), sOk);
  EXPECT_EQ(channel->Write(record.Bind()), sOk);
  const auto seen = downstream.Records();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].prefix, "09:05:03.007\t4242\tERR\t");
  EXPECT_EQ(seen[0].body, "body");
  // The formatter passes the body through unchanged and puts the formatted text only into the
  // prefix.
  EXPECT_EQ(seen[0].message, "body");
  EXPECT_EQ(seen[0].record.threadId, 4242);
}

TEST_F(FormatterTest, DirectivesAndEscapes) {
  record.category = "net";
  record.record.extraId = 0;
  const struct {
    const char* pattern;
    const char* expected;
  } cases[] = {
      {"%Y-%m-%d", "2021-03-04"},
      {"%H:%M:%S.%i", "09:05:03.007"},
      {"%q%", "%q%"},
      {"%%|%P|%D|%C|%p", "%|77|0|net|ERR"},
      {"a\\tb", "a\tb"},
      {"\\x\\", "\\x\\"},
      {"\\\"\\'\\?\\\\\\a\\b\\f\\n\\r\\v", "\"'?\\\a\b\f\n\r\v"},
  };
  // Bind fills record.record from the RecordText strings, so it is called again after the category
  // changes and before formatting.
  record.Bind();
  for (const auto& c : cases) EXPECT_EQ(Format(c.pattern, record.record), c.expected) << c.pattern;
  record.category.clear();
  record.Bind();
  // An empty category yields nothing between the brackets.
  EXPECT_EQ(Format("[%C]", record.record), "[]");
}

TEST_F(FormatterTest, CategoryIsReadToTheEndOfItsRange) {
  // The array has no NUL, so the expected "abc|" shows that %C stops at categoryEnd.
  const char text[] = {'a', 'b', 'c', 'd'};  // no NUL after it
  record.record.categoryBegin = text;
  record.record.categoryEnd = text + 3;
  EXPECT_EQ(Format("%C|", record.record), "abc|");
}

TEST_F(FormatterTest, HostNameIsTheMachinesName) {
  char name[65] = {};
  // gethostname may leave the name unterminated when it is cut at 64 bytes; the zeroed 65th byte
  // keeps it a string.
  gethostname(name, 64);
  EXPECT_EQ(Format("%N", record.record), name);
}

TEST_F(FormatterTest, LineLimits) {
  // Literal characters stop at 1022, however long the pattern is.
  EXPECT_EQ(Format(std::string(2000, 'x'), record.record), std::string(1022, 'x'));
  // The four year digits do not fit after 1021 literals and end the line.
  EXPECT_EQ(Format(std::string(1021, 'x') + "%Y" + "tail", record.record), std::string(1021, 'x'));
  // A directive piece may take the last byte before the NUL.
  EXPECT_EQ(Format(std::string(1019, 'x') + "%Y", record.record), std::string(1019, 'x') + "2021");
  // Fill and digits are separate pieces: the padding fits, the digits do not.
  record.record.time = RecordTime(UtcSeconds(2021, 3, 4, 9, 5, 3), 7);
  // %i gives 007 for 7 ms. The 00 fill brings the line to 1023 bytes, and the 7 would be the
  // 1024th, so it is dropped.
  EXPECT_EQ(Format(std::string(1021, 'x') + "%i", record.record), std::string(1021, 'x') + "00");
}

TEST_F(FormatterTest, NoDownstreamAndDownstreamFailure) {
  // With no downstream channel, Write reports sFalse.
  EXPECT_EQ(channel->Write(record.Bind()), sFalse);
  downstream.answer = eFail;
  formatter->SetChannel(&downstream);
  // A downstream failure is passed back to the caller.
  EXPECT_EQ(channel->Write(record.Bind()), eFail);
  ITraceChannel* got = nullptr;
  formatter->GetChannel(&got);
  EXPECT_EQ(got, &downstream);
  // GetChannel hands out a reference, which is released here.
  got->Release();
  formatter->SetChannel(nullptr);
  // Only the fixture's own reference is left once the formatter lets go.
  EXPECT_EQ(downstream.refs, 1u);
}

TEST_F(FormatterTest, PatternChangesNeverTearALine) {
  formatter->SetChannel(&downstream);
  std::atomic<bool> stop{false};
  std::thread setter([&] {
    // Alternates a 24-character and a 2-character pattern as fast as it can while the writers run.
    for (int n = 0; !stop; ++n) formatter->SetPattern(n % 2 ? "AAAAAAAAAAAAAAAAAAAAAAAA" : "bb");
  });
  std::vector<std::thread> writers;
  for (int i = 0; i < 3; ++i)
    writers.emplace_back([&] {
      RecordText r("", "x");
      for (int n = 0; n < 300; ++n) channel->Write(r.Bind());
    });
  for (auto& t : writers) t.join();
  stop = true;
  setter.join();
  for (const auto& seen : downstream.Records()) {
    const std::string& p = seen.prefix;
    // The third form is the default pattern applied to the writers' default records, for writes
    // before the first SetPattern takes effect. A mixed or truncated prefix would fail here.
    EXPECT_TRUE(p == "AAAAAAAAAAAAAAAAAAAAAAAA" || p == "bb" || p == "00:00:00.000\t2\tINF\t") << p;
  }
}

}  // namespace
