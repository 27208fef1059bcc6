#include "thread_manager.h"

#include "thread_pool2.h"
#include "thread_provider.h"

namespace yla {
namespace threads {

using Lock = std::lock_guard<std::recursive_mutex>;

ThreadManager::ThreadManager(IServiceLocator* locator) : ObjectRootEx(locator) {}

ThreadManager::~ThreadManager() {
  Shutdown();
  Lock lock(m_mutex);
  while (TaskHandle* h = m_pending.pop_front()) {
    h->Cancel();
    h->Release();
  }
}

result_t ThreadManager::Construct(const ThreadManagerSettings* settings) {
  if (!settings) return eInvalidArgument;
  if (settings->maximumThreads > kMaxThreadGroupSize) return eInsufficientResources;
  if (m_launcher) return eInvalidState;
  result_t r = InitEvents();
  if (Failed(r)) return r;
  r = ThreadObjectFactory::Create(GetLocator(), &m_factory);
  if (Failed(r)) return r;
  ThreadLauncher* launcher = nullptr;
  r = ThreadLauncher::Create(GetLocator(), &m_owner, &WorkerGroup::OnLauncherEnd,
                             static_cast<WorkerGroup*>(this), &launcher);
  if (Failed(r)) return r;
  {
    Lock lock(m_mutex);
    m_launcher = launcher;
    m_shutDown = false;
  }
  m_maximumThreads.store(settings->maximumThreads);
  m_idleTimeout.store(settings->idleTimeout);
  return sOk;
}

result_t ThreadManager::StartThread(IRunnable* task) {
  if (!task) return eInvalidArgument;
  if (!m_factory) return eInsufficientResources;  // not constructed: no thread may exist
  TaskHandle* handle = nullptr;
  if (Failed(m_factory->CreateTaskHandle(&handle))) return eOutOfMemory;
  handle->Bind(task, m_factory);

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
    Lock lock(m_mutex);
    if (handle->Cancel() == sOk) {
      if (handle->linked) {
        m_pending.remove(handle);
        handle->Release();
      }
    } else {
      r = sOk;  // a thread took the task meanwhile
    }
  }
  handle->Release();
  return r;
}

TaskHandle* ThreadManager::TakePending() {
  while (TaskHandle* h = m_pending.pop_front()) {
    if (h->TryTake()) return h;
    h->Release();  // cancelled
  }
  return nullptr;
}

void ThreadManager::GetNextStep(ThreadProcedure& proc) {
  IdleSlot* slot = proc.PrepareIdle(m_factory);
  TaskHandle* previous = proc.TakeTask();
  TaskHandle* found;
  bool parked = false;
  {
    Lock lock(m_mutex);
    found = TakePending();
    if (!found && !m_shutDown && slot) {
      Park(slot);
      parked = true;
    }
  }
  if (previous) {
    previous->Finish();
    previous->Release();
  }
  if (found) {
    proc.SetTask(found);
  } else if (parked) {
    proc.SetCommand(StepCommand::WaitTimed, m_idleTimeout.load());
  } else {
    LowerWorkers();
    proc.FreeSlot();
    proc.SetCommand(StepCommand::Exit);
  }
}

void ThreadManager::OnSignalled(IdleSlot* slot, ThreadProcedure& proc) {
  if (slot->handle) {
    TaskHandle* h = slot->handle;
    slot->handle = nullptr;
    proc.SetTask(h);
    return;
  }
  Lock lock(m_mutex);
  if (TaskHandle* found = TakePending()) {
    proc.SetTask(found);
  } else if (m_shutDown) {
    LowerWorkers();
    proc.FreeSlot();
    proc.SetCommand(StepCommand::Exit);
  } else {
    Park(slot);
    proc.SetCommand(StepCommand::WaitTimed, m_idleTimeout.load());
  }
}

void ThreadManager::OnWaitTimeout(IdleSlot* slot, ThreadProcedure& proc) {
  if (Withdraw(slot)) {
    LowerWorkers();
    proc.ForgetSlot();
    proc.SetCommand(StepCommand::Exit);
  } else {
    proc.SetCommand(StepCommand::Wait);  // a hand-over is under way
  }
}

void ThreadManager::OnWaitFailed(IdleSlot* slot, ThreadProcedure& proc) { OnWaitTimeout(slot, proc); }

result_t ThreadManager::OnThreadStart(ThreadProcedure&) { return sOk; }

void ThreadManager::OnThreadStartFailed() { LowerWorkers(); }

void ThreadManager::OnThreadExit(ThreadProcedure&) {
  // Each thread that leaves joins the one that left before it.
  pthread_t previous = m_lastExited.exchange(pthread_self());
  if (previous) pthread_join(previous, nullptr);
}

result_t ThreadManager::Shutdown() {
  Lock shutdown(m_shutdownMutex);
  GroupShutdown();
  pthread_t last = m_lastExited.exchange(0);
  if (last) pthread_join(last, nullptr);
  return sOk;
}

result_t ThreadManager::GetFlag(bool* out) {
  if (out) *out = m_flag.load();
  return sOk;
}

result_t ThreadManager::SetFlag(int32_t value) {
  m_flag.store((value & 0xFF) != 0);
  return sOk;
}

result_t ThreadManager::CreateThreadProvider(uint32_t threadCount, bool async, IThreadProvider** out) {
  if (!out) return eInvalidArgument;
  *out = nullptr;
  result_t r = sOk;
  auto* provider = NewLocatorObject<ThreadProvider>(GetLocator(), &r);
  if (!provider) return r;
  r = provider->Setup(static_cast<IThreadManager*>(this), m_factory, threadCount, async);
  if (Failed(r)) {
    provider->Release();
    return r;
  }
  *out = static_cast<IThreadProvider*>(provider);
  return sOk;
}

result_t ThreadManager::CreateThreadPool(const ThreadPoolSettings* settings, IThreadContextGenerator* generator,
                                         IThreadPool2** out) {
  if (!out) return eInvalidArgument;
  *out = nullptr;
  result_t r = sOk;
  auto* pool = NewLocatorObject<ThreadPool2>(GetLocator(), &r);
  if (!pool) return r;
  r = pool->Setup(static_cast<IThreadManager*>(this), m_factory, settings, generator);
  if (Failed(r)) {
    pool->Release();
    return r;
  }
  *out = static_cast<IThreadPool2*>(pool);
  return sOk;
}

}  // namespace threads
}  // namespace yla
