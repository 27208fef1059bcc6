#pragma once
// The stop-events sink of one agreement-statistics run, with the event its
// waiting thread sleeps on.
#include <pthread.h>
#include <sys/time.h>

#include "app_core/task_manager/task_interfaces.h"
#include "yla/rtl/object/object.h"

namespace licensing_init {

class StopNotification
    : public yla::SimpleObjectBase<yla::NoServiceStrategy, app_core::task_manager::task::ITaskStopEvents> {
 public:
  // Throws SystemException "Create event failed" when the condition cannot be made.
  StopNotification();
  ~StopNotification() override;

  yla::result_t OnTaskStopped(const app_core::task_manager::task::TaskStopInfo& info) override;

  // Waits at most until `deadline` (time of day); 0 when signalled, cancelled or
  // timed out, else the errno-based result of the failing call.
  yla::result_t Wait(const struct timespec& deadline);
  // Ends a wait under way, or the next one, at once.
  void Cancel();
  // Whether the task reported; its result is meaningful only then. Both may
  // be asked while a task that reports late (after the wait gave up) writes them.
  bool Reported();
  int32_t Result();

 private:
  // Until the task reports, the result says it did not.
  int32_t m_result = static_cast<int32_t>(0x80000221u);
  pthread_mutex_t m_mutex = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t m_condition;
  bool m_conditionCreated = false;
  bool m_autoReset = false;
  bool m_signalled = false;
  bool m_reported = false;
  bool m_cancelled = false;
};

}  // namespace licensing_init
