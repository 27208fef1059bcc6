// Sync events and task handles.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "thread_test_support.h"
#include "threads/sync_event.h"
#include "threads/task_handle.h"

using namespace yla;
using namespace yla::threads;
using yla::testing::TestServices;
using yla::testing::TestTask;

namespace {

// Each test gets its own factory. Handles made here are bound to it and hold a factory reference
// until their last Release, while TearDown drops the fixture's own reference.
class TaskHandleTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(ThreadObjectFactory::Create(&s.locator, &factory), sOk); }
  void TearDown() override { factory->Release(); }
  TaskHandle* Make(IRunnable* task) {
    TaskHandle* h = nullptr;
    EXPECT_EQ(factory->CreateTaskHandle(&h), sOk);
    h->Bind(task, factory);
    return h;
  }
  TestServices s;
  ThreadObjectFactory* factory = nullptr;
};

// In auto-reset mode each Set satisfies exactly one WaitFor(0), and Reset withdraws a Set that no
// waiter took.
TEST(SyncEventTest, AutoResetWakesOneWaitPerSet) {
  SyncEvent e;
  ASSERT_EQ(e.Init(true), sOk);
  EXPECT_EQ(e.WaitFor(0), eTimeout);
  e.Set();
  EXPECT_EQ(e.WaitFor(0), sOk);
  EXPECT_EQ(e.WaitFor(0), eTimeout);
  e.Set();
  e.Reset();
  EXPECT_EQ(e.WaitFor(0), eTimeout);
}

TEST_F(TaskHandleTest, QueryInterfaceAnswersOnlyTheHandleId) {
  TestTask task;
  TaskHandle* h = Make(&task);
  // out starts non-null so the test can see that a refused id writes nullptr into it.
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(h->QueryInterface(0, &out), eNoInterface);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(h->QueryInterface(IRunnable::IID, &out), eNoInterface);
  EXPECT_EQ(h->QueryInterface(ITaskHandle::IID, nullptr), eInvalidArgument);
  ASSERT_EQ(h->QueryInterface(ITaskHandle::IID, &out), sOk);
  EXPECT_EQ(out, static_cast<ITaskHandle*>(h));
  // The first Release balances QueryInterface's AddRef, and the second frees the handle, which
  // gives its task reference back.
  h->Release();
  h->Release();
  EXPECT_EQ(task.refs.load(), 1);
}

TEST_F(TaskHandleTest, CancelOnlyWhileQueued) {
  TestTask task;
  TaskHandle* h = Make(&task);
  // This first wait makes the handle's event; a queued handle is not done.
  EXPECT_EQ(h->WaitFor(0), eTimeout);  // queued
  EXPECT_EQ(h->Cancel(), sOk);
  EXPECT_EQ(h->Cancel(), sOk);  // already cancelled
  EXPECT_EQ(task.refs.load(), 1);  // the task reference is given up at once
  EXPECT_EQ(h->Key(), nullptr);
  EXPECT_EQ(h->Wait(), sOk);
  EXPECT_FALSE(h->TryTake());
  EXPECT_EQ(h->Run(0), eInvalidState);
  EXPECT_EQ(task.runs.load(), 0);
  h->Release();

  // A second handle on the same task takes the normal path: TryTake, then Run, then Finish.
  TaskHandle* ran = Make(&task);
  ASSERT_TRUE(ran->TryTake());
  EXPECT_EQ(ran->Cancel(), eInvalidState);  // taken
  EXPECT_EQ(ran->Run(0), sOk);
  EXPECT_EQ(ran->Cancel(), eInvalidState);  // run
  EXPECT_EQ(ran->WaitFor(0), eTimeout);     // not finished until its worker comes back
  ran->Finish();
  EXPECT_EQ(ran->WaitFor(0), sOk);
  EXPECT_EQ(ran->State(), kTaskFinished);
  EXPECT_EQ(task.runs.load(), 1);
  ran->Release();
}

TEST_F(TaskHandleTest, ThrowingTaskStillFinishes) {
  TestTask task([](int32_t) { throw 42; });
  TaskHandle* h = Make(&task);
  ASSERT_TRUE(h->TryTake());
  // Run catches the throw and returns eUnexpected, yet still leaves the handle in Ran with its
  // task reference dropped.
  EXPECT_EQ(h->Run(7), eUnexpected);
  EXPECT_EQ(h->State(), kTaskRan);
  h->Finish();
  EXPECT_EQ(h->Wait(), sOk);
  h->Release();
  EXPECT_EQ(task.refs.load(), 1);
}

// Waiters may reach Wait before or after Finish. The latched event wakes those already waiting,
// and the IsDone checks release the later ones, so all twelve return.
TEST_F(TaskHandleTest, CompletionWakesEveryWaiter) {
  TestTask task;
  TaskHandle* h = Make(&task);
  std::atomic<int> woken{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 8; ++i)
    waiters.emplace_back([&] {
      EXPECT_EQ(h->Wait(), sOk);
      ++woken;
    });
  for (int i = 0; i < 4; ++i)
    waiters.emplace_back([&] {
      EXPECT_EQ(h->WaitFor(60000), sOk);
      ++woken;
    });
  ASSERT_TRUE(h->TryTake());
  h->Run(0);
  h->Finish();
  for (auto& t : waiters) t.join();
  EXPECT_EQ(woken.load(), 12);
  h->Release();
}

}  // namespace
