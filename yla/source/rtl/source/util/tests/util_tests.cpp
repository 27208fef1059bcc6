/*
 * Tests the util layer with GoogleTest: the realtime clock and its 1601-epoch conversion,
 * local-time truncation, path joining and UTF-16 to UTF-8 conversion, recursive directory creation
 * (including several threads racing on the same tree), file status lookup, and the fixed-size text
 * formatting buffer. Each clock test constructs a FakeClock and then drives it through the static
 * Set (seconds, then nanoseconds) or Fail. The directory tests share a fixture that owns a TempDir
 * and turns narrow paths into wstring_t. Narrow and MessageOf turn wide text back into std::string
 * so results can be compared as plain strings.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <stdexcept>
#include <thread>
#include <vector>

#include "trace/testing/trace_test_support.h"
#include "yla/rtl/types/text_conversion.h"
#include "yla/util/datetime.h"
#include "yla/util/file_helpers.h"
#include "yla/util/fixed_buffer.h"

using namespace yla;
using namespace yla::testing;

namespace {

// Records a test failure if the conversion does not return sOk, but still returns whatever text
// was produced.
std::string Narrow(const wstring_t& w) {
  string_t s;
  EXPECT_EQ(PathToUtf8(w, s), sOk);
  return std::string(s.data(), s.size());
}

// Unlike Narrow, the conversion result is ignored here, so a failed conversion only shows up as a
// wrong message.
std::string MessageOf(const datetime::TimeSystemError& e) {
  string_t s;
  PathToUtf8(e.Message(), s);
  return std::string(s.data(), s.size());
}

TEST(DateTime, ClockReadsHundredNanosecondUnitsSince1970) {
  FakeClock clock;
  FakeClock::Set(1);
  // One second is 10^7 hundred-nanosecond units.
  EXPECT_EQ(RealtimeClockNow(), 10000000u);
  // The second argument is nanoseconds, divided by 100 with truncation: 2·10^7 + 1234567/100 =
  // 20000000 + 12345 = 20012345, so the trailing 67 ns are dropped.
  FakeClock::Set(2, 1234567);
  EXPECT_EQ(RealtimeClockNow(), 20012345u);
}

TEST(DateTime, NowSince1601CountsFromThe1601Epoch) {
  FakeClock clock;
  FakeClock::Set(0);
  EXPECT_EQ(NowSince1601(), 116444736000000000u);  // 1970-01-01 00:00 UTC
  // 500 ns is 5 units, so the value is one second (10000000) plus 5 on top of the epoch offset.
  FakeClock::Set(1, 500);
  EXPECT_EQ(NowSince1601(), 116444736000000000u + 10000005u);
  FakeClock::Fail(true);
  EXPECT_THROW(NowSince1601(), datetime::TimeSystemError);
}

TEST(DateTime, ClockFailureThrowsTimeSystemErrorOfTheDatetimeHeader) {
  FakeClock clock;
  FakeClock::Fail(true);
  try {
    RealtimeClockNow();
    FAIL() << "no exception";
  } catch (const datetime::TimeSystemError& e) {
    // The exception carries a fixed code, file tag and line, so these checks pin exactly where the
    // clock failure is raised.
    EXPECT_EQ(e.Code(), eInvalidArgument);
    EXPECT_STREQ(e.File(), "datetime");
    EXPECT_EQ(e.Line(), 124);
    EXPECT_EQ(MessageOf(e), "Cannot get system time");
  }
}

TEST(DateTime, LocalTimeTruncatesTowardZero) {
  UseUtc();
  struct tm t;
  // Minus 5000000 units is −0.5 s. Truncating toward zero gives second 0 of 1970 (tm_year counts
  // from 1900) rather than 23:59:59 of 1969.
  ToLocalTime(static_cast<uint64_t>(int64_t(-5000000)), t);  // half a second before 1970
  EXPECT_EQ(t.tm_year, 70);
  EXPECT_EQ(t.tm_hour, 0);
  EXPECT_EQ(t.tm_sec, 0);
  // 9999999 units is 0.9999999 s past 14:07:05, and truncation still gives tm_sec 5.
  ToLocalTime(uint64_t(UtcSeconds(2021, 3, 5, 14, 7, 5)) * 10000000u + 9999999u, t);
  EXPECT_EQ(t.tm_mday, 5);
  EXPECT_EQ(t.tm_sec, 5);
}

TEST(DateTime, UtcTimestampAcceptsFrom1601On) {
  EXPECT_EQ(CheckUtcTimestamp(static_cast<uint64_t>(datetime::kEarliestTime)).value, datetime::kEarliestTime);
  try {
    CheckUtcTimestamp(datetime::kUnsetTime);
    FAIL() << "no exception";
  } catch (const datetime::TimeSystemError& e) {
    EXPECT_EQ(e.Line(), 134);
    // The refused value is formatted into the message, so the text changes with kUnsetTime.
    EXPECT_EQ(MessageOf(e), "Invalid utc timestamp for posix platform " + std::to_string(datetime::kUnsetTime));
  }
}

TEST(JoinPath, AddsOneSeparator) {
  const struct {
    const char16_t* left;
    const char16_t* right;
    const char* expected;
  } cases[] = {{u"", u"x", "x"}, {u"d", u"x", "d/x"}, {u"d/", u"x", "d/x"}, {u"d", u"", "d"}, {u"/", u"x", "/x"}};
  for (const auto& c : cases) {
    wstring_t left(c.left);
    JoinPath(left, wstring_t(c.right));
    EXPECT_EQ(Narrow(left), c.expected);
  }
  // Joining a string with itself must give "ab/ab", so JoinPath cannot read the right operand
  // after it has started changing the left.
  wstring_t self(u"ab");
  JoinPath(self, self);
  EXPECT_EQ(Narrow(self), "ab/ab");
}

TEST(PathToUtf8, RefusesBrokenSurrogatePairs) {
  string_t out;
  // A high surrogate followed by a non-surrogate is refused, as is a lone low surrogate below.
  const char16_t lone[] = {u'a', 0xD800, u'b'};
  EXPECT_EQ(PathToUtf8(lone, 3, out), eInvalidArgument);
  const char16_t trailing[] = {0xDC00};
  EXPECT_EQ(PathToUtf8(trailing, 1, out), eInvalidArgument);
  // A valid pair becomes a single four-byte UTF-8 sequence rather than two three-byte ones.
  const char16_t pair[] = {0xD83D, 0xDE00};
  ASSERT_EQ(PathToUtf8(pair, 2, out), sOk);
  EXPECT_EQ(std::string(out.data(), out.size()), "\xF0\x9F\x98\x80");
}

class MakeDirectoriesTest : public ::testing::Test {
 protected:
  // Builds the wide path the API takes from a narrow test path.
  wstring_t W(const std::string& path) { return wstring_t(Wide(path).c_str()); }
  TempDir dir;
};

TEST_F(MakeDirectoriesTest, CreatesMissingParentsInTurn) {
  // Only "a" exists beforehand, so "b" and then "c" must be created in order beneath it. EXPECT_GE
  // accepts any success code, not only sOk.
  mkdir((dir / "a").c_str(), 0777);
  EXPECT_GE(MakeDirectories(W(dir / "a/b/c")), 0);
  struct stat st;
  ASSERT_EQ(stat((dir / "a/b/c").c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // A trailing separator is also accepted.
  EXPECT_GE(MakeDirectories(W(dir / "x/y/")), 0);
  EXPECT_EQ(stat((dir / "x/y").c_str(), &st), 0);
}

TEST_F(MakeDirectoriesTest, ExistingFolderOrLinkToOneIsAccepted) {
  EXPECT_EQ(MakeDirectories(W(dir.Path())), sOk);
  // A symlink to a directory counts as an existing folder.
  ASSERT_EQ(symlink(dir.Path().c_str(), (dir / "link").c_str()), 0);
  EXPECT_EQ(MakeDirectories(W(dir / "link")), sOk);
}

// Several callers make the same new folders at once (two programs starting
// together): whoever finds a folder made by another between its look and its
// mkdir has what it asked for.
TEST_F(MakeDirectoriesTest, FolderMadeByAnotherMeanwhileIsSuccess) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 300;
  std::atomic<int> round{-1};
  std::atomic<int> ready{0};
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int r = 0; r < kRounds; ++r) {
        // Each thread increments ready before waiting, and round starts at −1, so no thread starts
        // round 0 until the main loop has seen all kThreads arrive.
        ++ready;
        while (round.load() < r) std::this_thread::yield();
        // Any negative result in any round from any thread counts as a failure.
        if (MakeDirectories(W(dir / ("r" + std::to_string(r) + "/a/b/c"))) < 0) ++failures;
      }
    });
  }
  for (int r = 0; r < kRounds; ++r) {
    // Every thread waits at the start line before the round begins.
    while (ready.load() < (r + 1) * kThreads) std::this_thread::yield();
    round.store(r);
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  struct stat st;
  ASSERT_EQ(stat((dir / ("r" + std::to_string(kRounds - 1) + "/a/b/c")).c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
}

TEST_F(MakeDirectoriesTest, FileInTheWayIsAnInvalidPath) {
  WriteFile(dir / "file", "x");
  // A regular file where a folder should be, whether at the end of the path or in the middle,
  // gives eInvalidPathName. An empty path gives eFileNotFound.
  EXPECT_EQ(MakeDirectories(W(dir / "file")), eInvalidPathName);
  EXPECT_EQ(MakeDirectories(W(dir / "file/sub")), eInvalidPathName);
  EXPECT_EQ(MakeDirectories(wstring_t()), eFileNotFound);
}

TEST_F(MakeDirectoriesTest, FileStatusMapsErrno) {
  struct stat64 st;
  EXPECT_EQ(GetFileStatus(W(dir / "missing"), st), eFileNotFound);
  WriteFile(dir / "f", "abc");
  ASSERT_EQ(GetFileStatus(W(dir / "f"), st), sOk);
  EXPECT_EQ(st.st_size, 3);
}

TEST(FixedTextBuffer, PieceNeedsRoomForItsNul) {
  char storage[16];
  // Sixteen bytes hold 15 characters plus the terminating NUL.
  FixedTextBuffer fits(storage);
  EXPECT_EQ(FixedFormatText(fits, FormatSpec(), "123456789012345"), 15u);
  EXPECT_STREQ(storage, "123456789012345");

  // This second buffer starts again at the beginning of the same storage, so "ab" overwrites the
  // earlier text.
  FixedTextBuffer full(storage);
  FixedFormatText(full, FormatSpec(), "ab");
  try {
    FixedFormatText(full, FormatSpec(), "cdefghijklmnopq");  // 15 more: one too many
    FAIL() << "no exception";
  } catch (const std::out_of_range& e) {
    EXPECT_STREQ(e.what(), "Not enough space");
  }
  EXPECT_STREQ(storage, "ab");  // what was written before stays, terminated
}

TEST(FixedTextBuffer, NumbersAndPadding) {
  // Builds a zero-filled spec with the given width, adjustment, prefix flag and base.
  auto spec = [](uint32_t width, int32_t adjust, bool showBase = false, uint32_t base = 10) {
    FormatSpec s;
    s.width = width;
    s.adjust = adjust;
    s.fill = '0';
    s.showBase = showBase;
    s.base = base;
    return s;
  };
  // With adjust 1 the zeros go to the left ("00ff"), with −1 to the right ("ff00"), and with 0
  // they go after the sign or prefix ("-042", "0x00ff"). For FixedFormatUnsigned the base comes
  // from its own argument: these specs keep base 10, yet the output is hex. The octal case writes
  // 15 as 17 at width 4. A precision of 2 cuts "abc" down to "ab".
  const struct {
    std::string expected;
    std::function<void(FixedTextBuffer&)> write;
  } cases[] = {
      {"00ff", [&](FixedTextBuffer& b) { FixedFormatUnsigned(b, spec(4, 1), 255, 16, nullptr, 0); }},
      {"0x00ff", [&](FixedTextBuffer& b) { FixedFormatUnsigned(b, spec(6, 0, true), 255, 16, nullptr, 0); }},
      {"ff00", [&](FixedTextBuffer& b) { FixedFormatUnsigned(b, spec(4, -1), 255, 16, nullptr, 0); }},
      {"-042", [&](FixedTextBuffer& b) { FixedFormatSigned(b, spec(4, 0), -42); }},
      {"0017", [&](FixedTextBuffer& b) { FixedFormatSigned(b, spec(4, 1, true, 8), 15); }},
      {"0", [&](FixedTextBuffer& b) { FixedFormatUnsigned(b, FormatSpec(), 0, 10, nullptr, 0); }},
      {"18446744073709551615",
       [&](FixedTextBuffer& b) { FixedFormatUnsigned64(b, FormatSpec(), UINT64_MAX, 10); }},
      {"ab", [&](FixedTextBuffer& b) {
         FormatSpec s;
         s.precision = 2;
         FixedFormatText(b, s, "abc");
       }},
  };
  for (const auto& c : cases) {
    char storage[32];
    FixedTextBuffer b(storage);
    c.write(b);
    EXPECT_EQ(std::string(storage), c.expected);
  }
}

TEST(FixedTextBuffer, FillThatIsNotOneByteDropsThePadding) {
  char storage[16];
  FixedTextBuffer b(storage);
  FormatSpec s;
  s.width = 6;
  // With a fill that is not a single byte, the width of 6 is ignored and only "7" is written.
  s.fill = 0x20AC;  // not one byte in the C locale
  FixedFormatUnsigned(b, s, 7, 10, nullptr, 0);
  EXPECT_STREQ(storage, "7");
}

}  // namespace
