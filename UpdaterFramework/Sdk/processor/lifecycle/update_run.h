#pragma once
// One update run of the processor, from the task's start to the one end the
// front ends get: the task's own stop and a stop the user asks for may race,
// and the first of them ends the run.
//
// Thread affinity: made, started, stopped, shut down and destroyed on the
// thread of its owner (the processor's, the main thread). The task's stop sink
// and the stop worker end the run from their own threads; the end is carried
// to the owner's thread by the run's channel, after everything the channel
// took before it, and runs the finish handler there.
#include <QFuture>
#include <QObject>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "app_core/task_manager/task_interfaces.h"
#include "yla/rtl/object/interfaces.h"
#include "yla/rtl/types/types.h"

namespace larkspan {
namespace services {
class QtWorkQueue;
}

namespace processor {

class UpdateRun {
 public:
  // Runs on the owner's thread, once per started run.
  using FinishHandler = std::function<void(int result, const yla::wstring_t& message)>;

  // The task is the locator's update task; `channel` carries the end of a run to `owner`'s thread.
  UpdateRun(yla::IServiceLocator* locator, std::shared_ptr<services::QtWorkQueue> channel, const QObject* owner,
            FinishHandler onFinish);
  // Cuts the task's sink off and waits for the stop worker.
  ~UpdateRun();
  UpdateRun(const UpdateRun&) = delete;
  UpdateRun& operator=(const UpdateRun&) = delete;

  // Starts `task` with a sink of this run. A run already out gives
  // 0x8000006a and leaves it alone; a refused start leaves no run out.
  yla::result_t Start(app_core::task_manager::task::ITask* task);
  // Stops the run on a worker thread, which then ends it as cancelled. Nothing
  // while no run is out or a stop worker still runs.
  void Stop();
  // Stops a task that has not reported yet and waits, at most timeoutMs each,
  // for its report and for the stop worker; then runs what the channel holds
  // and ends a run still out as cancelled.
  void Shutdown(uint32_t timeoutMs);

  // Any thread: ends the run once; a later end, or one without a run, is dropped.
  void Finish(int result, const yla::wstring_t& message);
  bool Active();
  // Any thread: the task has reported its stop (its sink was called).
  void TaskReported();

  struct SinkLink;

 private:
  bool EndRun();
  void RunStopWorker();
  void WaitForStopWorkers(uint32_t timeoutMs);

  yla::IServiceLocator* m_locator;
  std::shared_ptr<services::QtWorkQueue> m_channel;
  const QObject* m_owner;
  FinishHandler m_onFinish;
  // Whether a run is out (its end not yet taken), whether its task still has
  // to report, and how many stop workers run.
  std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_active = false;
  bool m_taskOut = false;
  int m_stopWorkers = 0;
  QFuture<void> m_stopFuture;
  std::shared_ptr<SinkLink> m_link;
  // Ends still on their way find this gone once the run is destroyed (owner's thread only).
  std::shared_ptr<int> m_alive;
};

}  // namespace processor
}  // namespace larkspan
