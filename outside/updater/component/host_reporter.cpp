/*
 * Passes a mirror run's observer calls on to the host. Journal lines and the final result go out
 * as events to sinks fetched once from the locator, progress goes to the owning task, and trace
 * lines go to the host's tracer. A sink the locator does not supply leaves its member empty, and
 * its events are then dropped. Each journal event carries the percentage from the last Progress
 * call.
 */
#include "component/host_reporter.h"

#include "component/host_text.h"
#include "component/update_task.h"
#include "yla/rtl/trace/trace_stream.h"

namespace updater_module {

HostReporter::HostReporter(yla::IServiceLocator* locator, UpdateTask* task) : m_task(task) {
  locator->GetInterface(updater::ILegacyJournalEventSink::IID, 0, m_journal.receive_void());
  locator->GetInterface(updater::IVornixResultEventSink::IID, 0, m_result.receive_void());
  if (yla::Failed(locator->GetInterface(yla::ITracer::IID, 0, m_tracer.receive_void()))) m_tracer.reset();
}

void HostReporter::Journal(int32_t code, const std::string& message, const std::string& parameter) {
  if (!m_journal) return;
  const yla::wstring_t wideParameter = FromUtf8(parameter);
  updater::LegacyJournalEvent event;
  event.code = code;
  event.message = FromUtf8(message);
  // parameter points into wideParameter, so that local must stay alive until Publish returns.
  event.parameter = wideParameter.data();
  event.parameterLength = wideParameter.size();
  event.value = static_cast<int32_t>(m_lastPercent);
  m_journal->Publish(&event);
}

void HostReporter::Progress(uint32_t percent, uint32_t speed) {
  m_task->SetProgress(percent, speed);
  m_lastPercent = percent;
}

void HostReporter::Trace(const std::string& line) {
  if (m_tracer) YLA_TRACE(m_tracer.get(), kTraceLevel, line.c_str());
}

void HostReporter::Result(int32_t result) {
  if (!m_result) return;
  updater::VornixResultEvent event;
  event.result = result;
  m_result->Publish(&event);
}

}  // namespace updater_module
