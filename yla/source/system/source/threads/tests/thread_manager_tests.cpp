// The thread manager.
#include <gtest/gtest.h>

#include <errno.h>
#include <pthread.h>

#include <atomic>

#include "module/class_switches.h"
#include "thread_test_support.h"
#include "threads/worker.h"
#include "yla/rtl/result/result_text.h"

using namespace yla;
using namespace yla::threads;
using namespace yla::testing;

namespace {

TEST(ThreadManagerTest, ConstructChecksTheMaximum) {
  struct Case {
    uint32_t maximum;
    result_t expected;
  } cases[] = {{0x1000001, eInsufficientResources}, {0x1000000, sOk}, {1, sOk}};
  for (const Case& c : cases) {
    ServiceTestLocator locator;
    TestServices s;
    locator.allocator = &s.allocator;
    locator.tracer = &s.tracer;
    objptr_t<IThreadManagerConstruct> construct;
    ASSERT_EQ(CreateObject<ThreadManager>(&locator, IThreadManagerConstruct::IID, construct.receive_void()), sOk);
    EXPECT_EQ(construct->Construct(nullptr), eInvalidArgument);
    ThreadManagerSettings settings{c.maximum, 100};
    EXPECT_EQ(construct->Construct(&settings), c.expected) << c.maximum;
  }
}

TEST(ThreadManagerTest, AnswersItsFaces) {
  ThreadEnv env;
  for (iid_t iid : {0u, 0x7e948c48u, 0x58fa01bfu, 0xfe5341d4u, 0x9375d75au, 0xfe614bf3u, 0x0bc03402u}) {
    void* out = nullptr;
    EXPECT_EQ(env.manager->QueryInterface(iid, &out), sOk) << std::hex << iid;
    static_cast<IObject*>(out)->Release();
  }
  void* provider = nullptr;
  env.manager->QueryInterface(IThreadProvider::IID, &provider);
  EXPECT_EQ(provider, static_cast<void*>(static_cast<IThreadProvider*>(env.manager.get())));
  static_cast<IObject*>(provider)->Release();
}

TEST(ThreadManagerTest, StartThreadBeforeConstructAndAfterShutdown) {
  ServiceTestLocator locator;
  TestServices s;
  locator.allocator = &s.allocator;
  locator.tracer = &s.tracer;
  objptr_t<IThreadManager> manager;
  ASSERT_EQ(CreateObject<ThreadManager>(&locator, IThreadManager::IID, manager.receive_void()), sOk);
  TestTask task;
  EXPECT_EQ(manager->StartThread(&task), eInsufficientResources);
  EXPECT_EQ(manager->StartThread(nullptr), eInvalidArgument);

  ThreadEnv env;
  EXPECT_EQ(env.manager->StartThread(&task), sOk);
  objptr_t<IShutdown> shutdown;
  env.manager->QueryInterface(IShutdown::IID, shutdown.receive_void());
  EXPECT_EQ(shutdown->Shutdown(), sOk);  // waits for the running task
  EXPECT_EQ(task.runs.load(), 1);
  EXPECT_EQ(env.manager->StartThread(&task), eInvalidState);
  EXPECT_EQ(shutdown->Shutdown(), sOk);
  EXPECT_EQ(task.refs.load(), 1);
}

TEST(ThreadManagerTest, RefusesTasksAtTheCap) {
  ThreadEnv env(1);
  Gate gate;
  TestTask busy([&](int32_t) { gate.Wait(); });
  TestTask other;
  ASSERT_EQ(env.manager->StartThread(&busy), sOk);
  EXPECT_EQ(env.manager->StartThread(&other), eInsufficientResources);
  gate.Open();
  // The thread comes back idle and takes the next task.
  ASSERT_TRUE(WaitUntil([&] { return env.manager->StartThread(&other) == sOk; }));
  ASSERT_TRUE(WaitUntil([&] { return other.runs.load() == 1; }));
}

TEST(ThreadManagerTest, FlagKeepsTheLowByte) {
  ThreadEnv env;
  objptr_t<IThreadManagerFlag> flag;
  ASSERT_EQ(env.manager->QueryInterface(IThreadManagerFlag::IID, flag.receive_void()), sOk);
  bool value = true;
  flag->GetFlag(&value);
  EXPECT_FALSE(value);
  flag->SetFlag(0x100);
  flag->GetFlag(&value);
  EXPECT_FALSE(value);
  flag->SetFlag(0x101);
  flag->GetFlag(&value);
  EXPECT_TRUE(value);
}

TEST(ThreadManagerTest, IdleThreadsEndAndNewOnesStart) {
  ThreadEnv env(4, 0);  // threads end as soon as they are idle
  TestTask task;
  for (int i = 0; i < 20; ++i) {
    ASSERT_EQ(env.manager->StartThread(&task), sOk);
    ASSERT_TRUE(WaitUntil([&] { return task.runs.load() == i + 1; }));
  }
  env.ShutdownManager();  // joins the last thread that left
  EXPECT_EQ(task.refs.load(), 1);
}

// Thread creation that fails from the given call on (the first is 1), put in
// for the life of the object.
class FailingThreadCreation {
 public:
  explicit FailingThreadCreation(int firstFailing) {
    s_calls = 0;
    s_firstFailing = firstFailing;
    m_previous = SetThreadCreateFunction(&Create);
  }
  ~FailingThreadCreation() { SetThreadCreateFunction(m_previous); }
  int Calls() const { return s_calls.load(); }

 private:
  static int Create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*), void* argument) {
    if (++s_calls >= s_firstFailing.load()) return EAGAIN;
    return pthread_create(thread, attributes, start, argument);
  }
  static std::atomic<int> s_calls;
  static std::atomic<int> s_firstFailing;
  ThreadCreateFunction m_previous;
};
std::atomic<int> FailingThreadCreation::s_calls{0};
std::atomic<int> FailingThreadCreation::s_firstFailing{0};

TEST(ThreadStartFailureTest, TheManagerGivesTheTaskUpAndItsPlaceBack) {
  ThreadEnv env(1);
  TestTask task;
  {
    FailingThreadCreation failing(1);
    EXPECT_EQ(env.manager->StartThread(&task), ResultFromErrno(EAGAIN));
    EXPECT_EQ(failing.Calls(), 1);
  }
  EXPECT_EQ(task.refs.load(), 1);
  EXPECT_EQ(task.runs.load(), 0);
  // The manager's only place is free again.
  ASSERT_EQ(env.manager->StartThread(&task), sOk);
  ASSERT_TRUE(WaitUntil([&] { return task.runs.load() == 1; }));
}

// A pool that wants four workers starts one, which starts the next: when that
// thread cannot be made, the three workers never started are given back, the
// pool's creation fails instead of waiting for them, and the manager's count
// keeps no place for the thread it could not make.
TEST(ThreadStartFailureTest, ALaunchChainThatBreaksGivesBackEveryWorkerNotStarted) {
  ThreadEnv env(4);
  objptr_t<IThreadPoolFactory> pools;
  ASSERT_EQ(env.manager->QueryInterface(IThreadPoolFactory::IID, pools.receive_void()), sOk);
  const ThreadPoolSettings settings{4, 4, 16, 60000, false};
  objptr_t<IThreadPool2> pool;
  {
    FailingThreadCreation failing(2);
    EXPECT_EQ(pools->CreateThreadPool(&settings, nullptr, pool.receive()), eInsufficientResources);
    EXPECT_EQ(failing.Calls(), 2);
  }
  EXPECT_FALSE(pool);

  // All four places can be had again, once the thread that was made is back
  // idle in the manager (a try while it is still on its way back falls short).
  ASSERT_TRUE(WaitUntil([&] { return pools->CreateThreadPool(&settings, nullptr, pool.receive()) == sOk; }));
  TestTask task;
  objptr_t<ITaskHandle> handle;
  ASSERT_EQ(pool->AddTask(&task, handle.receive()), sOk);
  EXPECT_EQ(handle->Wait(), sOk);
  EXPECT_EQ(task.runs.load(), 1);
}

TEST(ThreadClassesTest, SystemSwitchMakesManagerAndPool) {
  ThreadEnv env;
  const struct {
    clsid_t clsid;
    iid_t iid;
  } cases[] = {{kThreadManagerClsid, IThreadManagerConstruct::IID}, {kThreadManagerClsid, IThreadPoolFactory::IID},
               {kThreadPool1Clsid, IThreadPool1::IID}, {kThreadPool1Clsid, IThreadPool1Construct::IID}};
  for (const auto& c : cases) {
    objptr_t<IObjectFactory> factory;
    ASSERT_EQ(SystemGetObjectFactory(&env.locator, c.clsid, factory.receive()), sOk);
    objptr_t<IObject> object;
    EXPECT_EQ(factory->CreateInstance(&env.locator, c.iid, object.receive_void()), sOk) << std::hex << c.clsid;
  }
}

}  // namespace
