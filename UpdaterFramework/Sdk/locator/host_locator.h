#pragma once
// The locator as the programs use it: every component's trace line goes to the
// journal of the reports manager, and only while the trace setting is on.
#include <QString>

#include <atomic>
#include <memory>
#include <mutex>

#include "locator/service_locator.h"

class IUpdaterConfigurationModel;
class QNimbleContainer;
class IReportsManager;
class TraceSwitchCopy;

namespace yla_helpers {

class HostLocatorImpl : public SLocImpl {
 public:
  HostLocatorImpl();
  ~HostLocatorImpl() override;

  // Called once on the main thread after the host library's services are registered.
  // Until then every trace message is refused.
  void SetHostObjects(IUpdaterConfigurationModel* model, QNimbleContainer* container);
  // From now on every trace message is refused and no line reaches the reports
  // manager; a line already on its way is written first. Main thread.
  void DetachJournal();
  IUpdaterConfigurationModel* Model() const { return m_model; }
  QNimbleContainer* Container() const { return m_container; }

  result_t BeginMessage(int32_t level, char** buffer, uint32_t size) override;
  result_t CommitMessage(char* buffer, int32_t length) override;

 private:
  IUpdaterConfigurationModel* m_model = nullptr;
  QNimbleContainer* m_container = nullptr;
  // Read from any thread; set on the main thread before other threads trace.
  std::unique_ptr<TraceSwitchCopy> m_traceSwitch;
  std::atomic<bool> m_ready{false};
  // Resolved on the main thread, used by the tracing threads under the lock.
  // The container deletes the manager before the processor that owns this
  // locator (its registry goes in key order), so the processor detaches the
  // journal when it shuts down and before its destruction stops anything.
  std::mutex m_reportsMutex;
  IReportsManager* m_reports = nullptr;
};

// The journal line of a trace text: tab, "0x", the thread id in hex, tab, the text.
QString JournalTraceLine(uint64_t threadId, const QString& text);
// The thread id as the journal writes it: signed 32 bits widened to 64.
uint64_t JournalThreadId(uint64_t pthreadId);

}  // namespace yla_helpers
