/*
 * Implements the client's three classes and the lookup that maps a class id to a factory for one
 * of them. VeskChecker and VeskClient each own a ConfigReceiverState and forward their
 * config-receiver calls to it. Prepare checks for a "VESK" section and stores a copy as pending,
 * Commit moves pending into committed, and Rollback drops pending. VeskChecker hands out no
 * sender, and Flush calls back before it returns.
 */
#include "client/vesk_client.h"

namespace vesk_module {

yla::result_t ConfigReceiverState::Prepare(const vesk::VeskConfig* config) {
  if (!config) return yla::eInvalidArgument;
  // Only a configuration with our section is taken.
  bool found = false;
  for (const vesk::VeskConfigSection& section : *config)
    if (section.name.view() == u"VESK") found = true;
  if (!found) return yla::eInvalidArgument;
  try {
    // The copy is made before the lock is taken, so a throwing copy leaves pending and the
    // prepared flag as they were.
    vesk::VeskConfig copy(*config);
    std::lock_guard<std::mutex> lock(m_mutex);
    // A second Prepare before Commit replaces the earlier pending configuration.
    m_pending.swap(copy);
    m_prepared = true;
    return yla::sOk;
  } catch (...) {
    return yla::ResultFromCurrentException();
  }
}

// The argument is not read: what gets committed is whatever the last Prepare stored.
yla::result_t ConfigReceiverState::Commit(const vesk::VeskConfig*) {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (!m_prepared) return yla::eInvalidState;
  m_committed.swap(m_pending);
  // After the swap, pending holds the old committed configuration, so it is reset here. A second
  // Commit then fails with eInvalidState.
  m_pending = vesk::VeskConfig();
  m_prepared = false;
  return yla::sOk;
}

yla::result_t ConfigReceiverState::Rollback() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_pending = vesk::VeskConfig();
  m_prepared = false;
  return yla::sOk;
}

vesk::VeskConfig ConfigReceiverState::Committed() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_committed;
}

yla::result_t PQueueSender::Construct(const vesk::PQueueSenderSettings* settings) {
  if (!settings) return yla::eInvalidArgument;
  m_settings = *settings;
  return yla::sOk;
}

yla::result_t VeskChecker::Construct(const vesk::VeskCheckerSettings* settings) {
  return settings ? yla::sOk : yla::eInvalidArgument;
}

yla::result_t VeskChecker::GetSender(const char16_t*, const char16_t*, vesk::facade::IStatisticObjectSender** out) {
  if (!out) return yla::eInvalidArgument;
  *out = nullptr;
  return yla::sFalse;
}

yla::result_t VeskClient::Construct(const vesk::VeskSettings* settings) {
  if (!settings) return yla::eInvalidArgument;
  try {
    vesk::VeskSettings copy(*settings);
    std::lock_guard<std::mutex> lock(m_mutex);
    m_settings = copy;
    return yla::sOk;
  } catch (...) {
    return yla::ResultFromCurrentException();
  }
}

yla::result_t VeskClient::Flush(vesk::IVeskStatFlushCompletionCallback* callback) {
  if (!callback) return yla::eInvalidArgument;
  callback->OnFlushCompleted();
  return yla::sOk;
}

yla::result_t VeskGetObjectFactory(yla::IServiceLocator* locator, yla::clsid_t clsid, yla::IObjectFactory** out) {
  if (!out) return yla::eInvalidArgument;
  switch (clsid) {
    case PQueueSender::CLSID: return yla::MakeClassFactory<PQueueSender>(locator, out);
    case VeskChecker::CLSID: return yla::MakeClassFactory<VeskChecker>(locator, out);
    case VeskClient::CLSID: return yla::MakeClassFactory<VeskClient>(locator, out);
    default:
      *out = nullptr;
      return yla::eNotImplemented;
  }
}

}  // namespace vesk_module
