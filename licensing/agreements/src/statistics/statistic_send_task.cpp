/*
 * Runs the agreement statistics send as a one-shot task: Start arms the timer with kDelay, and the
 * timer callback fetches the manager from the locator, asks its IStatisticSender to send, and
 * reports the result to the stop sink. The constructor needs a timer and fails construction
 * without one. m_mutex guards m_stopped and m_stopSink. Stop is final: after it, Start still swaps
 * the sink but never arms again.
 */
#include "statistics/statistic_send_task.h"

#include <cinttypes>
#include <cstdio>

#include "common/agr_trace.h"
#include "yla/rtl/object/objptr.h"

namespace licensing {
namespace agreements {

using app_core::task_manager::task::ITaskStopEvents;
using app_core::task_manager::task::TaskStopInfo;

namespace {

struct AddressText {
  // "0x" plus 16 zero-padded hex digits and the terminator take 19 of the 24 bytes.
  explicit AddressText(const void* p) { std::snprintf(text, sizeof text, "0x%016" PRIxPTR, reinterpret_cast<uintptr_t>(p)); }
  char text[24];
};

}  // namespace

StatisticSendTask::StatisticSendTask(yla::IServiceLocator* locator)
    : ObjectRootEx(locator), m_timerSink(this, &StatisticSendTask::TimerCallback) {
  yla::objptr_t<yla::ITimer> timer;
  AGR_CHECK_RESULT(locator->GetInterface(yla::ITimer::IID, 0, timer.receive_void()),
                   WideMessage("Failed to obtain the timer interface"));
  // A lookup that succeeds yet yields no pointer must still fail construction.
  if (!timer) ThrowCheckResult(YLA_SOURCE_FILE, __LINE__, yla::eNoInterface, WideMessage("Failed to obtain the timer interface"));
  m_timerSink.SetTimer(std::move(timer));
  AGR_TRACE(GetTracer(), kTraceInfo, "Agreement statistic send task created at address ", AddressText(this).text);
}

StatisticSendTask::~StatisticSendTask() {
  // Cancels and waits first so no callback can run on a destroyed task, then drops the sink
  // reference kept since Start.
  Stop();
  if (m_stopSink) m_stopSink->Release();
}

yla::result_t StatisticSendTask::Start(int32_t, ITaskStopEvents* sink) {
  AGR_TRACE(GetTracer(), kTraceInfo, "Start", ", ", AddressText(this).text);
  // The new sink's reference is taken before locking, and the old one is released after unlocking,
  // so no sink code runs under m_mutex.
  if (sink) sink->AddRef();
  ITaskStopEvents* previous;
  {
    // The sink is kept even by a stopped task, which then never calls it.
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    previous = m_stopSink;
    m_stopSink = sink;
  }
  if (previous) previous->Release();
  // Relocks to read m_stopped: a stopped task keeps the new sink but returns eInvalidState without
  // arming.
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (m_stopped) return yla::eInvalidState;
  return m_timerSink.Timer()->Set(&m_timerSink, kDelay);
}

yla::result_t StatisticSendTask::Stop() {
  AGR_TRACE(GetTracer(), kTraceInfo, "Stop", ", ", AddressText(this).text);
  {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_stopped = true;
  }
  // Called outside the lock because a running callback takes m_mutex to read the sink, so waiting
  // for it while holding the lock would block both.
  m_timerSink.Timer()->CancelAndWait(&m_timerSink);
  return yla::sOk;
}

yla::result_t StatisticSendTask::TimerCallback(int32_t) {
  AGR_TRACE(GetTracer(), kTraceInfo, "TimerCallback", ", ", AddressText(this).text);
  yla::result_t result;
  try {
    yla::objptr_t<IAgreementsManager> manager;
    yla::result_t r = GetLocator()->GetInterface(IAgreementsManager::IID, 0, manager.receive_void());
    // A success that leaves the pointer null is treated as eNoInterface.
    if (yla::Succeeded(r) && !manager) r = yla::eNoInterface;
    AGR_CHECK_RESULT(r, WideMessage("Failed to get AgreementsManager"));
    yla::objptr_t<IStatisticSender> sender;
    // A failed query becomes the reported result, and nothing is sent.
    result = manager->QueryInterface(IStatisticSender::IID, sender.receive_void());
    if (yla::Succeeded(result)) result = sender->SendAgreementsStatistics();
  } catch (...) {
    // A failure thrown by AGR_CHECK_RESULT ends here, traced, and its code is reported.
    result = TraceOperationException(GetTracer(), "TimerCallback");
  }

  ITaskStopEvents* sink;
  {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // Copied and AddRef'd under the lock so a concurrent Start cannot release this sink while it
    // is being called.
    sink = m_stopSink;
    if (sink) sink->AddRef();
  }
  if (sink) {
    TaskStopInfo info;
    info.result = result;
    sink->OnTaskStopped(info);
    sink->Release();
  }
  // The timer always gets sOk; the send's result reaches only the stop sink.
  return yla::sOk;
}

}  // namespace agreements
}  // namespace licensing
