/*
 * Declares the thread manager, which combines its public interfaces with a privately inherited
 * WorkerGroup that runs its threads. OwnerFace is a friend, so it can reach the private worker
 * callbacks. m_owner is the face handed to the launcher in Construct. Tasks wait in m_pending
 * until a worker takes them. The limits are atomics that Construct fills, so they read zero before
 * it.
 */
#pragma once
// The thread manager: the one maker of OS threads for the execution services,
// and the maker of thread providers and thread pools 2.
#include <pthread.h>

#include <atomic>

#include "worker.h"
#include "yla/rtl/object/object.h"
#include "yla/system/threads/thread_interfaces.h"

namespace yla {
namespace threads {

// WorkerGroup is inherited privately, so its group machinery is not reachable through the public
// type.
class ThreadManager : public ObjectRootEx<FullServiceStrategy>,
                      public IThreadManager,
                      public IThreadPoolFactory,
                      public IThreadManagerConstruct,
                      public IShutdown,
                      public IThreadManagerFlag,
                      private WorkerGroup {
 public:
  using interfaces = InterfaceList<Face<IThreadManager, IThreadProvider>, IThreadPoolFactory, IThreadManagerConstruct,
                                   IShutdown, IThreadManagerFlag>;
  static constexpr clsid_t CLSID = kThreadManagerClsid;

  explicit ThreadManager(IServiceLocator* locator);
  virtual ~ThreadManager();

  result_t StartThread(IRunnable* task) override;
  result_t CreateThreadProvider(uint32_t threadCount, bool async, IThreadProvider** out) override;
  result_t CreateThreadPool(const ThreadPoolSettings* settings, IThreadContextGenerator* generator,
                            IThreadPool2** out) override;
  result_t Construct(const ThreadManagerSettings* settings) override;
  result_t Shutdown() override;
  result_t GetFlag(bool* out) override;
  result_t SetFlag(int32_t value) override;

 private:
  friend class OwnerFace<ThreadManager>;
  static constexpr const char* kOwnerName = "ThreadManager";

  result_t OnThreadStart(ThreadProcedure& proc);
  void OnThreadStartFailed();
  void GetNextStep(ThreadProcedure& proc);
  void OnSignalled(IdleSlot* slot, ThreadProcedure& proc);
  void OnWaitTimeout(IdleSlot* slot, ThreadProcedure& proc);
  void OnWaitFailed(IdleSlot* slot, ThreadProcedure& proc);
  void OnThreadExit(ThreadProcedure& proc);

  // Tasks waiting for a thread. Each entry holds its own reference.
  IntrusiveList<TaskHandle> m_pending;
  // The last thread to exit that no one has joined yet, or 0 when none.
  std::atomic<pthread_t> m_lastExited{0};
  std::atomic<uint32_t> m_maximumThreads{0};
  std::atomic<uint32_t> m_idleTimeout{0};
  // Read by ThreadPool1::Construct. When false, that pool uses the default context hooks.
  std::atomic<bool> m_flag{false};
  OwnerFace<ThreadManager> m_owner{this};
};

}  // namespace threads
}  // namespace yla
