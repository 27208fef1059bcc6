#pragma once
// The timer: one thread per timer keeps the armed tasks by due time on the
// monotonic clock and posts due ones to a ThreadPool1.
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "wakeup_event.h"
#include "yla/rtl/object/object.h"
#include "yla/system/threads/simple_thread.h"
#include "yla/system/threads/thread_interfaces.h"
#include "yla/system/timer/timer.h"

namespace yla {
namespace timer {

class RunWrapper;

class Timer : public ObjectRootEx<FullServiceStrategy>, public ITimer {
 public:
  using interfaces = InterfaceList<ITimer>;
  static constexpr uint32_t kMaxWaitInterval = 1073741822;  // ms

  explicit Timer(IServiceLocator* locator);
  virtual ~Timer();

  // Creation steps after construction: event, thread, pool. Throws.
  void Start(clsid_t clsid);

  result_t Set(IRunnable* task, duration_t delay) override;
  result_t SetUnbounded(IRunnable* task, duration_t period) override;
  result_t SetBounded(IRunnable* task, duration_t period, duration_t limit) override;
  result_t Cancel(IRunnable* task) override;
  result_t CancelAndWait(IRunnable* task) override;

  // The end of one run on the pool; gives up the wrapper's task reference.
  void OnRunEnded(IRunnable* task, RunWrapper* wrapper);

 private:
  struct Armed {
    IRunnable* task;  // counted
    uint64_t period;  // ns
    uint64_t end;     // ns; all ones: no end, 0: once
    uint64_t due;     // ns
  };
  struct DueOrder {
    bool operator()(const Armed* a, const Armed* b) const {
      if (a->due != b->due) return a->due < b->due;
      return a->task < b->task;
    }
  };
  struct InFlight {
    IRunnable* task;       // not counted
    RunWrapper* running;   // queued or running, counted
    RunWrapper* finished;  // just finished, counted
    bool runAgain;
  };

  static uint64_t Now();
  result_t Arm(IRunnable* task, duration_t delay, duration_t limit, bool unbounded);
  // Under m_mutex: 0 removed, 1 not armed.
  result_t CancelLocked(IRunnable* task);
  int32_t Loop();
  void Post(IRunnable* task, InFlight* entry, bool last);
  std::vector<InFlight>::iterator FindInFlight(IRunnable* task);
  void RemoveInFlight(std::vector<InFlight>::iterator it);
  uint64_t Identity(IRunnable* task) const {
    return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(this) ^ reinterpret_cast<uintptr_t>(task));
  }
  template <class... Items>
  void TraceLine(int32_t level, const Items&... items);

  std::recursive_mutex m_mutex;
  bool m_stopping = false;
  std::map<IRunnable*, Armed> m_byTask;
  std::set<Armed*, DueOrder> m_byDue;
  uint64_t m_nextWake = ~uint64_t(0);
  WakeupEvent m_wakeup;
  threads::SimpleThread m_thread;
  IThreadPool1* m_pool = nullptr;
  std::vector<InFlight> m_inFlight;
};

}  // namespace timer
}  // namespace yla
