/*
 * Keeps a schedule of client tasks and hands each due run to a thread pool. Arm records a task in
 * m_byTask, which holds a counted reference, and in m_byDue, which orders the same Armed nodes by
 * due time and then by pointer. Loop runs on the timer's own thread: it takes due entries,
 * reschedules or drops them, and calls Post. Post wraps the task in a RunWrapper for the pool, and
 * m_inFlight, sorted by task pointer, tracks each task's queued and just-finished wrappers until
 * OnRunEnded retires them. All of this state is guarded by the recursive m_mutex, and Start must
 * finish before the timer is used.
 */
#include "timer_service.h"

#include <time.h>

#include <algorithm>
#include <atomic>
#include <new>

#include "module/class_switches.h"
#include "yla/rtl/object/objptr.h"
#include "yla/rtl/trace/trace_stream.h"

namespace yla {
namespace timer {

using Lock = std::lock_guard<std::recursive_mutex>;

namespace {

// Marks an end that never comes, and a wake time that nothing has planned.
constexpr uint64_t kNoTime = ~uint64_t(0);
constexpr uint64_t kNsPerMs = 1000000u;

// Converts milliseconds to nanoseconds, for example 5 ms becomes 5,000,000 ns.
uint64_t MsToNs(uint64_t ms) { return ms * 1000000000u / 1000u; }

struct TraceId {
  uint64_t id;
};
// Prints the identity in parentheses, for example "(42)".
TraceStream& operator<<(TraceStream& s, TraceId t) { return s << "(" << static_cast<unsigned long long>(t.id) << ")"; }

}  // namespace

// One posted run of a client's task, handed to the pool.
class RunWrapper final : private detail::ObjectModuleAutoLock, public IRunnable {
 public:
  // The task reference taken here goes to OnRunEnded after Run; the destructor drops it only if
  // Run never cleared m_task.
  RunWrapper(IRunnable* task, Timer* timer) : m_task(task), m_timer(timer) { m_task->AddRef(); }
  uint32_t AddRef() override { return static_cast<uint32_t>(m_refs.fetch_add(1) + 1); }
  uint32_t Release() override {
    int32_t left = m_refs.fetch_sub(1) - 1;
    // The wrapper starts with one count and frees itself when the last one goes.
    if (left == 0) delete this;
    return static_cast<uint32_t>(left);
  }
  result_t QueryInterface(iid_t iid, void** out) override { return QueryRunnable(this, iid, out); }
  // Clearing m_task before OnRunEnded stops the destructor from releasing the task a second time.
  result_t Run(int32_t context) override {
    try {
      m_task->Run(context);
    } catch (...) {
      // The task answers for its own failures; the timer must go on firing.
    }
    IRunnable* task = m_task;
    m_task = nullptr;
    m_timer->OnRunEnded(task, this);
    return sOk;
  }

 private:
  ~RunWrapper() {
    if (m_task) m_task->Release();
  }
  std::atomic<int32_t> m_refs{1};
  IRunnable* m_task;
  Timer* m_timer;
};

template <class... Items>
void Timer::TraceLine(int32_t level, const Items&... items) {
  yla::Trace(GetTracer(), level, "yla_tim\t", items...);
}

Timer::Timer(IServiceLocator* locator) : ObjectRootEx(locator) {}

uint64_t Timer::Now() {
  timespec ts{};
  if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) return 0;
  return uint64_t(ts.tv_sec) * 1000000000u + uint64_t(ts.tv_nsec);
}

// The event is created before the thread because Loop waits on it. With kTimerClsid the timer
// builds and constructs its own ThreadPool1; any other clsid takes the pool interface from the
// locator. m_pool is stored under the mutex because the running thread may already read it in
// Post.
void Timer::Start(clsid_t clsid) {
  result_t r = m_wakeup.Create();
  if (Failed(r)) YLA_THROW(SystemException, r, u"Can't create timer event");
  r = m_thread.Start(this, &Timer::Loop);
  if (Failed(r)) YLA_THROW(SystemException, r, u"Can't create timer thread");
  TraceLine(700, "Timer initialized");

  objptr_t<IThreadPool1> pool;
  if (clsid == kTimerClsid) {
    objptr_t<IObjectFactory> factory;
    r = SystemGetObjectFactory(GetLocator(), kThreadPool1Clsid, factory.receive());
    if (Failed(r)) YLA_THROW(SystemException, r, u"failed to get ThreadPool1 factory");
    r = factory->CreateInstance(GetLocator(), IThreadPool1::IID, pool.receive_void());
    if (Failed(r)) YLA_THROW(SystemException, r, u"failed to create ThreadPool1 instance");
    objptr_t<IThreadPool1Construct> construct;
    r = pool->QueryInterface(IThreadPool1Construct::IID, construct.receive_void());
    if (Failed(r)) YLA_THROW(SystemException, r, u"failed to get IThreadPool1Construct iface");
    const ThreadPoolParams params{1, 64, 0, false, 0, 0, 0x1000000, 1000};
    r = construct->Construct(&params);
    if (Failed(r)) YLA_THROW(SystemException, r, u"failed to construct ThreadPool1 instance");
  } else {
    pool = objptr_t<IThreadPool1>::adopt(objclient::GetInterface<IThreadPool1>(GetLocator()));
  }
  Lock lock(m_mutex);
  m_pool = pool.detach();
}

// Setting m_stopping and signalling makes Loop leave its wait and exit. The armed sets are emptied
// and their task references dropped before the pool is drained. Wrappers still listed in
// m_inFlight are released only after WaitForAllTasks.
Timer::~Timer() {
  TraceLine(800, "Timer::~Timer");
  {
    Lock lock(m_mutex);
    m_stopping = true;
    m_wakeup.Signal();
    m_byDue.clear();
    for (auto& item : m_byTask) item.second.task->Release();
    m_byTask.clear();
  }
  m_thread.Release();
  if (m_pool) m_pool->WaitForAllTasks();
  TraceLine(700, "Timer destroyed");
  for (InFlight& entry : m_inFlight) {
    if (entry.running) entry.running->Release();
    if (entry.finished) entry.finished->Release();
  }
  m_inFlight.clear();
  if (m_pool) m_pool->Release();
}

// A limit of 0 and no unbounded flag give end 0, so the first firing is also the last.
result_t Timer::Set(IRunnable* task, duration_t delay) { return Arm(task, delay, 0, false); }
result_t Timer::SetUnbounded(IRunnable* task, duration_t period) { return Arm(task, period, 0, true); }
result_t Timer::SetBounded(IRunnable* task, duration_t period, duration_t limit) {
  return Arm(task, period, limit, false);
}

result_t Timer::Arm(IRunnable* task, duration_t delay, duration_t limit, bool unbounded) {
  if (!task) return eInvalidArgument;
  // A repeating timer with period 0 would be due again at once on every pass of Loop.
  if (delay == 0 && (limit != 0 || unbounded)) return eInvalidArgument;
  uint64_t now = Now();
  uint64_t period = MsToNs(delay);
  uint64_t due = now + period;
  uint64_t end = 0;
  // Example: delay 100 and limit 250 give end = now + 151 ms. At 100 ms the end is still ahead, so
  // the task is rescheduled for 200 ms. At 200 ms the end has passed, so that run is the last,
  // which makes two runs.
  if (unbounded) {
    end = kNoTime;
  } else if (limit != 0) {
    // A limit below the delay leaves room for exactly one run, as delay - 1 does.
    end = limit >= delay ? now + MsToNs(uint64_t(limit) - delay + 1) : now;
  }
  try {
    Lock lock(m_mutex);
    auto found = m_byTask.find(task);
    if (found != m_byTask.end()) {
      Armed* armed = &found->second;
      // The node leaves the ordered set before its due time changes, because changing a key inside
      // a std::set would break the set's order.
      m_byDue.erase(armed);
      armed->period = period;
      armed->end = end;
      armed->due = due;
      m_byDue.insert(armed);  // a node was just freed, so this does not fail for memory
    } else {
      // The task reference is taken only after both inserts succeed, so a throw leaves nothing to
      // undo.
      auto placed = m_byTask.emplace(task, Armed{task, period, end, due}).first;
      try {
        m_byDue.insert(&placed->second);
      } catch (...) {
        m_byTask.erase(placed);
        throw;
      }
      task->AddRef();
    }
    // The signal is skipped when the thread already plans to wake no later than the new due time
    // and that wake has not yet passed. Example: with a planned wake at now + 50 ms, a due time of
    // now + 100 ms sends no signal, but now + 10 ms does.
    if (m_nextWake != kNoTime && due >= m_nextWake && m_nextWake >= now) return sOk;
    return m_wakeup.Signal();
  } catch (const std::bad_alloc&) {
    return eOutOfMemory;
  } catch (...) {
    return eFail;
  }
}

// The node leaves m_byDue before the map erase, because the set holds a pointer into the map's
// node. The signal makes Loop work out its next wake again.
result_t Timer::CancelLocked(IRunnable* task) {
  auto found = m_byTask.find(task);
  if (found == m_byTask.end()) {
    TraceLine(700, "Cancel: task not found ", "count:", static_cast<unsigned long>(m_byTask.size()), ",",
              static_cast<unsigned long>(m_byDue.size()));
    return sFalse;
  }
  m_byDue.erase(&found->second);
  IRunnable* armedTask = found->second.task;
  m_byTask.erase(found);
  armedTask->Release();
  TraceLine(800, "Wakeup thread ", "count:", static_cast<unsigned long>(m_byTask.size()), ",",
            static_cast<unsigned long>(m_byDue.size()));
  return m_wakeup.Signal();
}

result_t Timer::Cancel(IRunnable* task) {
  TraceLine(700, "Cancel:", TraceId{Identity(task)});
  Lock lock(m_mutex);
  return CancelLocked(task);
}

// Besides disarming the task, this detaches any queued or running wrapper. The entry is removed,
// so OnRunEnded finds nothing and only drops its task reference. The extra count on the wrapper
// keeps it alive for CancelTask and WaitForTask after the mutex is released.
result_t Timer::CancelAndWait(IRunnable* task) {
  TraceLine(700, "CancelAndWait:", TraceId{Identity(task)});
  RunWrapper* wrapper = nullptr;
  result_t r;
  {
    Lock lock(m_mutex);
    r = CancelLocked(task);
    if (Failed(r)) return r;
    auto it = FindInFlight(task);
    if (it == m_inFlight.end()) return r;
    // A queued or running wrapper is preferred; otherwise the one that just finished is used.
    wrapper = it->running ? it->running : it->finished;
    if (wrapper) wrapper->AddRef();
    it->runAgain = false;
    RemoveInFlight(it);
    TraceLine(800, "Cancel running task ", TraceId{Identity(task)});
  }
  if (!wrapper) return r;
  TraceLine(700, "Cancel task in threadpool");
  // Outside the mutex, so the run can still call Set or Cancel for itself.
  r = m_pool->CancelTask(wrapper);
  if (r == sFalse) m_pool->WaitForTask(wrapper);
  wrapper->Release();
  return r;
}

std::vector<Timer::InFlight>::iterator Timer::FindInFlight(IRunnable* task) {
  // Binary search depends on m_inFlight staying sorted by task pointer, which Post keeps by
  // inserting at lower_bound.
  auto it = std::lower_bound(m_inFlight.begin(), m_inFlight.end(), task,
                             [](const InFlight& e, IRunnable* t) { return e.task < t; });
  return it != m_inFlight.end() && it->task == task ? it : m_inFlight.end();
}

void Timer::RemoveInFlight(std::vector<InFlight>::iterator it) {
  // The pointers are copied first because erase invalidates it.
  RunWrapper* running = it->running;
  RunWrapper* finished = it->finished;
  m_inFlight.erase(it);
  if (running) running->Release();
  if (finished) finished->Release();
}

// Loop passes no entry, and an existing entry without a running wrapper is reused. OnRunEnded
// passes its own entry for a remembered final run. inserted records whether a failure has to take
// a new entry out again.
void Timer::Post(IRunnable* task, InFlight* entry, bool last) {
  if (m_stopping) return;
  bool inserted = false;
  try {
    if (!entry) {
      auto it = std::lower_bound(m_inFlight.begin(), m_inFlight.end(), task,
                                 [](const InFlight& e, IRunnable* t) { return e.task < t; });
      if (it != m_inFlight.end() && it->task == task) {
        if (it->running) {
          // A run is in progress: a periodic firing is dropped, a final one remembered.
          if (last) it->runAgain = true;
          return;
        }
      } else {
        it = m_inFlight.insert(it, InFlight{task, nullptr, nullptr, false});
        inserted = true;
      }
      entry = &*it;
    }
  } catch (...) {
    TraceLine(300, "Cannot create timer task wrapper, possibly memory exhausted");
    return;
  }
  RunWrapper* wrapper = new (std::nothrow) RunWrapper(task, this);
  if (!wrapper) {
    TraceLine(300, "Cannot create timer task wrapper, possibly memory exhausted");
    if (inserted) RemoveInFlight(FindInFlight(task));
    return;
  }
  result_t r = m_pool ? m_pool->AddTask(wrapper, 0) : eNotInitialized;
  if (Failed(r)) {
    TraceLine(300, "Cannot start timer task ", TraceId{Identity(task)}, ": err=", static_cast<int>(r));
    if (inserted) RemoveInFlight(FindInFlight(task));
    // This drops the wrapper's only count; Run never ran, so the destructor releases the task.
    wrapper->Release();
    return;
  }
  // The wrapper's first count now belongs to the entry.
  entry->running = wrapper;
}

// Runs on a pool thread with the task reference from the wrapper. The first block moves running to
// finished and reposts a final run that arrived during this one. When the entry is gone, as after
// CancelAndWait, only the reference is dropped. The mutex is unlocked around each task Release and
// locked again so the guard's unlock stays balanced.
void Timer::OnRunEnded(IRunnable* task, RunWrapper* wrapper) {
  {
    Lock lock(m_mutex);
    auto it = FindInFlight(task);
    if (it == m_inFlight.end()) {
      m_mutex.unlock();
      task->Release();
      m_mutex.lock();
      return;
    }
    if (it->finished) it->finished->Release();
    it->finished = it->running;
    it->running = nullptr;
    if (it->runAgain && !m_stopping) {
      TraceLine(800, "Add missed timer task to threadpool ", TraceId{Identity(task)});
      it->runAgain = false;
      Post(task, &*it, true);
      m_mutex.unlock();
      task->Release();
      m_mutex.lock();
      return;
    }
  }
  // The lookup is repeated after relocking because the entry may have changed or gone meanwhile.
  // If a new run is queued, only this wrapper is dropped from finished; otherwise the whole entry
  // goes.
  task->Release();
  Lock lock(m_mutex);
  auto it = FindInFlight(task);
  if (it == m_inFlight.end()) return;
  if (it->running) {
    if (it->finished == wrapper) {
      it->finished = nullptr;
      wrapper->Release();
    }
  } else {
    RemoveInFlight(it);
  }
}

// Each pass fires every due entry under the mutex, publishes the next due time in m_nextWake, and
// then sleeps on the event until that time or a signal. A failed wait or any exception ends the
// thread.
int32_t Timer::Loop() {
  try {
    for (;;) {
      uint64_t now, next;
      {
        Lock lock(m_mutex);
        if (m_stopping) break;
        now = Now();
        next = kNoTime;
        while (!m_byDue.empty()) {
          Armed* first = *m_byDue.begin();
          if (first->due > now) {
            next = first->due;
            break;
          }
          m_byDue.erase(m_byDue.begin());
          IRunnable* task = first->task;
          // The extra count keeps the task alive through Post after the last-run branch has
          // released the set's reference.
          task->AddRef();
          bool last;
          if (first->end == kNoTime || first->end > now) {
            // The next due time counts from now, not from the old due time. Example: with period
            // 100 ms and a firing 30 ms late at 130 ms, the next run is due at 230 ms.
            first->due = now + first->period;
            m_byDue.insert(first);
            last = false;
          } else {
            m_byTask.erase(task);
            task->Release();  // the set's
            last = true;
          }
          Post(task, nullptr, last);
          task->Release();
          if (m_stopping) break;
          now = Now();
        }
        if (m_stopping) break;
        m_nextWake = next;
      }
      result_t r;
      if (next == kNoTime) {
        r = m_wakeup.Wait();
        if (Failed(r)) {
          TraceLine(300, "Wait() failed: ", static_cast<int>(r));
          break;
        }
      } else {
        // Integer division truncates, so 1 ms is added to wake after the due time. Example: 2.5 ms
        // to go gives interval 2 and a wait of 3 ms. Longer waits are capped, and the next pass
        // computes the wait again.
        uint64_t interval = (next - now) / kNsPerMs;
        uint32_t ms = interval < kMaxWaitInterval ? static_cast<uint32_t>(interval) + 1 : kMaxWaitInterval;
        r = m_wakeup.WaitFor(ms);
        if (Failed(r)) {
          TraceLine(300, "Wait(timeout) failed: ", static_cast<int>(r), " timeout: ", ms, " next: ",
                    static_cast<unsigned long long>(next), " now: ", static_cast<unsigned long long>(now),
                    " waitInterval: ", static_cast<unsigned long long>(interval),
                    " MaxWaitInterval: ", kMaxWaitInterval, " MonotonicClockFrequency(): ", 1000000000u);
          break;
        }
      }
    }
  } catch (const std::exception& e) {
    TraceLine(300, "Timer thread exception", e.what());
  } catch (...) {
    TraceLine(300, "Timer thread exception");
  }
  TraceLine(700, "Timer thread finished");
  return 0;
}

// ---------------------------------------------------------------------------
// The factory of both timer classes.

namespace {

// m_clsid is handed to Start, where it chooses between a private pool and the locator's pool.
class TimerFactory : public ObjectRootEx<NoServiceStrategy>, public IObjectFactory {
 public:
  using interfaces = InterfaceList<IObjectFactory>;
  explicit TimerFactory(clsid_t clsid) : m_clsid(clsid) {}

  result_t CreateInstance(IServiceLocator* locator, iid_t iid, void** out) override {
    if (!out) return eInvalidArgument;
    *out = nullptr;
    // Either iid 0 or ITimer yields the ITimer pointer.
    if (iid != 0 && iid != ITimer::IID) return eNoInterface;
    result_t r = sOk;
    auto* timer = NewLocatorObject<Timer>(locator, &r);
    if (!timer) return r;
    try {
      timer->Start(m_clsid);
    } catch (...) {
      // Release destroys the half-started timer, and its destructor stops the thread if one was
      // started.
      timer->Release();
      return ReportCurrentExceptionToLocator(locator, kObjectConstructionPrefix);
    }
    *out = static_cast<ITimer*>(timer);
    return sOk;
  }

 private:
  clsid_t m_clsid;
};

}  // namespace
}  // namespace timer

result_t GetTimerFactory(IServiceLocator* locator, clsid_t clsid, IObjectFactory** out) {
  if (!out) return eInvalidArgument;
  *out = nullptr;
  // Only the two timer clsids are served; any other gives eNotImplemented.
  if (clsid != kTimerClsid && clsid != kSharedPoolTimerClsid) return eNotImplemented;
  result_t r = sOk;
  auto* factory = NewHeapObject<timer::TimerFactory>(locator, &r, clsid);
  if (!factory) return r;
  *out = static_cast<IObjectFactory*>(factory);
  return sOk;
}

}  // namespace yla
