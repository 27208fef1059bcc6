/*
 * Declares a pool object that exposes IThreadPool1, IShutdown and IThreadPool1Construct, and
 * privately inherits WorkerGroup for worker counting, idle slots and shutdown. Its worker
 * callbacks, from OnThreadStart to OnThreadExit, are private and are reached through m_owner,
 * which can call them because OwnerFace is a friend. A task waits in m_queue until a worker takes
 * it and sits in m_running while it runs, and FindTask searches both under m_mutex. The limits and
 * the life state are atomics, so they can be read without the lock.
 */
#pragma once
// Thread pool 1: tasks queued by priority, run by workers borrowed from the
// thread manager.
#include <atomic>

#include "worker.h"
#include "yla/rtl/object/object.h"
#include "yla/system/threads/thread_interfaces.h"

namespace yla {
namespace threads {

// Finds the handle whose key is task; null when none.
TaskHandle* FindByKey(const IntrusiveList<TaskHandle>& list, IRunnable* task);
// Settings checks shared by the pools; false for an invalid set.
bool ReadQueueLength(uint32_t value, uint32_t* length);

class ThreadPool1 : public ObjectRootEx<FullServiceStrategy>,
                    public IThreadPool1,
                    public IShutdown,
                    public IThreadPool1Construct,
                    private WorkerGroup {
 public:
  using interfaces = InterfaceList<IThreadPool1, IShutdown, IThreadPool1Construct>;
  static constexpr clsid_t CLSID = kThreadPool1Clsid;

  // Init moves the pool from kNotInitialised through kInitialising to kRunning, or to kFailed;
  // IsRunning is true only in kRunning.
  enum LifeState : int32_t { kNotInitialised = 0, kInitialising = 1, kRunning = 2, kFailed = 3 };

  explicit ThreadPool1(IServiceLocator* locator);
  virtual ~ThreadPool1();

  result_t Init(const ThreadPoolParams* params, ThreadContextHooks* hooks) override;
  result_t GetParams(ThreadPoolParams* out) override;
  result_t SetParams(const ThreadPoolParams* params) override;
  result_t AddTask(IRunnable* task, int32_t priority) override;
  result_t AddTaskUnique(IRunnable* task, int32_t priority) override;
  result_t WaitForTask(IRunnable* task) override;
  result_t CancelTask(IRunnable* task) override;
  result_t GetTaskState(IRunnable* task, int32_t* out) override;
  result_t WaitForAllTasks() override;
  result_t CancelAllTasks() override;
  result_t Shutdown() override;
  result_t Construct(const ThreadPoolParams* params) override;

 private:
  // The friend declaration lets m_owner forward worker calls to the private callbacks below.
  friend class OwnerFace<ThreadPool1>;
  static constexpr const char* kOwnerName = "ThreadPool1";

  result_t OnThreadStart(ThreadProcedure& proc);
  void OnThreadStartFailed();
  void GetNextStep(ThreadProcedure& proc);
  void OnSignalled(IdleSlot* slot, ThreadProcedure& proc);
  void OnWaitTimeout(IdleSlot* slot, ThreadProcedure& proc);
  void OnWaitFailed(IdleSlot* slot, ThreadProcedure& proc);
  // Exit needs no cleanup here, because the ThreadProcedure frees its own task, event and slot.
  void OnThreadExit(ThreadProcedure&) {}

  result_t InitSteps(const ThreadPoolParams* params, ThreadContextHooks* hooks);
  bool StoreParams(const ThreadPoolParams& params);
  result_t Add(IRunnable* task, int32_t priority, bool unique);
  bool IsRunning() const { return m_life.load() == kRunning; }
  // Under m_mutex: the queued or running handle of task, or null.
  TaskHandle* FindTask(IRunnable* task) const;
  // FindTask with a reference for the caller.
  TaskHandle* HoldTask(IRunnable* task);
  void InsertByPriority(TaskHandle* handle);
  void WaitCommand(ThreadProcedure& proc);

  std::atomic<int32_t> m_life{kNotInitialised};
  // The minimum, maximum, default priority, capacity and idle limit start at 0, 8, 0,
  // kMaxThreadGroupSize and 0 until parameters are stored.
  std::atomic<uint32_t> m_minimum{0};
  std::atomic<uint32_t> m_maximum{8};
  std::atomic<int32_t> m_defaultPriority{0};
  std::atomic<uint32_t> m_capacity{kMaxThreadGroupSize};
  std::atomic<uint32_t> m_maxIdle{0};
  IntrusiveList<TaskHandle> m_queue;
  // A running handle stays here, so that FindTask and HoldTask can still find it after it has left
  // m_queue.
  IntrusiveList<TaskHandle> m_running;
  ThreadContextHooks* m_hooks = nullptr;
  IThreadContextGenerator* m_generator = nullptr;
  OwnerFace<ThreadPool1> m_owner{this};
};

}  // namespace threads
}  // namespace yla
