/*
 * Declares the provider object that the manager's Setup sizes and starts, and that exposes
 * StartThread and Shutdown. Its worker bookkeeping comes from the private WorkerGroup base, and
 * its callbacks are reached through m_owner.
 */
#pragma once
// A group of threads reserved ahead for single tasks; made by the manager's
// CreateThreadProvider. Workers beyond the reserved count end once idle.
#include <atomic>

#include "worker.h"
#include "yla/rtl/object/object.h"
#include "yla/system/threads/thread_interfaces.h"

namespace yla {
namespace threads {

class ThreadProvider : public ObjectRootEx<FullServiceStrategy>,
                       public IThreadProvider,
                       public IShutdown,
                        private WorkerGroup {
 public:
  using interfaces = InterfaceList<IThreadProvider, IShutdown>;

  explicit ThreadProvider(IServiceLocator* locator);
  virtual ~ThreadProvider();

  result_t Setup(IThreadManager* manager, ThreadObjectFactory* factory, uint32_t threadCount, bool async);

  result_t StartThread(IRunnable* task) override;
  result_t Shutdown() override;

 private:
  friend class OwnerFace<ThreadProvider>;
  static constexpr const char* kOwnerName = "ThreadProvider";

  // Workers here install no context generator, so every start succeeds.
  result_t OnThreadStart(ThreadProcedure&) { return sOk; }
  void OnThreadStartFailed();
  void GetNextStep(ThreadProcedure& proc);
  void OnSignalled(IdleSlot* slot, ThreadProcedure& proc);
  void OnWaitTimeout(IdleSlot* slot, ThreadProcedure& proc);
  void OnWaitFailed(IdleSlot* slot, ThreadProcedure& proc);
  void OnThreadExit(ThreadProcedure&) {}

  // m_reserved is the number of workers started at Setup, and it is also the most that park when
  // idle.
  uint32_t m_reserved = 0;
  // m_pending holds tasks whose new worker has not yet taken them, each with the list's reference.
  IntrusiveList<TaskHandle> m_pending;
  bool m_setUp = false;
  OwnerFace<ThreadProvider> m_owner{this};
};

}  // namespace threads
}  // namespace yla
