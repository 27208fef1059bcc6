// The thread provider.
#include <gtest/gtest.h>

#include "thread_test_support.h"

using namespace yla;
using namespace yla::testing;

namespace {

TEST(ThreadProviderTest, ReservedWorkersAndExtraOnes) {
  ThreadEnv env;
  objptr_t<IThreadProvider> provider;
  // Two reserved workers. The third task needs a thread started for it.
  ASSERT_EQ(env.manager->CreateThreadProvider(2, false, provider.receive()), sOk);
  Gate gate;
  TestTask task([&](int32_t) { gate.Wait(); });
  for (int i = 0; i < 3; ++i) ASSERT_EQ(provider->StartThread(&task), sOk);
  // Three tasks at once: the two reserved workers and one started for the third.
  ASSERT_TRUE(WaitUntil([&] { return task.running.load() == 3; }));
  gate.Open();
  ASSERT_TRUE(WaitUntil([&] { return task.runs.load() == 3; }));
  EXPECT_EQ(provider->StartThread(nullptr), eInvalidArgument);

  objptr_t<IShutdown> shutdown;
  ASSERT_EQ(provider->QueryInterface(IShutdown::IID, shutdown.receive_void()), sOk);
  EXPECT_EQ(shutdown->Shutdown(), sOk);
  EXPECT_EQ(provider->StartThread(&task), eInvalidState);
  // After shutdown, the provider has given back every reference it took on the task.
  EXPECT_EQ(task.refs.load(), 1);
}

TEST(ThreadProviderTest, NoReservedWorkers) {
  ThreadEnv env;
  objptr_t<IThreadProvider> provider;
  // No reserved workers and async set: every task still gets a thread of its own.
  ASSERT_EQ(env.manager->CreateThreadProvider(0, true, provider.receive()), sOk);
  TestTask task;
  for (int i = 0; i < 10; ++i) ASSERT_EQ(provider->StartThread(&task), sOk);
  ASSERT_TRUE(WaitUntil([&] { return task.runs.load() == 10; }));
}

TEST(ThreadProviderTest, TooManyReservedWorkers) {
  ThreadEnv env;
  objptr_t<IThreadProvider> provider;
  // Too many reserved workers is refused before anything is started. A null out pointer is refused
  // as an invalid argument.
  EXPECT_EQ(env.manager->CreateThreadProvider(0x1000001, false, provider.receive()), eInsufficientResources);
  EXPECT_EQ(env.manager->CreateThreadProvider(1, false, nullptr), eInvalidArgument);
  // More reserved workers than the manager can lend: the waiting creation fails.
  ThreadEnv small(2);
  EXPECT_EQ(small.manager->CreateThreadProvider(3, false, provider.receive()), eInsufficientResources);
  // A failed creation leaves the out pointer empty.
  EXPECT_FALSE(provider);
}

}  // namespace
