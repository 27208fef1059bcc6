/*
 * Exercises the console channel with std::cout redirected into a string, and the composite channel
 * with recording channels that append their names to a shared list. The console tests check the
 * exact text per record, recovery after a failed stream, and which interfaces the channel answers.
 * The composite tests check fan-out order, ignored failures, reference counts on add, remove and
 * release, and duplicate entries. They also check that a removal is final while other threads keep
 * writing.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <iostream>
#include <sstream>
#include <thread>

#include "testing/fake_services.h"
#include "trace/channels/composite_channel.h"
#include "trace/channels/console_channel.h"
#include "trace/testing/trace_test_support.h"
#include "yla/rtl/object/objptr.h"

using namespace yla;
using namespace yla::testing;

namespace {

// Points std::cout at a string for the test's lifetime.
class CoutCapture {
 public:
  // Installs the given target or the object's own string buffer, keeping the previous buffer to
  // restore. m_text must be declared before m_old, because m_old's initializer already uses
  // m_text.
  explicit CoutCapture(std::streambuf* target = nullptr) : m_old(std::cout.rdbuf(target ? target : m_text.rdbuf())) {}
  ~CoutCapture() {
    std::cout.rdbuf(m_old);
    // Clears any fail or bad bit set while writing through the capture, so later code starts with
    // a good stream.
    std::cout.clear();
  }
  std::string Text() const { return m_text.str(); }

 private:
  std::ostringstream m_text;
  std::streambuf* m_old;
};

class ConsoleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CreateObject<ConsoleTraceChannel>(&services.locator, ITraceChannel::IID, console.receive_void()), sOk);
  }
  TestServices services;
  objptr_t<ITraceChannel> console;
};

TEST_F(ConsoleTest, WritesPrefixBodyAndOneNewline) {
  CoutCapture capture;
  // An empty prefix and body still yield a lone newline, as the leading "\n" of the expected text
  // shows.
  RecordText empty("", "");
  RecordText plain("", "body");
  RecordText both("pre|", "body");
  EXPECT_EQ(console->Write(empty.Bind()), sOk);
  EXPECT_EQ(console->Write(plain.Bind()), sOk);
  EXPECT_EQ(console->Write(both.Bind()), sOk);
  EXPECT_EQ(capture.Text(), "\nbody\npre|body\n");
}

TEST_F(ConsoleTest, FailedStreamIsReportedOnceAndCleared) {
  {
    struct FailingBuffer : std::streambuf {
      // Returning EOF makes every character write fail, which puts std::cout into a failed state.
      int overflow(int) override { return EOF; }
    } failing;
    CoutCapture broken(&failing);
    RecordText r("", "x");
    EXPECT_EQ(console->Write(r.Bind()), eFail);
    EXPECT_TRUE(std::cout.good());  // state cleared for the next line
  }
  CoutCapture capture;
  RecordText r("", "next");
  EXPECT_EQ(console->Write(r.Bind()), sOk);
  EXPECT_EQ(capture.Text(), "next\n");
}

TEST_F(ConsoleTest, AnswersOnlyTheChannelFace) {
  void* p = nullptr;
  EXPECT_EQ(console->QueryInterface(ICompositeTraceChannel::IID, &p), eNoInterface);
  // IID 0 is answered with an object reference, which must be released through IObject to keep
  // counts balanced.
  EXPECT_EQ(console->QueryInterface(0, &p), sOk);
  static_cast<IObject*>(p)->Release();
}

class CompositeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CreateObject<CompositeTraceChannel>(&services.locator, ICompositeTraceChannel::IID,
                                                  composite.receive_void()),
              sOk);
    ASSERT_EQ(composite->QueryInterface(ITraceChannel::IID, channel.receive_void()), sOk);
    // Each recording channel appends its name to this shared list when written, which lets a test
    // check fan-out order.
    for (auto* c : {&a, &b, &c3}) c->order = &order;
    a.name = "a";
    b.name = "b";
    c3.name = "c";
  }
  // Declared before the composite, which releases them when it goes.
  std::vector<std::string> order;
  CapturingChannel a, b, c3;
  TestServices services;
  objptr_t<ICompositeTraceChannel> composite;
  objptr_t<ITraceChannel> channel;
};

TEST_F(CompositeTest, EmptyCompositeWritesNothingAndSucceeds) {
  RecordText r("", "x");
  EXPECT_EQ(channel->Write(r.Bind()), sOk);
}

TEST_F(CompositeTest, FansOutInOrderAndIgnoresFailures) {
  // b fails every write, yet the composite still returns sOk and still reaches c after it.
  b.answer = eFail;
  for (auto* c : {&a, &b, &c3}) ASSERT_EQ(composite->AddChannel(c), sOk);
  RecordText r("p", "x");
  EXPECT_EQ(channel->Write(r.Bind()), sOk);
  EXPECT_EQ(order, (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(c3.Records()[0].prefix, "p");

  order.clear();
  ASSERT_EQ(composite->RemoveChannel(&b), sOk);
  channel->Write(r.Bind());
  EXPECT_EQ(order, (std::vector<std::string>{"a", "c"}));
}

TEST_F(CompositeTest, DuplicatesAreRemovedOneAtATime) {
  // Counts are taken relative to the starting value, so only the references the composite adds are
  // checked.
  const uint32_t before = a.refs;
  composite->AddChannel(&a);
  composite->AddChannel(&a);
  // Each AddChannel of the same channel takes its own reference and makes its own list entry.
  EXPECT_EQ(a.refs, before + 2);
  RecordText r("", "x");
  channel->Write(r.Bind());
  EXPECT_EQ(a.Records().size(), 2u);
  // One removal drops one entry: the next write reaches a once more, taking it from 2 to 3
  // records.
  EXPECT_EQ(composite->RemoveChannel(&a), sOk);
  channel->Write(r.Bind());
  EXPECT_EQ(a.Records().size(), 3u);
  EXPECT_EQ(composite->RemoveChannel(&a), sOk);
  // The third removal finds no entry left.
  EXPECT_EQ(composite->RemoveChannel(&a), eNotFound);
  EXPECT_EQ(a.refs, before);
}

TEST_F(CompositeTest, NullArgumentsAndReleaseOfListedChannels) {
  EXPECT_EQ(composite->AddChannel(nullptr), eInvalidArgument);
  EXPECT_EQ(composite->RemoveChannel(nullptr), eInvalidArgument);
  const uint32_t before = a.refs;
  composite->AddChannel(&a);
  composite->AddChannel(&b);
  // Releasing both pointers destroys the composite, which must then drop its references to every
  // listed channel.
  channel.reset();
  composite.reset();
  EXPECT_EQ(a.refs, before);
  EXPECT_EQ(b.refs, before);
}

TEST_F(CompositeTest, RemovedChannelGetsNothingAfterRemoveReturns) {
  composite->AddChannel(&a);
  std::atomic<bool> stop{false};
  std::vector<std::thread> writers;
  for (int i = 0; i < 3; ++i)
    writers.emplace_back([&] {
      RecordText r("", "x");
      while (!stop) {
        channel->Write(r.Bind());
      }
    });
  while (a.Records().size() < 50) std::this_thread::yield();
  ASSERT_EQ(composite->RemoveChannel(&a), sOk);
  const size_t atRemoval = a.Records().size();
  // Gives the writer threads time to run after removal; any record still reaching a would raise
  // its count.
  for (int n = 0; n < 1000; ++n) std::this_thread::yield();
  stop = true;
  for (auto& t : writers) t.join();
  EXPECT_EQ(a.Records().size(), atRemoval);
}

}  // namespace
