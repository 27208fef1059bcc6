// Request processors, the scheduler of a server's threads, statistics blocks
// and the call-flow stacks.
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

#include "connection/call_flow_manager.h"
#include "connection/request_scheduler.h"
#include "orpc/tests/remote_test_support.h"
#include "yla/remote/connection/request_processor.h"
#include "yla/remote/transport/byte_stream.h"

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

// Blocks every task at a gate until the test opens it.
class GatedTask final : public IRunnable {
 public:
  uint32_t AddRef() override { return ++refs; }
  uint32_t Release() override { return --refs; }
  result_t QueryInterface(iid_t, void** out) override {
    *out = static_cast<IRunnable*>(this);
    AddRef();
    return sOk;
  }
  result_t Run(int32_t) override {
    if (onStart) onStart();
    std::unique_lock<std::mutex> g(mutex);
    ++running;
    peak = std::max(peak, running);
    cv.notify_all();
    cv.wait(g, [this] { return open; });
    --running;
    ++runs;
    return sOk;
  }
  void Open() {
    std::lock_guard<std::mutex> g(mutex);
    open = true;
    cv.notify_all();
  }
  bool WaitRunning(int n) {
    std::unique_lock<std::mutex> g(mutex);
    return cv.wait_for(g, std::chrono::seconds(10), [&] { return running >= n; });
  }
  std::atomic<uint32_t> refs{1};
  std::mutex mutex;
  std::condition_variable cv;
  bool open = false;
  int running = 0;
  int peak = 0;
  int runs = 0;
  std::function<void()> onStart;  // before the gate
};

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
class FunctionTask final : public IRunnable {
 public:
  explicit FunctionTask(std::function<void()> body) : m_body(std::move(body)) {}
  uint32_t AddRef() override { return 2; }
  uint32_t Release() override { return 1; }
  result_t QueryInterface(iid_t, void** out) override {
    *out = static_cast<IRunnable*>(this);
    return sOk;
  }
  result_t Run(int32_t) override {
    m_body();
    return sOk;
  }

 private:
  std::function<void()> m_body;
};

TEST(RequestProcessor, ConnectionKindNeverRunsOnTheDispatchingThread) {
  RequestProcessor* processor = nullptr;
  ASSERT_EQ(sOk, CreateConnectionProcessor(nullptr, nullptr, 1, 0, &processor));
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
    for (int i = 0; i < 5000 && !done(context); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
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
  const struct {
    const char* name;
    uint32_t threads;
    bool onServersThreads;
  } kinds[] = {{"own thread", 1, false}, {"own threads", 3, false}, {"a server's threads", 3, true}};
  for (const auto& kind : kinds) {
    SCOPED_TRACE(kind.name);
    std::unique_ptr<RequestScheduler> scheduler;
    RequestProcessor* processor = nullptr;
    if (kind.onServersThreads) {
      ASSERT_EQ(sOk, RequestScheduler::Create(nullptr, nullptr, 4, ~uint64_t(0), &scheduler));
      ASSERT_EQ(sOk, scheduler->CreateLane(kind.threads, 0, false, &processor));
    } else {
      ASSERT_EQ(sOk, CreateConnectionProcessor(nullptr, nullptr, kind.threads, 0, &processor));
    }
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
    for (int i = 0; i < 5000 && (!secondRan || stream.Reads() < 2); ++i)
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

bool Eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 5000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return done();
}

TEST(RequestScheduler, LanesTakeTurnsAndNewlyActiveOnesGoFirst) {
  // One thread: the order in which tasks start is the order of the turns.
  std::unique_ptr<RequestScheduler> scheduler;
  ASSERT_EQ(sOk, RequestScheduler::Create(nullptr, nullptr, 1, ~uint64_t(0), &scheduler));
  RequestProcessor* a = nullptr;
  RequestProcessor* b = nullptr;
  RequestProcessor* c = nullptr;
  for (RequestProcessor** lane : {&a, &b, &c}) ASSERT_EQ(sOk, scheduler->CreateLane(8, 0, false, lane));
  std::vector<int> order;
  std::mutex orderMutex;
  std::vector<std::unique_ptr<GatedTask>> tasks;
  for (int id = 0; id < 7; ++id) {
    tasks.push_back(std::make_unique<GatedTask>());
    tasks.back()->onStart = [&order, &orderMutex, id] {
      std::lock_guard<std::mutex> g(orderMutex);
      order.push_back(id);
    };
  }
  for (int id = 0; id < 4; ++id) ASSERT_EQ(sOk, a->Dispatch(tasks[id].get()));
  ASSERT_TRUE(tasks[0]->WaitRunning(1));
  // b and c were idle until now: each goes before a's next; b's second
  // waits for its turn after a's.
  ASSERT_EQ(sOk, b->Dispatch(tasks[4].get()));
  ASSERT_EQ(sOk, c->Dispatch(tasks[5].get()));
  ASSERT_EQ(sOk, b->Dispatch(tasks[6].get()));
  for (auto& t : tasks) t->Open();
  for (RequestProcessor* lane : {a, b, c}) {
    EXPECT_EQ(sOk, lane->Stop());
    delete lane;
  }
  std::lock_guard<std::mutex> g(orderMutex);
  EXPECT_EQ((std::vector<int>{0, 4, 5, 1, 6, 2, 3}), order);
}

TEST(RequestScheduler, LanesShareAFixedNumberOfThreads) {
  std::unique_ptr<RequestScheduler> scheduler;
  ASSERT_EQ(sOk, RequestScheduler::Create(nullptr, nullptr, 2, ~uint64_t(0), &scheduler));
  std::vector<RequestProcessor*> lanes(3, nullptr);
  for (RequestProcessor*& lane : lanes) ASSERT_EQ(sOk, scheduler->CreateLane(8, 0, false, &lane));
  GatedTask gated;
  for (RequestProcessor* lane : lanes)
    for (int i = 0; i < 3; ++i) ASSERT_EQ(sOk, lane->Dispatch(&gated));
  ASSERT_TRUE(gated.WaitRunning(2));
  gated.Open();
  for (RequestProcessor* lane : lanes) {
    EXPECT_EQ(sOk, lane->Stop());
    delete lane;
  }
  std::lock_guard<std::mutex> g(gated.mutex);
  EXPECT_EQ(9, gated.runs);
  EXPECT_EQ(2, gated.peak);
}

TEST(RequestScheduler, PastTheBoundALaneHoldingItsShareOfWaitingBytesIsRefused) {
  std::unique_ptr<RequestScheduler> scheduler;
  ASSERT_EQ(sOk, RequestScheduler::Create(nullptr, nullptr, 1, 100, &scheduler));
  RequestProcessor* a = nullptr;
  RequestProcessor* b = nullptr;
  ASSERT_EQ(sOk, scheduler->CreateLane(1, 0, false, &a));
  ASSERT_EQ(sOk, scheduler->CreateLane(1, 0, false, &b));
  GatedTask busy;
  ASSERT_EQ(sOk, a->Dispatch(&busy));  // holds the one thread; nothing else starts
  ASSERT_TRUE(busy.WaitRunning(1));
  CountingTask task;
  const struct {
    const char* what;
    RequestProcessor* lane;
    size_t bytes;
    result_t expected;
  } steps[] = {
      {"within the bound", a, 60, sOk},
      {"past it, a holds all", a, 60, eInsufficientResources},
      {"past it, b holds none", b, 60, sOk},
      {"past it, a holds more than half", a, 10, eInsufficientResources},
      {"past it, b too", b, 1, eInsufficientResources},
  };
  for (const auto& step : steps) EXPECT_EQ(step.expected, step.lane->DispatchHolding(&task, step.bytes)) << step.what;
  busy.Open();
  ASSERT_TRUE(Eventually([&] { return task.runs.load() == 2; }));
  // Once they have started, their bytes no longer wait.
  EXPECT_EQ(sOk, a->DispatchHolding(&task, 90));
  for (RequestProcessor* lane : {a, b}) {
    EXPECT_EQ(sOk, lane->Stop());
    delete lane;
  }
  EXPECT_EQ(3, task.runs.load());
  EXPECT_EQ(1u, task.refs.load());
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
