#include "thread_provider.h"

#include <cerrno>

namespace yla {
namespace threads {

using Lock = std::lock_guard<std::recursive_mutex>;

ThreadProvider::ThreadProvider(IServiceLocator* locator) : ObjectRootEx(locator) {}

ThreadProvider::~ThreadProvider() {
  if (m_setUp) Shutdown();
  Lock lock(m_mutex);
  while (TaskHandle* h = m_pending.pop_front()) {
    h->Cancel();
    h->Release();
  }
}

result_t ThreadProvider::Setup(IThreadManager* manager, ThreadObjectFactory* factory, uint32_t threadCount,
                               bool async) {
  if (threadCount > kMaxThreadGroupSize) return eInsufficientResources;
  result_t r = InitEvents();
  if (Failed(r)) return r;
  if (!factory) return eInsufficientResources;  // the manager was never constructed
  factory->AddRef();
  m_factory = factory;
  ProviderThreadLauncher* launcher = nullptr;
  r = ProviderThreadLauncher::Create(GetLocator(), &m_owner, manager,
                                     &WorkerGroup::OnLauncherEnd, static_cast<WorkerGroup*>(this), &launcher);
  if (Failed(r)) return r;
  m_launcher = launcher;
  m_reserved = threadCount;
  m_setUp = true;

  uint32_t failedBefore = m_failedStarts.load();
  if (threadCount > 0) {
    AddWork(threadCount);
    m_workers.fetch_add(threadCount);
    launcher->pendingStarts.store(threadCount - 1);
    r = launcher->StartOne();
    if (Failed(r)) {
      launcher->pendingStarts.store(0);
      m_workers.fetch_sub(threadCount);
      GiveBackWork(threadCount);
      return r;
    }
  }
  if (async) return sOk;
  WaitForAllWork();
  return m_failedStarts.load() == failedBefore ? sOk : eInsufficientResources;
}

result_t ThreadProvider::StartThread(IRunnable* task) {
  if (!task) return eInvalidArgument;
  TaskHandle* handle = nullptr;
  if (Failed(m_factory->CreateTaskHandle(&handle))) return eOutOfMemory;
  handle->Bind(task, m_factory);
  AddWork(1);

  IdleSlot* slot = nullptr;
  LauncherBase* launcher = nullptr;
  {
    Lock lock(m_mutex);
    if (m_shutDown) {
      GiveBackWork(1);
      handle->Release();
      return eInvalidState;
    }
    slot = ClaimIdleSlot();
    if (!slot) {
      if (!TryRaiseWorkers(kMaxThreadGroupSize)) {
        GiveBackWork(1);
        handle->Release();
        return eInsufficientResources;
      }
      handle->AddRef();
      m_pending.push_back(handle);
      AddWork(1);  // the new worker's
      launcher = BeginStart();
    }
  }
  result_t result = sOk;
  if (slot) {
    HandOver(slot, handle);
  } else {
    result = FinishStart(launcher);
    if (Failed(result)) {
      LowerWorkers();
      GiveBackWork(1);
      Lock lock(m_mutex);
      if (handle->Cancel() == sOk) {
        // Given up: the task no longer counts.
        if (handle->linked) {
          m_pending.remove(handle);
          handle->Release();
        }
        GiveBackWork(1);
      } else {
        result = sOk;  // a worker took it meanwhile
      }
    }
  }
  handle->Release();
  return result;
}

TaskHandle* ThreadProvider::TakePending(uint32_t* stale) {
  while (TaskHandle* h = m_pending.pop_front()) {
    if (h->TryTake()) return h;
    h->Release();
    ++*stale;
  }
  return nullptr;
}

bool ThreadProvider::ParkOrLeave(IdleSlot* slot) {
  if (m_shutDown || !slot) {
    LowerWorkers();
    return true;
  }
  if (TryLowerWorkersAbove(m_reserved)) return true;
  Park(slot);
  return false;
}

void ThreadProvider::GetNextStep(ThreadProcedure& proc) {
  IdleSlot* slot = proc.PrepareIdle(m_factory);
  TaskHandle* previous = proc.TakeTask();
  uint32_t stale = 0;
  TaskHandle* found;
  bool leave = false;
  {
    Lock lock(m_mutex);
    found = TakePending(&stale);
    if (!found) leave = ParkOrLeave(slot);
  }
  GiveBackWork(1 + stale);
  if (previous) {
    previous->Finish();
    previous->Release();
  }
  if (found) {
    proc.SetTask(found);
  } else if (leave) {
    proc.FreeSlot();
    proc.SetCommand(StepCommand::Exit);
  } else {
    proc.SetCommand(StepCommand::Wait);
  }
}

void ThreadProvider::OnSignalled(IdleSlot* slot, ThreadProcedure& proc) {
  if (slot->handle) {
    TaskHandle* h = slot->handle;
    slot->handle = nullptr;
    proc.SetTask(h);
    return;
  }
  uint32_t stale = 0;
  TaskHandle* found;
  bool leave = false;
  {
    Lock lock(m_mutex);
    found = TakePending(&stale);
    if (!found) leave = ParkOrLeave(slot);
  }
  GiveBackWork(stale);
  if (found) {
    proc.SetTask(found);
  } else if (leave) {
    proc.FreeSlot();
    proc.SetCommand(StepCommand::Exit);
  } else {
    proc.SetCommand(StepCommand::Wait);
  }
}

void ThreadProvider::OnWaitTimeout(IdleSlot* slot, ThreadProcedure& proc) { OnWaitEnded(slot, proc, m_reserved); }
void ThreadProvider::OnWaitFailed(IdleSlot* slot, ThreadProcedure& proc) { OnWaitEnded(slot, proc, 0); }

void ThreadProvider::OnThreadStartFailed() {
  m_failedStarts.fetch_add(1);
  GiveBackWork(1);
  LowerWorkers();
}

result_t ThreadProvider::Shutdown() { return m_setUp ? GroupShutdown() : sOk; }

}  // namespace threads
}  // namespace yla
