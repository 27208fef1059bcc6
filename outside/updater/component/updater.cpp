/*
 * Holds the updater's settings and its update-event subscribers, and passes the task's
 * notifications on to each subscriber. m_mutex guards both; notifying works on an AddRef'd
 * snapshot, so sinks are called unlocked.
 */
#include "component/updater.h"

#include <algorithm>
#include <utility>

#include "component/locked_settings.h"

namespace updater_module {

Updater::~Updater() {
  // Drops the one reference taken for each sink still subscribed.
  for (updater::IUpdateEvents* sink : m_sinks) sink->Release();
}

yla::result_t Updater::Construct(const updater::UpdaterSettings* settings) { return SetSettings(settings); }

yla::result_t Updater::SetSettings(const updater::UpdaterSettings* settings) {
  return StoreSettings(m_mutex, m_settings, settings);
}

yla::result_t Updater::GetSettings(updater::UpdaterSettings* settings) {
  return LoadSettings(m_mutex, m_settings, settings);
}

yla::result_t Updater::Subscribe(updater::IUpdateEvents* sink) {
  if (!sink) return yla::eInvalidArgument;
  try {
    std::lock_guard<std::mutex> lock(m_mutex);
    // A sink already listed gets eAlreadyDone and no second reference.
    if (std::find(m_sinks.begin(), m_sinks.end(), sink) != m_sinks.end()) return yla::eAlreadyDone;
    m_sinks.push_back(sink);
    // AddRef comes after push_back, so a throwing push_back leaves no reference taken.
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
  // Released after the lock is dropped, so whatever the sink does on release runs without m_mutex.
  found->Release();
  return yla::sOk;
}

std::vector<updater::IUpdateEvents*> Updater::Subscribers() {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Each sink in the returned copy carries its own reference, which the caller releases; a sink
  // unsubscribed meanwhile stays alive until then.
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
      // Only the first failure is kept; later sinks are still called.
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

}  // namespace updater_module
