#include "component/updater_components.h"

#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <string>

#include "mirror/mirror_job.h"
#include "yla/rtl/object/objptr.h"
#include "yla/rtl/types/text_conversion.h"
#include "yla/system/interfaces/environment.h"

namespace updater_module {

using app_core::task_manager::task::ITask;
using app_core::task_manager::task::ITaskStopEvents;
using app_core::task_manager::task::TaskStopInfo;

namespace {

std::string ToUtf8(const yla::wstring_t& text) {
  yla::string_t out;
  if (yla::Failed(yla::Utf16ToUtf8(text.data(), text.data() + text.size(), out, 0))) throw std::bad_alloc();
  return std::string(out.data(), out.size());
}

yla::wstring_t FromUtf8(const std::string& text) {
  yla::wstring_t out;
  for (size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    uint32_t cp = 0xfffd;
    size_t n = 1;
    if (c < 0x80) {
      cp = c;
    } else if ((c >> 5) == 6 && i + 1 < text.size()) {
      cp = ((c & 0x1fu) << 6) | (text[i + 1] & 0x3fu);
      n = 2;
    } else if ((c >> 4) == 14 && i + 2 < text.size()) {
      cp = ((c & 0x0fu) << 12) | ((text[i + 1] & 0x3fu) << 6) | (text[i + 2] & 0x3fu);
      n = 3;
    } else if ((c >> 3) == 30 && i + 3 < text.size()) {
      cp = ((c & 0x07u) << 18) | ((text[i + 1] & 0x3fu) << 12) | ((text[i + 2] & 0x3fu) << 6) | (text[i + 3] & 0x3fu);
      n = 4;
    }
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xd800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xdc00 + (cp & 0x3ff)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += n;
  }
  return out;
}

// %Name% references through the host's environment; the text as it is without one.
std::string Expand(yla::IServiceLocator* locator, const yla::wstring_t& text) {
  yla::objptr_t<yla::IEnvironment> environment;
  if (yla::Succeeded(locator->GetInterface(yla::IEnvironment::IID, 0, environment.receive_void())) && environment) {
    yla::wstring_t expanded;
    if (yla::Succeeded(environment->ExpandEnvironmentVars(text.c_str(), &expanded))) return ToUtf8(expanded);
  }
  return ToUtf8(text);
}

std::string CurrentDirectory() {
  char buffer[4096];
  return ::getcwd(buffer, sizeof buffer) ? std::string(buffer) : std::string(".");
}

const yla::wstring_t* FilterTextOf(const yla::anyptr_t& filter) {
  if (!filter.object || !filter.descriptor) return nullptr;
  switch (filter.descriptor->SerializationId) {
    case updater::kApplicationFilterId:
      return &static_cast<const updater::ApplicationFilter*>(filter.object)->filterText;
    case updater::kApplicationComponentFilterId:
      return &static_cast<const updater::ApplicationComponentFilter*>(filter.object)->filterText;
    case updater::kComponentFilterId:
      return &static_cast<const updater::ComponentFilter*>(filter.object)->filterText;
    default:
      return nullptr;
  }
}

// Journal and progress of one run, handed to the host's report adapter.
class HostReporter final : public MirrorObserver {
 public:
  HostReporter(yla::IServiceLocator* locator, UpdateTask* task) : m_task(task) {
    locator->GetInterface(updater::ILegacyJournalEventSink::IID, 0, m_journal.receive_void());
    locator->GetInterface(updater::IVornixResultEventSink::IID, 0, m_result.receive_void());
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

  void Progress(uint32_t subTask, uint32_t percent, uint32_t speed) override {
    m_task->SetProgress(subTask, percent, speed);
    m_lastPercent = percent;
    if (percent == 100) Journal(updater::kJournalCodeValue, "Index processed", "");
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
  uint32_t m_lastPercent = 0;
};

}  // namespace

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

UpdateTask::~UpdateTask() {
  m_stop = true;
  if (!m_worker.joinable()) return;
  // The run's own reference may be the last one; its thread cannot join itself.
  if (m_worker.get_id() == std::this_thread::get_id())
    m_worker.detach();
  else
    m_worker.join();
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

void UpdateTask::JoinWorker() {
  if (m_worker.joinable() && m_worker.get_id() != std::this_thread::get_id()) m_worker.join();
}

yla::result_t UpdateTask::Start(int32_t, ITaskStopEvents* sink) {
  if (!sink) return yla::eInvalidArgument;
  try {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_running) return yla::eInvalidState;
    JoinWorker();  // the previous run has ended; only its thread is left
    m_stop = false;
    m_running = true;
    m_progress = updater::TaskProgressInfo();
    m_subTaskCount = m_settings.filters.size();
    sink->AddRef();
    static_cast<ITask*>(this)->AddRef();  // the run keeps the task alive
    try {
      m_worker = std::thread(&UpdateTask::Worker, this, sink);
    } catch (...) {
      m_running = false;
      sink->Release();
      static_cast<ITask*>(this)->Release();
      throw;
    }
    return yla::sOk;
  } catch (...) {
    return yla::ResultFromCurrentException();
  }
}

yla::result_t UpdateTask::Stop() {
  m_stop = true;
  std::thread worker;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_worker.joinable() && m_worker.get_id() != std::this_thread::get_id()) std::swap(worker, m_worker);
  }
  if (worker.joinable()) worker.join();
  return yla::sOk;
}

yla::result_t UpdateTask::GetProgressInfo(updater::TaskProgressInfo* info) {
  if (!info) return yla::eInvalidArgument;
  std::lock_guard<std::mutex> lock(m_mutex);
  info->word0 = m_progress.word0;
  info->progress = m_progress.progress;
  info->word2 = m_progress.word2;
  info->speed = m_progress.speed;
  info->subTaskIndex = m_progress.subTaskIndex;
  info->word5 = m_progress.word5;
  return yla::sOk;
}

void UpdateTask::SetProgress(uint32_t subTask, uint32_t percent, uint32_t speed) {
  std::lock_guard<std::mutex> lock(m_mutex);
  const uint32_t count = m_subTaskCount ? m_subTaskCount : 1;
  m_progress.subTaskIndex = subTask;
  m_progress.progress = subTask * 100 / count + percent;
  m_progress.speed = speed;
}

void UpdateTask::Worker(ITaskStopEvents* sink) {
  yla::IServiceLocator* locator = GetLocator();
  MirrorOutcome outcome;
  try {
    std::vector<MirrorSubTask> tasks;
    std::string target;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      for (const updater::UpdateFilterEntry& entry : m_settings.filters) {
        MirrorSubTask task;
        task.indexPath = ToUtf8(entry.name);
        if (const yla::wstring_t* text = FilterTextOf(entry.filter)) task.filter = ParseFilterText(ToUtf8(*text));
        tasks.push_back(std::move(task));
        if (target.empty() && entry.filter.descriptor &&
            entry.filter.descriptor->SerializationId == updater::kComponentFilterId && entry.filter.object) {
          const auto* filter = static_cast<const updater::ComponentFilter*>(entry.filter.object);
          if (!filter->updatesFolder.empty()) target = Expand(locator, filter->updatesFolder);
        }
      }
    }
    if (target.empty()) target = CurrentDirectory() + "/Updates";

    updater::UpdaterSettings settings;
    yla::objptr_t<updater::IUpdaterSettingsAccess> access;
    yla::result_t r = locator->GetInterface(updater::IUpdaterSettingsAccess::IID, updater::kUpdaterClsid,
                                            access.receive_void());
    if (yla::Succeeded(r)) r = access->GetSettings(&settings);
    access.reset();

    std::string source;
    bool remoteOnly = false;
    if (yla::Succeeded(r)) {
      for (const updater::UpdateSource& s : settings.sources) {
        if (s.kind != updater::kSourceCustom || s.address.empty()) continue;
        if (LocalSourcePath(Expand(locator, s.address), &source)) break;
        remoteOnly = true;
      }
    }

    HostReporter reporter(locator, this);
    if (yla::Failed(r)) {
      outcome.result = r;
      outcome.message = "Updater settings are not available";
    } else if (source.empty()) {
      outcome.result = yla::eNotSupported;
      outcome.message = remoteOnly ? "Only a local update source folder can be mirrored"
                                   : "No update source folder is set";
      reporter.Journal(0, outcome.message, "");
    } else {
      outcome = RunMirror(source, target, tasks, &reporter, m_stop);
    }

    // Installed components are checked by the subscribers, then applied.
    if (yla::Succeeded(outcome.result) && !m_stop && !outcome.installed.empty()) {
      yla::objptr_t<IUpdaterNotify> notify;
      if (yla::Succeeded(locator->GetInterface(IUpdaterNotify::IID, updater::kUpdaterClsid, notify.receive_void()))) {
        for (const auto& component : outcome.installed) {
          updater::UpdateInfo info;
          info.component = FromUtf8(component.first);
          for (const InstalledFile& file : component.second) {
            updater::FileInfo f;
            f.filename = FromUtf8(file.filename);
            f.path = FromUtf8(file.folder);
            f.status = 1;
            info.files.push_back(f);
          }
          if (yla::Succeeded(notify->NotifyInstalled(&info)))
            notify->NotifyApply(info.component);
          else
            reporter.Journal(0, "Installed component was refused", component.first);
        }
      }
    }
    if (!m_stop) reporter.Result(outcome.result);
  } catch (...) {
    outcome.result = yla::ReportCurrentExceptionToLocator(locator, "updater\t");
    outcome.message = "Update failed";
  }

  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_running = false;
  }
  if (!m_stop) {
    try {
      TaskStopInfo info;
      info.result = outcome.result;
      info.message = FromUtf8(outcome.message);
      sink->OnTaskStopped(info);
    } catch (...) {
      yla::ReportCurrentExceptionToLocator(locator, "updater\t");
    }
  }
  sink->Release();
  static_cast<ITask*>(this)->Release();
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
