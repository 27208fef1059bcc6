#pragma once
// The delayed-task service and the getter of its two classes.
#include <cstdint>

#include "yla/rtl/object/interfaces.h"
#include "yla/system/threads/runnable.h"

namespace yla {

typedef uint32_t duration_t;  // ms

// A timer with a ThreadPool1 of its own.
constexpr clsid_t kTimerClsid = 0x002849bc;
// A timer that posts into the IThreadPool1 its locator answers.
constexpr clsid_t kSharedPoolTimerClsid = 0x0bd71eb0;

struct ITimer : IObject {
  static constexpr iid_t IID = 0xccd50778;
  // Runs the task once, delay ms from now.
  virtual result_t Set(IRunnable* task, duration_t delay) = 0;
  // Runs the task every period ms without end.
  virtual result_t SetUnbounded(IRunnable* task, duration_t period) = 0;
  // Runs the task every period ms while a run can still start within limit ms;
  // limit 0 runs it once.
  virtual result_t SetBounded(IRunnable* task, duration_t period, duration_t limit) = 0;
  // 0 removed; 1 not armed. A run in progress goes on.
  virtual result_t Cancel(IRunnable* task) = 0;
  // Cancel, then wait for a run in progress to end.
  virtual result_t CancelAndWait(IRunnable* task) = 0;

 protected:
  ~ITimer() = default;
};

// A fresh factory for one of the two timer classes; 0x80000043 for other ids.
result_t GetTimerFactory(IServiceLocator* locator, clsid_t clsid, IObjectFactory** out);

}  // namespace yla
