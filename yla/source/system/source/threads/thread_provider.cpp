/*
 * Runs each submitted task on its own worker from a group sized at Setup. StartThread has no
 * capacity limit: it hands the task to a parked worker or starts a new one, up to
 * kMaxThreadGroupSize. Finished workers take any pending handle through PickNext, with m_reserved
 * as the count above which they leave rather than park, so the group falls back towards the
 * reserved size.
 */
#include "thread_provider.h"

#include <cerrno>

namespace yla {
namespace threads {

using Lock = std::lock_guard<std::recursive_mutex>;

ThreadProvider::ThreadProvider(IServiceLocator* locator) : ObjectRootEx(locator) {}

ThreadProvider::~ThreadProvider() {
  if (m_setUp) Shutdown();
  Lock lock(m_mutex);
  CancelHandles(m_pending);
}

result_t ThreadProvider::Setup(IThreadManager* manager, ThreadObjectFactory* factory, uint32_t threadCount,
                               bool async) {
  // A count above kMaxThreadGroupSize is refused before any launcher or event is made.
  if (threadCount > kMaxThreadGroupSize) return eInsufficientResources;
  result_t r = SetupFromManager(GetLocator(), &m_owner, manager, factory);
  if (Failed(r)) return r;
  m_reserved = threadCount;
  m_setUp = true;
  return StartReserved(threadCount, async);
}

result_t ThreadProvider::StartThread(IRunnable* task) {
  if (!task) return eInvalidArgument;
  TaskHandle* handle = NewTaskHandle(task);
  if (!handle) return eOutOfMemory;
  // The task is counted at once, with no capacity check; RefuseTask and GiveUpTask are the paths
  // that undo it.
  AddWork(1);

  IdleSlot* slot = nullptr;
  LauncherBase* launcher = nullptr;
  {
    Lock lock(m_mutex);
    if (m_shutDown) return RefuseTask(handle, eInvalidState);
    slot = ClaimIdleSlot();
    if (!slot) {
      // With no idle worker the task needs a new one, and beyond kMaxThreadGroupSize it is
      // refused.
      if (!TryRaiseWorkers(kMaxThreadGroupSize)) return RefuseTask(handle, eInsufficientResources);
      handle->AddRef();
      m_pending.push_back(handle);
      // This is a second unit, for the starting worker, beside the task's unit.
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
      UndoStart();
      // Given up, the task no longer counts.
      if (!GiveUpTask(m_pending, handle, true)) result = sOk;  // a worker took it meanwhile
    }
  }
  // This drops the reference from NewTaskHandle; the pending list or the slot holds its own.
  handle->Release();
  return result;
}

void ThreadProvider::GetNextStep(ThreadProcedure& proc) {
  IdleSlot* slot = proc.PrepareIdle(m_factory);
  TaskHandle* previous = proc.TakeTask();
  // Parked workers wait without a timeout, because ParkOrLeave already made any worker above
  // m_reserved leave.
  if (PickNext(proc, slot, 1, previous, m_pending, nullptr, m_reserved)) proc.SetCommand(StepCommand::Wait);
}

void ThreadProvider::OnSignalled(IdleSlot* slot, ThreadProcedure& proc) {
  if (TakeHandedOver(slot, proc)) return;
  if (PickNext(proc, slot, 0, nullptr, m_pending, nullptr, m_reserved)) proc.SetCommand(StepCommand::Wait);
}

// A timeout keeps m_reserved workers, and a failed wait lets the worker go regardless.
void ThreadProvider::OnWaitTimeout(IdleSlot* slot, ThreadProcedure& proc) { OnWaitEnded(slot, proc, m_reserved); }
void ThreadProvider::OnWaitFailed(IdleSlot* slot, ThreadProcedure& proc) { OnWaitEnded(slot, proc, 0); }

void ThreadProvider::OnThreadStartFailed() { CountFailedStart(); }

result_t ThreadProvider::Shutdown() { return m_setUp ? GroupShutdown() : sOk; }

}  // namespace threads
}  // namespace yla
