#pragma once
// The task that sends the agreement statistics once, 100 ms after each Start,
// on a thread of the timer's pool, and reports the result to its stop sink.
// The timer holds the task's embedded sink without a reference of its own, so
// the last reference must not be dropped from inside the stop report.
#include <mutex>

#include "common/timer_sink.h"
#include "licensing/agreements/agreements_interfaces.h"
#include "app_core/task_manager/task_interfaces.h"
#include "yla/rtl/object/object.h"

namespace licensing {
namespace agreements {

class StatisticSendTask : public yla::ObjectRootEx<yla::FullServiceStrategy>,
                          public app_core::task_manager::task::ITask {
 public:
  using interfaces = yla::InterfaceList<app_core::task_manager::task::ITask>;
  static constexpr yla::clsid_t CLSID = kStatisticSendTaskClsid;
  static constexpr yla::duration_t kDelay = 100;

  explicit StatisticSendTask(yla::IServiceLocator* locator);
  virtual ~StatisticSendTask();

  yla::result_t Start(int32_t mode, app_core::task_manager::task::ITaskStopEvents* sink) override;
  yla::result_t Stop() override;
  yla::result_t Pause() override { return yla::eNotImplemented; }
  yla::result_t Resume() override { return yla::eNotImplemented; }

  yla::result_t TimerCallback(int32_t context);

 private:
  yla_helpers::CallbackTimerSink<StatisticSendTask> m_timerSink;
  std::recursive_mutex m_mutex;
  bool m_stopped = false;
  // Guarded by m_mutex; a caller of the sink holds its own reference.
  app_core::task_manager::task::ITaskStopEvents* m_stopSink = nullptr;
};

}  // namespace agreements
}  // namespace licensing
