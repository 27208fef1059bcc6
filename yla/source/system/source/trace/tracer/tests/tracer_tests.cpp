/*
 * Exercises the tracer through its message interface and its control interface, with a
 * CapturingChannel standing in for the output. Each test starts a message with BeginMessage, which
 * hands out a buffer from the test allocator, and ends it with CommitMessage, which gives that
 * buffer back and passes a record to the channel set with SetChannel. The fixture notes how many
 * allocations the tracer itself holds, so ExpectAllFreed can show that no message buffer outlived
 * its commit.
 */
#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "testing/fake_services.h"
#include "trace/testing/trace_test_support.h"
#include "trace/tracer/tracer.h"
#include "yla/rtl/object/objptr.h"
#include "yla/rtl/trace/trace_stream.h"

using namespace yla;
using namespace yla::testing;

namespace {

class TracerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CreateObject<Tracer>(&services.locator, ITracer::IID, tracer.receive_void()), sOk);
    ASSERT_EQ(tracer->QueryInterface(ITracerControl::IID, control.receive_void()), sOk);
    // Counted after both interfaces are taken, so the allocations still live at this point belong
    // to the tracer, not to any message.
    live = services.allocator.allocs - services.allocator.frees;  // the tracer itself
  }
  // Begins and commits `text`; returns the commit's result.
  result_t Trace(int32_t level, const char* text, int32_t length = -1) {
    char* buffer = nullptr;
    result_t r = tracer->BeginMessage(level, &buffer, 512);
    if (r != sOk) return r;
    // The text and its terminator must fit in the 512 bytes asked for. A length of -1 has the
    // tracer take the text up to its terminator.
    std::strcpy(buffer, text);
    return tracer->CommitMessage(buffer, length);
  }
  // Every message buffer went back to the allocator.
  void ExpectAllFreed() { EXPECT_EQ(services.allocator.allocs - services.allocator.frees, live); }

  TestServices services;
  int live = 0;
  CapturingChannel channel;
  objptr_t<ITracer> tracer;
  objptr_t<ITracerControl> control;
};

TEST(TraceLevelName, TruncatesToHundreds) {
  const struct {
    uint32_t level;
    const char* name;
  } cases[] = {{0, "NON"},   {99, "NON"},   {150, "ALW"},  {200, "CRT"}, {300, "ERR"},  {400, "DNG"},
               {500, "WRN"}, {600, "IMP"},  {700, "INF"},  {800, "DBG"}, {900, "PRN"},  {1000, "ANY"},
               {1050, "ANY"}, {1099, "ANY"}, {1100, "UNK"}, {0xFFFFFFFFu, "UNK"}};
  // Levels are grouped by hundreds: 150 is named as 100 (ALW), 1099 as 1000 (ANY), and anything
  // from 1100 up is UNK.
  for (const auto& c : cases) EXPECT_STREQ(TraceLevelName(c.level), c.name) << c.level;
}

TEST_F(TracerTest, WithoutChannelEveryLevelIsRefusedAndNothingAllocated) {
  const int before = services.allocator.allocs;
  for (int32_t level : {0, 100, 1000, -1}) {
    char* buffer = nullptr;
    // Without a channel nothing can be delivered, so each level is refused before any buffer is
    // allocated, and the out pointer stays null.
    EXPECT_EQ(tracer->BeginMessage(level, &buffer, 512), eNotMatched);
    EXPECT_EQ(buffer, nullptr);
  }
  EXPECT_EQ(services.allocator.allocs, before);
  EXPECT_EQ(tracer->BeginMessage(0, nullptr, 512), eInvalidArgument);
}

TEST_F(TracerTest, MaximumLevelIsInclusiveAndUnsigned) {
  ASSERT_EQ(control->SetChannel(&channel), sOk);
  ASSERT_EQ(control->SetLevel(700), sOk);
  EXPECT_EQ(Trace(700, "a"), sOk);
  // The maximum is inclusive: 700 passes and 701 does not. Level -1 compares as 0xFFFFFFFF, above
  // any maximum but itself.
  EXPECT_EQ(Trace(701, "b"), eNotMatched);
  EXPECT_EQ(Trace(-1, "c"), eNotMatched);  // 0xFFFFFFFF
  ASSERT_EQ(control->SetLevel(-1), sOk);
  int32_t level = 0;
  control->GetLevel(&level);
  EXPECT_EQ(level, -1);
  EXPECT_EQ(Trace(-1, "d"), sOk);
  ASSERT_EQ(channel.Records().size(), 2u);
  EXPECT_EQ(channel.Records()[1].record.level, 0xFFFFFFFFu);
  ExpectAllFreed();
}

TEST_F(TracerTest, RecordCarriesTheMessageAndItsStamps) {
  UseUtc();
  FakeClock clock;
  FakeClock::Set(0);
  control->SetChannel(&channel);
  EXPECT_EQ(Trace(300, "abc"), sOk);
  char* buffer = nullptr;
  ASSERT_EQ(tracer->BeginMessage(800, &buffer, 16), sOk);
  EXPECT_EQ(tracer->CommitMessage(buffer, 0), sOk);  // still delivered, empty

  const auto seen = channel.Records();
  ASSERT_EQ(seen.size(), 2u);
  const TraceRecord& r = seen[0].record;
  EXPECT_EQ(seen[0].message, "abc");
  EXPECT_EQ(seen[0].body, "abc");
  EXPECT_EQ(r.prefixBegin, nullptr);
  EXPECT_EQ(r.prefixEnd, nullptr);
  EXPECT_EQ(r.categoryBegin, nullptr);
  EXPECT_EQ(r.messageBegin, r.bodyBegin);
  EXPECT_EQ(r.extraId, 0);
  EXPECT_EQ(r.level, 300u);
  EXPECT_EQ(r.processId, static_cast<uint32_t>(getpid()));
  EXPECT_EQ(r.threadId, static_cast<int64_t>(syscall(SYS_gettid)));
  EXPECT_EQ(r.time, 116444736000000000u);
  EXPECT_EQ(seen[1].body, "");
  EXPECT_EQ(seen[1].record.level, 800u);
  ExpectAllFreed();
}

TEST_F(TracerTest, ThreadIdIsTheCommittingKernelThread) {
  control->SetChannel(&channel);
  int64_t kernelId = 0;
  std::thread t([&] {
    kernelId = static_cast<int64_t>(syscall(SYS_gettid));
    Trace(700, "x");
  });
  t.join();
  ASSERT_EQ(channel.Records().size(), 1u);
  EXPECT_EQ(channel.Records()[0].record.threadId, kernelId);
  EXPECT_NE(kernelId, static_cast<int64_t>(syscall(SYS_gettid)));
}

TEST_F(TracerTest, GrowingKeepsContentsAndSkipsTheLevelCheck) {
  control->SetChannel(&channel);
  char* buffer = nullptr;
  ASSERT_EQ(tracer->BeginMessage(500, &buffer, 4), sOk);
  std::memcpy(buffer, "abcd", 4);
  control->SetChannel(nullptr);  // removed meanwhile
  // Passing the old buffer back grows it. The level is not checked again, so 2000 is accepted even
  // though no channel is set now.
  ASSERT_EQ(tracer->BeginMessage(2000, &buffer, 4096), sOk);
  EXPECT_EQ(std::memcmp(buffer, "abcd", 4), 0);
  // With no channel at commit the message goes nowhere, which gives sFalse rather than a failure,
  // and the buffer is still freed.
  EXPECT_EQ(tracer->CommitMessage(buffer, 4), sFalse);
  EXPECT_TRUE(channel.Records().empty());
  ExpectAllFreed();
}

TEST_F(TracerTest, FailedGrowthFreesTheOldBuffer) {
  control->SetChannel(&channel);
  char* buffer = nullptr;
  ASSERT_EQ(tracer->BeginMessage(500, &buffer, 4), sOk);
  // A growth the allocator cannot meet frees the old buffer and nulls the pointer, so the caller
  // has nothing left to free.
  EXPECT_EQ(tracer->BeginMessage(500, &buffer, 0xFFFFFFFFu), eOutOfMemory);
  EXPECT_EQ(buffer, nullptr);
  services.allocator.failAlloc = true;
  EXPECT_EQ(tracer->BeginMessage(500, &buffer, 16), eOutOfMemory);
  EXPECT_EQ(buffer, nullptr);
  ExpectAllFreed();
}

TEST_F(TracerTest, ChannelFailureAndBadLengthsAreResultsAndFreeTheBuffer) {
  channel.answer = eFail;
  control->SetChannel(&channel);
  EXPECT_EQ(Trace(100, "x"), eFail);
  // Length -2 is refused after the buffer is taken back, so only the first commit reached the
  // channel.
  EXPECT_EQ(Trace(100, "x", -2), eInvalidArgument);
  EXPECT_EQ(tracer->CommitMessage(nullptr, 0), eInvalidArgument);
  EXPECT_EQ(channel.Records().size(), 1u);
  ExpectAllFreed();
}

TEST_F(TracerTest, ClockFailureAtCommitIsAResultAndFreesTheBuffer) {
  FakeClock clock;
  control->SetChannel(&channel);
  char* buffer = nullptr;
  ASSERT_EQ(tracer->BeginMessage(100, &buffer, 8), sOk);
  FakeClock::Fail(true);
  // The clock is read at commit. Its failure comes back as eInvalidArgument and nothing is
  // delivered.
  EXPECT_EQ(tracer->CommitMessage(buffer, 0), eInvalidArgument);
  EXPECT_TRUE(channel.Records().empty());
  ExpectAllFreed();
}

TEST_F(TracerTest, ChannelIsHeldWithAReference) {
  const uint32_t before = channel.refs;
  control->SetChannel(&channel);
  EXPECT_EQ(channel.refs, before + 1);
  ITraceChannel* got = nullptr;
  control->GetChannel(&got);
  EXPECT_EQ(got, &channel);
  got->Release();
  control->SetChannel(&channel);  // same channel again keeps one reference
  EXPECT_EQ(channel.refs, before + 1);
  control->SetChannel(nullptr);
  EXPECT_EQ(channel.refs, before);
  control->GetChannel(&got);
  EXPECT_EQ(got, nullptr);
}

TEST_F(TracerTest, ProducerStreamGrowsThroughTheTracer) {
  control->SetChannel(&channel);
  const std::string longText(2000, 'q');
  // The 2000-character text needs the stream to grow its message buffer through the tracer before
  // the single commit.
  yla::Trace(tracer.get(), 700, "pre\t", longText.c_str(), " n=", 42u);
  ASSERT_EQ(channel.Records().size(), 1u);
  EXPECT_EQ(channel.Records()[0].body, "pre\t" + longText + " n=42");
  ExpectAllFreed();
}

TEST_F(TracerTest, FacesAndReleaseOfTheChannelAtDestruction) {
  void* p = nullptr;
  // An unknown interface id gives eNoInterface and a null pointer. Id 0 gives the tracer's base
  // object with a reference that must be released.
  EXPECT_EQ(tracer->QueryInterface(0x12345678, &p), eNoInterface);
  EXPECT_EQ(p, nullptr);
  ASSERT_EQ(tracer->QueryInterface(0, &p), sOk);
  EXPECT_EQ(p, static_cast<void*>(tracer.get()));
  static_cast<IObject*>(p)->Release();
  const uint32_t before = channel.refs;
  control->SetChannel(&channel);
  control.reset();
  tracer.reset();
  // Dropping both interfaces destroys the tracer, which releases its channel, and the allocator is
  // back to a single reference.
  EXPECT_EQ(channel.refs, before);
  EXPECT_EQ(services.allocator.refs, 1u);
}

TEST_F(TracerTest, ConcurrentCommitsAndChannelSwitches) {
  CapturingChannel other;
  control->SetChannel(&channel);
  std::atomic<bool> stop{false};
  std::atomic<size_t> delivered{0};
  std::vector<std::thread> writers;
  for (int i = 0; i < 4; ++i)
    writers.emplace_back([&] {
      for (int n = 0; n < 500; ++n) {
        char* buffer = nullptr;
        if (tracer->BeginMessage(700, &buffer, 32) == sOk) {
          std::strcpy(buffer, "line");
          // Only sOk is counted. A commit that found no channel gives sFalse and is left out.
          if (tracer->CommitMessage(buffer, -1) == sOk) ++delivered;
        }
      }
    });
  std::thread switcher([&] {
    // n picks the channel in a cycle of six: 0 channel, 1 other, 2 none, 3 other, 4 channel, 5
    // none.
    for (int n = 0; !stop; ++n) control->SetChannel(n % 3 == 2 ? nullptr : (n % 2 ? &other : &channel));
  });
  for (auto& t : writers) t.join();
  stop = true;
  switcher.join();
  control->SetChannel(nullptr);
  // Each commit went whole to exactly the channel it found, or nowhere (result 1).
  EXPECT_EQ(channel.Records().size() + other.Records().size(), delivered.load());
  for (const auto& seen : channel.Records()) EXPECT_EQ(seen.body, "line");
  ExpectAllFreed();
}

}  // namespace
