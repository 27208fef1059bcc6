#pragma once
// Journal and progress of one run, handed to the host's report adapter.
//
// Threads: made, used and destroyed on the task's worker only (the run calls
// its observer on its own thread). The events it publishes are plain records;
// the host's adapter takes them over to the main thread. Progress goes to the
// task, which holds it under its own lock for GetProgressInfo.
#include <cstdint>
#include <string>

#include "mirror/mirror_run.h"
#include "outside/updater/updater_reporting.h"
#include "yla/rtl/object/interfaces.h"
#include "yla/rtl/object/objptr.h"

namespace updater_module {

class UpdateTask;

class HostReporter final : public MirrorObserver {
 public:
  HostReporter(yla::IServiceLocator* locator, UpdateTask* task);

  void Journal(int32_t code, const std::string& message, const std::string& parameter) override;
  void Progress(uint32_t percent, uint32_t speed) override;
  void Trace(const std::string& line) override;
  void Result(int32_t result);

 private:
  UpdateTask* m_task;
  yla::objptr_t<updater::ILegacyJournalEventSink> m_journal;
  yla::objptr_t<updater::IVornixResultEventSink> m_result;
  yla::objptr_t<yla::ITracer> m_tracer;
  uint32_t m_lastPercent = 0;
  // Information: the host writes every line while its trace is on.
  static constexpr int32_t kTraceLevel = 700;
};

}  // namespace updater_module
