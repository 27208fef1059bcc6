/*
 * Implements pool 1, which keeps a priority-ordered queue and a running list of task handles and
 * borrows its threads from the thread manager. Init may run only once: m_life moves from not
 * initialised through initialising to running or failed. Add reserves room against m_capacity. It
 * then hands the task to an idle worker, or queues it by priority and starts a worker within
 * m_maximum. Workers come back through GetNextStep to take the next queued task or to call the
 * idle hook and wait. When hooks are given, each worker thread gets a context generator built from
 * them.
 */
#include "thread_pool1.h"

#include <cstring>

#include "yla/rtl/object/objptr.h"

namespace yla {
namespace threads {

using Lock = std::lock_guard<std::recursive_mutex>;

// Linear scan. Returns the first handle whose key is `task`.
TaskHandle* FindByKey(const IntrusiveList<TaskHandle>& list, IRunnable* task) {
  for (TaskHandle* h = list.front(); h; h = IntrusiveList<TaskHandle>::next(h))
    if (h->Key() == task) return h;
  return nullptr;
}

// 0xFFFFFFFF stands for the largest allowed length. Any other value is kept and must not exceed
// it. *length is written even when the value is refused.
bool ReadQueueLength(uint32_t value, uint32_t* length) {
  *length = value == 0xFFFFFFFFu ? kMaxThreadGroupSize : value;
  return *length <= kMaxThreadGroupSize;
}

namespace {

// Every context is 0, and release and idle do nothing.
class NoContextHooks final : public ThreadContextHooks {
 public:
  int32_t CreateContext() override { return 0; }
  void ReleaseContext(int32_t) override {}
  void OnIdle(int32_t) override {}
};

// IThreadContextGenerator over the hooks given to Init.
class HooksContextGenerator : public ObjectRootEx<AllocatorStrategy>, public IThreadContextGenerator {
 public:
  using interfaces = InterfaceList<IThreadContextGenerator>;
  HooksContextGenerator(IServiceLocator* locator, ThreadContextHooks* hooks) : ObjectRootEx(locator), m_hooks(hooks) {}

  // A hook that throws is reported as eUnexpected, so no exception crosses the interface.
  result_t CreateContext(int32_t* out) override {
    if (!out) return eInvalidArgument;
    try {
      *out = m_hooks->CreateContext();
      return sOk;
    } catch (...) {
      return eUnexpected;
    }
  }
  result_t ReleaseContext(int32_t value) override {
    try {
      m_hooks->ReleaseContext(value);
      return sOk;
    } catch (...) {
      return eUnexpected;
    }
  }

 private:
  ThreadContextHooks* m_hooks;
};

}  // namespace
}  // namespace threads

// One shared instance, built on first use.
ThreadContextHooks& DefaultThreadContextHooks() {
  static threads::NoContextHooks hooks;
  return hooks;
}

namespace threads {

ThreadPool1::ThreadPool1(IServiceLocator* locator) : ObjectRootEx(locator) {}

// Shutdown runs only for a running pool. Any handles still listed are then cancelled, and the
// generator is released last.
ThreadPool1::~ThreadPool1() {
  if (m_life.load() == kRunning) Shutdown();
  {
    Lock lock(m_mutex);
    CancelHandles(m_queue);
    CancelHandles(m_running);
  }
  if (m_generator) m_generator->Release();
}

// All checks run before anything is stored, so a refused set leaves the old limits whole. Capacity
// is the maximum plus the queue length, summed in 64 bits and capped. For example, maximum 4 and
// queue 10 give capacity 14.
bool ThreadPool1::StoreParams(const ThreadPoolParams& params) {
  // The flag may come from a 32-bit slot: any byte but 0 is refused.
  uint8_t allowTerminating;
  std::memcpy(&allowTerminating, &params.AllowTerminating, 1);
  uint32_t queueLength;
  if (allowTerminating != 0 || params.MaximumThreads == 0 || params.MaximumThreads > kMaxThreadGroupSize ||
      params.MinimumThreads > params.MaximumThreads || !ReadQueueLength(params.TasksQueueMaxLen, &queueLength))
    return false;
  Lock lock(m_mutex);
  uint64_t capacity = uint64_t(params.MaximumThreads) + queueLength;
  m_minimum.store(params.MinimumThreads);
  m_maximum.store(params.MaximumThreads);
  m_capacity.store(capacity > kMaxThreadGroupSize ? kMaxThreadGroupSize : static_cast<uint32_t>(capacity));
  m_defaultPriority.store(params.DefaultThreadPriority);
  m_maxIdle.store(params.MaxIdleTimeout);
  return true;
}

// The exchange makes Init one-shot. Any later call, even after a failed one, gets eInvalidState,
// and a failure leaves the pool failed for good.
result_t ThreadPool1::Init(const ThreadPoolParams* params, ThreadContextHooks* hooks) {
  int32_t expected = kNotInitialised;
  if (!m_life.compare_exchange_strong(expected, kInitialising)) return eInvalidState;
  result_t r = InitSteps(params, hooks);
  m_life.store(Succeeded(r) ? kRunning : kFailed);
  return r;
}

result_t ThreadPool1::InitSteps(const ThreadPoolParams* params, ThreadContextHooks* hooks) {
  // Null params keeps the limits already stored.
  if (params && !StoreParams(*params)) return eInvalidArgument;
  void* p = nullptr;
  result_t r = GetLocator()->GetInterface(IThreadManager::IID, 0, &p);
  if (Failed(r)) return r;
  if (!p) return eNoInterface;
  objptr_t<IThreadManager> manager = objptr_t<IThreadManager>::adopt(static_cast<IThreadManager*>(p));

  m_hooks = hooks;
  if (hooks) {
    auto* generator = NewLocatorObject<HooksContextGenerator>(GetLocator(), &r, hooks);
    if (!generator) return r;
    m_generator = generator;
  }
  r = InitEvents();
  if (Failed(r)) return r;
  r = ThreadObjectFactory::Create(GetLocator(), &m_factory);
  if (Failed(r)) return r;
  // Borrowing comes last, once the events and the factory it relies on exist.
  return BorrowThreads(GetLocator(), &m_owner, manager.get());
}

// With no manager, no flag face, or the flag set, the pool runs without hooks. A clear flag
// selects the default hooks.
result_t ThreadPool1::Construct(const ThreadPoolParams* params) {
  bool flag = true;
  void* p = nullptr;
  if (Succeeded(GetLocator()->GetInterface(IThreadManager::IID, 0, &p)) && p) {
    objptr_t<IThreadManager> manager = objptr_t<IThreadManager>::adopt(static_cast<IThreadManager*>(p));
    objptr_t<IThreadManagerFlag> face;
    if (Succeeded(manager->QueryInterface(IThreadManagerFlag::IID, face.receive_void())) && face) face->GetFlag(&flag);
  }
  return Init(params, flag ? nullptr : &DefaultThreadContextHooks());
}

// The struct is zeroed first. TasksQueueMaxLen reports the capacity, so maximum 4 with queue 10
// reads back 14.
result_t ThreadPool1::GetParams(ThreadPoolParams* out) {
  if (!out) return eInvalidArgument;
  Lock lock(m_mutex);
  std::memset(out, 0, sizeof(*out));
  out->MinimumThreads = m_minimum.load();
  out->MaximumThreads = m_maximum.load();
  out->DefaultThreadPriority = m_defaultPriority.load();
  out->AllowTerminating = false;
  out->TerminateTimeout = 0;
  out->YieldTimeout = 0;
  out->TasksQueueMaxLen = m_capacity.load();
  out->MaxIdleTimeout = m_maxIdle.load();
  return sOk;
}

result_t ThreadPool1::SetParams(const ThreadPoolParams* params) {
  if (!IsRunning()) return eNotInitialized;
  if (!params || !StoreParams(*params)) return eInvalidArgument;
  return sOk;
}

result_t ThreadPool1::AddTask(IRunnable* task, int32_t priority) { return Add(task, priority, false); }
result_t ThreadPool1::AddTaskUnique(IRunnable* task, int32_t priority) { return Add(task, priority, true); }

// Walks back from the tail past lower priorities. Inserting 2 into priorities [3,2,2,1] lands
// after the last 2, so equal priorities keep arrival order.
void ThreadPool1::InsertByPriority(TaskHandle* handle) {
  // Before the first lower priority: after the last one at least as high.
  TaskHandle* after = m_queue.back();
  while (after && after->priority < handle->priority) after = IntrusiveList<TaskHandle>::prev(after);
  m_queue.insert_after(after, handle);
}

// The reservation against m_capacity is made first. Every refusal under the lock goes through
// RefuseTask with its result, and a duplicate in unique mode gives sFalse.
result_t ThreadPool1::Add(IRunnable* task, int32_t priority, bool unique) {
  if (!task) return eInvalidArgument;
  if (!IsRunning()) return eNotInitialized;
  TaskHandle* handle = nullptr;
  result_t r = ReserveTask(task, m_capacity.load(), &handle);
  if (Failed(r)) return r;

  IdleSlot* slot = nullptr;
  LauncherBase* launcher = nullptr;
  uint32_t workersBefore = 0;
  {
    Lock lock(m_mutex);
    if (m_shutDown) return RefuseTask(handle, eInvalidState);
    if (unique && FindTask(task)) return RefuseTask(handle, sFalse);
    slot = ClaimIdleSlot();
    handle->AddRef();  // the list's
    if (slot) {
      m_running.push_back(handle);
    } else {
      handle->priority = priority;
      InsertByPriority(handle);
      if (TryRaiseWorkers(m_maximum.load(), &workersBefore)) {
        AddWork(1);  // the starting worker's
        launcher = BeginStart();
      }
    }
  }
  result_t result = sOk;
  if (slot) {
    HandOver(slot, handle);
  } else if (launcher) {
    // If no worker existed before this one, nothing else could run the task. It is dropped, and
    // the error is reported only if it was still queued.
    if (Failed(FinishStart(launcher))) {
      UndoStart();
      // No worker to run it: the task is given up and no longer counts.
      if (workersBefore == 0 && GiveUpTask(m_queue, handle, true)) result = eInsufficientResources;
    }
  }
  // Drops the reference ReserveTask gave this call. The list keeps its own.
  handle->Release();
  return result;
}

TaskHandle* ThreadPool1::FindTask(IRunnable* task) const {
  TaskHandle* h = FindByKey(m_queue, task);
  return h ? h : FindByKey(m_running, task);
}

// The extra reference keeps the handle alive after the lock is released, for Wait or Cancel.
TaskHandle* ThreadPool1::HoldTask(IRunnable* task) {
  Lock lock(m_mutex);
  TaskHandle* h = FindTask(task);
  if (h) h->AddRef();
  return h;
}

void ThreadPool1::WaitCommand(ThreadProcedure& proc) { WaitIdle(proc, m_minimum.load(), m_maxIdle.load()); }

void ThreadPool1::GetNextStep(ThreadProcedure& proc) {
  IdleSlot* slot = proc.PrepareIdle(m_factory);
  TaskHandle* previous = proc.TakeTask();
  // When PickNext returns true, the worker has nothing to run. It calls the idle hook and then
  // waits.
  if (!PickNext(proc, slot, 1, previous, m_queue, &m_running)) return;
  if (m_hooks) {
    try {
      m_hooks->OnIdle(proc.Context());
    } catch (...) {
      // An idle hook is advisory; the worker goes on to its next task.
    }
  }
  WaitCommand(proc);
}

void ThreadPool1::OnSignalled(IdleSlot* slot, ThreadProcedure& proc) {
  if (TakeHandedOver(slot, proc)) return;
  if (PickNext(proc, slot, 0, nullptr, m_queue, &m_running)) WaitCommand(proc);
}

// A timeout keeps m_minimum workers. A failed wait passes 0.
void ThreadPool1::OnWaitTimeout(IdleSlot* slot, ThreadProcedure& proc) { OnWaitEnded(slot, proc, m_minimum.load()); }
void ThreadPool1::OnWaitFailed(IdleSlot* slot, ThreadProcedure& proc) { OnWaitEnded(slot, proc, 0); }

// Installs the context generator on the new thread. On failure, the work and worker counts raised
// for it are given back.
result_t ThreadPool1::OnThreadStart(ThreadProcedure& proc) {
  if (!m_generator) return sOk;
  result_t r = proc.InstallGenerator(m_generator);
  if (Failed(r)) OnThreadStartFailed();  // this worker never takes its first step
  return r;
}

void ThreadPool1::OnThreadStartFailed() {
  GiveBackWork(1);
  LowerWorkers();
}

// A task not found returns sOk at once. Only the first matching handle is waited on.
result_t ThreadPool1::WaitForTask(IRunnable* task) {
  if (!task) return eInvalidArgument;
  if (!IsRunning()) return eNotInitialized;
  TaskHandle* h = HoldTask(task);
  if (h) {
    h->Wait();
    h->Release();
  }
  return sOk;
}

result_t ThreadPool1::CancelTask(IRunnable* task) {
  if (!task) return eInvalidArgument;
  if (!IsRunning()) return eNotInitialized;
  TaskHandle* h = HoldTask(task);
  if (!h) return sFalse;
  // sFalse covers both a task that was not found and a cancel that did not succeed, for example
  // once the task has already started.
  result_t r = h->Cancel() == sOk ? sOk : sFalse;
  h->Release();
  return r;
}

// 0 means queued, 1 means running, 2 means in neither list: finished or never added.
result_t ThreadPool1::GetTaskState(IRunnable* task, int32_t* out) {
  if (!task || !out) return eInvalidArgument;
  if (!IsRunning()) return eNotInitialized;
  Lock lock(m_mutex);
  if (FindByKey(m_queue, task))
    *out = 0;
  else if (FindByKey(m_running, task))
    *out = 1;
  else
    *out = 2;
  return sOk;
}

result_t ThreadPool1::WaitForAllTasks() {
  if (!IsRunning()) return eNotInitialized;
  return WaitForAllWork();
}

// Unlike pool 2's CancelAllTasks, this one waits for the running tasks after dropping the queued
// ones.
result_t ThreadPool1::CancelAllTasks() {
  if (!IsRunning()) return eNotInitialized;
  CancelQueued(m_queue);
  return WaitForAllWork();
}

result_t ThreadPool1::Shutdown() {
  // A pool that never started running has nothing to stop and reports sOk.
  if (!IsRunning()) return sOk;  // nothing was started
  return GroupShutdown();
}

}  // namespace threads
}  // namespace yla
