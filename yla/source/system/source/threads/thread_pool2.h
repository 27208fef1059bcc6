/*
 * Declares the first-in first-out pool that the manager's CreateThreadPool builds with Setup. It
 * privately inherits WorkerGroup, whose counters, idle slots and launcher do the worker
 * bookkeeping. The private callbacks are reached through m_owner. The pair of maximum and capacity
 * lives in one atomic so that AddTask and workers read it without the mutex.
 */
#pragma once
// Thread pool 2: a first-in first-out pool made by the thread manager, whose
// AddTask hands back the task's handle and whose limits change while it runs.
#include <atomic>

#include "worker.h"
#include "yla/rtl/object/object.h"
#include "yla/system/threads/thread_interfaces.h"

namespace yla {
namespace threads {

class ThreadPool2 : public ObjectRootEx<FullServiceStrategy>,
                    public IThreadPool2,
                    public IThreadPool2Settings,
                    public IShutdown,
                    private WorkerGroup {
 public:
  using interfaces = InterfaceList<IThreadPool2, IThreadPool2Settings, IShutdown>;

  explicit ThreadPool2(IServiceLocator* locator);
  virtual ~ThreadPool2();

  // Set-up after construction, by the manager's CreateThreadPool.
  result_t Setup(IThreadManager* manager, ThreadObjectFactory* factory, const ThreadPoolSettings* settings,
                 IThreadContextGenerator* generator);

  result_t AddTask(IRunnable* task, ITaskHandle** out) override;
  result_t WaitForAllTasks() override;
  result_t CancelAllTasks() override;
  result_t SetSettings(const ThreadPoolSettings* settings) override;
  result_t GetSettings(ThreadPoolSettings* out) override;
  result_t Shutdown() override;

 private:
  friend class OwnerFace<ThreadPool2>;
  static constexpr const char* kOwnerName = "ThreadPool2";

  result_t OnThreadStart(ThreadProcedure& proc);
  void OnThreadStartFailed();
  void GetNextStep(ThreadProcedure& proc);
  void OnSignalled(IdleSlot* slot, ThreadProcedure& proc);
  void OnWaitTimeout(IdleSlot* slot, ThreadProcedure& proc);
  void OnWaitFailed(IdleSlot* slot, ThreadProcedure& proc);
  void OnThreadExit(ThreadProcedure&) {}

  // Check validates a settings set and returns the task capacity derived from it; it is shared by
  // Setup and SetSettings.
  static bool Check(const ThreadPoolSettings& s, uint32_t* capacity);
  // Maximum and Capacity unpack the two halves of m_limits from a single load.
  uint32_t Maximum() const { return static_cast<uint32_t>(m_limits.load() >> 32); }
  uint32_t Capacity() const { return static_cast<uint32_t>(m_limits.load()); }
  void WaitCommand(ThreadProcedure& proc);

  // m_settings holds the whole set last accepted, including fields that are read only through
  // GetSettings.
  ThreadPoolSettings m_settings{};  // under m_mutex
  // m_minimum and m_async are written only by Setup, since SetSettings refuses to change them.
  uint32_t m_minimum = 0;
  bool m_async = false;
  std::atomic<uint64_t> m_limits{0};  // maximum << 32 | capacity, changed together
  std::atomic<uint32_t> m_idleTime{0};
  IThreadContextGenerator* m_generator = nullptr;
  IntrusiveList<TaskHandle> m_queue;
  // m_setUp is true once SetupFromManager succeeded; Shutdown and the destructor check it before
  // touching the group.
  bool m_setUp = false;
  OwnerFace<ThreadPool2> m_owner{this};
};

}  // namespace threads
}  // namespace yla
