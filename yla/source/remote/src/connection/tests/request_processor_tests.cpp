// Request processors: inline, on threads of their own, on an executor.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "connection/tests/processor_test_tasks.h"
#include "orpc/tests/remote_test_support.h"
#include "yla/remote/connection/request_processor.h"
#include "yla/remote/transport/byte_stream.h"

namespace yla {
namespace remote {
namespace {

using namespace testing;

TEST(RequestProcessor, InlineRunsBeforeDispatchReturnsAndRefusesAfterStop) {
  RequestProcessor* processor = nullptr;
  ASSERT_EQ(sOk, CreateRequestProcessor(nullptr, nullptr, 1, 0, &processor));
  CountingTask task;
  EXPECT_EQ(sOk, processor->Dispatch(&task));
  EXPECT_EQ(1, task.runs.load());
  EXPECT_EQ(0, task.lastArgument.load());
  RequestProcessorSettings settings;
  EXPECT_EQ(eNotSupported, processor->GetSettings(&settings));
  EXPECT_EQ(sOk, processor->Stop());
  EXPECT_EQ(eInvalidState, processor->Dispatch(&task));
  EXPECT_EQ(1, task.runs.load());
  delete processor;
}

// Blocks every task at a gate until the test opens it.
TEST(RequestProcessor, PoolKindRunsOnThreadsOfItsOwnAndReportsSettings) {
  RequestProcessor* processor = nullptr;
  ASSERT_EQ(sOk, CreateRequestProcessor(nullptr, nullptr, 3, 10, &processor));
  RequestProcessorSettings settings{};
  ASSERT_EQ(sOk, processor->GetSettings(&settings));
  EXPECT_EQ(3u, settings.maxProcessorThreads);
  EXPECT_EQ(10u, settings.maxRequestQueueLength);

  // Up to three at once, the rest wait their turn.
  GatedTask gated;
  for (int i = 0; i < 5; ++i) ASSERT_EQ(sOk, processor->Dispatch(&gated));
  ASSERT_TRUE(gated.WaitRunning(3));
  gated.Open();
  EXPECT_EQ(sOk, processor->Wait());
  {
    std::lock_guard<std::mutex> g(gated.mutex);
    EXPECT_EQ(5, gated.runs);
    EXPECT_EQ(3, gated.peak);
  }
  EXPECT_EQ(1u, gated.refs.load());

  // A full queue refuses; new settings apply from now on.
  const RequestProcessorSettings narrow{1, 2};
  ASSERT_EQ(sOk, processor->SetSettings(&narrow));
  ASSERT_EQ(sOk, processor->GetSettings(&settings));
  EXPECT_EQ(1u, settings.maxProcessorThreads);
  const RequestProcessorSettings none{0, 2};
  EXPECT_EQ(eInvalidArgument, processor->SetSettings(&none));
  GatedTask second;
  ASSERT_EQ(sOk, processor->Dispatch(&second));
  ASSERT_TRUE(second.WaitRunning(1));
  ASSERT_EQ(sOk, processor->Dispatch(&second));
  ASSERT_EQ(sOk, processor->Dispatch(&second));
  EXPECT_EQ(eInsufficientResources, processor->Dispatch(&second));
  second.Open();
  EXPECT_EQ(sOk, processor->Wait());
  {
    std::lock_guard<std::mutex> g(second.mutex);
    EXPECT_EQ(3, second.runs);
    EXPECT_EQ(1, second.peak);
  }

  CountingTask task;
  EXPECT_EQ(sOk, processor->Dispatch(&task));
  EXPECT_EQ(sOk, processor->Wait());
  EXPECT_EQ(1, task.runs.load());
  EXPECT_EQ(sOk, processor->Stop());
  EXPECT_EQ(eInvalidState, processor->Dispatch(&task));
  EXPECT_EQ(eInvalidState, processor->Wait());
  EXPECT_EQ(eInvalidState, processor->GetSettings(&settings));

  // A new processor replaces the slot's old one.
  RequestProcessor* kept = processor;
  ASSERT_EQ(sOk, CreateRequestProcessor(nullptr, nullptr, 0, 0, &processor));
  EXPECT_NE(kept, processor);
  delete processor;
}

// Runs a function as a task; counts nothing.
TEST(RequestProcessor, ConnectionKindNeverRunsOnTheDispatchingThread) {
  RequestProcessor* processor = nullptr;
  ASSERT_EQ(sOk, CreateConnectionProcessor(nullptr, nullptr, 1, 0, nullptr, &processor));
  const std::thread::id caller = std::this_thread::get_id();
  std::atomic<bool> elsewhere{false};
  std::atomic<bool> marked{false};
  FunctionTask probe([&] {
    elsewhere = std::this_thread::get_id() != caller;
    marked = RunningOn(processor);
  });
  ASSERT_EQ(sOk, processor->Dispatch(&probe));
  EXPECT_EQ(sOk, processor->Stop());
  EXPECT_TRUE(elsewhere.load());
  EXPECT_TRUE(marked.load());
  RequestProcessorSettings settings;
  EXPECT_EQ(eNotSupported, processor->GetSettings(&settings));
  delete processor;
}

// A stream whose first read brings one request: `arriving` is dispatched to
// the processor as the loop would. The next read finds nothing until told
// to stop, and takes a little while to end.
class OneRequestStream final : public IStreamControl {
 public:
  uint32_t AddRef() override { return ++refs; }
  uint32_t Release() override { return --refs; }
  result_t QueryInterface(iid_t, void** out) override {
    *out = static_cast<IStreamControl*>(this);
    AddRef();
    return sOk;
  }
  result_t SetSendLimits(uint32_t, uint32_t) override { return sOk; }
  bool OnLoopThread() override { return false; }
  result_t ReadWhileWaiting(bool (*done)(void*), void* context, int32_t timeoutMs) override {
    size_t read;
    {
      std::lock_guard<std::mutex> g(mutex);
      readers.push_back(std::this_thread::get_id());
      read = readers.size();
    }
    EXPECT_GT(timeoutMs, 0);  // a while, not for ever
    if (read == 1) {
      EXPECT_EQ(sOk, processor->Dispatch(arriving));
      return done(context) ? sOk : eFail;
    }
    if (read > 2) return eTimeout;
    for (int i = 0; i < 60000 && !done(context); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    secondEnded = true;
    return eTimeout;
  }
  size_t Reads() {
    std::lock_guard<std::mutex> g(mutex);
    return readers.size();
  }
  std::atomic<uint32_t> refs{1};
  RequestProcessor* processor = nullptr;
  IRunnable* arriving = nullptr;
  std::atomic<bool> secondEnded{false};
  std::mutex mutex;
  std::vector<std::thread::id> readers;
};

TEST(RequestProcessor, AThreadThatRanATaskReadsTheNextRequestAndRunsItItselfUntilStopped) {
  for (uint32_t threads : {1u, 3u}) {
    SCOPED_TRACE(threads);
    RequestProcessor* processor = nullptr;
    ASSERT_EQ(sOk, CreateConnectionProcessor(nullptr, nullptr, threads, 0, nullptr, &processor));
    std::thread::id firstOn, secondOn;
    std::atomic<bool> secondRan{false};
    FunctionTask second([&] {
      secondOn = std::this_thread::get_id();
      secondRan = true;
    });
    FunctionTask first([&] { firstOn = std::this_thread::get_id(); });
    OneRequestStream stream;
    stream.processor = processor;
    stream.arriving = &second;
    processor->SetIdleReader(&stream);
    EXPECT_EQ(2u, stream.refs.load());

    ASSERT_EQ(sOk, processor->Dispatch(&first));
    // Wait would not see the second task coming: it is read, not given.
    for (int i = 0; i < 60000 && (!secondRan || stream.Reads() < 2); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Stop ends the reading too, and waits for it: the stream is not read
    // once Stop has returned.
    EXPECT_EQ(sOk, processor->Stop());
    EXPECT_TRUE(stream.secondEnded.load());
    EXPECT_EQ(1u, stream.refs.load());
    delete processor;
    ASSERT_FALSE(stream.readers.empty());
    EXPECT_EQ(firstOn, stream.readers[0]);
    EXPECT_EQ(firstOn, secondOn);
  }
}

TEST(RequestProcessor, ExecutorKindWrapsTasksAndStops) {
  remotetest::ThreadPerTaskPool executor;
  RequestProcessor* processor = nullptr;
  ASSERT_EQ(sOk, CreateRequestProcessor(nullptr, static_cast<IThreadPool2*>(&executor), 0, 0, &processor));
  CountingTask task;
  for (int i = 0; i < 8; ++i) EXPECT_EQ(sOk, processor->Dispatch(&task));
  executor.WaitForAllTasks();
  EXPECT_EQ(8, task.runs.load());
  EXPECT_EQ(1u, task.refs.load());  // every job let its task go
  EXPECT_EQ(sOk, processor->Stop());
  EXPECT_EQ(eInvalidState, processor->Dispatch(&task));
  RequestProcessorSettings settings;
  EXPECT_EQ(eNotSupported, processor->SetSettings(&settings));
  delete processor;
  EXPECT_EQ(1u, executor.refs.load());
}

}  // namespace
}  // namespace remote
}  // namespace yla
