// Thread pool 1.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <vector>

#include "thread_test_support.h"
#include "threads/thread_pool1.h"

using namespace yla;
using namespace yla::threads;
using namespace yla::testing;

namespace {

// Builds settings from the given minimum and maximum thread counts, queue length and idle
// time-out; every other field is zero or false.
ThreadPoolParams Params(uint32_t minimum, uint32_t maximum, uint32_t queue, uint32_t idle = 100) {
  return ThreadPoolParams{minimum, maximum, 0, false, 0, 0, queue, idle};
}

// Each test gets an uninitialised pool from the shared environment, and TearDown shuts it down so
// its workers end before the environment goes away.
class ThreadPool1Test : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CreateObject<ThreadPool1>(&env.locator, IThreadPool1::IID, pool.receive_void()), sOk);
  }
  void TearDown() override {
    objptr_t<IShutdown> shutdown;
    pool->QueryInterface(IShutdown::IID, shutdown.receive_void());
    shutdown->Shutdown();
  }
  // A pool whose only worker is held at the gate by `blocker`.
  void StartBlocked(TestTask& blocker) {
    // At most one worker, so while blocker holds it every later task stays queued.
    ThreadPoolParams p = Params(0, 1, 100);
    ASSERT_EQ(pool->Init(&p, nullptr), sOk);
    ASSERT_EQ(pool->AddTask(&blocker, 0), sOk);
    // Waiting until blocker runs makes sure blocker, and not a later task, is the one holding the
    // worker.
    ASSERT_TRUE(WaitUntil([&] { return blocker.running.load() == 1; }));
  }
  ThreadEnv env;
  objptr_t<IThreadPool1> pool;
  Gate gate;
};

TEST_F(ThreadPool1Test, EveryOperationButInitAndGetParamsNeedsInit) {
  TestTask task;
  int32_t state;
  ThreadPoolParams p = Params(0, 8, 0);
  EXPECT_EQ(pool->AddTask(&task, 0), eNotInitialized);
  EXPECT_EQ(pool->AddTaskUnique(&task, 0), eNotInitialized);
  EXPECT_EQ(pool->WaitForTask(&task), eNotInitialized);
  EXPECT_EQ(pool->CancelTask(&task), eNotInitialized);
  EXPECT_EQ(pool->GetTaskState(&task, &state), eNotInitialized);
  EXPECT_EQ(pool->WaitForAllTasks(), eNotInitialized);
  EXPECT_EQ(pool->CancelAllTasks(), eNotInitialized);
  EXPECT_EQ(pool->SetParams(&p), eNotInitialized);

  // GetParams works before Init and reports the defaults: no minimum, eight threads and a queue
  // length of 0x1000000.
  ThreadPoolParams out;
  ASSERT_EQ(pool->GetParams(&out), sOk);
  EXPECT_EQ(out.MinimumThreads, 0u);
  EXPECT_EQ(out.MaximumThreads, 8u);
  EXPECT_EQ(out.TasksQueueMaxLen, 0x1000000u);
  EXPECT_EQ(pool->GetParams(nullptr), eInvalidArgument);

  // A null Init takes the defaults; a second Init is refused.
  EXPECT_EQ(pool->Init(nullptr, nullptr), sOk);
  EXPECT_EQ(pool->Init(nullptr, nullptr), eInvalidState);
  EXPECT_EQ(pool->AddTask(&task, 0), sOk);
  EXPECT_EQ(pool->WaitForAllTasks(), sOk);
  EXPECT_EQ(task.runs.load(), 1);
}

TEST_F(ThreadPool1Test, InvalidParametersAreRefusedAndChangeNothing) {
  ThreadPoolParams good = Params(1, 4, 10, 50);
  ASSERT_EQ(pool->Init(&good, nullptr), sOk);

  // The six bad settings are AllowTerminating set, a bool byte of 2, a maximum of zero, a minimum
  // above the maximum, and a maximum or a queue above 0x1000000.
  ThreadPoolParams allow = good;
  allow.AllowTerminating = true;
  ThreadPoolParams oddBool = good;  // a 32-bit slot holding 2
  const uint8_t two = 2;
  std::memcpy(&oddBool.AllowTerminating, &two, 1);
  ThreadPoolParams cases[] = {allow, oddBool, Params(0, 0, 10), Params(5, 4, 10), Params(0, 0x1000001, 0),
                              Params(0, 4, 0x1000001)};
  for (const ThreadPoolParams& bad : cases) {
    EXPECT_EQ(pool->SetParams(&bad), eInvalidArgument);
    ThreadPoolParams out;
    pool->GetParams(&out);
    // Each refused SetParams leaves the settings as good made them; the reported queue of 14 is
    // the 10 asked for plus the 4 threads.
    EXPECT_EQ(out.MinimumThreads, 1u);
    EXPECT_EQ(out.MaximumThreads, 4u);
    EXPECT_EQ(out.TasksQueueMaxLen, 14u);
    EXPECT_EQ(out.MaxIdleTimeout, 50u);
  }
  EXPECT_EQ(pool->SetParams(nullptr), eInvalidArgument);

  objptr_t<IThreadPool1> other;
  ASSERT_EQ(CreateObject<ThreadPool1>(&env.locator, IThreadPool1::IID, other.receive_void()), sOk);
  // Init with refused settings still leaves other unusable, since a later Init with good settings
  // gets eInvalidState.
  EXPECT_EQ(other->Init(&allow, nullptr), eInvalidArgument);
  EXPECT_EQ(other->Init(&good, nullptr), eInvalidState);  // failed for good
}

TEST_F(ThreadPool1Test, GetParamsReportsTheCapacity) {
  ThreadPoolParams p = Params(0, 8, 0xFFFFFFFF);
  p.TerminateTimeout = 5;
  p.YieldTimeout = 6;
  p.DefaultThreadPriority = -3;
  ASSERT_EQ(pool->Init(&p, nullptr), sOk);
  ThreadPoolParams out;
  ASSERT_EQ(pool->GetParams(&out), sOk);
  // A queue of 0xFFFFFFFF reads back as 0x1000000, and both time-outs read back as 0 while the
  // priority is kept.
  EXPECT_EQ(out.TasksQueueMaxLen, 0x1000000u);
  EXPECT_EQ(out.TerminateTimeout, 0u);
  EXPECT_EQ(out.YieldTimeout, 0u);
  EXPECT_EQ(out.DefaultThreadPriority, -3);

  ThreadPoolParams small = Params(0, 8, 10);
  ASSERT_EQ(pool->SetParams(&small), sOk);
  pool->GetParams(&out);
  // 18 is the queue of 10 plus MaximumThreads 8, and feeding 18 back in gives 18 + 8 = 26.
  EXPECT_EQ(out.TasksQueueMaxLen, 18u);
  ASSERT_EQ(pool->SetParams(&out), sOk);  // the round trip grows by MaximumThreads
  pool->GetParams(&out);
  EXPECT_EQ(out.TasksQueueMaxLen, 26u);
}

TEST_F(ThreadPool1Test, QueuedTasksRunByPriorityThenArrival) {
  TestTask blocker([&](int32_t) { gate.Wait(); });
  StartBlocked(blocker);
  std::mutex m;
  std::vector<int> order;
  // record builds a task body that appends its id under the lock, capturing the order in which the
  // single worker ran the tasks.
  auto record = [&](int id) {
    return [&, id](int32_t) {
      std::lock_guard<std::mutex> g(m);
      order.push_back(id);
    };
  };
  TestTask p1(record(1)), p5a(record(50)), p5b(record(51)), p3(record(3));
  // All four stay queued behind blocker, so the order comes from the queue alone: priority 5 first
  // in arrival order, then 3, then 1.
  ASSERT_EQ(pool->AddTask(&p1, 1), sOk);
  ASSERT_EQ(pool->AddTask(&p5a, 5), sOk);
  ASSERT_EQ(pool->AddTask(&p5b, 5), sOk);
  ASSERT_EQ(pool->AddTask(&p3, 3), sOk);
  gate.Open();
  ASSERT_EQ(pool->WaitForAllTasks(), sOk);
  EXPECT_EQ(order, (std::vector<int>{50, 51, 3, 1}));
}

TEST_F(ThreadPool1Test, FullQueueIsRefused) {
  // A queue of 0 with one thread leaves room for just one task, so the second AddTask is refused
  // while blocker holds the worker.
  ThreadPoolParams p = Params(0, 1, 0);
  ASSERT_EQ(pool->Init(&p, nullptr), sOk);
  TestTask blocker([&](int32_t) { gate.Wait(); });
  TestTask second;
  ASSERT_EQ(pool->AddTask(&blocker, 0), sOk);
  EXPECT_EQ(pool->AddTask(&second, 0), eInsufficientResources);
  EXPECT_EQ(pool->AddTask(nullptr, 0), eInvalidArgument);
  gate.Open();
  pool->WaitForAllTasks();
  // The refused task is not run later either.
  EXPECT_EQ(second.runs.load(), 0);
}

TEST_F(ThreadPool1Test, SingleTaskLookups) {
  TestTask blocker([&](int32_t) { gate.Wait(); });
  StartBlocked(blocker);
  TestTask queued, cancelled;
  ASSERT_EQ(pool->AddTask(&queued, 0), sOk);
  ASSERT_EQ(pool->AddTask(&cancelled, 0), sOk);

  // States read back as 0 while queued, 1 while running, and 2 once cancelled, finished or no
  // longer held by the pool.
  int32_t state = -1;
  EXPECT_EQ(pool->GetTaskState(&blocker, &state), sOk);
  EXPECT_EQ(state, 1);
  EXPECT_EQ(pool->GetTaskState(&queued, &state), sOk);
  EXPECT_EQ(state, 0);
  EXPECT_EQ(pool->GetTaskState(nullptr, &state), eInvalidArgument);
  EXPECT_EQ(pool->GetTaskState(&queued, nullptr), eInvalidArgument);

  // AddTaskUnique answers sFalse for a task already queued or running, and CancelTask answers
  // sFalse for one that is running or no longer held.
  EXPECT_EQ(pool->AddTaskUnique(&queued, 0), sFalse);   // queued
  EXPECT_EQ(pool->AddTaskUnique(&blocker, 0), sFalse);  // running
  EXPECT_EQ(pool->CancelTask(&blocker), sFalse);        // running
  EXPECT_EQ(pool->CancelTask(&cancelled), sOk);
  EXPECT_EQ(pool->CancelTask(&cancelled), sFalse);  // no longer found
  EXPECT_EQ(pool->GetTaskState(&cancelled, &state), sOk);
  EXPECT_EQ(state, 2);
  // Cancelling gives the pool's task reference back at once.
  EXPECT_EQ(cancelled.refs.load(), 1);

  gate.Open();
  EXPECT_EQ(pool->WaitForTask(&queued), sOk);
  EXPECT_EQ(queued.runs.load(), 1);
  EXPECT_EQ(pool->WaitForAllTasks(), sOk);
  EXPECT_EQ(pool->GetTaskState(&queued, &state), sOk);
  EXPECT_EQ(state, 2);
  EXPECT_EQ(pool->CancelTask(&queued), sFalse);
  EXPECT_EQ(pool->WaitForTask(&queued), sOk);  // not found
  EXPECT_EQ(cancelled.runs.load(), 0);
}

TEST_F(ThreadPool1Test, WaitForTaskWaitsForTheRun) {
  std::atomic<bool> done{false};
  TestTask slow([&](int32_t) {
    gate.Wait();
    done = true;
  });
  ThreadPoolParams p = Params(0, 2, 10);
  ASSERT_EQ(pool->Init(&p, nullptr), sOk);
  ASSERT_EQ(pool->AddTask(&slow, 0), sOk);
  // The gate opens only after slow is running, so WaitForTask can return only after the run has
  // set done.
  std::thread opener([&] {
    WaitUntil([&] { return slow.running.load() == 1; });
    gate.Open();
  });
  EXPECT_EQ(pool->WaitForTask(&slow), sOk);
  EXPECT_TRUE(done.load());
  opener.join();
}

TEST_F(ThreadPool1Test, CancelAllTasksCancelsQueuedAndWaitsForRunning) {
  std::atomic<bool> done{false};
  TestTask blocker([&](int32_t) {
    gate.Wait();
    done = true;
  });
  StartBlocked(blocker);
  TestTask a, b;
  ASSERT_EQ(pool->AddTask(&a, 0), sOk);
  ASSERT_EQ(pool->AddTask(&b, 0), sOk);
  std::thread opener([&] {
    // The gate opens only after CancelAllTasks has cancelled a, so blocker is still running at
    // that point and CancelAllTasks must wait for it.
    WaitUntil([&] { int32_t s = 0; pool->GetTaskState(&a, &s); return s == 2; });
    gate.Open();
  });
  EXPECT_EQ(pool->CancelAllTasks(), sOk);
  EXPECT_TRUE(done.load());
  EXPECT_EQ(a.runs.load() + b.runs.load(), 0);
  opener.join();
}

TEST_F(ThreadPool1Test, ShutdownRunsQueuedTasksThenRefuses) {
  TestTask blocker([&](int32_t) { gate.Wait(); });
  StartBlocked(blocker);
  TestTask queued;
  ASSERT_EQ(pool->AddTask(&queued, 0), sOk);
  objptr_t<IShutdown> shutdown;
  pool->QueryInterface(IShutdown::IID, shutdown.receive_void());
  std::thread opener([&] {
    // The delay lets Shutdown begin while blocker still holds the worker, so it has to wait for
    // both the running task and the queued one.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    gate.Open();
  });
  EXPECT_EQ(shutdown->Shutdown(), sOk);
  EXPECT_EQ(queued.runs.load(), 1);
  EXPECT_EQ(pool->AddTask(&queued, 0), eInvalidState);
  opener.join();
}

TEST(ThreadPool1NoThreads, GivenUpTaskDoesNotBlockWaits) {
  ThreadEnv env(0);  // the manager can start no thread
  objptr_t<IThreadPool1> pool;
  ASSERT_EQ(CreateObject<ThreadPool1>(&env.locator, IThreadPool1::IID, pool.receive_void()), sOk);
  ASSERT_EQ(pool->Init(nullptr, nullptr), sOk);
  TestTask task;
  // With no thread to run it, AddTask refuses the task and gives its reference back; the waits,
  // the cancel and Shutdown below return sOk without blocking.
  EXPECT_EQ(pool->AddTask(&task, 0), eInsufficientResources);
  EXPECT_EQ(task.refs.load(), 1);
  EXPECT_EQ(pool->WaitForAllTasks(), sOk);
  EXPECT_EQ(pool->CancelAllTasks(), sOk);
  int32_t state;
  pool->GetTaskState(&task, &state);
  EXPECT_EQ(state, 2);
  objptr_t<IShutdown> shutdown;
  pool->QueryInterface(IShutdown::IID, shutdown.receive_void());
  EXPECT_EQ(shutdown->Shutdown(), sOk);
}

class RecordingHooks : public ThreadContextHooks {
 public:
  // Contexts are numbered from 101, so a context of 101 shows that the first one made reached the
  // task.
  int32_t CreateContext() override { return ++created + 100; }
  void ReleaseContext(int32_t context) override {
    std::lock_guard<std::mutex> g(m);
    released.push_back(context);
  }
  void OnIdle(int32_t) override { ++idles; }
  std::atomic<int> created{0};
  std::atomic<int> idles{0};
  std::mutex m;
  std::vector<int32_t> released;
};

TEST_F(ThreadPool1Test, HooksGiveEachWorkerItsContext) {
  RecordingHooks hooks;
  ThreadPoolParams p = Params(1, 1, 10, 0);
  ASSERT_EQ(pool->Init(&p, &hooks), sOk);
  TestTask task;
  ASSERT_EQ(pool->AddTask(&task, 0), sOk);
  ASSERT_EQ(pool->WaitForAllTasks(), sOk);
  // The single worker made context 101 and passed it to the task's Run.
  EXPECT_EQ(task.lastContext.load(), 101);
  ASSERT_TRUE(WaitUntil([&] { return hooks.idles.load() >= 1; }));
  objptr_t<IShutdown> shutdown;
  pool->QueryInterface(IShutdown::IID, shutdown.receive_void());
  shutdown->Shutdown();
  // Shutdown released that same context, and no second context was made.
  EXPECT_EQ(hooks.created.load(), 1);
  EXPECT_EQ(hooks.released, std::vector<int32_t>{101});
}

TEST_F(ThreadPool1Test, ConstructStartsThePool) {
  objptr_t<IThreadPool1Construct> construct;
  ASSERT_EQ(pool->QueryInterface(IThreadPool1Construct::IID, construct.receive_void()), sOk);
  ThreadPoolParams p = Params(1, 64, 0x1000000, 1000);
  // Construct initialises the pool as Init does, so a later Init is refused.
  ASSERT_EQ(construct->Construct(&p), sOk);
  EXPECT_EQ(pool->Init(&p, nullptr), eInvalidState);
  TestTask task;
  ASSERT_EQ(pool->AddTask(&task, 0), sOk);
  pool->WaitForAllTasks();
  EXPECT_EQ(task.runs.load(), 1);
  // Without hooks the task sees context 0.
  EXPECT_EQ(task.lastContext.load(), 0);
}

}  // namespace
