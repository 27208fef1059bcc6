#include "component/update_task.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "component/host_reporter.h"
#include "component/host_text.h"
#include "component/locked_settings.h"
#include "component/run_request.h"
#include "component/updater.h"
#include "outside/updater/update_results.h"
#include "yla/rtl/object/objptr.h"

namespace updater_module {

using app_core::task_manager::task::ITaskStopEvents;
using app_core::task_manager::task::TaskStopInfo;

namespace {

// How long Stop and a Start right after a run's end wait for the worker.
constexpr auto kStopWait = std::chrono::seconds(10);
constexpr auto kFinishWait = std::chrono::seconds(5);

}  // namespace

UpdateTask::UpdateTask(yla::IServiceLocator* locator)
    : ObjectRootEx(locator), m_control(std::make_shared<Control>()) {}

UpdateTask::~UpdateTask() {
  m_control->stop = true;
  if (!m_worker.joinable()) return;
  if (m_worker.get_id() == std::this_thread::get_id()) {
    // Released from inside its own run's report: the worker touches nothing of
    // the task any more and ends on its own.
    m_worker.detach();
  } else {
    m_worker.join();
  }
}

yla::result_t UpdateTask::Construct(const updater::UniversalUpdateSettings* settings) { return SetSettings(settings); }

yla::result_t UpdateTask::SetSettings(const updater::UniversalUpdateSettings* settings) {
  return StoreSettings(m_mutex, m_settings, settings);
}

yla::result_t UpdateTask::GetSettings(updater::UniversalUpdateSettings* settings) {
  return LoadSettings(m_mutex, m_settings, settings);
}

void UpdateTask::SetExtraTrust(const std::string& pem) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_extraTrust = pem;
}

void UpdateTask::SetFaultHook(FaultHook fault) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_fault = std::move(fault);
}

yla::result_t UpdateTask::Start(int32_t, ITaskStopEvents* sink) {
  if (!sink) return yla::eInvalidArgument;
  try {
    Control& control = *m_control;
    std::unique_lock<std::mutex> lock(control.mutex);
    const bool onWorker = m_worker.joinable() && m_worker.get_id() == std::this_thread::get_id();
    // A run that is reporting its end is as good as over.
    if (!onWorker)
      control.idle.wait_for(lock, kFinishWait, [&] { return control.state != Control::State::kReporting; });
    if (control.state != Control::State::kIdle) return yla::eInvalidState;
    if (m_worker.joinable()) m_worker.join();  // the last run's thread, at its very end
    updater::UniversalUpdateSettings settings;
    {
      std::lock_guard<std::mutex> guard(m_mutex);
      settings = m_settings;
      m_progress = updater::TaskProgressInfo();
      m_progress.flags = updater::kProgressOfWholeRun;
    }
    control.stop = false;
    control.state = Control::State::kRunning;
    sink->AddRef();
    try {
      m_worker = std::thread(&UpdateTask::Worker, this, sink, std::move(settings));
    } catch (...) {
      control.state = Control::State::kIdle;
      sink->Release();
      throw;
    }
    return yla::sOk;
  } catch (...) {
    return yla::ResultFromCurrentException();
  }
}

yla::result_t UpdateTask::Stop() {
  Control& control = *m_control;
  std::unique_lock<std::mutex> lock(control.mutex);
  if (control.state == Control::State::kIdle) return yla::eInvalidState;
  control.stop = true;
  if (m_worker.get_id() == std::this_thread::get_id()) return yla::sOk;
  return control.idle.wait_for(lock, kStopWait, [&] { return control.state == Control::State::kIdle; })
             ? yla::sOk
             : yla::eTimeout;
}

yla::result_t UpdateTask::GetProgressInfo(updater::TaskProgressInfo* info) {
  if (!info) return yla::eInvalidArgument;
  std::lock_guard<std::mutex> lock(m_mutex);
  info->flags = m_progress.flags;
  info->progress = m_progress.progress;
  info->word2 = m_progress.word2;
  info->speed = m_progress.speed;
  info->subTaskIndex = m_progress.subTaskIndex;
  info->word5 = m_progress.word5;
  return yla::sOk;
}

void UpdateTask::SetProgress(uint32_t percent, uint32_t speed) {
  std::lock_guard<std::mutex> lock(m_mutex);
  // The run's own percentage, by bytes: the weights of the host's sub-tasks
  // know nothing of how much each one fetches.
  m_progress.flags = updater::kProgressOfWholeRun;
  m_progress.subTaskIndex = 0;
  m_progress.progress = std::min<uint32_t>(percent, 100);
  m_progress.speed = speed;
}

MirrorOutcome UpdateTask::Mirror(const updater::UniversalUpdateSettings& settings, MirrorObserver* observer) {
  MirrorRequest request;
  MirrorOutcome failure;
  if (!MakeMirrorRequest(GetLocator(), settings, observer, &request, &failure)) return failure;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    request.transfer.extraTrustPem = m_extraTrust;
    request.fault = m_fault;
  }
  return RunMirror(request, observer, m_control->stop);
}

void UpdateTask::NotifyInstalled(const MirrorOutcome& outcome, MirrorObserver* observer) {
  if (outcome.installed.empty()) return;
  yla::objptr_t<IUpdaterNotify> notify;
  if (yla::Failed(GetLocator()->GetInterface(IUpdaterNotify::IID, updater::kUpdaterClsid, notify.receive_void())) ||
      !notify)
    return;
  // Each installed component is checked by the subscribers, then applied.
  for (const auto& component : outcome.installed) {
    updater::UpdateInfo info;
    info.component = FromUtf8(component.first);
    // At its size at once: a large run's list is the largest thing it makes.
    info.files.reserve(static_cast<uint32_t>(component.second.size()));
    for (const std::string& path : component.second) {
      const InstalledFile file = outcome.Installed(path);
      updater::FileInfo f;
      f.filename = FromUtf8(file.filename);
      f.path = FromUtf8(file.folder);
      f.status = 1;
      info.files.push_back(f);
    }
    if (yla::Succeeded(notify->NotifyInstalled(&info)))
      notify->NotifyApply(info.component);
    else
      observer->Journal(0, "Installed component was refused", component.first);
  }
}

void UpdateTask::Worker(ITaskStopEvents* sink, updater::UniversalUpdateSettings settings) {
  const std::shared_ptr<Control> control = m_control;
  yla::IServiceLocator* locator = GetLocator();
  MirrorOutcome outcome;
  try {
    HostReporter reporter(locator, this);
    outcome = Mirror(settings, &reporter);
    if (outcome.result == updater::kRunChanged && !control->stop) NotifyInstalled(outcome, &reporter);
    reporter.Result(outcome.result);
  } catch (...) {
    yla::ReportCurrentExceptionToLocator(locator, "updater\t");
    outcome.result = updater::FinishOf(updater::RunFinish::kInternal).result;
    outcome.message = updater::FinishOf(updater::RunFinish::kInternal).text;
  }
  {
    std::lock_guard<std::mutex> lock(control->mutex);
    control->state = Control::State::kReporting;
  }
  try {
    TaskStopInfo info;
    info.result = outcome.result;
    info.message = FromUtf8(outcome.message);
    sink->OnTaskStopped(info);
  } catch (...) {
    // Nothing may leave the worker; the task itself may be gone by now.
  }
  // The task may be gone from here on: only the shared control is used.
  sink->Release();
  std::lock_guard<std::mutex> lock(control->mutex);
  control->state = Control::State::kIdle;
  control->idle.notify_all();
}

}  // namespace updater_module
