// Request processors, statistics blocks and the call-flow stacks.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "connection/call_flow_manager.h"
#include "orpc/tests/remote_test_support.h"
#include "yla/remote/connection/request_processor.h"

namespace yla {
namespace remote {
namespace {

class CountingTask final : public IRunnable {
 public:
  uint32_t AddRef() override { return ++refs; }
  uint32_t Release() override { return --refs; }
  result_t QueryInterface(iid_t, void** out) override {
    *out = static_cast<IRunnable*>(this);
    AddRef();
    return sOk;
  }
  result_t Run(int32_t argument) override {
    lastArgument = argument;
    ++runs;
    return sOk;
  }
  std::atomic<uint32_t> refs{1};
  std::atomic<int> runs{0};
  std::atomic<int32_t> lastArgument{-1};
};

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

TEST(RequestProcessor, PoolKindTakesItsPoolFromTheLocatorAndReportsSettings) {
  remotetest::RemoteTestLocator locator;
  RequestProcessor* processor = nullptr;
  EXPECT_EQ(eInvalidArgument, CreateRequestProcessor(nullptr, nullptr, 4, 10, &processor));
  ASSERT_EQ(sOk, CreateRequestProcessor(&locator, nullptr, 4, 10, &processor));
  EXPECT_EQ(4u, locator.pool.created.maximumThreads);
  EXPECT_EQ(10u, locator.pool.created.taskQueueMaxLength);
  EXPECT_EQ(0u, locator.pool.created.minimumThreads);
  RequestProcessorSettings settings{};
  ASSERT_EQ(sOk, processor->GetSettings(&settings));
  EXPECT_EQ(4u, settings.maxProcessorThreads);
  EXPECT_EQ(10u, settings.maxRequestQueueLength);
  CountingTask task;
  EXPECT_EQ(sOk, processor->Dispatch(&task));
  EXPECT_EQ(sOk, processor->Wait());
  EXPECT_EQ(1, task.runs.load());
  EXPECT_EQ(sOk, processor->Stop());
  EXPECT_EQ(eInvalidState, processor->Dispatch(&task));
  EXPECT_EQ(eInvalidState, processor->Wait());
  EXPECT_EQ(eInvalidState, processor->GetSettings(&settings));

  // A new processor replaces the slot's old one; a failing one leaves it.
  RequestProcessor* kept = processor;
  locator.hasRegistry = true;
  EXPECT_EQ(eInvalidArgument, CreateRequestProcessor(nullptr, nullptr, 2, 1, &processor));
  EXPECT_EQ(kept, processor);
  ASSERT_EQ(sOk, CreateRequestProcessor(nullptr, nullptr, 0, 0, &processor));
  EXPECT_NE(kept, processor);
  delete processor;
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

TEST(RemotingStatisticsBlock, MillisecondsRoundHalfUpAndMergeTakesMaxima) {
  RemotingStatisticsBlock block;
  StatisticsInit(&block);
  EXPECT_EQ(1000000000u, block.ticksPerSecond);
  for (uint64_t c : block.counters.counters) EXPECT_EQ(0u, c);
  RemotingStatistics times{};
  times.counters[0] = 1500000;  // 1.5 ms
  times.counters[3] = 1400000;  // 1.4 ms
  times.counters[6] = 499999;
  times.counters[9] = 2000000;
  times.counters[1] = 1500000;  // not a time
  StatisticsToMilliseconds(&block, &times);
  EXPECT_EQ(2u, times.counters[0]);
  EXPECT_EQ(1u, times.counters[3]);
  EXPECT_EQ(0u, times.counters[6]);
  EXPECT_EQ(2u, times.counters[9]);
  EXPECT_EQ(1500000u, times.counters[1]);

  RemotingStatistics a{}, b{};
  a.counters[1] = 5;
  b.counters[1] = 3;
  a.counters[2] = 1;
  b.counters[2] = 7;
  b.counters[4] = UINT64_MAX;
  StatisticsMaxMerge(&a, &b);
  EXPECT_EQ(5u, a.counters[1]);
  EXPECT_EQ(7u, a.counters[2]);
  StatisticsAdd(&a, &b);
  EXPECT_EQ(8u, a.counters[1]);
  EXPECT_EQ(UINT64_MAX - 1, a.counters[4]);  // wraps
}

TEST(CallFlowManager, OneInstanceWhileReferencedAndStacksPerConnection) {
  call_flow_manager* first = AcquireCallFlowManager();
  std::vector<call_flow_manager*> seen(8);
  std::vector<std::thread> threads;
  for (auto& slot : seen) threads.emplace_back([&slot] { slot = AcquireCallFlowManager(); });
  for (auto& t : threads) t.join();
  for (auto* m : seen) EXPECT_EQ(first, m);
  for (size_t i = 0; i < seen.size(); ++i) ReleaseCallFlowManager();

  auto* a = reinterpret_cast<const TransportConnection*>(0x1000);
  auto* b = reinterpret_cast<const TransportConnection*>(0x2000);
  uint64_t number = 0;
  EXPECT_FALSE(first->FindCall(a, &number));
  {
    CallFlowScope outer(first, 11, a);
    CallFlowScope inner(first, 22, b);
    EXPECT_TRUE(first->FindCall(a, &number));
    EXPECT_EQ(11u, number);
    EXPECT_TRUE(first->FindCall(b, &number));
    EXPECT_EQ(22u, number);
    std::thread other([&] {
      uint64_t n = 0;
      EXPECT_FALSE(first->FindCall(a, &n));  // stacks are per thread
    });
    other.join();
    {
      CallFlowScope again(first, 33, a);
      EXPECT_TRUE(first->FindCall(a, &number));
      EXPECT_EQ(33u, number);  // the innermost entry counts
    }
  }
  EXPECT_FALSE(first->FindCall(b, &number));
  ReleaseCallFlowManager();
  // After the last release a new instance is made.
  call_flow_manager* second = AcquireCallFlowManager();
  EXPECT_NE(nullptr, second);
  ReleaseCallFlowManager();
}

}  // namespace
}  // namespace remote
}  // namespace yla
