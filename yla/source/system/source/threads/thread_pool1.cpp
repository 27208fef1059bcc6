#include "thread_pool1.h"

#include <cstring>

#include "yla/rtl/object/objptr.h"

namespace yla {
namespace threads {

using Lock = std::lock_guard<std::recursive_mutex>;

TaskHandle* FindByKey(const IntrusiveList<TaskHandle>& list, IRunnable* task) {
  for (TaskHandle* h = list.front(); h; h = IntrusiveList<TaskHandle>::next(h))
    if (h->Key() == task) return h;
  return nullptr;
}

bool ReadQueueLength(uint32_t value, uint32_t* length) {
  *length = value == 0xFFFFFFFFu ? kMaxThreadGroupSize : value;
  return *length <= kMaxThreadGroupSize;
}

namespace {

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

ThreadContextHooks& DefaultThreadContextHooks() {
  static threads::NoContextHooks hooks;
  return hooks;
}

namespace threads {

ThreadPool1::ThreadPool1(IServiceLocator* locator) : ObjectRootEx(locator) {}

ThreadPool1::~ThreadPool1() {
  if (m_life.load() == kRunning) Shutdown();
  {
    Lock lock(m_mutex);
    for (IntrusiveList<TaskHandle>* list : {&m_queue, &m_running}) {
      while (TaskHandle* h = list->pop_front()) {
        h->Cancel();
        h->Release();
      }
    }
  }
  if (m_generator) m_generator->Release();
}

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

result_t ThreadPool1::Init(const ThreadPoolParams* params, ThreadContextHooks* hooks) {
  int32_t expected = kNotInitialised;
  if (!m_life.compare_exchange_strong(expected, kInitialising)) return eInvalidState;
  result_t r = InitSteps(params, hooks);
  m_life.store(Succeeded(r) ? kRunning : kFailed);
  return r;
}

result_t ThreadPool1::InitSteps(const ThreadPoolParams* params, ThreadContextHooks* hooks) {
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
  ProviderThreadLauncher* launcher = nullptr;
  r = ProviderThreadLauncher::Create(GetLocator(), &m_owner, manager.get(),
                                     &WorkerGroup::OnLauncherEnd, static_cast<WorkerGroup*>(this), &launcher);
  if (Failed(r)) return r;
  Lock lock(m_mutex);
  m_launcher = launcher;
  m_shutDown = false;
  return sOk;
}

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

void ThreadPool1::InsertByPriority(TaskHandle* handle) {
  // Before the first lower priority: after the last one at least as high.
  TaskHandle* after = m_queue.back();
  while (after && after->priority < handle->priority) after = IntrusiveList<TaskHandle>::prev(after);
  m_queue.insert_after(after, handle);
}

result_t ThreadPool1::Add(IRunnable* task, int32_t priority, bool unique) {
  if (!task) return eInvalidArgument;
  if (!IsRunning()) return eNotInitialized;
  if (!TryReserveWork(m_capacity.load())) return eInsufficientResources;
  TaskHandle* handle = nullptr;
  if (Failed(m_factory->CreateTaskHandle(&handle))) {
    GiveBackWork(1);
    return eOutOfMemory;
  }
  handle->Bind(task, m_factory);

  IdleSlot* slot = nullptr;
  LauncherBase* launcher = nullptr;
  uint32_t workersBefore = 0;
  {
    Lock lock(m_mutex);
    if (m_shutDown) {
      GiveBackWork(1);
      handle->Release();
      return eInvalidState;
    }
    if (unique && (FindByKey(m_queue, task) || FindByKey(m_running, task))) {
      GiveBackWork(1);
      handle->Release();
      return sFalse;
    }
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
    if (Failed(FinishStart(launcher))) {
      LowerWorkers();
      GiveBackWork(1);
      if (workersBefore == 0) {
        // No worker to run it: the task is given up and no longer counts.
        Lock lock(m_mutex);
        if (handle->Cancel() == sOk) {
          if (handle->linked) {
            m_queue.remove(handle);
            handle->Release();
          }
          GiveBackWork(1);
          result = eInsufficientResources;
        }
      }
    }
  }
  handle->Release();
  return result;
}

TaskHandle* ThreadPool1::TakeQueued(uint32_t* stale) {
  while (TaskHandle* h = m_queue.pop_front()) {
    if (h->TryTake()) {
      m_running.push_back(h);
      return h;
    }
    h->Release();
    ++*stale;
  }
  return nullptr;
}

void ThreadPool1::WaitCommand(ThreadProcedure& proc) {
  if (m_workers.load() > m_minimum.load())
    proc.SetCommand(StepCommand::WaitTimed, m_maxIdle.load());
  else
    proc.SetCommand(StepCommand::Wait);
}

void ThreadPool1::GetNextStep(ThreadProcedure& proc) {
  IdleSlot* slot = proc.PrepareIdle(m_factory);
  TaskHandle* previous = proc.TakeTask();
  uint32_t stale = 0;
  TaskHandle* found;
  bool parked = false;
  {
    Lock lock(m_mutex);
    found = TakeQueued(&stale);
    if (previous && previous->linked) {
      m_running.remove(previous);
      previous->Release();  // the list's
    }
    if (!found && !m_shutDown && slot) {
      Park(slot);
      parked = true;
    }
  }
  GiveBackWork(1 + stale);
  if (previous) {
    previous->Finish();
    previous->Release();
  }
  if (found) {
    found->AddRef();
    proc.SetTask(found);
  } else if (!parked) {
    LowerWorkers();
    proc.FreeSlot();
    proc.SetCommand(StepCommand::Exit);
  } else {
    if (m_hooks) {
      try {
        m_hooks->OnIdle(proc.Context());
      } catch (...) {
      }
    }
    WaitCommand(proc);
  }
}

void ThreadPool1::OnSignalled(IdleSlot* slot, ThreadProcedure& proc) {
  if (slot->handle) {
    TaskHandle* h = slot->handle;
    slot->handle = nullptr;
    proc.SetTask(h);
    return;
  }
  uint32_t stale = 0;
  TaskHandle* found;
  bool exit = false;
  {
    Lock lock(m_mutex);
    found = TakeQueued(&stale);
    if (!found) {
      if (m_shutDown)
        exit = true;
      else
        Park(slot);
    }
  }
  GiveBackWork(stale);
  if (found) {
    found->AddRef();
    proc.SetTask(found);
  } else if (exit) {
    LowerWorkers();
    proc.FreeSlot();
    proc.SetCommand(StepCommand::Exit);
  } else {
    WaitCommand(proc);
  }
}

void ThreadPool1::OnWaitTimeout(IdleSlot* slot, ThreadProcedure& proc) { OnWaitEnded(slot, proc, m_minimum.load()); }
void ThreadPool1::OnWaitFailed(IdleSlot* slot, ThreadProcedure& proc) { OnWaitEnded(slot, proc, 0); }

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

result_t ThreadPool1::WaitForTask(IRunnable* task) {
  if (!task) return eInvalidArgument;
  if (!IsRunning()) return eNotInitialized;
  TaskHandle* h;
  {
    Lock lock(m_mutex);
    h = FindByKey(m_queue, task);
    if (!h) h = FindByKey(m_running, task);
    if (h) h->AddRef();
  }
  if (h) {
    h->Wait();
    h->Release();
  }
  return sOk;
}

result_t ThreadPool1::CancelTask(IRunnable* task) {
  if (!task) return eInvalidArgument;
  if (!IsRunning()) return eNotInitialized;
  TaskHandle* h;
  {
    Lock lock(m_mutex);
    h = FindByKey(m_queue, task);
    if (!h) h = FindByKey(m_running, task);
    if (!h) return sFalse;
    h->AddRef();
  }
  result_t r = h->Cancel() == sOk ? sOk : sFalse;
  h->Release();
  return r;
}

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

result_t ThreadPool1::CancelAllTasks() {
  if (!IsRunning()) return eNotInitialized;
  IntrusiveList<TaskHandle> taken;
  {
    Lock lock(m_mutex);
    m_queue.move_to(taken);
  }
  uint32_t count = 0;
  while (TaskHandle* h = taken.pop_front()) {
    h->Cancel();
    h->Release();
    ++count;
  }
  GiveBackWork(count);
  return WaitForAllWork();
}

result_t ThreadPool1::Shutdown() {
  if (!IsRunning()) return sOk;  // nothing was started
  return GroupShutdown();
}

}  // namespace threads
}  // namespace yla
