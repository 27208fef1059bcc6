/*
 * Sends each component's trace message to the reports manager's journal instead of the base
 * tracer's output. SetHostObjects runs on the main thread: it resolves the manager and the trace
 * switch, then sets m_ready. BeginMessage starts messages only while m_ready is set and the switch
 * is on, and CommitMessage appends the finished line under m_reportsMutex.
 */
#include "locator/host_locator.h"

#include <pthread.h>

#include <cstring>

#include "container/qnimble_container.h"
#include "reports/reports_manager_interface.h"
#include "settings/thread_safe_settings.h"
#include "settings/updater_configuration_model.h"

namespace yla_helpers {

using namespace yla;

uint64_t JournalThreadId(uint64_t pthreadId) {
  // Keeps the low 32 bits, reads them as signed and sign-extends them, so 0x7f0080001234 becomes
  // 0xffffffff80001234.
  return static_cast<uint64_t>(static_cast<int64_t>(static_cast<int32_t>(static_cast<uint32_t>(pthreadId))));
}

QString JournalTraceLine(uint64_t threadId, const QString& text) {
  // Thread id 0x1a2b and text "hi" give tab, "0x1a2b", tab, "hi", with lowercase hex digits.
  return QStringLiteral("\t0x") + QString::number(static_cast<qulonglong>(threadId), 16) + QLatin1Char('\t') + text;
}

HostLocatorImpl::HostLocatorImpl() = default;

HostLocatorImpl::~HostLocatorImpl() {
  // Services still trace through this tracer while they are released; nothing
  // may reach the base's tracer afterwards.
  Shutdown();
  DetachDelegating();
  DetachJournal();
}

void HostLocatorImpl::DetachJournal() {
  // The flag drops before the lock is taken, so no new message starts; the lock then waits for a
  // commit that is appending, and any later commit finds no manager and returns eFail.
  m_ready.store(false, std::memory_order_release);
  std::lock_guard<std::mutex> lock(m_reportsMutex);
  m_reports = nullptr;
}

void HostLocatorImpl::SetHostObjects(IUpdaterConfigurationModel* model, QNimbleContainer* container) {
  m_model = model;
  m_container = container;
  m_traceSwitch.reset();
  if (model) m_traceSwitch.reset(new TraceSwitchCopy(model->additionalSettings()));
  // The container is not safe to use from the components' threads, so the
  // reports manager is resolved here, on the thread that owns both.
  IReportsManager* reports = nullptr;
  if (container) {
    try {
      reports = container->resolveAs<IReportsManager>(QStringLiteral("*"));
    } catch (...) {
      reports = nullptr;
    }
  }
  {
    std::lock_guard<std::mutex> lock(m_reportsMutex);
    m_reports = reports;
  }
  // Set last, with release order, so a thread that sees true also sees the switch and manager; a
  // null model keeps every message refused.
  m_ready.store(model != nullptr, std::memory_order_release);
}

result_t HostLocatorImpl::BeginMessage(int32_t, char** buffer, uint32_t size) {
  if (!buffer) return eInvalidArgument;
  if (*buffer) {
    // A non-null buffer is a message already started, so it grows even after the journal is
    // detached; on failure the old block is freed and the caller's pointer set to null.
    char* grown = static_cast<char*>(Realloc(*buffer, size));
    if (!grown) {
      Free(*buffer);
      *buffer = nullptr;
      return eOutOfMemory;
    }
    *buffer = grown;
    return sOk;
  }
  if (!m_ready.load(std::memory_order_acquire) || !m_traceSwitch || !m_traceSwitch->isOn()) return eNotMatched;
  *buffer = static_cast<char*>(Alloc(size ? size : 1));
  return *buffer ? sOk : eOutOfMemory;
}

result_t HostLocatorImpl::CommitMessage(char* buffer, int32_t length) {
  if (!buffer) return eInvalidArgument;
  result_t r = sOk;
  try {
    int size = length < 0 ? static_cast<int>(std::strlen(buffer)) : length;
    QString line = JournalTraceLine(JournalThreadId(static_cast<uint64_t>(pthread_self())),
                                    QString::fromUtf8(buffer, size));
    std::lock_guard<std::mutex> lock(m_reportsMutex);
    if (m_reports)
      m_reports->appendJournal(line);
    else
      r = eFail;
  } catch (...) {
    r = eFail;
  }
  // Freed on every path past the null check, so the caller must not touch the buffer after
  // committing.
  Free(buffer);
  return r;
}

}  // namespace yla_helpers
