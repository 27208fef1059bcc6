// A stand-in for the update task and the agreement-statistics task, for the
// console's stop and shutdown tests. What it does is read from the file
// "held_task_mode" in the installation folder:
//   "hold"   the update task runs until it is stopped;
//   "finish" it reports "All files are up-to-date" at once, and its thread
//            lingers until it is stopped or released;
//   "sent"   the statistics task reports a good send as soon as it is
//            started; the update task waits until it was, then does as
//            "finish".
//   "files"  the update task tells three files, its percentage of the whole
//            run set before each line (10, 40, 70), then a last line at 100,
//            and ends as "finish" does with the result 0.
// Either way it writes "task_started" in the installation folder once its run
// is under way. Otherwise the statistics task never reports; it writes
// "statistics_started" and keeps its sink until it is released.
//
// In place of the network-statement client's send checker it holds the real
// statistics task's timer call: asked for a sender, it writes "send_held" and
// waits until "send_release" is there, then sends nothing.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "app_core/task_manager/task_interfaces.h"
#include "outside/updater/updater_reporting.h"
#include "outside/updater/updater_records.h"
#include "outside/vesk_client/vesk_contract.h"
#include "vesk/facade/send_checker.h"
#include "yla/rtl/object/module_entry.h"
#include "yla/rtl/object/object.h"
#include "yla/rtl/object/objptr.h"
#include "yla/rtl/types/text_conversion.h"
#include "yla/system/interfaces/environment.h"

namespace {

using app_core::task_manager::task::ITask;
using app_core::task_manager::task::ITaskStopEvents;
using app_core::task_manager::task::TaskStopInfo;

constexpr yla::clsid_t kStatisticsTaskClsid = 0xd02d11a3;

std::string InstallationFile(yla::IServiceLocator* locator, const char16_t* name) {
  yla::objptr_t<yla::IEnvironment> env;
  if (yla::Failed(locator->GetInterface(yla::IEnvironment::IID, 0, env.receive_void())) || !env) return std::string();
  yla::wstring_t folder;
  if (yla::Failed(env->ExpandEnvironmentVars(u"%ProductFolder%/", &folder))) return std::string();
  folder.append(name);
  return yla::WideToMultibyte(folder).c_str();
}

std::string HeldMode(yla::IServiceLocator* locator) {
  std::string mode;
  std::ifstream(InstallationFile(locator, u"held_task_mode")) >> mode;
  return mode;
}

void Touch(const std::string& path) {
  if (path.empty()) return;
  std::ofstream(path) << "1";
}

// Up to two minutes, a guard against a hang only.
void AwaitFile(const std::string& path) {
  if (path.empty()) return;  // the locator is shut down: nothing to wait for
  for (int i = 0; i < 12000 && ::access(path.c_str(), F_OK) != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

class HeldUpdateTask
    : public yla::ObjectRootEx<yla::FullServiceStrategy>,
      public ITask,
      public updater::IUniversalUpdateAITaskConstruct,
      public updater::IUniversalUpdateSettingsAccess,
      public updater::IUpdateTaskStatistics {
 public:
  using interfaces = yla::InterfaceList<ITask, updater::IUniversalUpdateAITaskConstruct,
                                        updater::IUniversalUpdateSettingsAccess, updater::IUpdateTaskStatistics>;
  static constexpr yla::clsid_t CLSID = updater::kUpdateTaskClsid;

  explicit HeldUpdateTask(yla::IServiceLocator* locator) : ObjectRootEx(locator) {}
  ~HeldUpdateTask() { StopWorker(); }

  yla::result_t Construct(const updater::UniversalUpdateSettings*) override { return yla::sOk; }
  yla::result_t SetSettings(const updater::UniversalUpdateSettings* settings) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_settings = *settings;
    return yla::sOk;
  }
  yla::result_t GetSettings(updater::UniversalUpdateSettings* settings) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    *settings = m_settings;
    return yla::sOk;
  }
  yla::result_t GetProgressInfo(updater::TaskProgressInfo* info) override {
    *info = updater::TaskProgressInfo();
    info->flags = updater::kProgressOfWholeRun;
    info->progress = m_progress.load();
    return yla::sOk;
  }

  yla::result_t Start(int32_t, ITaskStopEvents* sink) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_worker.joinable()) return yla::eInvalidState;
    const std::string mode = HeldMode(GetLocator());
    m_stop = false;
    sink->AddRef();
    m_worker = std::thread([this, sink, mode] {
      if (mode == "sent") AwaitFile(InstallationFile(GetLocator(), u"statistics_started"));
      if (mode == "files") TellFiles();
      Run(sink, mode == "finish" || mode == "sent" || mode == "files", mode == "files" ? 0 : 1);
    });
    return yla::sOk;
  }
  yla::result_t Stop() override {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      if (!m_worker.joinable()) return yla::eInvalidState;
    }
    StopWorker();
    return yla::sOk;
  }
  yla::result_t Pause() override { return yla::sOk; }
  yla::result_t Resume() override { return yla::sOk; }

 private:
  void Run(ITaskStopEvents* sink, bool finish, int32_t result) {
    Journal(u"Held task running");
    Touch(InstallationFile(GetLocator(), u"task_started"));
    bool reported = false;
    if (finish) {
      Report(sink, result, u"");
      reported = true;
    }
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait(lock, [this] { return m_stop; });
    lock.unlock();
    if (!reported) Report(sink, static_cast<int32_t>(0x80000051u), u"Operation_cancelled");
    sink->Release();
  }

  void Journal(const char16_t* text, int32_t code = 7, const char16_t* parameter = u"") {
    yla::objptr_t<updater::ILegacyJournalEventSink> journal;
    if (yla::Failed(GetLocator()->GetInterface(updater::ILegacyJournalEventSink::IID, 0, journal.receive_void())) ||
        !journal)
      return;
    const yla::wstring_t wideParameter(parameter);
    updater::LegacyJournalEvent event;
    event.code = code;
    event.message = text;
    event.parameter = wideParameter.data();
    event.parameterLength = wideParameter.size();
    journal->Publish(&event);
  }

  void TellFiles() {
    const struct {
      uint32_t progress;
      const char16_t* file;
    } lines[] = {{10, u"bases/a.dat"}, {40, u"bases/b.dat"}, {70, u"bases/c.dat"}};
    for (const auto& line : lines) {
      m_progress = line.progress;
      Journal(u"Downloading file", updater::kJournalCodeFileName, line.file);
    }
    m_progress = 100;
    Journal(u"Index processed", updater::kJournalCodeValue);
  }

  // A run that ran to its end publishes its result first; a stopped one has none.
  void Report(ITaskStopEvents* sink, int32_t result, const char16_t* message) {
    yla::objptr_t<updater::IVornixResultEventSink> results;
    if (result >= 0 && yla::Succeeded(GetLocator()->GetInterface(updater::IVornixResultEventSink::IID, 0, results.receive_void())) &&
        results) {
      updater::VornixResultEvent event;
      event.result = result;
      results->Publish(&event);
    }
    TaskStopInfo info;
    info.result = result;
    info.message = message;
    sink->OnTaskStopped(info);
  }

  void StopWorker() {
    std::thread worker;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_stop = true;
      if (m_worker.joinable() && m_worker.get_id() != std::this_thread::get_id()) std::swap(worker, m_worker);
    }
    m_changed.notify_all();
    if (worker.joinable()) worker.join();
  }

  std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_stop = false;
  std::atomic<uint32_t> m_progress{0};
  std::thread m_worker;
  updater::UniversalUpdateSettings m_settings;
};

class SilentStatisticsTask : public yla::ObjectRootEx<yla::FullServiceStrategy>, public ITask {
 public:
  using interfaces = yla::InterfaceList<ITask>;
  static constexpr yla::clsid_t CLSID = kStatisticsTaskClsid;

  explicit SilentStatisticsTask(yla::IServiceLocator* locator) : ObjectRootEx(locator) {}
  ~SilentStatisticsTask() {
    if (m_sink) m_sink->Release();
  }
  yla::result_t Start(int32_t, ITaskStopEvents* sink) override {
    if (HeldMode(GetLocator()) == "sent") {
      // Reported before Start returns: its caller is already listening.
      TaskStopInfo info;
      info.result = 0;
      sink->OnTaskStopped(info);
      Touch(InstallationFile(GetLocator(), u"statistics_started"));
      return yla::sOk;
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_sink) m_sink->Release();
    sink->AddRef();
    m_sink = sink;
    Touch(InstallationFile(GetLocator(), u"statistics_started"));
    return yla::sOk;
  }
  yla::result_t Stop() override { return yla::sOk; }
  yla::result_t Pause() override { return yla::sOk; }
  yla::result_t Resume() override { return yla::sOk; }

 private:
  std::mutex m_mutex;
  ITaskStopEvents* m_sink = nullptr;
};

class HeldSendChecker : public yla::ObjectRootEx<yla::FullServiceStrategy>,
                        public vesk::IVeskCheckerConstruct,
                        public vesk::facade::ISendChecker {
 public:
  using interfaces = yla::InterfaceList<vesk::IVeskCheckerConstruct, vesk::facade::ISendChecker>;
  static constexpr yla::clsid_t CLSID = vesk::kVeskCheckerClsid;

  explicit HeldSendChecker(yla::IServiceLocator* locator) : ObjectRootEx(locator) {}
  yla::result_t Construct(const vesk::VeskCheckerSettings*) override { return yla::sOk; }
  yla::result_t GetSender(const char16_t*, const char16_t*, vesk::facade::IStatisticObjectSender** out) override {
    *out = nullptr;
    // Both names first: once "send_held" is there the locator may be shut down.
    const std::string release = InstallationFile(GetLocator(), u"send_release");
    Touch(InstallationFile(GetLocator(), u"send_held"));
    AwaitFile(release);
    return yla::sFalse;
  }
};

}  // namespace

extern "C" YLA_MODULE_EXPORT yla::result_t ylaGetObjectFactory(yla::IServiceLocator* locator, yla::clsid_t clsid,
                                                               yla::IObjectFactory** out) {
  if (!out) return yla::eInvalidArgument;
  if (clsid == HeldUpdateTask::CLSID) return yla::MakeClassFactory<HeldUpdateTask>(locator, out);
  if (clsid == SilentStatisticsTask::CLSID) return yla::MakeClassFactory<SilentStatisticsTask>(locator, out);
  if (clsid == HeldSendChecker::CLSID) return yla::MakeClassFactory<HeldSendChecker>(locator, out);
  *out = nullptr;
  return yla::eNotImplemented;
}

extern "C" YLA_MODULE_EXPORT int ylaCanUnloadModule() { return yla::ModuleCanUnload(); }
