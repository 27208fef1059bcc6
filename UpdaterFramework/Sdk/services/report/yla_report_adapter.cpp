/*
 * The adapter turns the updater's journal and result events into batches of QtWork pushed on one
 * queue, so each event's line, file name, values and progress reach the main thread together and
 * in order. Lines are stamped under m_stampMutex. Progress is read from the update task's
 * statistics and weighted by what SetTasksWeights stored under m_weightsMutex. SetTasksWeights
 * marks the run's start on the queue and resets the stamp, so the header that PlaceHeader pushes
 * afterwards goes ahead of lines the task has already queued; PlaceFooter goes in order.
 */
#include "services/report/yla_report_adapter.h"

#include <QPointer>
#include <QString>
#include <QThread>

#include <algorithm>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

#include "services/common/source_names.h"
#include "bindable/bindable_object.h"
#include "container/qnimble_container.h"
#include "app_core/task_manager/task_interfaces.h"
#include "locator/locator_interfaces.h"
#include "outside/updater/update_results.h"
#include "processor/update_processor_interface.h"
#include "reports/reports_manager_interface.h"
#include "services/common/host_failures.h"
#include "services/report/qt_work_queue.h"
#include "services/report/report_stamp.h"
#include "services/storage/pstorage_provider.h"
#include "yla/rtl/object/object.h"
#include "yla/rtl/object/objptr.h"

namespace larkspan {
namespace services {

using namespace yla;
using app_core::task_manager::task::ITask;
using updater::ILegacyJournalEventSink;
using updater::IUpdateTaskStatistics;
using updater::IVornixResultEventSink;
using updater::LegacyJournalEvent;
using updater::TaskProgressInfo;
using updater::VornixResultEvent;

namespace {

constexpr const char* kReportAdapterSource = larkspan::source_names::kReportAdapter;

// Example: message "Downloading" and parameter "/a/b.dat" give "Downloading '/a/b.dat'"; without a
// parameter only the message is returned.
QString JournalText(const LegacyJournalEvent& event) {
  QString text = QString::fromUtf16(event.message.data(), static_cast<int>(event.message.size()));
  if (event.parameterLength != 0 && event.parameter) {
    text += QStringLiteral(" '");
    text += QString::fromUtf16(event.parameter, static_cast<int>(event.parameterLength));
    text += QLatin1Char('\'');
  }
  return text;
}

// Returns the part after the last '/': "/a/b.dat" gives "b.dat"; with no slash, lastIndexOf is -1
// and the whole parameter is kept.
QString FileNameOf(const LegacyJournalEvent& event) {
  if (event.parameterLength == 0 || !event.parameter) return QString();
  QString parameter = QString::fromUtf16(event.parameter, static_cast<int>(event.parameterLength));
  return parameter.mid(parameter.lastIndexOf(QLatin1Char('/')) + 1);
}

// The weighted percentage of a run: signed arithmetic, kept within 0 to 100.
int WeightedPercentage(const vector_t<uint32_t>& weights, uint64_t total, uint32_t index, uint32_t progress) {
  // Example: weights {1, 3}, total 4, index 1, progress 60: before is 1, start is 50, and (100 +
  // 10 * 3) / 4 gives 32.
  const int64_t count = static_cast<int64_t>(weights.size());
  int64_t before = 0;
  // The caller has checked index with at(), so each weights[k] here is in range and count is at
  // least one.
  for (uint32_t k = 0; k < index; ++k) before += weights[k];
  const int64_t start = static_cast<int64_t>(index) * 100 / count;
  const int64_t value =
      (100 * before + (static_cast<int64_t>(progress) - start) * static_cast<int64_t>(weights[index])) /
      static_cast<int64_t>(total);
  return static_cast<int>(std::clamp<int64_t>(value, 0, 100));
}

class YlaReportAdapter
    : public SimpleObjectBase<FullServiceStrategy, ILegacyJournalEventSink, IVornixResultEventSink, IReportFormatter,
                              IProgressSmoother> {
 public:
  // The lines, values and result go the way of `channel`, the run's one way to
  // the main thread; without one the adapter has its own.
  YlaReportAdapter(IServiceLocator* locator, QNimbleContainer* container, std::shared_ptr<QtWorkQueue> channel)
      : SimpleObjectBase(locator),
        m_queue(channel ? std::move(channel) : std::make_shared<QtWorkQueue>(container, GetTracer())) {}

  result_t Publish(const LegacyJournalEvent* event) override {
    if (!event) return eInvalidArgument;
    // Events of any other type give no line and no progress, and still succeed.
    if (event->typeId != updater::kJournalEventTypeA && event->typeId != updater::kJournalEventTypeB) return sOk;
    std::vector<QtWork> work;
    work.reserve(3);
    result_t r = sOk;
    try {
      QString line;
      {
        // Events can come from any thread, and the stamp caches its date text, so it is used under
        // this lock.
        std::lock_guard<std::mutex> lock(m_stampMutex);
        line = m_stamp.Now();
      }
      line.reserve(line.size() + 3 + static_cast<int>(event->message.size() + event->parameterLength) + 3);
      line.prepend(QLatin1Char('['));
      line += QStringLiteral("] ");
      line += JournalText(*event);
      // The line reads "[dd.MM.yyyy hh:mm:ss] text".
      work.push_back({QtWork::kLine, std::move(line), 0});
      switch (event->code) {
        case updater::kJournalCodeFileName:
          work.push_back({QtWork::kFileName, FileNameOf(*event), 0});
          break;
        case updater::kJournalCodeValue:
          work.push_back({QtWork::kJournalValue, QString(), static_cast<int>(event->value)});
          break;
        case updater::kJournalCodeNewFormat:
          work.push_back({QtWork::kNewFormat, QString(), 0});
          break;
        default:
          break;
      }
      // Speed goes with value events only. A failure to reach the task or its statistics throws,
      // and the items gathered so far are still pushed below.
      UpdateProgress(work, event->code == updater::kJournalCodeValue);
    } catch (...) {
      r = TraceFailedCallToLocator(GetLocator(), kHostTracePrefix, "Publish");
    }
    // What was done before a failure stays done.
    try {
      // Push ignores an empty batch, as when stamping failed before the first item.
      m_queue->Push(std::move(work));
    } catch (...) {
      r = TraceFailedCallToLocator(GetLocator(), kHostTracePrefix, "Publish");
    }
    return r;
  }

  result_t Publish(const VornixResultEvent* event) override {
    if (!event) return eInvalidArgument;
    try {
      std::vector<QtWork> work;
      // The result travels in the int field; Do hands it to notifyUpdateFinished.
      work.push_back({QtWork::kResult, QString(), updater::FrontEndResultOf(event->result)});
      m_queue->Push(std::move(work));
      return sOk;
    } catch (...) {
      return TraceFailedCallToLocator(GetLocator(), kHostTracePrefix, "Publish");
    }
  }

  // Only the header takes the set-aside state file name and goes through PushFirstOfRun.
  result_t PlaceHeader() override { return PlaceFrame("started", "PlaceHeader", true); }
  result_t PlaceFooter() override { return PlaceFrame("finished", "PlaceFooter", false); }

  result_t SetTasksWeights(const vector_t<uint32_t>* weights) override {
    if (!weights) return eInvalidArgument;
    try {
      // The copy and its sum are made outside the lock; the swap under it keeps readers from
      // seeing weights and a total from different calls.
      vector_t<uint32_t> copy(*weights);
      uint64_t total = 0;
      // The sum is 64-bit, so adding 32-bit weights does not wrap.
      for (uint32_t w : copy) total += w;
      {
        std::lock_guard<std::mutex> lock(m_weightsMutex);
        m_weights.swap(copy);
        m_totalWeight = total;
      }
      // A run starts: the time zone is read once for it, and its header will
      // go before the lines its task sends as soon as it is started.
      m_queue->MarkRunStart();
      std::lock_guard<std::mutex> lock(m_stampMutex);
      m_stamp.Reset();
      return sOk;
    } catch (...) {
      return TraceFailedCallToLocator(GetLocator(), kHostTracePrefix, "SetTasksWeights");
    }
  }

 private:
  result_t PlaceFrame(const char* word, const char* operation, bool header) {
    try {
      QString stamp;
      {
        std::lock_guard<std::mutex> lock(m_stampMutex);
        stamp = m_stamp.Now();
      }
      std::vector<QtWork> work;
      work.push_back({QtWork::kLine,
                      QStringLiteral("======== Report ") + QLatin1String(word) + QStringLiteral(" at ") + stamp +
                          QStringLiteral(" ========"),
                      0});
      // A state file found damaged since the last run is told in this one's report.
      const std::string aside = header ? updater_helpers::TakeSetAsideStateFile() : std::string();
      // TakeSetAsideStateFile empties the name as it returns it, so only one header reports a
      // given damaged file.
      if (!aside.empty())
        work.push_back({QtWork::kLine,
                        QStringLiteral("The programs' state file was damaged: it is kept as '") +
                            QString::fromStdString(aside) + QStringLiteral("', and a fresh one was started"),
                        0});
      if (header)
        m_queue->PushFirstOfRun(std::move(work));
      else
        m_queue->Push(std::move(work));
      return sOk;
    } catch (...) {
      return TraceFailedCallToLocator(GetLocator(), kHostTracePrefix, operation);
    }
  }

  void UpdateProgress(std::vector<QtWork>& work, bool withSpeed) {
    objptr_t<ITask> task;
    // The task is looked up anew for each event; the codes 100, 102 and 104 in the exceptions tell
    // which step failed.
    result_t r = GetLocator()->GetInterface(ITask::IID, updater::kUpdateTaskClsid, task.receive_void());
    if (Failed(r)) throw SystemException(kReportAdapterSource, 100, r, u"Task getting failed");
    objptr_t<IUpdateTaskStatistics> statistics;
    // A null task, or a success that leaves no interface, counts as eNoInterface.
    r = task ? task->QueryInterface(IUpdateTaskStatistics::IID, statistics.receive_void()) : eNoInterface;
    if (Succeeded(r) && !statistics) r = eNoInterface;
    if (Failed(r)) throw SystemException(kReportAdapterSource, 102, r, u"Can't get statistics facet");
    TaskProgressInfo info;
    r = statistics->GetProgressInfo(&info);
    if (Failed(r)) throw SystemException(kReportAdapterSource, 104, r, u"Can't get progress info");

    // Example: progress 130 with this flag is sent as 100.
    if (info.flags & updater::kProgressOfWholeRun) {
      // Our updater's percentage is of the whole run already, by the bytes it
      // fetches; weighing it by the sub-tasks would make it jump.
      work.push_back({QtWork::kPercentage, QString(), static_cast<int>(std::min<uint32_t>(info.progress, 100))});
    } else {
      // Held while the index and the weights are used, as SetTasksWeights may swap them from
      // another thread.
      std::lock_guard<std::mutex> lock(m_weightsMutex);
      const uint32_t index = info.subTaskIndex;
      // Before any SetTasksWeights the vector is empty, so every index throws; Publish traces that
      // and still pushes the line.
      m_weights.at(index);  // out_of_range when the index is not below the count
      // All weights 0: nothing to divide by, the percentage stays as it was.
      if (m_totalWeight != 0)
        work.push_back(
            {QtWork::kPercentage, QString(), WeightedPercentage(m_weights, m_totalWeight, index, info.progress)});
    }
    if (withSpeed) work.push_back({QtWork::kSpeed, QString(), static_cast<int>(info.speed)});
  }

  std::shared_ptr<QtWorkQueue> m_queue;
  std::mutex m_stampMutex;
  ReportStamp m_stamp;
  std::mutex m_weightsMutex;
  vector_t<uint32_t> m_weights;
  uint64_t m_totalWeight = 0;
};

}  // namespace

// Passes no channel, so the adapter makes its own queue; the single reference from AddRef goes to
// the caller.
result_t CreateReportAdapter(IServiceLocator* locator, QNimbleContainer* container, ILegacyJournalEventSink** out) {
  if (!out) return eInvalidArgument;
  try {
    auto* adapter = new YlaReportAdapter(locator, container, nullptr);
    adapter->AddRef();
    *out = adapter;
    return sOk;
  } catch (...) {
    return ReportCurrentExceptionToLocator(locator, kObjectConstructionPrefix);
  }
}

void RegisterReportAdapter(IServiceLocator* locator, QNimbleContainer* container,
                           std::shared_ptr<QtWorkQueue> channel) {
  {
    // Without a controller there is nowhere to register: not an error.
    objptr_t<yla_helpers::ILocatorController> controller;
    // The controller is only checked for; it is released at the end of this block.
    if (!locator || Failed(locator->GetInterface(yla_helpers::ILocatorController::IID, 0, controller.receive_void())) ||
        !controller)
      return;
  }
  objptr_t<ILegacyJournalEventSink> adapter(new YlaReportAdapter(locator, container, std::move(channel)));
  result_t r = eFail;
  try {
    // One registration under kReportAdapterClsid answers all four interfaces.
    r = RegisterReadyService(locator, kReportAdapterClsid,
                             {ILegacyJournalEventSink::IID, IVornixResultEventSink::IID, IReportFormatter::IID,
                              IProgressSmoother::IID},
                             adapter.get());
  } catch (...) {
    // An exception becomes a result here, so both kinds of failure end in the one SystemException
    // below.
    r = HostResultFromCurrentException();
  }
  if (Failed(r)) ThrowSystemException(kReportAdapterSource, 213, r, u"Event sink registration failed");
}

}  // namespace services
}  // namespace larkspan
