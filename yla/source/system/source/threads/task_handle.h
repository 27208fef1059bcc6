#pragma once
// Task handles, idle slots and the factory that makes them and the events.
#include <atomic>
#include <cstdint>

#include "intrusive_list.h"
#include "sync_event.h"
#include "yla/rtl/object/module_counter.h"
#include "yla/system/threads/thread_interfaces.h"

namespace yla {
namespace threads {

class ThreadObjectFactory;

enum TaskHandleState : int32_t {
  kTaskQueued = 0,
  kTaskTaken = 1,
  kTaskRunning = 2,
  kTaskRan = 3,
  kTaskCancelled = 5,
  kTaskFinished = 6,
};

// One IRunnable on its way through a queue and a worker. Every list that holds
// it holds a reference. Handed out as ITaskHandle, it keeps the module loaded.
class TaskHandle final : private detail::ObjectModuleAutoLock, public ITaskHandle, public ListLink {
 public:
  uint32_t AddRef() override;
  uint32_t Release() override;
  result_t QueryInterface(iid_t iid, void** out) override;
  result_t Wait() override;
  result_t WaitFor(uint32_t ms) override;
  result_t Cancel() override;

  // Back to Queued with a reference to task (also kept as the lookup key).
  void Bind(IRunnable* task, ThreadObjectFactory* factory);
  // Runs the task on the calling worker; 0x8000006a when the handle is not Taken.
  result_t Run(int32_t context);
  // Makes the end of a run or a cancel visible to waiters.
  void Finish();
  // Queued -> Taken; false when someone else left Queued first.
  bool TryTake() {
    int32_t expected = kTaskQueued;
    return m_state.compare_exchange_strong(expected, kTaskTaken);
  }
  bool IsDone() const { return m_state.load() >= kTaskCancelled; }
  int32_t State() const { return m_state.load(); }
  IRunnable* Key() const { return m_key.load(); }

  int32_t priority = 0;

 private:
  friend class ThreadObjectFactory;
  TaskHandle() = default;
  ~TaskHandle();
  result_t WaitImpl(bool timed, uint32_t ms);

  std::atomic<int32_t> m_refs{1};
  IRunnable* m_task = nullptr;
  std::atomic<IRunnable*> m_key{nullptr};
  ThreadObjectFactory* m_factory = nullptr;
  std::atomic<SyncEvent*> m_event{nullptr};
  std::atomic<int32_t> m_state{kTaskQueued};
};

enum IdleSlotState : int32_t {
  kSlotWithdrawn = 0,
  kSlotWaiting = 1,
  kSlotClaimed = 2,
  kSlotHandedOver = 3,
};

// One waiting worker on a group's idle list.
struct IdleSlot : ListLink {
  SyncEvent* event = nullptr;  // the worker's, not owned
  TaskHandle* handle = nullptr;
  std::atomic<int32_t> state{kSlotHandedOver};
};

// Reference-counted maker of events, idle slots and task handles; one per group
// (shared by the manager with the groups it makes).
class ThreadObjectFactory {
 public:
  // Stores a new factory in *holder, releasing the one held before.
  static result_t Create(IServiceLocator* locator, ThreadObjectFactory** holder);

  uint32_t AddRef() { return static_cast<uint32_t>(m_refs.fetch_add(1) + 1); }
  uint32_t Release();

  // Auto-reset event, not set.
  result_t CreateEvent(SyncEvent** out, bool autoReset = true);
  void DestroyEvent(SyncEvent* event);
  result_t CreateIdleSlot(IdleSlot** out);
  void FreeIdleSlot(IdleSlot* slot);
  result_t CreateTaskHandle(TaskHandle** out);
  void DestroyTaskHandle(TaskHandle* handle);

 private:
  explicit ThreadObjectFactory(IServiceLocator* locator);
  ~ThreadObjectFactory();

  std::atomic<int32_t> m_refs{1};
  IServiceLocator* m_locator;
};

}  // namespace threads
}  // namespace yla
