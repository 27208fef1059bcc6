/*
 * Runs the scheduler engine: the store holds the schedules, the receivers table maps ids to
 * receivers, and one timer task is kept armed for the nearest fire time. Each public call goes
 * through Guard, which turns exceptions into result codes, and calls that change state end in
 * Reschedule. Reschedule compares the store's nearest time with the cached one and then arms the
 * timer, pumps, or only saves. A pump takes the fired schedules from the store and either delivers
 * them on the pumping thread or posts one callback task each to a lazily made thread pool. Three
 * recursive mutexes guard the flags and times, the pool pointer and pump entry. Saving is
 * throttled to once per kSaveInterval.
 */
#include "scheduler_impl.h"

#include <cstdio>
#include <exception>

#include "fire_time.h"
#include "module/class_switches.h"
#include "schedule_text.h"
#include "yla/rtl/trace/trace_stream.h"
#include "yla/system/storage/memory_io.h"
#include "yla/system/storage/xml_storage_factory.h"
#include "yla/util/datetime.h"

namespace yla {

namespace {

using schedtext::kPrefix;
// Prefix for exception traces, kept apart from the scheduler's own trace prefix.
constexpr const char* kExceptionPrefix = "excp\t";
// Nested pumps on one thread (a receiver changing schedules while it is
// delivered to) stop here.
constexpr int kMaxPumpDepth = 4;

// Times are counted in 100-ns ticks, which is what kSaveInterval (60 s) and kMinimumTimerWait (100
// ms) imply.
int64_t Now() { return static_cast<int64_t>(RealtimeClockNow()); }

using schedtext::HexCode;

// A call that succeeds but yields a null pointer is treated as eNoInterface, so on success out
// always holds an interface; out adopts the pointer GetInterface handed back.
template <class I>
result_t TakeService(IServiceLocator* locator, objptr_t<I>& out) {
  void* p = nullptr;
  result_t r = locator->GetInterface(I::IID, 0, &p);
  if (Succeeded(r) && !p) r = eNoInterface;
  if (Succeeded(r)) out = objptr_t<I>::adopt(static_cast<I*>(p));
  return r;
}

// Runs the timer's one-shot run of the engine.
class SchedulerTimerTask : public ObjectRootEx<FullServiceStrategy>, public IRunnable {
 public:
  using interfaces = InterfaceList<IRunnable>;
  // Holds the engine without a reference; the CancelAndWait that StopScheduling issues, which
  // FinalRelease reaches, stops it from running after the engine starts to go.
  SchedulerTimerTask(IServiceLocator* locator, SchedulerImpl* parent)
      : ObjectRootEx<FullServiceStrategy>(locator), m_parent(parent) {}

  result_t Run(int32_t) override {
    if (!m_parent) {
      Trace(GetTracer(), 300, kPrefix,
            "Impossible: parent is not set in scheduler event processing task - so it's aborted.");
      return sOk;
    }
    Trace(GetTracer(), 800, kPrefix, "Run");
    m_parent->ProcessEventsByTimer();
    Trace(GetTracer(), 800, kPrefix, "Run", " exit");
    return sOk;
  }

 private:
  SchedulerImpl* m_parent;
};

// Delivers one fired schedule on the engine's pool.
class SchedulerCallbackTask : public ObjectRootEx<FullServiceStrategy>, public IRunnable {
 public:
  using interfaces = InterfaceList<IRunnable>;
  SchedulerCallbackTask(IServiceLocator* locator, SchedulerImpl* parent, const FiredSchedule& fired)
      : ObjectRootEx<FullServiceStrategy>(locator), m_parent(parent), m_fired(fired) {}

  // Exceptions are caught here so none reaches the pool thread; the callback task reports success
  // to the pool either way.
  result_t Run(int32_t) override {
    if (!m_parent) {
      Trace(GetTracer(), 300, kPrefix, "Impossible: parent is not set in scheduler task - skip");
      return sOk;
    }
    try {
      m_parent->ProcessSchedule(m_fired);
    } catch (const std::exception& e) {
      Trace(GetTracer(), 300, kExceptionPrefix, "Exception in component method: ", e.what());
    } catch (...) {
      // Nothing describes an unknown exception; the schedule still fires next time.
    }
    return sOk;
  }

 private:
  SchedulerImpl* m_parent;
  // A copy, since the pump's vector of fired schedules is gone by the time the pool runs the task.
  FiredSchedule m_fired;
};

}  // namespace

// The first automatic save can come no sooner than kSaveInterval after construction.
SchedulerImpl::SchedulerImpl(IServiceLocator* locator)
    : ObjectRootEx<FullServiceStrategy>(locator),
      m_nearestFireTime(schedtime::kNoTime),
      m_nextSaveTime(Now() + kSaveInterval),
      m_schedules(GetTracer(), GetAllocator()),
      m_receivers(GetTracer()) {
  Trace(GetTracer(), 800, kPrefix, "SchedulerImpl");
}

// Stops scheduling and saves before the members are destroyed.
SchedulerImpl::~SchedulerImpl() { FinalRelease(); }

template <class F>
result_t SchedulerImpl::Guard(F&& f) noexcept {
  try {
    return f();
  } catch (...) {
    return ReportCurrentExceptionToTracer(GetTracer(), kPrefix);
  }
}

// Traces a failed-check record with the file, line, expression text, check text and result; the
// message is prefixed with a space only when one is given.
void SchedulerImpl::CheckTrace(int line, const char* expression, result_t r, const char* message, const char* check) {
  YLA_TRACE(GetTracer(), 300, CheckResultRecord{YLA_SOURCE_FILE, line, expression, check, &r}, message ? " " : "",
            message ? message : "");
}

// Must be called inside a catch block, because it rethrows the exception currently being handled
// so it can read the exception's type.
void SchedulerImpl::TraceException() noexcept {
  try {
    throw;
  } catch (const std::exception& e) {
    Trace(GetTracer(), 300, kExceptionPrefix, "Exception in component method: ", e.what());
  } catch (...) {
    // Nothing describes an unknown exception, and this must not throw.
  }
}

// ---------------------------------------------------------------------------
// Creation and release

result_t SchedulerImpl::FinalConstruct() {
  // The services are fetched first and the timer task is made before loading, so a failed load
  // leaves no half-built engine. eNotFound from the load is accepted as an empty store.
  return Guard([&]() -> result_t {
    objptr_t<IPersistentStorage> storage;
    result_t r = TakeService(GetLocator(), storage);
    if (Failed(r)) {
      CheckTrace(__LINE__, "GetInterface(GetServiceLocator(), storage.Ref())", r, "Cannot get IPersistentStorage interface");
      return r;
    }
    objptr_t<IStorageSerializer> serialize;
    r = TakeService(GetLocator(), serialize);
    if (Failed(r)) {
      CheckTrace(__LINE__, "GetInterface(GetServiceLocator(), serialize.Ref())", r, "Cannot get IStorageSerializer interface");
      return r;
    }
    result_t made = sOk;
    // Only a null task counts as failure; the creation result in made is not checked.
    auto* task = NewLocatorObject<SchedulerTimerTask>(GetLocator(), &made, this);
    if (!task) {
      const result_t oom = eOutOfMemory;
      CheckTrace(__LINE__, "!!m_timerTask ? yla::sOk : yla::eOutOfMemory", oom, "Cannot create SchedulerTimerTask instance");
      return oom;
    }
    m_timerTask = objptr_t<IRunnable>::adopt(task);
    r = m_schedules.LoadFromStorage(storage.get(), serialize.get());
    if (Failed(r) && r != eNotFound) {
      CheckTrace(__LINE__, "m_schedules.LoadFromStorage(storage, serialize)", r,
                 "Cannot load schedules from persistent storage", "((YLA_SUCCEEDED(_result)) || (eNotFound == _result ))");
      return r;
    }
    return sOk;
  });
}

// Holding the pump mutex while stopping and saving keeps any other thread from pumping, because
// PumpScheduleEvents only try-locks it and returns at once when the mutex is taken.
void SchedulerImpl::FinalRelease() noexcept {
  Trace(GetTracer(), 800, kPrefix, "FinalRelease");
  try {
    std::lock_guard<std::recursive_mutex> pump(m_pumpMutex);
    StopScheduling();
    SaveSchedules();
    Trace(GetTracer(), 800, kPrefix, "FinalRelease", " exit");
  } catch (...) {
    TraceException();
  }
}

// ---------------------------------------------------------------------------
// IScheduler

result_t SchedulerImpl::AttachReceiver(const ScheduleReceiverId& receiverId, IScheduleReceiver* receiver) {
  return Guard([&]() -> result_t {
    // A receiver is called without further checks, so a null one is refused here.
    const result_t r = receiver ? m_receivers.AttachReceiver(receiverId, receiver) : eInvalidArgument;
    if (Failed(r)) {
      CheckTrace(__LINE__, "m_receivers.AttachReceiver(receiverId, receiver)", r, nullptr);
      return r;
    }
    // Re-enables the store's schedules for this receiver id before rescheduling, which may then
    // pump anything already due.
    m_schedules.ReEnableSchedules(receiverId);
    return Reschedule(true);
  });
}

result_t SchedulerImpl::DetachReceiver(const ScheduleReceiverId& receiverId) {
  return Guard([&]() -> result_t {
    // The detach result is ignored; rescheduling happens in any case.
    m_receivers.DetachReceiver(receiverId);
    return Reschedule(true);
  });
}

result_t SchedulerImpl::GetReceivers(vector_t<ScheduleReceiverId>* out) {
  return Guard([&]() -> result_t { return m_receivers.GetReceivers(out); });
}

result_t SchedulerImpl::GetReceiver(const ScheduleReceiverId& receiverId, IScheduleReceiver** out) {
  return Guard([&]() -> result_t {
    // out is cleared first, so a failed lookup leaves it null.
    if (!out) return eInvalidArgument;
    *out = nullptr;
    return m_receivers.FindReceiver(receiverId, out);
  });
}

result_t SchedulerImpl::SetSchedule(const ScheduleReceiverId& receiverId, uint32_t scheduleId, const anyptr_t* schedule) {
  return Guard([&]() -> result_t {
    const result_t r = m_schedules.SetSchedule(receiverId, scheduleId, schedule);
    if (Failed(r)) {
      CheckTrace(__LINE__, "m_schedules.SetSchedule(receiverId, scheduleId, schedule)", r, nullptr);
      return r;
    }
    return Reschedule(true);
  });
}

result_t SchedulerImpl::RemoveSchedule(const ScheduleReceiverId& receiverId, uint32_t scheduleId) {
  return Guard([&]() -> result_t {
    const result_t r = m_schedules.RemoveSchedule(receiverId, scheduleId);
    if (Failed(r)) {
      CheckTrace(__LINE__, "m_schedules.RemoveSchedule(receiverId, scheduleId)", r, nullptr);
      return r;
    }
    return Reschedule(true);
  });
}

result_t SchedulerImpl::GetSchedule(const ScheduleReceiverId& receiverId, uint32_t scheduleId, anyptr_t* out) {
  return Guard([&]() -> result_t { return m_schedules.GetSchedule(receiverId, scheduleId, out); });
}

result_t SchedulerImpl::GetSchedules(const ScheduleReceiverId& receiverId, vector_t<ScheduleDescriptor>* out) {
  return Guard([&]() -> result_t { return m_schedules.GetSchedules(receiverId, out); });
}

result_t SchedulerImpl::StartScheduling() {
  return Guard([&]() -> result_t {
    Trace(GetTracer(), 700, kPrefix, "StartScheduling");
    {
      Lock lock(m_stateMutex);
      m_started = true;
    }
    // Passing false means this call arms the timer rather than pumping directly.
    return Reschedule(false);
  });
}

result_t SchedulerImpl::StopScheduling() {
  // The timer is copied under the lock and cancelled outside it. ProcessEventsByTimer takes
  // m_stateMutex, so waiting for the timer task while holding the lock could block both threads.
  // Afterwards queued pool tasks are cancelled and the pool is waited on; the pool itself is kept
  // for a later start.
  return Guard([&]() -> result_t {
    Trace(GetTracer(), 700, kPrefix, "StopScheduling");
    objptr_t<ITimer> timer;
    {
      Lock lock(m_stateMutex);
      timer = m_timer;
      m_started = false;
      // The armed task is cancelled below; a later start must arm it again.
      m_timerArmed = false;
    }
    if (timer && m_timerTask) {
      const result_t r = timer->CancelAndWait(m_timerTask.get());
      if (Failed(r)) Trace(GetTracer(), 500, kPrefix, "StopScheduling", ": CancelTimer failed, res = ", ResultCode(r));
    }
    objptr_t<IThreadPool1> pool;
    {
      Lock lock(m_poolMutex);
      pool = m_threadPool;
    }
    if (!pool) {
      Trace(GetTracer(), 700, kPrefix, "StopScheduling", ": thread pool is not initialized, returning");
      return sOk;
    }
    result_t r = pool->CancelAllTasks();
    if (Failed(r))
      Trace(GetTracer(), 500, kPrefix, "StopScheduling", ": m_threadPool->CancelAllTasks() failed, res = ", ResultCode(r));
    r = pool->WaitForAllTasks();
    if (Failed(r))
      Trace(GetTracer(), 500, kPrefix, "StopScheduling", ": m_threadPool->WaitForAllTasks() failed, res = ", ResultCode(r));
    // Cancel and wait failures are only traced; stopping always reports success.
    return sOk;
  });
}

result_t SchedulerImpl::PumpScheduleEvents() {
  Trace(GetTracer(), 700, kPrefix, "PumpScheduleEvents", " try to enter");
  // try_to_lock makes a pump already running on another thread turn this call into a no-op. A pump
  // nested on the same thread, such as a receiver changing schedules inside OnSchedule and
  // reaching Reschedule(true), re-locks the recursive mutex; the depth count stops the fifth
  // nested level.
  Lock pump(m_pumpMutex, std::try_to_lock);
  if (!pump.owns_lock() || m_pumpDepth >= kMaxPumpDepth) return sOk;
  ++m_pumpDepth;
  const result_t r = Guard([&]() -> result_t {
    Trace(GetTracer(), 700, kPrefix, "PumpScheduleEvents");
    bool async;
    {
      Lock lock(m_stateMutex);
      async = m_async;
    }
    const result_t pumped = async ? PumpScheduleEventsAsync() : ProcessFiredSchedules();
    const result_t rescheduled = Reschedule(true);
    // A pump failure is reported in preference to a reschedule failure.
    return Failed(pumped) ? pumped : rescheduled;
  });
  --m_pumpDepth;
  return r;
}

// ---------------------------------------------------------------------------
// Settings and the calculator

result_t SchedulerImpl::Construct(const SchedulerSettings* settings) {
  // Unlike SetSettings, this also reschedules (with pumping allowed) while still holding the state
  // mutex, which is recursive, and ignores that reschedule's result.
  return Guard([&]() -> result_t {
    if (!settings) return eInvalidArgument;
    Trace(GetTracer(), 700, kPrefix, "Construct", ": async=", settings->asyncConcurrentSchedulesProcessing ? 1 : 0);
    Lock lock(m_stateMutex);
    m_async = settings->asyncConcurrentSchedulesProcessing;
    Reschedule(true);
    return sOk;
  });
}

result_t SchedulerImpl::SetSettings(const SchedulerSettings* settings) {
  return Guard([&]() -> result_t {
    if (!settings) return eInvalidArgument;
    Trace(GetTracer(), 700, kPrefix, "SetSettings", ": async=", settings->asyncConcurrentSchedulesProcessing ? 1 : 0);
    Lock lock(m_stateMutex);
    m_async = settings->asyncConcurrentSchedulesProcessing;
    return sOk;
  });
}

result_t SchedulerImpl::GetSettings(SchedulerSettings* out) {
  return Guard([&]() -> result_t {
    if (!out) return eInvalidArgument;
    Lock lock(m_stateMutex);
    out->asyncConcurrentSchedulesProcessing = m_async;
    return sOk;
  });
}

result_t SchedulerImpl::GetNextFireTime(const uint64_t* from, const ScheduleConditions* conditions, uint64_t* out) {
  return Guard([&]() -> result_t {
    if (!from || !conditions || !out) return eInvalidArgument;
    // The pointers are checked here and then passed to firetime by value.
    return firetime::GetNextFireTime(*from, *conditions, false, out);
  });
}

// ---------------------------------------------------------------------------
// Rescheduling and the timer

result_t SchedulerImpl::Reschedule(bool pumpIfDue) {
  // When the nearest time changed and scheduling is started, it saves if due and re-arms. When the
  // time changed but scheduling is not started, it pumps only if the time is already due and
  // pumpIfDue is set, for example a schedule set for a past time with SetSchedule; otherwise it
  // only saves. When the time is unchanged, it arms only if scheduling is started and no timer is
  // armed. The lock is dropped before pumping, because pool tasks call Reschedule and need
  // m_stateMutex.
  Lock lock(m_stateMutex);
  const int64_t nearest = m_schedules.GetNearestFireTime();
  if (nearest != m_nearestFireTime) {
    m_nearestFireTime = nearest;
    if (m_started) {
      lock.unlock();
      SaveSchedulesIfDue();
      return ArmTimer();
    }
    if (nearest <= Now()) {
      lock.unlock();
      if (pumpIfDue) {
        const result_t r = PumpScheduleEvents();
        SaveSchedulesIfDue();
        return r;
      }
      SaveSchedulesIfDue();
      return sOk;
    }
    lock.unlock();
    SaveSchedulesIfDue();
    return sOk;
  }
  const bool arm = m_started && !m_timerArmed;
  lock.unlock();
  SaveSchedulesIfDue();
  return arm ? ArmTimer() : sOk;
}

// Any armed timer is cancelled first; the timer service is fetched only when it is first needed.
// The wait is raised to at least kMinimumTimerWait, converted from ticks to ms and capped at
// 0xFFFFFFFF. For example, 25,000,000 ticks ahead gives a 2,500 ms wait, and a time already past
// gives 100 ms.
result_t SchedulerImpl::ArmTimer() {
  Lock lock(m_stateMutex);
  if (m_timerArmed) {
    m_timer->Cancel(m_timerTask.get());
    m_timerArmed = false;
  } else if (!m_timer) {
    const result_t r = TakeService(GetLocator(), m_timer);
    if (Failed(r)) {
      CheckTrace(__LINE__, "GetInterface(GetServiceLocator(), m_timer.Ref())", r, "Cannot get ITimer interface");
      return r;
    }
  }
  // With no fire time left, m_timerArmed stays false, so a later Reschedule will arm again.
  if (!schedtime::IsSet(m_nearestFireTime)) {
    Trace(GetTracer(), 700, kPrefix, "No next fire time - timer is not set");
    return sOk;
  }
  int64_t wait = m_nearestFireTime - Now();
  if (wait < kMinimumTimerWait) wait = kMinimumTimerWait;
  int64_t waitInMs = wait / 10000;
  if (waitInMs > 0xFFFFFFFFll) waitInMs = 0xFFFFFFFFll;
  const result_t r = m_timer->Set(m_timerTask.get(), static_cast<duration_t>(waitInMs));
  if (Failed(r)) {
    CheckTrace(__LINE__, "m_timer->Set(m_timerTask, static_cast<duration_t>(waitInMs))", r, "Cannot set timer");
    return r;
  }
  m_timerArmed = true;
  return sOk;
}

// Clears the armed flag before pumping. The closing Reschedule(false) still re-arms the timer when
// the pump was skipped because another thread held it.
void SchedulerImpl::ProcessEventsByTimer() {
  try {
    Trace(GetTracer(), 800, kPrefix, "ProcessEventsByTimer");
    objptr_t<ITimer> timer;
    {
      Lock lock(m_stateMutex);
      timer = m_timer;
    }
    if (timer) timer->Cancel(m_timerTask.get());
    {
      Lock lock(m_stateMutex);
      m_timerArmed = false;
    }
    PumpScheduleEvents();
    Reschedule(false);
  } catch (...) {
    TraceException();
  }
}

// ---------------------------------------------------------------------------
// Pumps and delivery

result_t SchedulerImpl::ProcessFiredSchedules() {
  // The store hands back the schedules due now. Each schedule's conditions are checked again at
  // the moment of its own delivery, since earlier deliveries take time. Every fired schedule ends
  // either delivered or passed to ScheduleFailed.
  std::vector<FiredSchedule> fired;
  result_t r = m_schedules.GetFiredSchedules(Now(), &fired);
  if (Failed(r)) {
    CheckTrace(__LINE__, "m_schedules.GetFiredSchedules(DateTime::Current(), schedules)", r, nullptr);
    return r;
  }
  {
    Lock lock(m_stateMutex);
    // The cached nearest time is refreshed before delivery, so a Reschedule nested inside a
    // receiver compares against the store as it is after the fetch.
    m_nearestFireTime = m_schedules.GetNearestFireTime();
  }
  for (const FiredSchedule& f : fired) {
    const uint64_t at = schedtime::ToInterface(Now());
    if (m_schedules.CheckConditionsAt(f.index, at) != sOk)
      m_schedules.ScheduleFailed(f.index, m_receivers);
    else
      DeliverSchedule(f);
  }
  return sOk;
}

result_t SchedulerImpl::PumpScheduleEventsAsync() {
  std::vector<FiredSchedule> fired;
  result_t r = m_schedules.GetFiredSchedules(Now(), &fired);
  if (Failed(r)) {
    CheckTrace(__LINE__, "m_schedules.GetFiredSchedules(DateTime::Current(), schedules)", r, nullptr);
    return r;
  }
  objptr_t<IThreadPool1> pool;
  {
    Lock lock(m_poolMutex);
    // The pool is made on first use under m_poolMutex, so two pumps cannot both create one.
    if (!m_threadPool) r = CreateThreadPool();
    pool = m_threadPool;
  }
  if (Failed(r)) {
    CheckTrace(__LINE__, "res", r, "PumpScheduleEventsAsync: CreateThreadPool() failed");
    // The fired schedules must not stay marked as in delivery.
    for (const FiredSchedule& f : fired) m_schedules.ScheduleFailed(f.index, m_receivers);
    return r;
  }
  // Posting happens under the state mutex, so a pool task that finishes early waits in Reschedule
  // until every task is posted. The nearest time is refreshed again afterwards, because failed
  // posts change the store.
  Lock lock(m_stateMutex);
  m_nearestFireTime = m_schedules.GetNearestFireTime();
  for (const FiredSchedule& f : fired)
    if (Failed(PostScheduleTask(pool.get(), f))) m_schedules.ScheduleFailed(f.index, m_receivers);
  m_nearestFireTime = m_schedules.GetNearestFireTime();
  return sOk;
}

// Goes factory, then instance, then construct interface, then Construct. m_threadPool is set only
// after all four steps succeed, so a failed attempt leaves it null and the next async pump tries
// again.
result_t SchedulerImpl::CreateThreadPool() {
  objptr_t<IObjectFactory> factory;
  result_t r = SystemGetObjectFactory(GetLocator(), kThreadPool1Clsid, factory.receive());
  if (Failed(r)) {
    CheckTrace(__LINE__, "res", r, "failed to get ThreadPool1 factory");
    return r;
  }
  objptr_t<IThreadPool1> pool;
  r = factory->CreateInstance(GetLocator(), IThreadPool1::IID, pool.receive_void());
  if (Failed(r)) {
    CheckTrace(__LINE__, "res", r, "failed to create ThreadPool1 instance");
    return r;
  }
  objptr_t<IThreadPool1Construct> construct;
  r = pool->QueryInterface(IThreadPool1Construct::IID, construct.receive_void());
  if (Failed(r)) {
    CheckTrace(__LINE__, "res", r, "failed to query IThreadPool1Construct interface");
    return r;
  }
  const ThreadPoolParams params{0, 64, 0, false, 0, 0, kMaxThreadGroupSize, 0};
  r = construct->Construct(&params);
  if (Failed(r)) {
    CheckTrace(__LINE__, "res", r, "failed to initialize ThreadPool1 instance");
    return r;
  }
  m_threadPool = pool;
  return sOk;
}

result_t SchedulerImpl::PostScheduleTask(IThreadPool1* pool, const FiredSchedule& fired) {
  result_t made = sOk;
  auto* task = NewLocatorObject<SchedulerCallbackTask>(GetLocator(), &made, this, fired);
  if (!task) {
    const result_t oom = eOutOfMemory;
    CheckTrace(__LINE__, "!!task ? yla::sOk : yla::eOutOfMemory", oom, "Cannot create SchedulerCallbackTask instance");
    return oom;
  }
  // hold owns the creation reference and drops it on return, on the failure path too.
  auto hold = objptr_t<IRunnable>::adopt(task);
  const result_t r = pool->AddTask(hold.get(), 0);
  if (Failed(r)) {
    CheckTrace(__LINE__, "pool->AddTask(task)", r, "Cannot add task to the thread pool");
    return r;
  }
  return sOk;
}

// Runs on a pool thread; it re-arms through Reschedule(false) and never pumps from the pool
// thread.
void SchedulerImpl::ProcessSchedule(const FiredSchedule& fired) {
  try {
    YLA_TRACE(GetTracer(), 800, kPrefix, "ProcessSchedule", ": schedule ", schedtext::ReceiverId(fired.receiverId).c_str(),
              ".", fired.scheduleId);
    DeliverSchedule(fired);
    Reschedule(false);
  } catch (...) {
    TraceException();
  }
}

void SchedulerImpl::DeliverSchedule(const FiredSchedule& fired) {
  objptr_t<IScheduleReceiver> receiver;
  // A receiver that is missing or detached turns the fired schedule into a failure instead of a
  // delivery.
  if (Failed(m_receivers.FindReceiver(fired.receiverId, receiver.receive())) || !receiver) {
    m_schedules.ScheduleFailed(fired.index, m_receivers);
    return;
  }
  // The store records the schedule as done before the receiver runs, so changes the receiver makes
  // inside OnSchedule see the updated store. An error returned by OnSchedule is only traced and
  // does not undo the done state.
  m_schedules.ScheduleDone(fired.index, Now());
  const result_t r = receiver->OnSchedule(fired.scheduleId);
  if (Failed(r))
    YLA_TRACE(GetTracer(), 700, kPrefix, "schedule ", schedtext::ReceiverId(fired.receiverId).c_str(), ".",
              fired.scheduleId, " processing returns error 0x", HexCode(r).c_str());
}

// ---------------------------------------------------------------------------
// Saving

void SchedulerImpl::SaveSchedulesIfDue() {
  // The dirty check runs without the lock. m_nextSaveTime is advanced under the lock before
  // saving, so callers racing in the same interval skip the save: after a save at t, the next one
  // comes no sooner than t + 600,000,000 ticks.
  if (!m_schedules.IsDirty()) return;
  {
    Lock lock(m_stateMutex);
    const int64_t now = Now();
    if (now < m_nextSaveTime) return;
    m_nextSaveTime = now + kSaveInterval;
  }
  SaveSchedules();
}

// The services are fetched again on each save, and every failure is only traced.
void SchedulerImpl::SaveSchedules() {
  objptr_t<IPersistentStorage> storage;
  result_t r = TakeService(GetLocator(), storage);
  if (Failed(r)) {
    CheckTrace(__LINE__, "GetInterface(GetServiceLocator(), storage.Ref())", r, "Cannot get IPersistentStorage interface");
    return;
  }
  objptr_t<IStorageSerializer> serialize;
  r = TakeService(GetLocator(), serialize);
  if (Failed(r)) {
    CheckTrace(__LINE__, "GetInterface(GetServiceLocator(), serialize.Ref())", r, "Cannot get IStorageSerializer interface");
    return;
  }
  // An in-memory document where the table is written first.
  string_t scratchText;
  objptr_t<IStorage> scratch;
  objptr_t<IXmlStorageFactory> factory;
  if (Succeeded(ModuleCreateInstance(GetLocator(), kXmlStorageFactoryClsid, IXmlStorageFactory::IID,
                                     factory.receive_void()))) {
    // The memory stream writes into scratchText, which backs the scratch storage.
    auto io = objptr_t<IIO>::adopt(SizeableMemoryIO::Create(scratchText));
    if (io) factory->CreateXmlStorageFromStream(io.get(), false, scratch.receive());
  }
  if (!scratch) Trace(GetTracer(), 500, kPrefix, "Cannot make a scratch storage - schedules are written directly");
  // If no scratch storage could be made, a null scratch is passed and the table is written
  // directly, as the trace above says.
  r = m_schedules.SaveToStorage(storage.get(), serialize.get(), scratch.get());
  if (Failed(r))
    CheckTrace(__LINE__, "m_schedules.SaveToStorage(storage, serialize)", r, "Cannot save schedules to persistent storage");
}

}  // namespace yla
