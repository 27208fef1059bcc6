// Many threads adding, cancelling and waiting on both pools and the provider.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <vector>

#include "thread_test_support.h"
#include "threads/thread_pool1.h"

using namespace yla;
using namespace yla::testing;

namespace {

TEST(ThreadStressTest, EveryTaskRunsOnceOrIsCancelled) {
  constexpr int kClients = 8;
  constexpr int kPerClient = 400;
  // The manager may lend up to 256 threads, with idle timeout 20.
  ThreadEnv env(256, 20);

  objptr_t<IThreadPool1> pool1;
  ASSERT_EQ(CreateObject<threads::ThreadPool1>(&env.locator, IThreadPool1::IID, pool1.receive_void()), sOk);
  ThreadPoolParams params{1, 6, 0, false, 0, 0, 0xFFFFFFFF, 5};
  ASSERT_EQ(pool1->Init(&params, nullptr), sOk);

  objptr_t<IThreadPoolFactory> factory;
  ASSERT_EQ(env.manager->QueryInterface(IThreadPoolFactory::IID, factory.receive_void()), sOk);
  objptr_t<IThreadPool2> pool2;
  // Pool 2: minimum 2, maximum 6, queue length 0xFFFFFFFF, idle timeout 5.
  ThreadPoolSettings settings{2, 6, 0xFFFFFFFF, 5, false};
  ASSERT_EQ(factory->CreateThreadPool(&settings, nullptr, pool2.receive()), sOk);
  objptr_t<IThreadProvider> provider;
  ASSERT_EQ(env.manager->CreateThreadProvider(2, false, provider.receive()), sOk);

  std::vector<std::unique_ptr<TestTask>> tasks;
  // Set to 1 only for tasks known never to run, so the final check can tell dropped tasks from
  // lost ones.
  std::vector<std::atomic<int>> cancelled(kClients * kPerClient);
  for (int i = 0; i < kClients * kPerClient; ++i)
    tasks.push_back(std::make_unique<TestTask>([i](int32_t) {
      // Every seventh task yields, to vary how long workers stay busy.
      if (i % 7 == 0) std::this_thread::yield();
    }));

  std::atomic<bool> stop{false};
  // Waits on both pools in a loop while clients add and cancel, so waiting is tested against a
  // changing workload.
  std::thread waiter([&] {
    while (!stop.load()) {
      pool1->WaitForAllTasks();
      pool2->WaitForAllTasks();
    }
  });

  std::vector<std::thread> clients;
  for (int c = 0; c < kClients; ++c) {
    clients.emplace_back([&, c] {
      std::mt19937 random(c);
      for (int k = 0; k < kPerClient; ++k) {
        int index = c * kPerClient + k;
        TestTask* task = tasks[index].get();
        // index % 3 picks the target: 0 for pool 1, 1 for pool 2, 2 for the provider. Each task
        // goes to exactly one target once.
        switch (index % 3) {
          case 0: {
            ASSERT_EQ(pool1->AddTask(task, static_cast<int32_t>(random() % 5)), sOk);
            unsigned pick = random() % 4;
            // Only a successful cancel marks the task. A task whose cancel fails must still run
            // once.
            if (pick == 0 && pool1->CancelTask(task) == sOk) cancelled[index] = 1;
            if (pick == 1) pool1->WaitForTask(task);
            break;
          }
          case 1: {
            objptr_t<ITaskHandle> handle;
            ASSERT_EQ(pool2->AddTask(task, handle.receive()), sOk);
            unsigned pick = random() % 4;
            if (pick == 0 && handle->Cancel() == sOk) cancelled[index] = 1;
            if (pick == 1) {
              EXPECT_EQ(handle->Wait(), sOk);
            }
            if (pick == 2) handle->WaitFor(1);
            break;
          }
          default: {
            // With every borrowed thread busy the manager may lend no more:
            // then the task is refused, never run.
            result_t r = provider->StartThread(task);
            if (r == eInsufficientResources)
              cancelled[index] = 1;
            else
              ASSERT_EQ(r, sOk);
            break;
          }
        }
        // Every 50th step per client empties pool 2's queue. Tasks dropped this way are not
        // marked, so the check below allows them zero runs.
        if (k % 50 == 49) pool2->CancelAllTasks();
      }
    });
  }
  for (auto& t : clients) t.join();
  ASSERT_EQ(pool1->WaitForAllTasks(), sOk);
  ASSERT_EQ(pool2->WaitForAllTasks(), sOk);
  stop = true;
  waiter.join();

  // Each group is shut down before the manager it borrows threads from.
  for (objptr_t<IObject> group : {objptr_t<IObject>(pool1.get()), objptr_t<IObject>(pool2.get()),
                                  objptr_t<IObject>(provider.get())}) {
    objptr_t<IShutdown> shutdown;
    ASSERT_EQ(group->QueryInterface(IShutdown::IID, shutdown.receive_void()), sOk);
    EXPECT_EQ(shutdown->Shutdown(), sOk);
  }
  env.ShutdownManager();

  int ran = 0, dropped = 0;
  for (size_t i = 0; i < tasks.size(); ++i) {
    int runs = tasks[i]->runs.load();
    // No task may run twice. refs back at 1 means every reference a group took was returned.
    EXPECT_LE(runs, 1) << i;
    if (cancelled[i].load()) {
      EXPECT_EQ(runs, 0) << i;
      ++dropped;
    } else if (i % 3 == 1 && runs == 0) {
      ++dropped;  // pool 2's CancelAllTasks took it
    } else {
      EXPECT_EQ(runs, 1) << i;
    }
    ran += runs;
    EXPECT_EQ(tasks[i]->refs.load(), 1) << i;
  }
  // Every task is counted exactly once, as run or dropped.
  EXPECT_EQ(ran + dropped, kClients * kPerClient);
}

}  // namespace
