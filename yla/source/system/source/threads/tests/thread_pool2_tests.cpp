// Thread pool 2.
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

#include "thread_test_support.h"

using namespace yla;
using namespace yla::testing;

namespace {

// Held until `count` runs are inside at once.
class Barrier {
 public:
  explicit Barrier(int count) : m_left(count) {}
  // The last of `count` arrivals wakes all waiters. Any later arrival passes at once, because
  // m_left is then zero or below.
  void Arrive() {
    std::unique_lock<std::mutex> g(m_mutex);
    if (--m_left <= 0) m_cv.notify_all();
    m_cv.wait(g, [&] { return m_left <= 0; });
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_cv;
  // Arrivals still missing. It goes below zero when more than `count` arrive, and the wait still
  // ends.
  int m_left;
};

// SetUp fetches the factory from the test manager. Each Make puts the new pool into `pool`, which
// SettingsFace and the tests then use.
class ThreadPool2Test : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(env.manager->QueryInterface(IThreadPoolFactory::IID, factory.receive_void()), sOk); }
  // Settings are taken by value so a braced list can be passed and its address handed to the
  // factory.
  result_t Make(ThreadPoolSettings s) { return factory->CreateThreadPool(&s, nullptr, pool.receive()); }
  objptr_t<IThreadPool2Settings> SettingsFace() {
    objptr_t<IThreadPool2Settings> face;
    pool->QueryInterface(IThreadPool2Settings::IID, face.receive_void());
    return face;
  }
  ThreadEnv env;
  objptr_t<IThreadPoolFactory> factory;
  objptr_t<IThreadPool2> pool;
};

TEST_F(ThreadPool2Test, SettingsAreChecked) {
  // The fields run minimum, maximum, queue length, idle timeout, async. Each entry breaks one
  // rule: zero maximum, too large a maximum, minimum 5 above maximum 4, and too large a queue
  // length.
  ThreadPoolSettings bad[] = {{0, 0, 10, 100, false}, {0, 0x1000001, 10, 100, false}, {5, 4, 10, 100, false},
                              {0, 4, 0x1000001, 100, false}};
  for (const ThreadPoolSettings& s : bad) EXPECT_EQ(Make(s), eInvalidArgument);
  EXPECT_EQ(factory->CreateThreadPool(nullptr, nullptr, pool.receive()), eInvalidArgument);

  // 0xFFFFFFFF as queue length is accepted and read back unchanged below.
  ASSERT_EQ(Make({1, 4, 0xFFFFFFFF, 100, false}), sOk);
  auto face = SettingsFace();
  ThreadPoolSettings out{};
  ASSERT_EQ(face->GetSettings(&out), sOk);
  EXPECT_EQ(out.maximumThreads, 4u);
  EXPECT_EQ(out.taskQueueMaxLength, 0xFFFFFFFFu);
  EXPECT_EQ(face->GetSettings(nullptr), eInvalidArgument);
  // Only the minimum or only the async flag differs from the live pool. SetSettings refuses both
  // as unsupported, while invalid settings are still reported as invalid.
  ThreadPoolSettings otherMinimum{2, 4, 10, 100, false}, otherAsync{1, 4, 10, 100, true};
  EXPECT_EQ(face->SetSettings(&otherMinimum), eNotSupported);
  EXPECT_EQ(face->SetSettings(&otherAsync), eNotSupported);
  EXPECT_EQ(face->SetSettings(&bad[2]), eInvalidArgument);
  EXPECT_EQ(face->SetSettings(nullptr), eInvalidArgument);
  // Maximum, queue length and idle timeout may change on a live pool.
  ThreadPoolSettings changed{1, 8, 20, 50, false};
  EXPECT_EQ(face->SetSettings(&changed), sOk);
  face->GetSettings(&out);
  EXPECT_EQ(out.maximumThreads, 8u);
  EXPECT_EQ(out.idleTimeout, 50u);
}

TEST_F(ThreadPool2Test, MinimumWorkersAreReadyAtCreation) {
  ASSERT_EQ(Make({3, 3, 0, 100, false}), sOk);
  Barrier barrier(3);
  // If fewer than three workers ran at once, every run would stay blocked in Arrive and the wait
  // below would never end.
  TestTask task([&](int32_t) { barrier.Arrive(); });
  // Capacity is 3 and all three must run at once to pass the barrier.
  for (int i = 0; i < 3; ++i) ASSERT_EQ(pool->AddTask(&task, nullptr), sOk);
  TestTask extra;
  ASSERT_EQ(pool->WaitForAllTasks(), sOk);
  EXPECT_EQ(task.runs.load(), 3);
  // With all three workers idle again, a fourth task is still taken although the queue length is
  // 0.
  EXPECT_EQ(pool->AddTask(&extra, nullptr), sOk);
  pool->WaitForAllTasks();
}

TEST_F(ThreadPool2Test, TasksRunInArrivalOrderAndHandlesWork) {
  // One worker only, so the blocker holds it and the five tasks queue behind it in arrival order.
  ASSERT_EQ(Make({0, 1, 100, 100, false}), sOk);
  Gate gate;
  TestTask blocker([&](int32_t) { gate.Wait(); });
  std::mutex m;
  std::vector<int> order;
  std::vector<std::unique_ptr<TestTask>> tasks;
  for (int i = 0; i < 5; ++i)
    tasks.push_back(std::make_unique<TestTask>([&, i](int32_t) {
      std::lock_guard<std::mutex> g(m);
      order.push_back(i);
    }));
  objptr_t<ITaskHandle> blockerHandle;
  ASSERT_EQ(pool->AddTask(&blocker, blockerHandle.receive()), sOk);
  objptr_t<ITaskHandle> handles[5];
  for (int i = 0; i < 5; ++i) ASSERT_EQ(pool->AddTask(tasks[i].get(), handles[i].receive()), sOk);
  // Task 2 is still queued, so cancelling it drops it and the order below lacks 2.
  EXPECT_EQ(handles[2]->Cancel(), sOk);
  EXPECT_EQ(blockerHandle->WaitFor(0), eTimeout);
  gate.Open();
  // With one worker, task 4 finishing means every earlier task has already run or been dropped.
  EXPECT_EQ(handles[4]->Wait(), sOk);
  EXPECT_EQ(blockerHandle->Wait(), sOk);
  pool->WaitForAllTasks();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 3, 4}));
  EXPECT_EQ(pool->AddTask(nullptr, nullptr), eInvalidArgument);
}

TEST_F(ThreadPool2Test, CancelAllLeavesRunningTasks) {
  ASSERT_EQ(Make({0, 1, 100, 100, false}), sOk);
  Gate gate;
  TestTask blocker([&](int32_t) { gate.Wait(); });
  TestTask queued;
  objptr_t<ITaskHandle> running, waiting;
  ASSERT_EQ(pool->AddTask(&blocker, running.receive()), sOk);
  // The blocker must already be running. Otherwise CancelAllTasks could find it still queued and
  // drop it too.
  ASSERT_TRUE(WaitUntil([&] { return blocker.running.load() == 1; }));
  ASSERT_EQ(pool->AddTask(&queued, waiting.receive()), sOk);
  EXPECT_EQ(pool->CancelAllTasks(), sOk);  // does not wait for the blocker
  // The cancelled queued task's handle is complete at once, while the running one is not.
  EXPECT_EQ(waiting->WaitFor(0), sOk);
  EXPECT_EQ(running->WaitFor(0), eTimeout);
  gate.Open();
  EXPECT_EQ(running->Wait(), sOk);
  EXPECT_EQ(queued.runs.load(), 0);
}

TEST_F(ThreadPool2Test, LimitsFollowSetSettings) {
  ASSERT_EQ(Make({0, 1, 10, 100, false}), sOk);
  auto face = SettingsFace();
  Barrier barrier(3);
  TestTask task([&](int32_t) { barrier.Arrive(); });
  // With one worker, the first task blocks in Arrive and the other three wait in the queue. Only
  // the wider limit lets three meet at the barrier, and the fourth then passes straight through.
  for (int i = 0; i < 4; ++i) ASSERT_EQ(pool->AddTask(&task, nullptr), sOk);
  ThreadPoolSettings wider{0, 3, 10, 100, false};
  ASSERT_EQ(face->SetSettings(&wider), sOk);  // starts workers for the queued tasks
  ASSERT_TRUE(WaitUntil([&] { return task.runs.load() >= 3; }));
  pool->WaitForAllTasks();
  EXPECT_LE(task.maxRunning.load(), 3);

  // One worker and no queue. With the blocker holding that worker, the next task has no room and
  // is refused.
  ThreadPoolSettings narrow{0, 1, 0, 100, false};
  ASSERT_EQ(face->SetSettings(&narrow), sOk);
  Gate gate;
  TestTask blocker([&](int32_t) { gate.Wait(); });
  ASSERT_EQ(pool->AddTask(&blocker, nullptr), sOk);
  TestTask refused;
  EXPECT_EQ(pool->AddTask(&refused, nullptr), eInsufficientResources);
  gate.Open();
  pool->WaitForAllTasks();
}

TEST_F(ThreadPool2Test, ShutdownRunsQueuedTasksThenRefuses) {
  // Async is true here, yet Shutdown still returns only after all five queued tasks have run.
  ASSERT_EQ(Make({0, 1, 10, 100, true}), sOk);
  TestTask task([](int32_t) { std::this_thread::sleep_for(std::chrono::milliseconds(2)); });
  for (int i = 0; i < 5; ++i) ASSERT_EQ(pool->AddTask(&task, nullptr), sOk);
  objptr_t<IShutdown> shutdown;
  ASSERT_EQ(pool->QueryInterface(IShutdown::IID, shutdown.receive_void()), sOk);
  EXPECT_EQ(shutdown->Shutdown(), sOk);
  EXPECT_EQ(task.runs.load(), 5);
  EXPECT_EQ(pool->AddTask(&task, nullptr), eInvalidState);
}

}  // namespace
