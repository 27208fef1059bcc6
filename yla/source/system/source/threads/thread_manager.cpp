/*
 * Implements the thread manager, the one owner of OS threads in the group. StartThread gives a
 * task to a parked idle worker when one exists. Otherwise it queues the task in m_pending and
 * starts a new thread, within m_maximumThreads. Workers return through GetNextStep and
 * OnSignalled: they take the next pending task, park for a timed wait, or leave the group once
 * nothing is pending and the manager is shut down. Exiting threads join one another in a chain,
 * and Shutdown joins the last. Construct must succeed before StartThread or group creation can
 * work, since it creates the factory and the launcher they use.
 */
#include "thread_manager.h"

#include "thread_pool2.h"
#include "thread_provider.h"

namespace yla {
namespace threads {

using Lock = std::lock_guard<std::recursive_mutex>;

namespace {

// A new group G, set up with args and handed out as I; released when its
// set-up fails.
template <class G, class I, class... Args>
result_t MakeGroup(IServiceLocator* locator, I** out, Args... args) {
  // *out is cleared before any failure can return, so a failed creation always leaves the caller's
  // pointer null.
  if (!out) return eInvalidArgument;
  *out = nullptr;
  result_t r = sOk;
  auto* group = NewLocatorObject<G>(locator, &r);
  // NewLocatorObject has already put its error into r.
  if (!group) return r;
  r = group->Setup(args...);
  // A group whose Setup fails is released here and never reaches the caller.
  if (Failed(r)) {
    group->Release();
    return r;
  }
  *out = static_cast<I*>(group);
  return sOk;
}

}  // namespace

ThreadManager::ThreadManager(IServiceLocator* locator) : ObjectRootEx(locator) {}

// Shutdown runs first. Only then are tasks still pending cancelled, so no worker is left to take
// them.
ThreadManager::~ThreadManager() {
  Shutdown();
  Lock lock(m_mutex);
  CancelHandles(m_pending);
}

// Checks run in this order: null settings, too large a limit, then a repeat call, which m_launcher
// reveals. The limits are stored only after the events, factory and launcher have all been made.
result_t ThreadManager::Construct(const ThreadManagerSettings* settings) {
  if (!settings) return eInvalidArgument;
  if (settings->maximumThreads > kMaxThreadGroupSize) return eInsufficientResources;
  if (m_launcher) return eInvalidState;
  result_t r = InitEvents();
  if (Failed(r)) return r;
  r = ThreadObjectFactory::Create(GetLocator(), &m_factory);
  if (Failed(r)) return r;
  ThreadLauncher* launcher = nullptr;
  // The launcher reports its end through WorkerGroup::OnLauncherEnd on this object, with m_owner
  // as the face it works through.
  r = ThreadLauncher::Create(GetLocator(), &m_owner, &WorkerGroup::OnLauncherEnd,
                             static_cast<WorkerGroup*>(this), &launcher);
  if (Failed(r)) return r;
  SetLauncher(launcher);
  m_maximumThreads.store(settings->maximumThreads);
  m_idleTimeout.store(settings->idleTimeout);
  return sOk;
}

// The idle slot is claimed and the worker count raised under the lock. The thread itself is
// started outside it. If the start fails, the count is lowered. If a running thread already took
// the task from m_pending meanwhile, the call still reports success.
result_t ThreadManager::StartThread(IRunnable* task) {
  if (!task) return eInvalidArgument;
  if (!m_factory) return eInsufficientResources;  // not constructed: no thread may exist
  TaskHandle* handle = NewTaskHandle(task);
  if (!handle) return eOutOfMemory;

  LauncherBase* launcher = nullptr;
  IdleSlot* slot = nullptr;
  {
    Lock lock(m_mutex);
    if (m_shutDown) {
      handle->Release();
      return eInvalidState;
    }
    slot = ClaimIdleSlot();
    if (!slot) {
      if (!TryRaiseWorkers(m_maximumThreads.load())) {
        handle->Release();
        return eInsufficientResources;
      }
      // This reference belongs to m_pending. The one taken by NewTaskHandle is dropped at the end
      // of the call.
      handle->AddRef();
      m_pending.push_back(handle);
      launcher = BeginStart();
    }
  }
  if (slot) {
    HandOver(slot, handle);
    handle->Release();
    return sOk;
  }
  result_t r = FinishStart(launcher);
  if (Failed(r)) {
    LowerWorkers();
    if (!GiveUpTask(m_pending, handle, false)) r = sOk;  // a thread took the task meanwhile
  }
  handle->Release();
  return r;
}

// The finished task is taken from the worker first and completed outside the lock. The worker
// parks only if nothing is pending, the manager is not shut down and it has an idle slot.
// Otherwise it leaves the group.
void ThreadManager::GetNextStep(ThreadProcedure& proc) {
  IdleSlot* slot = proc.PrepareIdle(m_factory);
  TaskHandle* previous = proc.TakeTask();
  TaskHandle* found;
  bool parked = false;
  {
    Lock lock(m_mutex);
    found = TakeLive(m_pending, nullptr);
    if (!found && !m_shutDown && slot) {
      Park(slot);
      parked = true;
    }
  }
  FinishTask(previous);
  if (found)
    proc.SetTask(found);
  else if (parked)
    proc.SetCommand(StepCommand::WaitTimed, m_idleTimeout.load());
  else
    LeaveGroup(proc);
}

// A task handed over through the slot comes first. Otherwise the choice matches GetNextStep, but
// with the slot already at hand.
void ThreadManager::OnSignalled(IdleSlot* slot, ThreadProcedure& proc) {
  if (TakeHandedOver(slot, proc)) return;
  Lock lock(m_mutex);
  if (TaskHandle* found = TakeLive(m_pending, nullptr)) {
    proc.SetTask(found);
  } else if (m_shutDown) {
    LeaveGroup(proc);
  } else {
    Park(slot);
    proc.SetCommand(StepCommand::WaitTimed, m_idleTimeout.load());
  }
}

// A timeout and a failed wait are handled the same way.
void ThreadManager::OnWaitTimeout(IdleSlot* slot, ThreadProcedure& proc) { WithdrawOrWait(slot, proc); }

void ThreadManager::OnWaitFailed(IdleSlot* slot, ThreadProcedure& proc) { WithdrawOrWait(slot, proc); }

result_t ThreadManager::OnThreadStart(ThreadProcedure&) { return sOk; }

// Undoes the raise made in StartThread for a thread that never started.
void ThreadManager::OnThreadStartFailed() { LowerWorkers(); }

// Because of the exchange, each exiting thread is joined once, by the next thread to exit or by
// Shutdown.
void ThreadManager::OnThreadExit(ThreadProcedure&) {
  // Each thread that leaves joins the one that left before it.
  pthread_t previous = m_lastExited.exchange(pthread_self());
  if (previous) pthread_join(previous, nullptr);
}

result_t ThreadManager::Shutdown() {
  // Serialises Shutdown calls, such as an explicit one and the one from the destructor.
  Lock shutdown(m_shutdownMutex);
  GroupShutdown();
  pthread_t last = m_lastExited.exchange(0);
  if (last) pthread_join(last, nullptr);
  return sOk;
}

result_t ThreadManager::GetFlag(bool* out) {
  // A null out pointer is ignored and still reports sOk.
  if (out) *out = m_flag.load();
  return sOk;
}

result_t ThreadManager::SetFlag(int32_t value) {
  // Only the low byte counts: 0x100 gives false, 0x101 gives true.
  m_flag.store((value & 0xFF) != 0);
  return sOk;
}

// Providers and pools 2 get this manager and the shared thread object factory, and borrow their
// threads from it.
result_t ThreadManager::CreateThreadProvider(uint32_t threadCount, bool async, IThreadProvider** out) {
  return MakeGroup<ThreadProvider>(GetLocator(), out, static_cast<IThreadManager*>(this), m_factory, threadCount,
                                   async);
}

result_t ThreadManager::CreateThreadPool(const ThreadPoolSettings* settings, IThreadContextGenerator* generator,
                                         IThreadPool2** out) {
  return MakeGroup<ThreadPool2>(GetLocator(), out, static_cast<IThreadManager*>(this), m_factory, settings,
                                generator);
}

}  // namespace threads
}  // namespace yla
