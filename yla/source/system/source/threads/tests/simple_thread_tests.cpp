// The simple thread.
#include <gtest/gtest.h>

#include <atomic>

#include "thread_test_support.h"
#include "yla/system/threads/simple_thread.h"

using namespace yla;
using namespace yla::threads;

namespace {

// Loop blocks at the gate, so the test decides when the thread's run ends; calls counts how many
// times it ran.
struct Worker {
  int32_t Loop() {
    gate.Wait();
    ++calls;
    return 42;
  }
  yla::testing::Gate gate;
  std::atomic<int> calls{0};
};

TEST(SimpleThreadTest, RunsTheTaskAndJoinsOnRelease) {
  Worker w;
  SimpleThread thread;
  ASSERT_EQ(thread.Start(&w, &Worker::Loop), sOk);
  EXPECT_EQ(thread.Start(&w, &Worker::Loop), eInvalidState);
  // A zero time-out returns eTimeout at once while Loop is still held at the gate.
  EXPECT_EQ(thread.WaitFinished(0), eTimeout);
  w.gate.Open();
  EXPECT_EQ(thread.WaitFinished(0xFFFFFFFF), sOk);
  EXPECT_EQ(thread.WaitFinished(0), sOk);  // stays set: every waiter wakes
  thread.Release();
  EXPECT_EQ(w.calls.load(), 1);
  EXPECT_FALSE(thread.IsStarted());
}

TEST(SimpleThreadTest, ThreadThatOutlivesItsOwnersJoinIsFreedOnce) {
  // The owner releases while the thread still runs, and after it finished.
  for (bool finishFirst : {false, true}) {
    Worker w;
    ThreadBlock* block = nullptr;
    ASSERT_EQ(StartThreadBlock(new MemberThreadTask<Worker>(&w, &Worker::Loop), &block), sOk);
    if (finishFirst) {
      w.gate.Open();
      ASSERT_EQ(WaitThreadBlock(block, 0xFFFFFFFF), sOk);
    } else {
      // The gate is opened from another thread because ReleaseThreadBlock does not return until
      // the run has ended.
      std::thread opener([&] { w.gate.Open(); });
      ReleaseThreadBlock(block);  // joins
      opener.join();
      block = nullptr;
    }
    // block is null when the first branch has already released it, so each block is released
    // exactly once.
    if (block) ReleaseThreadBlock(block);
    EXPECT_EQ(w.calls.load(), 1);
  }
}

TEST(SimpleThreadTest, NullTaskIsRefused) {
  ThreadBlock* block = reinterpret_cast<ThreadBlock*>(1);
  EXPECT_EQ(StartThreadBlock(nullptr, &block), eInvalidArgument);
}

}  // namespace
