/*
 * Implements a first-in first-out pool on top of WorkerGroup. AddTask counts a task against the
 * capacity, then either hands it straight to a parked worker's idle slot or queues it and may
 * start one more worker below the maximum. Workers come back through GetNextStep and OnSignalled,
 * take the next live handle from m_queue with PickNext, and park, time out or leave depending on
 * the current maximum and m_minimum. SetSettings replaces the maximum and capacity together in
 * m_limits while the pool runs: it starts workers when there is queued work, and it wakes idle
 * workers so they can leave.
 */
#include "thread_pool2.h"

#include "thread_pool1.h"

namespace yla {
namespace threads {

using Lock = std::lock_guard<std::recursive_mutex>;

namespace {
// The maximum goes in the high 32 bits and the capacity in the low 32 bits, so one atomic store
// changes both; for example maximum 4 and capacity 20 give (4 << 32) | 20.
uint64_t PackLimits(uint32_t maximum, uint32_t capacity) { return (uint64_t(maximum) << 32) | capacity; }
}  // namespace

ThreadPool2::ThreadPool2(IServiceLocator* locator) : ObjectRootEx(locator) {}

ThreadPool2::~ThreadPool2() {
  // Shutdown comes first so no worker is still taking from m_queue; then each handle still queued
  // is cancelled and the queue's reference is dropped.
  if (m_setUp) Shutdown();
  {
    Lock lock(m_mutex);
    CancelHandles(m_queue);
  }
  if (m_generator) m_generator->Release();
}

bool ThreadPool2::Check(const ThreadPoolSettings& s, uint32_t* capacity) {
  uint32_t queueLength;
  // The rules are a maximum from 1 to kMaxThreadGroupSize, a minimum no greater than the maximum,
  // and a queue length that ReadQueueLength accepts.
  if (s.maximumThreads == 0 || s.maximumThreads > kMaxThreadGroupSize || s.minimumThreads > s.maximumThreads ||
      !ReadQueueLength(s.taskQueueMaxLength, &queueLength))
    return false;
  // The sum is taken in 64 bits so it cannot wrap, then clamped; for example maximum 4 and queue
  // length 16 give a capacity of 20, unless kMaxThreadGroupSize is smaller.
  uint64_t c = uint64_t(s.maximumThreads) + queueLength;
  *capacity = c > kMaxThreadGroupSize ? kMaxThreadGroupSize : static_cast<uint32_t>(c);
  return true;
}

result_t ThreadPool2::Setup(IThreadManager* manager, ThreadObjectFactory* factory, const ThreadPoolSettings* settings,
                            IThreadContextGenerator* generator) {
  uint32_t capacity;
  if (!settings || !Check(*settings, &capacity)) return eInvalidArgument;
  m_settings = *settings;
  m_minimum = settings->minimumThreads;
  m_async = settings->asyncReservation;
  m_limits.store(PackLimits(settings->maximumThreads, capacity));
  m_idleTime.store(settings->idleTimeout);
  // The limits are stored before the launcher exists, so the first workers already see them.
  result_t r = SetupFromManager(GetLocator(), &m_owner, manager, factory);
  if (Failed(r)) return r;
  if (generator) {
    generator->AddRef();
    m_generator = generator;
  }
  // m_setUp is set before the reserved workers start, so the destructor still shuts the group down
  // when StartReserved fails.
  m_setUp = true;
  return StartReserved(m_minimum, m_async);
}

result_t ThreadPool2::AddTask(IRunnable* task, ITaskHandle** out) {
  if (out) *out = nullptr;
  if (!task) return eInvalidArgument;
  TaskHandle* handle = nullptr;
  // This counts the task in m_work and fails once m_work reaches Capacity(); from here on every
  // path must give that unit back or leave it to the worker that runs the task.
  result_t r = ReserveTask(task, Capacity(), &handle);
  if (Failed(r)) return r;

  IdleSlot* slot = nullptr;
  bool wakeOnly = false;
  LauncherBase* launcher = nullptr;
  uint32_t workersBefore = 0;
  {
    Lock lock(m_mutex);
    if (m_shutDown) return RefuseTask(handle, eInvalidState);
    slot = ClaimIdleSlot();
    if (slot) {
      // A lowered maximum leaves the claimed worker above it; waking it without work lets
      // OnSignalled retire it while the queued task waits for the others.
      if (m_workers.load() > Maximum()) {
        // The maximum was lowered: this worker ends, the task waits for the others.
        handle->AddRef();
        m_queue.push_back(handle);
        wakeOnly = true;
      }
    } else {
      workersBefore = m_workers.load();
      // On success workersBefore holds the count before the raise, so 0 means this start is the
      // only worker that would exist.
      if (TryRaiseWorkers(Maximum(), &workersBefore)) {
        AddWork(1);  // the starting worker's
        launcher = BeginStart();
      }
      // The queue keeps its own reference; the one from ReserveTask is either returned to the
      // caller or released below.
      handle->AddRef();
      m_queue.push_back(handle);
    }
  }
  result_t result = sOk;
  if (slot) {
    if (wakeOnly)
      WakeWithoutWork(slot);
    else
      HandOver(slot, handle);
  } else if (launcher) {
    // FinishStart is called outside the lock, and it must follow every BeginStart so that
    // shutdown's wait on starts in flight can end.
    if (Failed(FinishStart(launcher))) {
      UndoStart();
      // No worker to run it: the task is given up and no longer counts.
      if (workersBefore == 0 && GiveUpTask(m_queue, handle, true)) result = eInsufficientResources;
    }
  } else if (workersBefore == 0) {
    // workersBefore still holds the count read before the failed raise.
    result = eFail;  // no worker could be reserved; the task stays queued
  }
  // The caller receives the reserve reference unless the task was given up, and then *out stays
  // null.
  if (out && result != eInsufficientResources)
    *out = handle;
  else
    handle->Release();
  return result;
}

// When there are more than m_minimum workers, the wait is timed at m_idleTime, so surplus idle
// workers can time out and leave.
void ThreadPool2::WaitCommand(ThreadProcedure& proc) { WaitIdle(proc, m_minimum, m_idleTime.load()); }

void ThreadPool2::GetNextStep(ThreadProcedure& proc) {
  TaskHandle* previous = proc.TakeTask();
  // The finished task's unit is given back here, because this path does not reach PickNext.
  if (TryLowerWorkersAbove(Maximum())) {
    // Too many workers: this one ends; the queue is left to the others.
    GiveBackWork(1);
    FinishTask(previous);
    proc.Leave();
    return;
  }
  IdleSlot* slot = proc.PrepareIdle(m_factory);
  // The 1 returns the unit of the task that just finished; PickNext returns true only when this
  // worker parked in its slot.
  if (PickNext(proc, slot, 1, previous, m_queue)) WaitCommand(proc);
}

void ThreadPool2::OnSignalled(IdleSlot* slot, ThreadProcedure& proc) {
  // A hand-over carries a task; being woken without one means shutdown or a lowered maximum.
  if (TakeHandedOver(slot, proc)) return;
  if (TryLowerWorkersAbove(Maximum())) {
    proc.Leave();
    return;
  }
  if (PickNext(proc, slot, 0, nullptr, m_queue)) WaitCommand(proc);
}

// A timeout lowers the workers no further than m_minimum, and a failed wait lets any worker leave.
void ThreadPool2::OnWaitTimeout(IdleSlot* slot, ThreadProcedure& proc) { OnWaitEnded(slot, proc, m_minimum); }
void ThreadPool2::OnWaitFailed(IdleSlot* slot, ThreadProcedure& proc) { OnWaitEnded(slot, proc, 0); }

result_t ThreadPool2::OnThreadStart(ThreadProcedure& proc) {
  if (!m_generator) return sOk;
  // Each worker thread gets its own context from the shared generator, and that context is passed
  // to each task it runs.
  result_t r = proc.InstallGenerator(m_generator);
  if (Failed(r)) OnThreadStartFailed();  // this worker never takes its first step
  return r;
}

void ThreadPool2::OnThreadStartFailed() { CountFailedStart(); }

result_t ThreadPool2::SetSettings(const ThreadPoolSettings* settings) {
  uint32_t capacity;
  if (!settings || !Check(*settings, &capacity)) return eInvalidArgument;
  // The minimum and async reservation were used to start the reserved workers at Setup, so they
  // are fixed afterwards.
  if (settings->minimumThreads != m_minimum || settings->asyncReservation != m_async) return eNotSupported;
  uint32_t workers, maximum, work;
  {
    Lock lock(m_mutex);
    m_settings = *settings;
    m_limits.store(PackLimits(settings->maximumThreads, capacity));
    m_idleTime.store(settings->idleTimeout);
    workers = m_workers.load();
    maximum = settings->maximumThreads;
    work = m_work.load();
  }
  // Workers are started only when fewer than min(maximum, work) exist, and shrinking is done only
  // by waking idle workers.
  if (workers < (maximum < work ? maximum : work)) {
    uint32_t added = 0;  // units of our own starts, not tasks
    for (;;) {
      LauncherBase* launcher;
      {
        Lock lock(m_mutex);
        if (m_shutDown) break;
        // added removes this loop's own start units from m_work; for example, with 2 workers, 5
        // units of work and maximum 6, the loop raises the workers to 3, 4 and 5, then stops at
        // bound 5, if nothing finishes meanwhile.
        uint32_t tasks = m_work.load() - added;
        uint32_t bound = Maximum() < tasks ? Maximum() : tasks;
        if (!TryRaiseWorkers(bound)) break;
        AddWork(1);
        ++added;
        launcher = BeginStart();
      }
      if (Failed(FinishStart(launcher))) {
        UndoStart();
        break;
      }
    }
  } else if (workers > maximum) {
    // Each idle worker woken without work sees the lower maximum in OnSignalled and leaves; busy
    // workers leave at their next GetNextStep.
    for (uint32_t surplus = workers - maximum; surplus > 0; --surplus) {
      IdleSlot* slot;
      {
        Lock lock(m_mutex);
        slot = ClaimIdleSlot();
      }
      if (!slot) break;
      WakeWithoutWork(slot);
    }
  }
  return sOk;
}

result_t ThreadPool2::GetSettings(ThreadPoolSettings* out) {
  if (!out) return eInvalidArgument;
  Lock lock(m_mutex);
  *out = m_settings;
  return sOk;
}

result_t ThreadPool2::WaitForAllTasks() { return WaitForAllWork(); }

result_t ThreadPool2::CancelAllTasks() {
  // Only queued handles are cancelled, and their units are given back; tasks already running go
  // on.
  CancelQueued(m_queue);
  return sOk;
}

// Before Setup there is no launcher or event to shut down.
result_t ThreadPool2::Shutdown() { return m_setUp ? GroupShutdown() : sOk; }

}  // namespace threads
}  // namespace yla
