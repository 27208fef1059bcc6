/*
 * Holds the machinery shared by the pools and the provider. A ThreadProcedure is one worker's
 * loop: it runs a task, asks its owner what to do next, or waits on its own event in an idle slot,
 * and each owner callback chooses the next command. Launchers start the worker threads, either
 * through pthread or by borrowing threads from a provider that runs a shared body task. Each new
 * thread chains the next pending start. WorkerGroup counts outstanding work and live workers in
 * atomics, keeps parked idle slots under m_mutex, and hands tasks over by slot state. Shutdown
 * wakes every idle slot and waits for the launcher to end.
 */
#include "worker.h"

#include <pthread.h>
#include <signal.h>
#include <sched.h>

#include <new>

#include "yla/rtl/result/result_text.h"
#include "yla/rtl/trace/trace_stream.h"

namespace yla {
namespace threads {

// ---------------------------------------------------------------------------
// ThreadProcedure

ThreadProcedure::ThreadProcedure(ITracer* tracer, IThreadOwner* owner) : m_tracer(tracer), m_owner(owner) {}

// InstallGenerator(nullptr) releases the context; the generator can still be set here only if that
// call caught an exception.
ThreadProcedure::~ThreadProcedure() {
  InstallGenerator(nullptr);
  if (m_generator) {
    m_generator->Release();
    m_generator = nullptr;
  }
  if (m_task) m_task->Release();
  // The event is destroyed through the factory that made it, before the factory reference is
  // dropped.
  if (m_event && m_factory) m_factory->DestroyEvent(m_event);
  if (m_factory) m_factory->Release();
  if (m_tracer) m_tracer->Release();
}

void ThreadProcedure::Trace(const char* text) {
  if (m_tracer) yla::Trace(m_tracer, 300, text);
}

void ThreadProcedure::Run() {
  if (!m_owner) return;
  // When the start hook fails the loop never runs and no owner callback follows.
  if (Failed(m_owner->OnThreadStart(*this))) {
    Trace("Thread procedure of a new thread cannot be initialized.");
    m_owner = nullptr;
    return;
  }
  for (bool running = true; running;) {
    switch (m_command) {
      case StepCommand::RunTask: {
        // The task's result is discarded except that eUnexpected is traced; either way the worker
        // goes on to ask its owner.
        result_t r = m_task ? m_task->Run(m_context) : eInvalidState;
        // A handle cancelled on its way to this worker is not an error.
        if (r == eUnexpected) Trace("ThreadProcedure caught an exception from the runnable task");
        m_command = StepCommand::AskOwner;
        break;
      }
      case StepCommand::AskOwner:
        // Exit is set before each owner call, so an owner that sets no command ends the loop.
        m_command = StepCommand::Exit;
        m_owner->GetNextStep(*this);
        break;
      case StepCommand::Wait: {
        result_t r = m_event->Wait();
        m_command = StepCommand::Exit;
        if (Succeeded(r))
          m_owner->OnSignalled(m_slot, *this);
        else
          m_owner->OnWaitFailed(m_slot, *this);
        break;
      }
      case StepCommand::WaitTimed: {
        // eTimeout is kept apart from other failures so the owner can retire an idle worker
        // instead of treating the wait as broken.
        result_t r = m_event->WaitFor(m_waitMs);
        m_command = StepCommand::Exit;
        if (Succeeded(r))
          m_owner->OnSignalled(m_slot, *this);
        else if (r == eTimeout)
          m_owner->OnWaitTimeout(m_slot, *this);
        else
          m_owner->OnWaitFailed(m_slot, *this);
        break;
      }
      default:
        running = false;
        break;
    }
  }
  m_owner = nullptr;
  m_slot = nullptr;
}

result_t ThreadProcedure::InstallGenerator(IThreadContextGenerator* generator) {
  // Installing the same generator again keeps the current context.
  if (generator == m_generator) return sOk;
  try {
    // A context of 0 means none; the old one is released before any new one is made.
    if (m_generator && m_context != 0) {
      int32_t old = m_context;
      m_context = 0;
      result_t r = m_generator->ReleaseContext(old);
      // When the release fails, the old generator is dropped and no new one is installed.
      if (Failed(r)) {
        m_generator->Release();
        m_generator = nullptr;
        return r;
      }
    }
    if (m_generator) {
      m_generator->Release();
      m_generator = nullptr;
    }
    if (!generator) return sOk;
    result_t r = generator->CreateContext(&m_context);
    if (Succeeded(r)) {
      generator->AddRef();
      m_generator = generator;
    } else {
      // A failed CreateContext leaves no generator and context 0, so tasks run with context 0.
      m_context = 0;
    }
    return r;
  } catch (...) {
    Trace("ThreadProcedure cannot install new context generator for the thread");
    return eUnexpected;
  }
}

// The factory is adopted once, and the event and slot are created on first use and reused; each
// call marks the slot waiting on this thread's event, and a null result makes PickNext's caller
// leave.
IdleSlot* ThreadProcedure::PrepareIdle(ThreadObjectFactory* factory) {
  if (!m_factory) {
    if (!factory) return nullptr;
    factory->AddRef();
    m_factory = factory;
  }
  if (!m_event && Failed(m_factory->CreateEvent(&m_event))) return nullptr;
  if (!m_slot && Failed(m_factory->CreateIdleSlot(&m_slot))) return nullptr;
  // A slot can be reused after it held a task, so its event and waiting state are set again on
  // every call.
  m_slot->event = m_event;
  m_slot->state.store(kSlotWaiting);
  return m_slot;
}

void ThreadProcedure::FreeSlot() {
  if (m_slot && m_factory) m_factory->FreeIdleSlot(m_slot);
  m_slot = nullptr;
}

// ---------------------------------------------------------------------------
// Launchers

LauncherBase::LauncherBase(IServiceLocator* locator, IThreadOwner* owner, LauncherEndCallback callback,
                           void* argument)
    : m_locator(locator), m_owner(owner), m_endCallback(callback), m_endArgument(argument) {
  if (m_locator) m_locator->AddRef();
}

LauncherBase::~LauncherBase() {
  if (m_locator) m_locator->Release();
}

uint32_t LauncherBase::Release() {
  // fetch_sub returns the old count, so left is the count after this release; the launcher deletes
  // itself at zero.
  int32_t left = m_refs.fetch_sub(1) - 1;
  if (left == 0) delete this;
  return static_cast<uint32_t>(left);
}

void LauncherBase::RunBody() {
  if (!m_owner) return;
  void* p = nullptr;
  ITracer* tracer = nullptr;
  // The tracer is looked up only when a locator is present, and the worker runs untraced when the
  // lookup fails.
  if (m_locator && Succeeded(m_locator->GetInterface(ITracer::IID, 0, &p))) tracer = static_cast<ITracer*>(p);
  ThreadProcedure proc(tracer, m_owner);

  // Each new worker starts the next one before it does any work.
  uint32_t pending = pendingStarts.load();
  while (pending > 0) {
    // A failed weak exchange reloads pending, so the loop retries with the current value until it
    // is 0.
    if (!pendingStarts.compare_exchange_weak(pending, pending - 1)) continue;
    if (Failed(StartOne())) {
      uint32_t left = pendingStarts.exchange(0);
      // On a failed start, left + 1 starts are counted as failed: the one just tried and every
      // start still pending; for example pending 1 counts 2.
      for (uint32_t i = 0; i <= left; ++i) m_owner->OnThreadStartFailed();
    }
    break;
  }

  proc.Run();
  // OnThreadExit runs after Run has returned on every path, including a failed start hook.
  m_owner->OnThreadExit(proc);
}

result_t ThreadLauncher::Create(IServiceLocator* locator, IThreadOwner* owner, LauncherEndCallback callback,
                                void* argument, ThreadLauncher** out) {
  if (!out) return eInvalidArgument;
  *out = nullptr;
  if (!owner) return eInvalidArgument;
  ThreadLauncher* launcher = new (std::nothrow) ThreadLauncher(locator, owner, callback, argument);
  if (!launcher) return eOutOfMemory;
  *out = launcher;
  return sOk;
}

// Destruction calls the end callback; for a WorkerGroup that is OnLauncherEnd, which lets shutdown
// finish.
ThreadLauncher::~ThreadLauncher() { CallEnd(); }

void* ThreadLauncher::StartRoutine(void* argument) {
  ThreadLauncher* launcher = static_cast<ThreadLauncher*>(argument);
  {
    // Our own alternate signal stack while the body runs.
    alignas(16) char buffer[6144];
    stack_t mine{};
    mine.ss_sp = buffer;
    mine.ss_size = sizeof(buffer);
    mine.ss_flags = 0;
    stack_t previous{};
    bool installed = sigaltstack(&mine, &previous) == 0;
    struct Restore {
      bool installed;
      stack_t* previous;
      ~Restore() {
        if (!installed) return;
        // When no alternate stack was set before, the signal stack is disabled rather than left
        // pointing at the buffer.
        if (previous->ss_flags & SS_DISABLE) {
          stack_t off{};
          off.ss_flags = SS_DISABLE;
          sigaltstack(&off, nullptr);
        } else {
          sigaltstack(previous, nullptr);
        }
      }
    } restore{installed, &previous};
    launcher->RunBody();
  }
  // This drops the reference that StartOne took for this thread.
  launcher->Release();
  return nullptr;
}

namespace {
// Thread creation goes through a replaceable function; SetThreadCreateFunction returns the
// previous one, and null puts pthread_create back.
std::atomic<ThreadCreateFunction> g_threadCreate{&pthread_create};
}  // namespace

ThreadCreateFunction SetThreadCreateFunction(ThreadCreateFunction create) {
  return g_threadCreate.exchange(create ? create : &pthread_create);
}

result_t ThreadLauncher::StartOne() {
  // The new thread owns this reference until StartRoutine releases it, so the launcher outlives
  // every thread it started.
  AddRef();
  pthread_t thread;
  int e = g_threadCreate.load()(&thread, nullptr, &ThreadLauncher::StartRoutine, this);
  if (e) {
    Release();
    // pthread-style functions return the error code instead of setting errno, so e is converted
    // directly.
    return ResultFromErrno(e);
  }
  return sOk;
}

// Runs the worker body on a borrowed thread.
class ThreadBodyTask final : private detail::ObjectModuleAutoLock, public IRunnable {
 public:
  explicit ThreadBodyTask(ProviderThreadLauncher* launcher) : m_launcher(launcher) {}
  uint32_t AddRef() override { return static_cast<uint32_t>(m_refs.fetch_add(1) + 1); }
  // The launcher pointer is copied before the delete, because the launcher must be told only after
  // the body is gone.
  uint32_t Release() override {
    int32_t left = m_refs.fetch_sub(1) - 1;
    if (left == 0) {
      ProviderThreadLauncher* launcher = m_launcher;
      delete this;
      launcher->OnBodyTaskGone();
    }
    return static_cast<uint32_t>(left);
  }
  result_t QueryInterface(iid_t iid, void** out) override { return QueryRunnable(this, iid, out); }
  // The context is not used, since the worker's own ThreadProcedure installs contexts.
  result_t Run(int32_t) override {
    m_launcher->RunBody();
    return sOk;
  }

 private:
  // The first reference belongs to the launcher, which releases it in its destructor; each
  // borrowed thread holds others while it runs.
  std::atomic<int32_t> m_refs{1};
  ProviderThreadLauncher* m_launcher;
};

ProviderThreadLauncher::ProviderThreadLauncher(IServiceLocator* locator, IThreadOwner* owner,
                                               IThreadProvider* provider, LauncherEndCallback callback,
                                               void* argument)
    : LauncherBase(locator, owner, callback, argument), m_provider(provider) {
  // The provider reference is kept for the launcher's life, because every start goes through it.
  m_provider->AddRef();
}

result_t ProviderThreadLauncher::Create(IServiceLocator* locator, IThreadOwner* owner, IThreadProvider* provider,
                                        LauncherEndCallback callback, void* argument, ProviderThreadLauncher** out) {
  if (!out) return eInvalidArgument;
  *out = nullptr;
  if (!owner || !provider) return eInvalidArgument;
  ProviderThreadLauncher* launcher =
      new (std::nothrow) ProviderThreadLauncher(locator, owner, provider, callback, argument);
  if (!launcher) return eOutOfMemory;
  result_t r = launcher->m_bodyGone.Init(true);
  if (Succeeded(r)) {
    launcher->m_body = new (std::nothrow) ThreadBodyTask(launcher);
    if (!launcher->m_body) r = eOutOfMemory;
  }
  if (Failed(r)) {
    // Clearing the callback means a launcher that was never handed out does not signal its group
    // on destruction.
    launcher->m_endCallback = nullptr;
    launcher->Release();
    return r;
  }
  *out = launcher;
  return sOk;
}

ProviderThreadLauncher::~ProviderThreadLauncher() {
  if (m_body) {
    // Dropping the launcher's reference to the body lets it be deleted once the last borrowed
    // thread is done; the wait then holds the destructor until that happens.
    m_body->Release();
    // Every borrowed thread has finished with the body once it is gone.
    m_bodyGone.Wait();
  }
  m_provider->Release();
  // The end callback runs last, so the group sees its launcher end only after every borrowed
  // thread has left the body.
  CallEnd();
}

// Each borrowed start is a provider task running m_body, which calls RunBody on the provider's
// thread.
result_t ProviderThreadLauncher::StartOne() { return m_provider->StartThread(m_body); }

// ---------------------------------------------------------------------------
// WorkerGroup

WorkerGroup::~WorkerGroup() {
  // Idle slots go back to the factory before the factory reference is dropped.
  FreeIdleSlots();
  if (m_launcher) {
    LauncherBase* launcher = m_launcher;
    m_launcher = nullptr;
    launcher->Release();
  }
  if (m_factory) m_factory->Release();
}

result_t WorkerGroup::InitEvents() {
  result_t r = m_allDone.Init(true);
  if (Succeeded(r)) r = m_allGone.Init(true);
  // EAGAIN from event creation is reported as a lack of resources, as other resource failures in
  // the group are.
  if (r == ResultFromErrno(EAGAIN)) r = eInsufficientResources;
  return r;
}

void WorkerGroup::OnLauncherEnd(void* group) { static_cast<WorkerGroup*>(group)->m_allGone.Set(); }

// A new launcher also clears the shut-down flag under the lock.
void WorkerGroup::SetLauncher(LauncherBase* launcher) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  m_launcher = launcher;
  m_shutDown = false;
}

result_t WorkerGroup::BorrowThreads(IServiceLocator* locator, IThreadOwner* owner, IThreadProvider* provider) {
  ProviderThreadLauncher* launcher = nullptr;
  result_t r = ProviderThreadLauncher::Create(locator, owner, provider, &WorkerGroup::OnLauncherEnd, this, &launcher);
  if (Failed(r)) return r;
  SetLauncher(launcher);
  return sOk;
}

result_t WorkerGroup::SetupFromManager(IServiceLocator* locator, IThreadOwner* owner, IThreadManager* manager,
                                      ThreadObjectFactory* factory) {
  result_t r = InitEvents();
  if (Failed(r)) return r;
  if (!factory) return eInsufficientResources;  // the manager was never constructed
  factory->AddRef();
  m_factory = factory;
  // The manager is used as the provider of borrowed threads; events and factory must exist first,
  // because workers use both as soon as they start.
  return BorrowThreads(locator, owner, manager);
}

result_t WorkerGroup::StartReserved(uint32_t count, bool async) {
  LauncherBase* launcher = m_launcher;
  uint32_t failedBefore = m_failedStarts.load();
  if (count > 0) {
    // All count workers and their start units are counted up front; each worker gives its unit
    // back when it first reports in, or through CountFailedStart.
    AddWork(count);
    m_workers.fetch_add(count);
    launcher->pendingStarts.store(count - 1);
    result_t r = launcher->StartOne();
    // Only the first start is tried here, and a failure undoes the whole count because no chained
    // start can follow.
    if (Failed(r)) {
      launcher->pendingStarts.store(0);
      m_workers.fetch_sub(count);
      GiveBackWork(count);
      return r;
    }
  }
  if (async) return sOk;
  WaitForAllWork();
  // A synchronous start waits until every start unit is back; any change in m_failedStarts means
  // some worker never came up.
  return m_failedStarts.load() == failedBefore ? sOk : eInsufficientResources;
}

void WorkerGroup::CountFailedStart() {
  m_failedStarts.fetch_add(1);
  // The failed worker's start unit and its place in m_workers are both given back.
  GiveBackWork(1);
  LowerWorkers();
}

TaskHandle* WorkerGroup::NewTaskHandle(IRunnable* task) {
  TaskHandle* handle = nullptr;
  if (Failed(m_factory->CreateTaskHandle(&handle))) return nullptr;
  handle->Bind(task, m_factory);
  return handle;
}

result_t WorkerGroup::ReserveTask(IRunnable* task, uint32_t capacity, TaskHandle** out) {
  // For example, with capacity 20 and m_work already 20 the task is refused; a failed handle
  // allocation gives the unit back.
  if (!TryReserveWork(capacity)) return eInsufficientResources;
  *out = NewTaskHandle(task);
  if (*out) return sOk;
  GiveBackWork(1);
  return eOutOfMemory;
}

// Each handle is cancelled and loses the list's reference; the count lets callers give back one
// work unit per handle.
uint32_t WorkerGroup::CancelHandles(IntrusiveList<TaskHandle>& list) {
  uint32_t count = 0;
  while (TaskHandle* h = list.pop_front()) {
    h->Cancel();
    h->Release();
    ++count;
  }
  return count;
}

void WorkerGroup::CancelQueued(IntrusiveList<TaskHandle>& queue) {
  IntrusiveList<TaskHandle> taken;
  {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // The handles are moved out under the lock and cancelled outside it, so task cancellation
    // never runs under m_mutex.
    queue.move_to(taken);
  }
  GiveBackWork(CancelHandles(taken));
}

bool WorkerGroup::GiveUpTask(IntrusiveList<TaskHandle>& list, TaskHandle* handle, bool counted) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  // Cancel fails once a worker has taken the handle, and then the task is left to run.
  if (handle->Cancel() != sOk) return false;
  // linked shows the handle is still in the list, so the list's reference is released with it.
  if (handle->linked) {
    list.remove(handle);
    handle->Release();
  }
  if (counted) GiveBackWork(1);
  return true;
}

IdleSlot* WorkerGroup::ClaimIdleSlot() {
  while (IdleSlot* slot = m_idle.pop_front()) {
    int32_t expected = kSlotWaiting;
    // Only a slot still waiting can be claimed; any other state means its worker withdrew it and
    // left, so it is freed here.
    if (slot->state.compare_exchange_strong(expected, kSlotClaimed)) return slot;
    m_factory->FreeIdleSlot(slot);  // withdrawn by a worker that left
  }
  return nullptr;
}

TaskHandle* WorkerGroup::TakeLive(IntrusiveList<TaskHandle>& list, uint32_t* stale) {
  while (TaskHandle* h = list.pop_front()) {
    // TryTake fails for a cancelled handle, which is dropped and counted as stale so its work unit
    // comes back.
    if (h->TryTake()) return h;
    h->Release();  // cancelled
    if (stale) ++*stale;
  }
  return nullptr;
}

bool WorkerGroup::ParkOrLeave(IdleSlot* slot, uint32_t most) {
  // Under shutdown, or without a slot, the worker always leaves; otherwise it leaves only while
  // the count is above most.
  if (m_shutDown || !slot) {
    LowerWorkers();
    return true;
  }
  if (TryLowerWorkersAbove(most)) return true;
  Park(slot);
  return false;
}

bool WorkerGroup::PickNext(ThreadProcedure& proc, IdleSlot* slot, uint32_t done, TaskHandle* previous,
                           IntrusiveList<TaskHandle>& queue, IntrusiveList<TaskHandle>* running, uint32_t most) {
  uint32_t stale = 0;
  TaskHandle* found;
  bool leave = false;
  {
    // Taking from the queue, moving between the running lists and choosing to park happen under
    // one lock, so a hand-over cannot miss a worker that is about to park.
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    found = TakeLive(queue, &stale);
    if (running) {
      // The queue's reference becomes the running list's, and proc gets its own from the AddRef
      // below.
      if (found) running->push_back(found);  // with the queue's reference
      if (previous && previous->linked) {
        running->remove(previous);
        previous->Release();  // the list's
      }
    }
    if (!found) leave = ParkOrLeave(slot, most);
  }
  // done returns the finished task's unit and stale returns those of cancelled handles skipped,
  // both outside the lock.
  GiveBackWork(done + stale);
  FinishTask(previous);
  if (found) {
    if (running) found->AddRef();
    proc.SetTask(found);
  } else if (leave) {
    proc.Leave();
  }
  // The result is true only when the worker parked, and then the caller chooses its wait command.
  return !found && !leave;
}

bool WorkerGroup::TakeHandedOver(IdleSlot* slot, ThreadProcedure& proc) {
  TaskHandle* h = slot->handle;
  if (!h) return false;
  // The slot's reference passes to the procedure with the task.
  slot->handle = nullptr;
  proc.SetTask(h);
  return true;
}

void WorkerGroup::FinishTask(TaskHandle* handle) {
  if (!handle) return;
  handle->Finish();
  handle->Release();
}

void WorkerGroup::WaitIdle(ThreadProcedure& proc, uint32_t floor, uint32_t idleMs) {
  // Workers above floor wait with a timeout so they can retire; the rest wait without one.
  if (m_workers.load() > floor)
    proc.SetCommand(StepCommand::WaitTimed, idleMs);
  else
    proc.SetCommand(StepCommand::Wait);
}

void WorkerGroup::WithdrawOrWait(IdleSlot* slot, ThreadProcedure& proc) {
  // Withdraw fails when a hand-over already claimed the slot, so the worker waits again to take
  // that task instead of exiting.
  if (Withdraw(slot)) {
    LowerWorkers();
    proc.ForgetSlot();
    proc.SetCommand(StepCommand::Exit);
  } else {
    proc.SetCommand(StepCommand::Wait);  // a hand-over is under way
  }
}

void WorkerGroup::HandOver(IdleSlot* slot, TaskHandle* handle) {
  // The slot carries its own reference; the caller keeps and releases the one it had.
  handle->AddRef();
  handle->TryTake();  // a handle cancelled meanwhile is dropped by the worker
  slot->handle = handle;
  // The handle is stored before the state and the event, so the woken worker finds it in
  // TakeHandedOver.
  slot->state.store(kSlotHandedOver);
  slot->event->Set();
}

void WorkerGroup::WakeWithoutWork(IdleSlot* slot) {
  // A null handle makes the woken worker's TakeHandedOver return false, so the owner decides
  // whether it leaves.
  slot->handle = nullptr;
  slot->state.store(kSlotHandedOver);
  slot->event->Set();
}

bool WorkerGroup::TryReserveWork(uint32_t capacity) {
  // The compare-exchange loop raises m_work only while it is below capacity, so concurrent callers
  // never overshoot it.
  uint32_t n = m_work.load();
  while (n < capacity)
    if (m_work.compare_exchange_weak(n, n + 1)) return true;
  return false;
}

void WorkerGroup::GiveBackWork(uint32_t n) {
  if (n == 0) return;
  // fetch_sub returns the old value, so equality with n means the count just reached zero; the
  // event is set only when someone waits.
  if (m_work.fetch_sub(n) == n && m_waiters.load() > 0) m_allDone.Set();
}

result_t WorkerGroup::WaitForAllWork() {
  // m_waitMutex lets one waiter at a time reset and wait on m_allDone.
  std::lock_guard<std::recursive_mutex> wait(m_waitMutex);
  if (m_work.load() == 0) return sOk;
  m_allDone.Reset();
  m_waiters.fetch_add(1);
  // The count is checked again after the reset and the waiter increment, so reaching zero in
  // between is not missed; a failed wait ends the loop and the call still returns sOk.
  while (m_work.load() != 0)
    if (Failed(m_allDone.Wait())) break;
  m_waiters.fetch_sub(1);
  return sOk;
}

bool WorkerGroup::TryRaiseWorkers(uint32_t maximum, uint32_t* before) {
  uint32_t n = m_workers.load();
  while (n < maximum) {
    if (m_workers.compare_exchange_weak(n, n + 1)) {
      // before gets the count seen just before the increment, for example 0 when this is the first
      // worker.
      if (before) *before = n;
      return true;
    }
  }
  return false;
}

bool WorkerGroup::TryLowerWorkersAbove(uint32_t floor) {
  uint32_t n = m_workers.load();
  // For example, floor 2 with 3 workers lowers the count to 2 and returns true, while 2 workers
  // returns false.
  while (n > floor)
    if (m_workers.compare_exchange_weak(n, n - 1)) return true;
  return false;
}

result_t WorkerGroup::GroupShutdown() {
  std::lock_guard<std::recursive_mutex> shutdown(m_shutdownMutex);
  // m_shutdownMutex and m_shutdownDone make repeat calls return at once, including calls from the
  // destructors.
  if (m_shutdownDone) return sOk;
  {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // The flag and the wake-ups share the lock with ParkOrLeave, so no worker can park after them.
    m_shutDown = true;
    while (IdleSlot* slot = ClaimIdleSlot()) WakeWithoutWork(slot);
  }
  // Starts begun before the flag was set finish with the launcher still here.
  while (m_startsInFlight.load() != 0) sched_yield();
  LauncherBase* launcher = m_launcher;
  m_launcher = nullptr;
  if (launcher) {
    // Releasing the group's reference lets the launcher end once every thread holding it is gone;
    // m_allGone is set by OnLauncherEnd at that point.
    launcher->Release();
    m_allGone.Wait();
  }
  m_shutdownDone = true;
  return sOk;
}

LauncherBase* WorkerGroup::BeginStart() {
  // Counting the start before reading m_launcher is what lets shutdown wait for it before
  // releasing the launcher.
  m_startsInFlight.fetch_add(1);
  return m_launcher;
}

result_t WorkerGroup::FinishStart(LauncherBase* launcher) {
  // A null launcher means shutdown already took it, and the start fails with eNotInitialized.
  result_t r = launcher ? launcher->StartOne() : eNotInitialized;
  m_startsInFlight.fetch_sub(1);
  return r;
}

void WorkerGroup::FreeIdleSlots() {
  while (IdleSlot* slot = m_idle.pop_front()) m_factory->FreeIdleSlot(slot);
}

void WorkerGroup::OnWaitEnded(IdleSlot* slot, ThreadProcedure& proc, uint32_t floor) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  // Under shutdown the worker withdraws and exits, or keeps waiting for a hand-over already
  // claimed.
  if (m_shutDown) {
    WithdrawOrWait(slot, proc);
    return;
  }
  // At or below floor the worker keeps its place and waits again without a timeout.
  if (!TryLowerWorkersAbove(floor)) {
    proc.SetCommand(StepCommand::Wait);
  } else if (Withdraw(slot)) {
    proc.ForgetSlot();
    proc.SetCommand(StepCommand::Exit);
  } else {
    // The slot was claimed meanwhile, so the worker count lowered above is restored and the worker
    // waits for its task.
    m_workers.fetch_add(1);
    proc.SetCommand(StepCommand::Wait);  // a hand-over is under way
  }
}

}  // namespace threads
}  // namespace yla
