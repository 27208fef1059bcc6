#pragma once
// The worker machinery shared by the thread manager, the pools and the
// provider: the thread procedure, the two launchers and the group base.
#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <mutex>

#include "task_handle.h"
#include "yla/rtl/object/interfaces.h"
#include "yla/rtl/object/module_counter.h"

namespace yla {
namespace threads {

enum class StepCommand : int32_t { Exit = 0, Wait = 1, WaitTimed = 2, AskOwner = 3, RunTask = 4 };

class ThreadProcedure;

// What a worker asks its group; implemented by each group.
class IThreadOwner {
 public:
  virtual result_t OnThreadStart(ThreadProcedure& proc) = 0;
  virtual void OnThreadStartFailed() = 0;
  virtual void GetNextStep(ThreadProcedure& proc) = 0;
  virtual void OnSignalled(IdleSlot* slot, ThreadProcedure& proc) = 0;
  virtual void OnWaitTimeout(IdleSlot* slot, ThreadProcedure& proc) = 0;
  virtual void OnWaitFailed(IdleSlot* slot, ThreadProcedure& proc) = 0;
  virtual void OnThreadExit(ThreadProcedure& proc) = 0;
  virtual const char* GetName() const = 0;

 protected:
  ~IThreadOwner() = default;
};

// The IThreadOwner of group G, held by G as a member: workers never call
// through G's own vtable, which changes while G is being destroyed.
template <class G>
class OwnerFace final : public IThreadOwner {
 public:
  explicit OwnerFace(G* group) : m_group(group) {}
  result_t OnThreadStart(ThreadProcedure& proc) override { return m_group->OnThreadStart(proc); }
  void OnThreadStartFailed() override { m_group->OnThreadStartFailed(); }
  void GetNextStep(ThreadProcedure& proc) override { m_group->GetNextStep(proc); }
  void OnSignalled(IdleSlot* slot, ThreadProcedure& proc) override { m_group->OnSignalled(slot, proc); }
  void OnWaitTimeout(IdleSlot* slot, ThreadProcedure& proc) override { m_group->OnWaitTimeout(slot, proc); }
  void OnWaitFailed(IdleSlot* slot, ThreadProcedure& proc) override { m_group->OnWaitFailed(slot, proc); }
  void OnThreadExit(ThreadProcedure& proc) override { m_group->OnThreadExit(proc); }
  const char* GetName() const override { return G::kOwnerName; }

 private:
  G* m_group;
};

// One running worker; lives on the worker's stack.
class ThreadProcedure {
 public:
  ThreadProcedure(ITracer* tracer, IThreadOwner* owner);
  ThreadProcedure(const ThreadProcedure&) = delete;
  ThreadProcedure& operator=(const ThreadProcedure&) = delete;
  ~ThreadProcedure();

  void Run();

  // --- for owners ---
  // Installs a context generator (null uninstalls).
  result_t InstallGenerator(IThreadContextGenerator* generator);
  // First step of every GetNextStep: the slot, Waiting and pointing at the
  // worker's event, or null when something could not be made.
  IdleSlot* PrepareIdle(ThreadObjectFactory* factory);
  void SetCommand(StepCommand command, uint32_t waitMs = 0) {
    m_command = command;
    m_waitMs = waitMs;
  }
  // The previous task handle with its reference, or null.
  TaskHandle* TakeTask() {
    TaskHandle* h = m_task;
    m_task = nullptr;
    return h;
  }
  // Adopts a reference to the handle to run next, and sets RunTask.
  void SetTask(TaskHandle* handle) {
    m_task = handle;
    m_command = StepCommand::RunTask;
  }
  IdleSlot* Slot() const { return m_slot; }
  // The slot stays on its list (withdrawn); the next claimer frees it.
  void ForgetSlot() { m_slot = nullptr; }
  void FreeSlot();
  // Ends the worker after this step; its slot is on no list.
  void Leave() {
    FreeSlot();
    SetCommand(StepCommand::Exit);
  }
  int32_t Context() const { return m_context; }

 private:
  void Trace(const char* text);

  ITracer* m_tracer;
  ThreadObjectFactory* m_factory = nullptr;
  IThreadContextGenerator* m_generator = nullptr;
  SyncEvent* m_event = nullptr;
  TaskHandle* m_task = nullptr;
  IThreadOwner* m_owner;
  IdleSlot* m_slot = nullptr;
  int32_t m_context = 0;
  uint32_t m_waitMs = 0;
  StepCommand m_command = StepCommand::AskOwner;
};

typedef void (*LauncherEndCallback)(void* argument);

// How ThreadLauncher makes its threads: pthread_create, unless a test puts
// another in to see a start fail. 0 or an errno value, as pthread_create.
typedef int (*ThreadCreateFunction)(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*),
                                    void* argument);
// Puts `create` in (null puts pthread_create back); returns the one it replaces.
ThreadCreateFunction SetThreadCreateFunction(ThreadCreateFunction create);

// Shared part of the two launchers. While a launcher lives, threads may run the
// module's code: it counts among the module's live objects.
class LauncherBase : private detail::ObjectModuleAutoLock {
 public:
  uint32_t AddRef() { return static_cast<uint32_t>(m_refs.fetch_add(1) + 1); }
  uint32_t Release();

  // Starts one more worker.
  virtual result_t StartOne() = 0;
  // The worker's whole life on the current thread.
  void RunBody();

  std::atomic<uint32_t> pendingStarts{0};

 protected:
  LauncherBase(IServiceLocator* locator, IThreadOwner* owner, LauncherEndCallback callback, void* argument);
  virtual ~LauncherBase();
  void CallEnd() {
    if (m_endCallback) m_endCallback(m_endArgument);
  }

  std::atomic<int32_t> m_refs{1};
  IServiceLocator* m_locator;
  IThreadOwner* m_owner;
  LauncherEndCallback m_endCallback;
  void* m_endArgument;
};

// Makes OS threads; each running thread holds a reference.
class ThreadLauncher final : public LauncherBase {
 public:
  static result_t Create(IServiceLocator* locator, IThreadOwner* owner, LauncherEndCallback callback,
                         void* argument, ThreadLauncher** out);
  result_t StartOne() override;

 private:
  using LauncherBase::LauncherBase;
  ~ThreadLauncher() override;
  static void* StartRoutine(void* launcher);
};

class ThreadBodyTask;

// Borrows threads from an IThreadProvider (the thread manager). Its
// destruction waits until no borrowed thread runs for it any more.
class ProviderThreadLauncher final : public LauncherBase {
 public:
  static result_t Create(IServiceLocator* locator, IThreadOwner* owner, IThreadProvider* provider,
                         LauncherEndCallback callback, void* argument, ProviderThreadLauncher** out);
  result_t StartOne() override;
  void OnBodyTaskGone() { m_bodyGone.Set(); }

 private:
  ProviderThreadLauncher(IServiceLocator* locator, IThreadOwner* owner, IThreadProvider* provider,
                         LauncherEndCallback callback, void* argument);
  ~ProviderThreadLauncher() override;

  SyncEvent m_bodyGone;
  IThreadProvider* m_provider;
  ThreadBodyTask* m_body = nullptr;
};

// The group side of the worker machinery: counts, idle list, mutexes and
// shutdown, shared by pools 1 and 2, the provider and the manager.
class WorkerGroup {
 public:
  WorkerGroup() = default;
  WorkerGroup(const WorkerGroup&) = delete;
  WorkerGroup& operator=(const WorkerGroup&) = delete;

 protected:
  ~WorkerGroup();

  // Events of the group; errors mapped from errno.
  result_t InitEvents();
  static void OnLauncherEnd(void* group);
  // The launcher the group starts workers with from now on; locks m_mutex.
  void SetLauncher(LauncherBase* launcher);
  // Workers are borrowed from provider (the thread manager).
  result_t BorrowThreads(IServiceLocator* locator, IThreadOwner* owner, IThreadProvider* provider);
  // Set-up of a group the manager makes: its events, the manager's factory
  // and threads borrowed from the manager.
  result_t SetupFromManager(IServiceLocator* locator, IThreadOwner* owner, IThreadManager* manager,
                            ThreadObjectFactory* factory);
  // Starts count workers, each starting the next. Unless async, waits until
  // every one has started or failed: eInsufficientResources when one failed.
  result_t StartReserved(uint32_t count, bool async);
  // For OnThreadStartFailed of a group that counts its failed starts.
  void CountFailedStart();

  // --- task handles ---
  // A handle bound to task, or null when none could be made.
  TaskHandle* NewTaskHandle(IRunnable* task);
  // Reserves a unit of work below capacity and makes task's handle;
  // eInsufficientResources when full, eOutOfMemory with nothing reserved.
  result_t ReserveTask(IRunnable* task, uint32_t capacity, TaskHandle** out);
  // A task refused after its work was counted: the work is returned, the
  // handle released; r.
  result_t RefuseTask(TaskHandle* handle, result_t r) {
    GiveBackWork(1);
    handle->Release();
    return r;
  }
  // Cancels and releases every handle of list; the count.
  static uint32_t CancelHandles(IntrusiveList<TaskHandle>& list);
  // Cancels the queued tasks; their work no longer counts.
  void CancelQueued(IntrusiveList<TaskHandle>& queue);
  // The task whose worker could not be started is given up, unless a worker
  // took it meanwhile: it leaves list and, when counted, its work is returned.
  // True when given up.
  bool GiveUpTask(IntrusiveList<TaskHandle>& list, TaskHandle* handle, bool counted);
  // Takes back the worker and the work a failed start had counted.
  void UndoStart() {
    LowerWorkers();
    GiveBackWork(1);
  }

  // --- idle list, under m_mutex ---
  void Park(IdleSlot* slot) {
    slot->state.store(kSlotWaiting);
    m_idle.push_front(slot);
  }
  // The first slot that can be claimed (withdrawn ones are freed), or null.
  IdleSlot* ClaimIdleSlot();
  // Outside the mutex.
  static void HandOver(IdleSlot* slot, TaskHandle* handle);
  static void WakeWithoutWork(IdleSlot* slot);
  static bool Withdraw(IdleSlot* slot) {
    int32_t expected = kSlotWaiting;
    return slot->state.compare_exchange_strong(expected, kSlotWithdrawn);
  }

  // --- a worker's next step ---
  // Under m_mutex: the first handle of list a worker can take; cancelled ones
  // are released and, when stale is given, counted there.
  static TaskHandle* TakeLive(IntrusiveList<TaskHandle>& list, uint32_t* stale);
  // Under m_mutex, with nothing to take: true when the worker is to leave (its
  // count lowered) - on shutdown, without a slot, or while more than most
  // workers remain - else slot is parked.
  bool ParkOrLeave(IdleSlot* slot, uint32_t most);
  // The pick of GetNextStep (done 1, previous the task just run) and of
  // OnSignalled (0, null): the next task of queue, else leaving, else parking.
  // running, when kept, holds the taken tasks with a reference of its own.
  // True when parked: the caller sets the wait.
  bool PickNext(ThreadProcedure& proc, IdleSlot* slot, uint32_t done, TaskHandle* previous,
                IntrusiveList<TaskHandle>& queue, IntrusiveList<TaskHandle>* running = nullptr,
                uint32_t most = UINT32_MAX);
  // A woken worker adopts the task handed over with its slot; false when none.
  static bool TakeHandedOver(IdleSlot* slot, ThreadProcedure& proc);
  // Ends the task a worker has run, and drops the worker's reference.
  static void FinishTask(TaskHandle* handle);
  // Idle workers above floor wait at most idleMs, the others without limit.
  void WaitIdle(ThreadProcedure& proc, uint32_t floor, uint32_t idleMs);
  // The worker leaves after this step.
  void LeaveGroup(ThreadProcedure& proc) {
    LowerWorkers();
    proc.Leave();
  }
  // Leaves unless a hand-over is under way, which it waits for.
  void WithdrawOrWait(IdleSlot* slot, ThreadProcedure& proc);

  // --- work counter ---
  bool TryReserveWork(uint32_t capacity);
  void AddWork(uint32_t n) { m_work.fetch_add(n); }
  void GiveBackWork(uint32_t n);
  result_t WaitForAllWork();

  // --- worker count ---
  // before, when given, receives the count before a successful raise.
  bool TryRaiseWorkers(uint32_t maximum, uint32_t* before = nullptr);
  bool TryLowerWorkersAbove(uint32_t floor);
  void LowerWorkers() { m_workers.fetch_sub(1); }
  // An idle wait ended without work: leave when the group is shutting down or
  // holds more than floor workers, else wait again.
  void OnWaitEnded(IdleSlot* slot, ThreadProcedure& proc, uint32_t floor);

  // A worker start: BeginStart under m_mutex while not shut down, FinishStart
  // outside it. Shutdown keeps the launcher until such starts are over.
  LauncherBase* BeginStart();
  result_t FinishStart(LauncherBase* launcher);

  // Sets the flag, wakes idle workers, drops the launcher, waits for the last
  // worker. 0; repeated calls return at once.
  result_t GroupShutdown();
  // For destructors: frees what is left on the idle list.
  void FreeIdleSlots();

  ThreadObjectFactory* m_factory = nullptr;
  LauncherBase* m_launcher = nullptr;
  std::atomic<uint32_t> m_workers{0};
  std::atomic<uint32_t> m_work{0};
  std::atomic<uint32_t> m_waiters{0};
  SyncEvent m_allDone;
  SyncEvent m_allGone;
  IntrusiveList<IdleSlot> m_idle;
  std::recursive_mutex m_mutex;
  std::recursive_mutex m_waitMutex;
  std::recursive_mutex m_shutdownMutex;
  bool m_shutDown = false;  // under m_mutex
  bool m_shutdownDone = false;  // under m_shutdownMutex
  std::atomic<uint32_t> m_startsInFlight{0};
  std::atomic<uint32_t> m_failedStarts{0};  // read by StartReserved
};

}  // namespace threads
}  // namespace yla
