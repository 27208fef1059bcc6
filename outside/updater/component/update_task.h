#pragma once
// The update task: runs one mirroring pass at a time on a worker thread of
// its own and reports its end to the host's stop sink.
//
// Threads: Start, Stop, the settings and GetProgressInfo are called from any
// thread of the host (Start on the main thread, Stop also from a thread of its
// own). Each run has its worker, a std::thread that makes the request, runs
// the mirror, notifies the updater of what it installed and calls
// OnTaskStopped. The worker shares Control with the task (its mutex guards the
// state; `stop` is read by the run at any time); m_mutex guards the settings,
// the progress, the extra trust and the fault hook, which the worker reads.
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "app_core/task_manager/task_interfaces.h"
#include "mirror/mirror_run.h"
#include "outside/updater/updater_reporting.h"
#include "outside/updater/updater_records.h"
#include "yla/rtl/object/object.h"

namespace updater_module {

class UpdateTask : public yla::ObjectRootEx<yla::AllocatorLocatorStrategy>,
                   public updater::IUniversalUpdateAITaskConstruct,
                   public updater::IUniversalUpdateSettingsAccess,
                   public app_core::task_manager::task::ITask,
                   public updater::IUpdateTaskStatistics {
 public:
  using interfaces =
      yla::InterfaceList<app_core::task_manager::task::ITask, updater::IUniversalUpdateAITaskConstruct,
                         updater::IUniversalUpdateSettingsAccess, updater::IUpdateTaskStatistics>;
  static constexpr yla::clsid_t CLSID = updater::kUpdateTaskClsid;
  // The value the host passes to Start.
  static constexpr int32_t kStartMode = updater::kUpdateTaskStartMode;

  explicit UpdateTask(yla::IServiceLocator* locator);
  // Stops a run and waits for its worker: no thread of the task outlives it.
  ~UpdateTask();

  yla::result_t Construct(const updater::UniversalUpdateSettings* settings) override;
  yla::result_t SetSettings(const updater::UniversalUpdateSettings* settings) override;
  yla::result_t GetSettings(updater::UniversalUpdateSettings* settings) override;

  // 0 when a run has started; 0x8000006a while one is going on. Every run
  // that started ends with exactly one OnTaskStopped on the worker's thread.
  yla::result_t Start(int32_t mode, app_core::task_manager::task::ITaskStopEvents* sink) override;
  // Cancels the run (within two seconds) and waits a bounded time for it to
  // report; 0x8000006a when no run is going on, 0x80000221 when the wait ran out.
  yla::result_t Stop() override;
  yla::result_t Pause() override { return yla::eNotImplemented; }
  yla::result_t Resume() override { return yla::eNotImplemented; }

  yla::result_t GetProgressInfo(updater::TaskProgressInfo* info) override;

  // Used by the run's observer, on the worker.
  void SetProgress(uint32_t percent, uint32_t speed);

  // Further trust anchors for https sources (PEM); for tests.
  void SetExtraTrust(const std::string& pem);
  // Failures injected into the placement; for tests.
  void SetFaultHook(FaultHook fault);

  // What the worker shares with the task; the worker keeps it past the
  // task's end when the task is released on the worker's own thread.
  struct Control {
    std::mutex mutex;
    std::condition_variable idle;
    enum class State { kIdle, kRunning, kReporting } state = State::kIdle;
    std::atomic<bool> stop{false};
  };

 private:
  void Worker(app_core::task_manager::task::ITaskStopEvents* sink, updater::UniversalUpdateSettings settings);
  MirrorOutcome Mirror(const updater::UniversalUpdateSettings& settings, MirrorObserver* observer);
  void NotifyInstalled(const MirrorOutcome& outcome, MirrorObserver* observer);

  std::shared_ptr<Control> m_control;
  std::thread m_worker;

  std::mutex m_mutex;  // settings and progress
  updater::UniversalUpdateSettings m_settings;
  updater::TaskProgressInfo m_progress;
  std::string m_extraTrust;
  FaultHook m_fault;
};

}  // namespace updater_module
