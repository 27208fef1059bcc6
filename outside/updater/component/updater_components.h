#pragma once
// The updater module's classes: the updater (settings and update-events
// subscribers), its update task (runs one mirroring pass on a worker thread
// of its own) and the descriptors of the records that the host builds for
// them.
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "app_core/task_manager/task_interfaces.h"
#include "mirror/mirror_run.h"
#include "outside/updater/updater_reporting.h"
#include "outside/updater/updater_records.h"
#include "yla/rtl/object/object.h"
#include "yla/rtl/serialization/meta_info.h"

namespace updater_module {

constexpr yla::clsid_t kUpdaterMetaInfoClsid = 0x3a9e5c71;

// The connection time-out of the updater's settings, in the range the
// settings dialog allows (1 to 360 seconds); other values, a negative one
// read from the settings file among them, are taken to the nearer end.
constexpr int32_t kMinConnectionTimeoutSeconds = 1;
constexpr int32_t kMaxConnectionTimeoutSeconds = 360;
uint32_t ConnectionTimeoutSeconds(uint32_t configured);

// Between the task and the updater of the same locator.
struct IUpdaterNotify : yla::IObject {
  static constexpr yla::iid_t IID = 0x4e1d7a21;
  // Each subscriber checks the component; the first failure is returned.
  virtual yla::result_t NotifyInstalled(const updater::UpdateInfo* info) = 0;
  virtual yla::result_t NotifyApply(const yla::wstring_t& component) = 0;

 protected:
  ~IUpdaterNotify() = default;
};

class Updater : public yla::ObjectRootEx<yla::AllocatorStrategy>,
                public updater::IUpdaterConstruct,
                public updater::IUpdaterSettingsAccess,
                public updater::IUpdateEventsSource,
                public IUpdaterNotify {
 public:
  using interfaces = yla::InterfaceList<updater::IUpdaterConstruct, updater::IUpdaterSettingsAccess,
                                        updater::IUpdateEventsSource, IUpdaterNotify>;
  static constexpr yla::clsid_t CLSID = updater::kUpdaterClsid;

  explicit Updater(yla::IServiceLocator* locator) : ObjectRootEx(locator) {}
  ~Updater();

  yla::result_t Construct(const updater::UpdaterSettings* settings) override;
  yla::result_t SetSettings(const updater::UpdaterSettings* settings) override;
  yla::result_t GetSettings(updater::UpdaterSettings* settings) override;
  yla::result_t Subscribe(updater::IUpdateEvents* sink) override;
  yla::result_t Unsubscribe(updater::IUpdateEvents* sink) override;
  yla::result_t NotifyInstalled(const updater::UpdateInfo* info) override;
  yla::result_t NotifyApply(const yla::wstring_t& component) override;

 private:
  std::vector<updater::IUpdateEvents*> Subscribers();

  std::mutex m_mutex;
  updater::UpdaterSettings m_settings;
  std::vector<updater::IUpdateEvents*> m_sinks;  // one reference each
};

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

  // Used by the run's observer.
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

// Descriptors of the filter records and of the client identity record.
class UpdaterMetaInfoProvider : public yla::ObjectRootEx<yla::AllocatorStrategy>, public yla::IMetaInfoProvider {
 public:
  using interfaces = yla::InterfaceList<yla::IMetaInfoProvider>;
  static constexpr yla::clsid_t CLSID = kUpdaterMetaInfoClsid;

  explicit UpdaterMetaInfoProvider(yla::IServiceLocator* locator) : ObjectRootEx(locator) {}

  yla::result_t EnumerateIds(yla::vector_t<uint32_t>* ids) override;
  yla::result_t GetMetaInfo(uint32_t id, const yla::SerObjDescriptor** out) override;
  yla::result_t RegisterMetaInfo(const yla::SerObjDescriptor*) override { return yla::eNotImplemented; }
  yla::result_t UnregisterMetaInfo(uint32_t) override { return yla::eNotImplemented; }
};

const yla::SerObjDescriptor* FindUpdaterDescriptor(uint32_t id);

// The module's class switch.
yla::result_t UpdaterGetObjectFactory(yla::IServiceLocator* locator, yla::clsid_t clsid, yla::IObjectFactory** out);

}  // namespace updater_module
