#include "component/updater_components.h"

#include <openssl/crypto.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <string>

#include "index/update_index.h"
#include "outside/proxy/proxy_interfaces.h"
#include "outside/updater/update_results.h"
#include "outside/updater/updates_folder.h"
#include "yla/rtl/object/objptr.h"
#include "yla/rtl/trace/trace_stream.h"
#include "yla/rtl/types/text_conversion.h"
#include "yla/system/interfaces/environment.h"

namespace updater_module {

using app_core::task_manager::task::ITask;
using app_core::task_manager::task::ITaskStopEvents;
using app_core::task_manager::task::TaskStopInfo;

namespace {

// How long Stop and a Start right after a run's end wait for the worker.
constexpr auto kStopWait = std::chrono::seconds(10);
constexpr auto kFinishWait = std::chrono::seconds(5);

std::string ToUtf8(const yla::wstring_t& text) {
  yla::string_t out;
  if (yla::Failed(yla::Utf16ToUtf8(text.data(), text.data() + text.size(), out, 0))) throw std::bad_alloc();
  return std::string(out.data(), out.size());
}

// Texts from the index, the network and the mirror's own messages: a broken
// sequence shows as U+FFFD instead of losing the whole text.
yla::wstring_t FromUtf8(const std::string& text) {
  yla::wstring_t out;
  if (yla::Failed(yla::Utf8ToUtf16(text.data(), text.data() + text.size(), out, 0, yla::InvalidUtf8::kReplace)))
    throw std::bad_alloc();
  return out;
}

// %Name% references through the host's environment. False, with `error`
// saying which, when a name is not one of its variables or a '%' has no pair:
// such a text is never used as it stands.
bool Expand(yla::IServiceLocator* locator, const yla::wstring_t& text, std::string* out, std::string* error) {
  yla::objptr_t<yla::IEnvironment> environment;
  if (yla::Failed(locator->GetInterface(yla::IEnvironment::IID, 0, environment.receive_void())) || !environment)
    environment.reset();
  yla::wstring_t expanded;
  if (environment && yla::Succeeded(environment->ExpandEnvironmentVars(text.c_str(), &expanded))) {
    *out = ToUtf8(expanded);
    return true;
  }
  const std::string given = ToUtf8(text);
  if (!environment && given.find('%') == std::string::npos) {
    *out = given;
    return true;
  }
  // Which reference failed, for the message.
  for (size_t open = given.find('%'); open != std::string::npos;) {
    const size_t close = given.find('%', open + 1);
    if (close == std::string::npos) {
      *error = "'" + given + "' holds a '%' without its pair";
      return false;
    }
    const std::string name = given.substr(open + 1, close - open - 1);
    yla::wstring_t one;
    if (!environment || yla::Failed(environment->ExpandEnvironmentVars(FromUtf8("%" + name + "%").c_str(), &one))) {
      *error = "'" + given + "' names the variable '" + name + "', which this installation does not have";
      return false;
    }
    open = given.find('%', close + 1);
  }
  *error = "'" + given + "' cannot be expanded";
  return false;
}

// Journal and progress of one run, handed to the host's report adapter.
class HostReporter final : public MirrorObserver {
 public:
  HostReporter(yla::IServiceLocator* locator, UpdateTask* task) : m_task(task) {
    locator->GetInterface(updater::ILegacyJournalEventSink::IID, 0, m_journal.receive_void());
    locator->GetInterface(updater::IVornixResultEventSink::IID, 0, m_result.receive_void());
    if (yla::Failed(locator->GetInterface(yla::ITracer::IID, 0, m_tracer.receive_void()))) m_tracer.reset();
  }

  void Journal(int32_t code, const std::string& message, const std::string& parameter) override {
    if (!m_journal) return;
    const yla::wstring_t wideParameter = FromUtf8(parameter);
    updater::LegacyJournalEvent event;
    event.code = code;
    event.message = FromUtf8(message);
    event.parameter = wideParameter.data();
    event.parameterLength = wideParameter.size();
    event.value = static_cast<int32_t>(m_lastPercent);
    m_journal->Publish(&event);
  }

  void Progress(uint32_t percent, uint32_t speed) override {
    m_task->SetProgress(percent, speed);
    m_lastPercent = percent;
  }

  void Trace(const std::string& line) override {
    if (m_tracer) YLA_TRACE(m_tracer.get(), kTraceLevel, line.c_str());
  }

  void Result(int32_t result) {
    if (!m_result) return;
    updater::VornixResultEvent event;
    event.result = result;
    m_result->Publish(&event);
  }

 private:
  UpdateTask* m_task;
  yla::objptr_t<updater::ILegacyJournalEventSink> m_journal;
  yla::objptr_t<updater::IVornixResultEventSink> m_result;
  yla::objptr_t<yla::ITracer> m_tracer;
  uint32_t m_lastPercent = 0;
  // Information: the host writes every line while its trace is on.
  static constexpr int32_t kTraceLevel = 700;
};

// The host's proxy for an address; its credentials reach libcurl only.
bool ResolveProxy(yla::IServiceLocator* locator, const std::string& url, network_services::ProxyConfig* proxy,
                  std::string* error) {
  yla::objptr_t<ps::IProxySettingsProvider> provider;
  if (yla::Failed(locator->GetInterface(ps::IProxySettingsProvider::IID, 0, provider.receive_void())) || !provider)
    return true;  // no provider: no proxy
  yla::vector_t<ps::ProxyEntry> entries;
  const yla::result_t r = provider->ResolveProxy(FromUtf8(url), 0, &entries);
  if (yla::Failed(r)) {
    *error = "the proxy for the update source cannot be determined";
    return false;
  }
  if (entries.empty() || entries[0].address.empty()) return true;
  const ps::ProxyEntry& entry = entries[0];
  std::string address = ToUtf8(entry.address);
  if (address.find("://") == std::string::npos) {
    if (address.find(':') != std::string::npos && address.front() != '[') address = "[" + address + "]";
    address = (entry.proxyType == 2 ? "https://" : "http://") + address;
  }
  if (entry.port != 0) address += ":" + std::to_string(entry.port);
  proxy->url = address;
  for (const yla::wstring_t* text : {&entry.credentials.userName, &entry.credentials.password}) {
    yla::string_t utf8;
    if (yla::Failed(yla::Utf16ToUtf8(text->data(), text->data() + text->size(), utf8, 0))) {
      *error = "the proxy credentials are not valid text";
      return false;
    }
    (text == &entry.credentials.userName ? proxy->user : proxy->password).Assign(utf8.data(), utf8.size());
    if (utf8.size()) OPENSSL_cleanse(&utf8[0], utf8.size());
  }
  return true;
}

}  // namespace

uint32_t ConnectionTimeoutSeconds(uint32_t configured) {
  // The host hands the setting over as it was read, a negative number among others.
  return static_cast<uint32_t>(std::clamp(static_cast<int32_t>(configured), kMinConnectionTimeoutSeconds,
                                          kMaxConnectionTimeoutSeconds));
}

// ---------------------------------------------------------------------------
// Updater

Updater::~Updater() {
  for (updater::IUpdateEvents* sink : m_sinks) sink->Release();
}

yla::result_t Updater::Construct(const updater::UpdaterSettings* settings) { return SetSettings(settings); }

yla::result_t Updater::SetSettings(const updater::UpdaterSettings* settings) {
  if (!settings) return yla::eInvalidArgument;
  try {
    updater::UpdaterSettings copy(*settings);
    std::lock_guard<std::mutex> lock(m_mutex);
    std::swap(m_settings, copy);
    return yla::sOk;
  } catch (...) {
    return yla::ResultFromCurrentException();
  }
}

yla::result_t Updater::GetSettings(updater::UpdaterSettings* settings) {
  if (!settings) return yla::eInvalidArgument;
  try {
    std::lock_guard<std::mutex> lock(m_mutex);
    *settings = m_settings;
    return yla::sOk;
  } catch (...) {
    return yla::ResultFromCurrentException();
  }
}

yla::result_t Updater::Subscribe(updater::IUpdateEvents* sink) {
  if (!sink) return yla::eInvalidArgument;
  try {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (std::find(m_sinks.begin(), m_sinks.end(), sink) != m_sinks.end()) return yla::eAlreadyDone;
    m_sinks.push_back(sink);
    sink->AddRef();
    return yla::sOk;
  } catch (...) {
    return yla::ResultFromCurrentException();
  }
}

yla::result_t Updater::Unsubscribe(updater::IUpdateEvents* sink) {
  updater::IUpdateEvents* found = nullptr;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = std::find(m_sinks.begin(), m_sinks.end(), sink);
    if (it == m_sinks.end()) return yla::eNotFound;
    found = *it;
    m_sinks.erase(it);
  }
  found->Release();
  return yla::sOk;
}

std::vector<updater::IUpdateEvents*> Updater::Subscribers() {
  std::lock_guard<std::mutex> lock(m_mutex);
  for (updater::IUpdateEvents* sink : m_sinks) sink->AddRef();
  return m_sinks;
}

yla::result_t Updater::NotifyInstalled(const updater::UpdateInfo* info) {
  if (!info) return yla::eInvalidArgument;
  yla::result_t first = yla::sOk;
  try {
    // Subscribers are called without the lock, so they may unsubscribe.
    for (updater::IUpdateEvents* sink : Subscribers()) {
      const yla::result_t r = sink->CheckInstalledComponent(info);
      if (yla::Failed(r) && !yla::Failed(first)) first = r;
      sink->Release();
    }
  } catch (...) {
    return yla::ResultFromCurrentException();
  }
  return first;
}

yla::result_t Updater::NotifyApply(const yla::wstring_t& component) {
  try {
    for (updater::IUpdateEvents* sink : Subscribers()) {
      sink->ApplyUpdatedConfig(component);
      sink->Release();
    }
  } catch (...) {
    return yla::ResultFromCurrentException();
  }
  return yla::sOk;
}

// ---------------------------------------------------------------------------
// UpdateTask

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
  if (!settings) return yla::eInvalidArgument;
  try {
    updater::UniversalUpdateSettings copy(*settings);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_settings = copy;
    return yla::sOk;
  } catch (...) {
    return yla::ResultFromCurrentException();
  }
}

yla::result_t UpdateTask::GetSettings(updater::UniversalUpdateSettings* settings) {
  if (!settings) return yla::eInvalidArgument;
  try {
    std::lock_guard<std::mutex> lock(m_mutex);
    *settings = m_settings;
    return yla::sOk;
  } catch (...) {
    return yla::ResultFromCurrentException();
  }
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
  yla::IServiceLocator* locator = GetLocator();
  auto failed = [observer](updater::RunFinish finish, const std::string& detail) {
    MirrorOutcome outcome;
    outcome.result = updater::FinishOf(finish).result;
    outcome.message = updater::FinishOf(finish).text;
    observer->Journal(0, outcome.message, detail);
    return outcome;
  };
  MirrorRequest request;
  for (const updater::UpdateFilterEntry& entry : settings.filters) {
    MirrorEntry e;
    e.indexPath = ToUtf8(entry.name);
    e.selection = SelectionOf(entry.filter);
    request.entries.push_back(std::move(e));
    if (request.target.empty() && entry.filter.descriptor && entry.filter.object &&
        entry.filter.descriptor->SerializationId == updater::kComponentFilterId) {
      const auto* filter = static_cast<const updater::ComponentFilter*>(entry.filter.object);
      std::string error;
      if (!filter->updatesFolder.empty() && !Expand(locator, filter->updatesFolder, &request.target, &error))
        return failed(updater::RunFinish::kCannotWrite, "the updates folder " + error);
    }
  }
  if (request.target.empty()) request.target = updater::DefaultUpdatesFolder();
  if (request.target.front() != '/') request.target = updater::CurrentDirectory() + "/" + request.target;

  updater::UpdaterSettings updaterSettings;
  {
    yla::objptr_t<updater::IUpdaterSettingsAccess> access;
    yla::result_t r = locator->GetInterface(updater::IUpdaterSettingsAccess::IID, updater::kUpdaterClsid,
                                            access.receive_void());
    if (yla::Succeeded(r) && !access) r = yla::eNoInterface;
    if (yla::Succeeded(r)) r = access->GetSettings(&updaterSettings);
    if (yla::Failed(r))
      return failed(updater::RunFinish::kInternal, "the updater's settings are not available");
  }
  for (const updater::UpdateSource& s : updaterSettings.sources) {
    MirrorSourceEntry given;
    // The maker's servers have no address this updater knows.
    std::string error;
    if (s.kind == updater::kSourceCustom && !Expand(locator, s.address, &given.address, &error))
      given.error = "the update source " + error;
    given.useProxy = s.useProxy;
    request.sources.push_back(std::move(given));
  }
  const uint32_t timeout = ConnectionTimeoutSeconds(updaterSettings.connectionTimeout);
  request.transfer.connectTimeoutMs = timeout * 1000;
  request.transfer.lowSpeedSeconds = timeout;
  request.transfer.userAgent = "Larkspan updater";
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    request.transfer.extraTrustPem = m_extraTrust;
  }
  request.proxyFor = [locator](const std::string& url, network_services::ProxyConfig* proxy, std::string* error) {
    return ResolveProxy(locator, url, proxy, error);
  };
  // The installation's trusted keys; without its folder there are none.
  auto keys = std::make_shared<TrustedKeys>();
  std::string keysPath, error;
  if (Expand(locator, yla::wstring_t(kTrustedKeysFile), &keysPath, &error) && !LoadTrustedKeys(keysPath, keys.get(), &error))
    return failed(updater::RunFinish::kTrustedKeys, error);
  request.trustedKeys = std::move(keys);
  {
    std::lock_guard<std::mutex> lock(m_mutex);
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

// ---------------------------------------------------------------------------
// Descriptors

namespace {

using yla::SerFieldDescriptor;
using yla::SerObjDescriptor;
namespace sf = yla::serflags;

constexpr uint32_t kWideText = 64;
constexpr uint32_t kByte = 2;
constexpr uint32_t kUInt32 = 4;

#define UPDATER_FIELD(T, member, type, flags, info) \
  SerFieldDescriptor { (type), #member, (flags), uint32_t(offsetof(T, member)), uint32_t(sizeof(T::member)), nullptr, nullptr, (info), 0 }

const yla::SerVectorHelperImpl<yla::wstring_t> kTextVector;
const yla::SerArrayHelperImpl<uint8_t, 16> kPcidArray;

const yla::SerObjDescriptorImpl<updater::ApplicationFilter> kApplicationFilterHelper;
const yla::SerObjDescriptorImpl<updater::ApplicationComponentFilter> kApplicationComponentFilterHelper;
const yla::SerObjDescriptorImpl<updater::ComponentFilter> kComponentFilterHelper;
const yla::SerObjDescriptorImpl<updater::UpdateClientIdentity> kIdentityHelper;

#define FILTER_HEAD(T)                                 \
  UPDATER_FIELD(T, filterText, kWideText, 0, nullptr), \
  UPDATER_FIELD(T, flagA, kByte, 0, nullptr),          \
  UPDATER_FIELD(T, flagB, kByte, 0, nullptr),          \
  UPDATER_FIELD(T, flagC, kByte, 0, nullptr),          \
  UPDATER_FIELD(T, downloadPatches, kByte, 0, nullptr), \
  UPDATER_FIELD(T, flagE, kByte, 0, nullptr)

const SerFieldDescriptor kApplicationFilterFields[] = {FILTER_HEAD(updater::ApplicationFilter), yla::SerFieldEnd()};

const SerFieldDescriptor kApplicationComponentFilterFields[] = {
    FILTER_HEAD(updater::ApplicationComponentFilter),
    UPDATER_FIELD(updater::ApplicationComponentFilter, textList, kWideText, sf::kVector, &kTextVector),
    UPDATER_FIELD(updater::ApplicationComponentFilter, flagF, kByte, 0, nullptr),
    yla::SerFieldEnd()};

const SerFieldDescriptor kComponentFilterFields[] = {
    FILTER_HEAD(updater::ComponentFilter),
    UPDATER_FIELD(updater::ComponentFilter, textList, kWideText, sf::kVector, &kTextVector),
    UPDATER_FIELD(updater::ComponentFilter, flagF, kByte, 0, nullptr),
    UPDATER_FIELD(updater::ComponentFilter, updatesFolder, kWideText, 0, nullptr),
    UPDATER_FIELD(updater::ComponentFilter, retranslateDiffs, kByte, 0, nullptr),
    UPDATER_FIELD(updater::ComponentFilter, numberA, kUInt32, 0, nullptr),
    UPDATER_FIELD(updater::ComponentFilter, numberB, kUInt32, 0, nullptr),
    UPDATER_FIELD(updater::ComponentFilter, numberC, kUInt32, 0, nullptr),
    yla::SerFieldEnd()};

const SerFieldDescriptor kIdentityFields[] = {
    UPDATER_FIELD(updater::UpdateClientIdentity, identityByte1, kByte, 0, nullptr),
    UPDATER_FIELD(updater::UpdateClientIdentity, identityByte2, kByte, 0, nullptr),
    UPDATER_FIELD(updater::UpdateClientIdentity, identityByte3, kByte, 0, nullptr),
    UPDATER_FIELD(updater::UpdateClientIdentity, identityByte4, kByte, 0, nullptr),
    UPDATER_FIELD(updater::UpdateClientIdentity, identityByte5, kByte, 0, nullptr),
    UPDATER_FIELD(updater::UpdateClientIdentity, clientPcid, kByte, sf::kArray, &kPcidArray),
    UPDATER_FIELD(updater::UpdateClientIdentity, versionMajor, kUInt32, 0, nullptr),
    UPDATER_FIELD(updater::UpdateClientIdentity, versionMinor, kUInt32, 0, nullptr),
    UPDATER_FIELD(updater::UpdateClientIdentity, versionBuild, kUInt32, 0, nullptr),
    UPDATER_FIELD(updater::UpdateClientIdentity, versionRevision, kUInt32, 0, nullptr),
    UPDATER_FIELD(updater::UpdateClientIdentity, fixedValue1, kUInt32, 0, nullptr),
    UPDATER_FIELD(updater::UpdateClientIdentity, fixedValue2, kUInt32, 0, nullptr),
    UPDATER_FIELD(updater::UpdateClientIdentity, fixedValue3, kUInt32, 0, nullptr),
    yla::SerFieldEnd()};

const SerObjDescriptor kDescriptors[] = {
    {updater::kApplicationFilterId, "ApplicationFilter", sizeof(updater::ApplicationFilter), kApplicationFilterFields,
     &kApplicationFilterHelper},
    {updater::kApplicationComponentFilterId, "ApplicationComponentFilter",
     sizeof(updater::ApplicationComponentFilter), kApplicationComponentFilterFields,
     &kApplicationComponentFilterHelper},
    {updater::kComponentFilterId, "ComponentFilter", sizeof(updater::ComponentFilter), kComponentFilterFields,
     &kComponentFilterHelper},
    {updater::UpdateClientIdentity::kSerId, "UpdateClientIdentity", sizeof(updater::UpdateClientIdentity),
     kIdentityFields, &kIdentityHelper},
};

}  // namespace

const yla::SerObjDescriptor* FindUpdaterDescriptor(uint32_t id) {
  for (const SerObjDescriptor& d : kDescriptors)
    if (d.SerializationId == id) return &d;
  return nullptr;
}

yla::result_t UpdaterMetaInfoProvider::EnumerateIds(yla::vector_t<uint32_t>* ids) {
  if (!ids) return yla::eInvalidArgument;
  try {
    ids->reserve(ids->size() + static_cast<uint32_t>(std::size(kDescriptors)));
    for (const SerObjDescriptor& d : kDescriptors) ids->push_back(d.SerializationId);
  } catch (...) {
    return yla::ResultFromCurrentException();
  }
  return yla::sOk;
}

yla::result_t UpdaterMetaInfoProvider::GetMetaInfo(uint32_t id, const yla::SerObjDescriptor** out) {
  if (!out) return yla::eInvalidArgument;
  *out = FindUpdaterDescriptor(id);
  return *out ? yla::sOk : yla::eNotFound;
}

yla::result_t UpdaterGetObjectFactory(yla::IServiceLocator* locator, yla::clsid_t clsid, yla::IObjectFactory** out) {
  if (!out) return yla::eInvalidArgument;
  switch (clsid) {
    case Updater::CLSID: return yla::MakeClassFactory<Updater>(locator, out);
    case UpdateTask::CLSID: return yla::MakeClassFactory<UpdateTask>(locator, out);
    case UpdaterMetaInfoProvider::CLSID: return yla::MakeClassFactory<UpdaterMetaInfoProvider>(locator, out);
    default:
      *out = nullptr;
      return yla::eNotImplemented;
  }
}

}  // namespace updater_module
