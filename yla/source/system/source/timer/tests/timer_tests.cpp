// The timer service.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <vector>

#include "../../threads/tests/thread_test_support.h"
#include "module/class_switches.h"
#include "threads/thread_pool1.h"
#include "yla/system/timer/timer.h"

using namespace yla;
using namespace yla::testing;
using Clock = std::chrono::steady_clock;

namespace {

// Records when each run started and ended.
class TimedTask : public TestTask {
 public:
  explicit TimedTask(std::function<void(int32_t)> body = nullptr)
      : TestTask([this, body](int32_t c) {
          {
            std::lock_guard<std::mutex> g(m);
            starts.push_back(Clock::now());
            threads.push_back(std::this_thread::get_id());
          }
          if (body) body(c);
        }) {}
  std::vector<Clock::time_point> Starts() {
    std::lock_guard<std::mutex> g(m);
    return starts;
  }
  std::mutex m;
  std::vector<Clock::time_point> starts;
  std::vector<std::thread::id> threads;
};

// A task on the stack may go only after the pool has let go of it.
void Drain(TestTask& task) { ASSERT_TRUE(WaitUntil([&] { return task.refs.load() == 1; })); }

long Ms(Clock::duration d) { return static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count()); }

class TimerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    objptr_t<IObjectFactory> factory;
    ASSERT_EQ(SystemGetObjectFactory(&env.locator, kTimerClsid, factory.receive()), sOk);
    ASSERT_EQ(factory->CreateInstance(&env.locator, ITimer::IID, timer.receive_void()), sOk);
  }
  void TearDown() override { timer.reset(); }
  ThreadEnv env;
  objptr_t<ITimer> timer;
};

TEST(TimerFactoryTest, GetterAnswersOnlyTheTimerClasses) {
  ThreadEnv env;
  objptr_t<IObjectFactory> factory;
  IObjectFactory* raw = reinterpret_cast<IObjectFactory*>(1);
  EXPECT_EQ(GetTimerFactory(&env.locator, 0x12345678, &raw), eNotImplemented);
  EXPECT_EQ(raw, nullptr);
  ASSERT_EQ(GetTimerFactory(&env.locator, kSharedPoolTimerClsid, factory.receive()), sOk);
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(factory->CreateInstance(&env.locator, IThreadPool1::IID, &out), eNoInterface);
  EXPECT_EQ(out, nullptr);
  // The shared-pool class needs an IThreadPool1 from its locator.
  EXPECT_EQ(factory->CreateInstance(&env.locator, ITimer::IID, &out), eNotFound);
  bool traced = false;
  for (auto& line : env.services.tracer.Lines())
    traced |= line.text.find("Exception during object construction: ") == 0;
  EXPECT_TRUE(traced);
}

TEST(TimerFactoryTest, SharedPoolTimerPostsIntoTheLocatorsPool) {
  ThreadEnv env;
  objptr_t<IThreadPool1> pool;
  ASSERT_EQ(CreateObject<threads::ThreadPool1>(&env.locator, IThreadPool1::IID, pool.receive_void()), sOk);
  ASSERT_EQ(pool->Init(nullptr, nullptr), sOk);
  env.locator.Put(IThreadPool1::IID, pool.get());
  objptr_t<IObjectFactory> factory;
  ASSERT_EQ(SystemGetObjectFactory(&env.locator, kSharedPoolTimerClsid, factory.receive()), sOk);
  objptr_t<ITimer> timer;
  ASSERT_EQ(factory->CreateInstance(&env.locator, 0, timer.receive_void()), sOk);
  TimedTask task;
  ASSERT_EQ(timer->Set(&task, 0), sOk);
  ASSERT_TRUE(WaitUntil([&] { return task.runs.load() == 1; }));
  timer.reset();
  objptr_t<IShutdown> shutdown;
  pool->QueryInterface(IShutdown::IID, shutdown.receive_void());
  shutdown->Shutdown();
}

TEST_F(TimerTest, ArgumentChecks) {
  TimedTask task;
  EXPECT_EQ(timer->SetUnbounded(&task, 0), eInvalidArgument);
  EXPECT_EQ(timer->SetBounded(&task, 0, 5), eInvalidArgument);
  EXPECT_EQ(timer->Set(nullptr, 5), eInvalidArgument);
  EXPECT_EQ(timer->Cancel(&task), sFalse);
  EXPECT_EQ(task.refs.load(), 1);
}

TEST_F(TimerTest, ZeroDelayRunsOnceOnAPoolThread) {
  TimedTask task;
  ASSERT_EQ(timer->Set(&task, 0), sOk);
  ASSERT_TRUE(WaitUntil([&] { return task.runs.load() == 1; }));
  EXPECT_NE(task.threads[0], std::this_thread::get_id());
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(task.runs.load(), 1);
  Drain(task);
}

TEST_F(TimerTest, SettingAgainMovesTheDueTime) {
  TimedTask task;
  auto start = Clock::now();
  ASSERT_EQ(timer->Set(&task, 60000), sOk);
  ASSERT_EQ(timer->Set(&task, 50), sOk);
  ASSERT_TRUE(WaitUntil([&] { return task.runs.load() == 1; }));
  EXPECT_GE(Ms(task.Starts()[0] - start), 50);
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(task.runs.load(), 1);
  Drain(task);
}

// Each firing decides by the clock whether it is the last, so a machine that
// wakes the timer late gives fewer runs, never more: on time, the table's count.
TEST_F(TimerTest, BoundedRunsWhileARunCanStartWithinTheLimit) {
  const struct {
    duration_t period, limit;
    int runs;
  } cases[] = {{200, 700, 3}, {100, 250, 2}, {50, 0, 1}, {100, 20, 1}, {100, 99, 1}, {100, 100, 1}};
  for (const auto& c : cases) {
    TimedTask task;
    const auto start = Clock::now();
    ASSERT_EQ(timer->SetBounded(&task, c.period, c.limit), sOk);
    // Done once neither the armed set nor the pool holds the task.
    ASSERT_TRUE(WaitUntil([&] { return task.runs.load() >= 1 && task.refs.load() == 1; }, 120))
        << c.period << "/" << c.limit;
    const auto starts = task.Starts();
    EXPECT_LE(static_cast<int>(starts.size()), c.runs) << c.period << "/" << c.limit;
    for (size_t i = 0; i < starts.size(); ++i) EXPECT_GE(Ms(starts[i] - start), long(c.period * (i + 1)));
    // A run that starts before the end time is followed by another: the last
    // starts at or after it.
    if (c.limit >= c.period)
      EXPECT_GE(Ms(starts.back() - start), long(c.limit - c.period + 1)) << c.period << "/" << c.limit;
    EXPECT_EQ(timer->Cancel(&task), sFalse);  // no longer armed
  }
}

TEST_F(TimerTest, UnboundedRepeatsUntilCancelled) {
  TimedTask task;
  ASSERT_EQ(timer->SetUnbounded(&task, 20), sOk);
  ASSERT_TRUE(WaitUntil([&] { return task.runs.load() >= 3; }));
  result_t r = timer->CancelAndWait(&task);
  EXPECT_TRUE(r == sOk || r == sFalse) << r;  // the last run may still be in the pool
  EXPECT_EQ(timer->Cancel(&task), sFalse);
  int runs = task.runs.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(task.runs.load(), runs);
  EXPECT_EQ(task.refs.load(), 1);
}

TEST_F(TimerTest, CancelledBeforeDueNeverRuns) {
  TimedTask task;
  ASSERT_EQ(timer->Set(&task, 50), sOk);
  EXPECT_EQ(timer->Cancel(&task), sOk);
  EXPECT_EQ(timer->Cancel(&task), sFalse);
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  EXPECT_EQ(task.runs.load(), 0);
  EXPECT_EQ(task.refs.load(), 1);
}

// Bounded by the times measured, not by the sleep asked for: a busy machine
// stretches the sleep, and with it the runs that fit.
TEST_F(TimerTest, OverlappingPeriodicFiringsAreDropped) {
  TimedTask task([](int32_t) { std::this_thread::sleep_for(std::chrono::milliseconds(60)); });
  const auto start = Clock::now();
  ASSERT_EQ(timer->SetUnbounded(&task, 10), sOk);
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  EXPECT_TRUE(WaitUntil([&] { return task.runs.load() >= 2; }));  // it repeats
  const auto cancelling = Clock::now();
  timer->CancelAndWait(&task);
  const long armedMs = Ms(cancelling - start);
  const long totalMs = Ms(Clock::now() - start);
  EXPECT_EQ(task.maxRunning.load(), 1);
  // One at a time, 60 ms each: of the runs begun while it was armed, each
  // but the last had ended before the next began. Far fewer than its
  // periods of 10 ms.
  const auto starts = task.Starts();
  const long begunArmed = static_cast<long>(std::count_if(
      starts.begin(), starts.end(), [&](Clock::time_point t) { return t < cancelling; }));
  EXPECT_LE(begunArmed, armedMs / 60 + 1) << armedMs << " ms armed, " << armedMs / 10 << " periods";
  // In all, once every run has ended: one per 60 ms of the whole time at
  // most, against a period of 10 ms.
  EXPECT_LE(task.runs.load(), totalMs / 60) << totalMs << " ms in all";
  Drain(task);
}

TEST_F(TimerTest, FinalFiringDuringARunRunsOnceMoreAfterIt) {
  Gate gate;
  TimedTask task([&](int32_t) { gate.Wait(); });
  ASSERT_EQ(timer->Set(&task, 0), sOk);
  ASSERT_TRUE(WaitUntil([&] { return task.running.load() == 1; }));
  ASSERT_EQ(timer->Set(&task, 0), sOk);  // fires while the first run goes on
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(task.runs.load(), 0);
  gate.Open();
  ASSERT_TRUE(WaitUntil([&] { return task.runs.load() == 2; }));
  EXPECT_EQ(task.maxRunning.load(), 1);
  bool traced = false;
  for (auto& line : env.services.tracer.Lines())
    traced |= line.text.find("yla_tim\tAdd missed timer task to threadpool (") == 0;
  EXPECT_TRUE(traced);
  Drain(task);
}

TEST_F(TimerTest, CancelAndWaitWaitsForTheRunningTask) {
  Gate gate;
  std::atomic<bool> ended{false};
  TimedTask task([&](int32_t) {
    gate.Wait();
    ended = true;
  });
  ASSERT_EQ(timer->SetUnbounded(&task, 10), sOk);
  ASSERT_TRUE(WaitUntil([&] { return task.running.load() == 1; }));
  std::thread opener([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    gate.Open();
  });
  EXPECT_EQ(timer->CancelAndWait(&task), sFalse);  // the run had started
  EXPECT_TRUE(ended.load());
  opener.join();
  int runs = task.runs.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  EXPECT_EQ(task.runs.load(), runs);
  Drain(task);
}

TEST_F(TimerTest, DestructionReleasesArmedTasksWithoutRunningThem) {
  Gate letGo;
  TimedTask armed, running([&](int32_t) { letGo.Wait(); });
  // However the test ends, the run is let go and the timer is gone before
  // the tasks it may still hold.
  struct TimerFirst {
    ~TimerFirst() {
      gate.Open();
      timer.reset();
    }
    Gate& gate;
    objptr_t<ITimer>& timer;
  } timerFirst{letGo, timer};
  ASSERT_EQ(timer->Set(&armed, 60000), sOk);
  ASSERT_EQ(timer->Set(&running, 0), sOk);
  ASSERT_TRUE(WaitUntil([&] { return running.running.load() == 1; }));
  EXPECT_EQ(armed.refs.load(), 2);
  // The run goes on until the tear-down has released the armed task, and
  // the tear-down waits for it.
  bool released = false;
  std::thread opener([&] {
    released = WaitUntil([&] { return armed.refs.load() == 1; });
    letGo.Open();
  });
  timer.reset();
  opener.join();
  EXPECT_TRUE(released);
  EXPECT_EQ(running.runs.load(), 1);
  EXPECT_EQ(armed.runs.load(), 0);
  EXPECT_EQ(armed.refs.load(), 1);
  EXPECT_EQ(running.refs.load(), 1);
}

}  // namespace
