#include "services/report/yla_report_adapter.h"

#include <QDateTime>
#include <QLocale>
#include <QString>
#include <stdexcept>

#include "bindable/bindable_object.h"
#include "container/qnimble_container.h"
#include "licensing/agreements/outside_interfaces.h"
#include "locator/locator_interfaces.h"
#include "processor/update_processor_interface.h"
#include "reports/reports_manager_interface.h"
#include "services/common/host_failures.h"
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

constexpr const char* kReportAdapterSource = "UpdaterFramework/Sdk/yla_report_adapter";
constexpr clsid_t kUpdateTaskClsid = 0xb69c1344;

QString JournalText(const LegacyJournalEvent& event) {
  QString text = QString::fromUtf16(event.message.data(), static_cast<int>(event.message.size()));
  if (event.parameterLength != 0 && event.parameter) {
    text += QStringLiteral(" '");
    text += QString::fromUtf16(event.parameter, static_cast<int>(event.parameterLength));
    text += QLatin1Char('\'');
  }
  return text;
}

QString FileNameOf(const LegacyJournalEvent& event) {
  if (event.parameterLength == 0 || !event.parameter) return QString();
  QString parameter = QString::fromUtf16(event.parameter, static_cast<int>(event.parameterLength));
  return parameter.mid(parameter.lastIndexOf(QLatin1Char('/')) + 1);
}

template <class B, class V>
void StoreAndNotify(B* bindable, const V& value) {
  if (!bindable) return;
  bindable->assignValue(QVariant::fromValue(value));
  bindable->notify();
}

int ResultForProcessor(int32_t result) {
  switch (result) {
    case -6: return 250;
    case -5: return 251;
    case -3: return 253;
    default: return result;
  }
}

class YlaReportAdapter
    : public SimpleObjectBase<FullServiceStrategy, ILegacyJournalEventSink, IVornixResultEventSink, IReportFormatter,
                              IProgressSmoother> {
 public:
  YlaReportAdapter(IServiceLocator* locator, QNimbleContainer* container)
      : SimpleObjectBase(locator), m_container(container) {}

  result_t Publish(const LegacyJournalEvent* event) override {
    if (!event) return eInvalidArgument;
    if (event->typeId != updater::kJournalEventTypeA && event->typeId != updater::kJournalEventTypeB) return sOk;
    try {
      {
        NimbleHolder<IReportsManager> reports(m_container);
        const QString line = QStringLiteral("[") +
                             QLocale::system().toString(QDateTime::currentDateTime(), QLocale::ShortFormat) +
                             QStringLiteral("] ") + JournalText(*event);
        reports->appendReportFile(line);
      }
      NimbleHolder<IUpdateProcessor> processor(m_container);
      switch (event->code) {
        case updater::kJournalCodeFileName:
          StoreAndNotify(processor->downloadingFileNameBindable(), FileNameOf(*event));
          break;
        case updater::kJournalCodeValue:
          StoreAndNotify(processor->journalValueBindable(), static_cast<int>(event->value));
          break;
        case updater::kJournalCodeNewFormat:
          processor->setNewFormatDetectionWarning();
          break;
        default:
          break;
      }
      UpdateProgress(processor.get(), event->code == updater::kJournalCodeValue);
      return sOk;
    } catch (...) {
      return TraceFailedCallToLocator(GetLocator(), kHostTracePrefix, "Publish");
    }
  }

  result_t Publish(const VornixResultEvent* event) override {
    if (!event) return eInvalidArgument;
    try {
      NimbleHolder<IUpdateProcessor> processor(m_container);
      processor->notifyUpdateFinished(ResultForProcessor(event->result));
      return sOk;
    } catch (...) {
      return TraceFailedCallToLocator(GetLocator(), kHostTracePrefix, "Publish");
    }
  }

  result_t PlaceHeader() override { return PlaceFrame("started", "PlaceHeader"); }
  result_t PlaceFooter() override { return PlaceFrame("finished", "PlaceFooter"); }

  result_t SetTasksWeights(const vector_t<uint32_t>* weights) override {
    if (!weights) return eInvalidArgument;
    try {
      vector_t<uint32_t> copy(*weights);
      uint32_t total = 0;
      for (uint32_t w : copy) total += w;
      m_weights.swap(copy);
      m_totalWeight = total;
      return sOk;
    } catch (...) {
      return TraceFailedCallToLocator(GetLocator(), kHostTracePrefix, "SetTasksWeights");
    }
  }

 private:
  result_t PlaceFrame(const char* word, const char* operation) {
    try {
      NimbleHolder<IReportsManager> reports(m_container);
      reports->appendReportFile(QStringLiteral("======== Report ") + QLatin1String(word) + QStringLiteral(" at ") +
                                QLocale().toString(QDateTime::currentDateTime(), QLocale::ShortFormat) +
                                QStringLiteral(" ========"));
      return sOk;
    } catch (...) {
      return TraceFailedCallToLocator(GetLocator(), kHostTracePrefix, operation);
    }
  }

  void UpdateProgress(IUpdateProcessor* processor, bool withSpeed) {
    objptr_t<ITask> task;
    result_t r = GetLocator()->GetInterface(ITask::IID, kUpdateTaskClsid, task.receive_void());
    if (Failed(r)) throw SystemException(kReportAdapterSource, 100, r, u"Task getting failed");
    objptr_t<IUpdateTaskStatistics> statistics;
    r = task ? task->QueryInterface(IUpdateTaskStatistics::IID, statistics.receive_void()) : eNoInterface;
    if (Succeeded(r) && !statistics) r = eNoInterface;
    if (Failed(r)) throw SystemException(kReportAdapterSource, 102, r, u"Can't get statistics facet");
    TaskProgressInfo info;
    r = statistics->GetProgressInfo(&info);
    if (Failed(r)) throw SystemException(kReportAdapterSource, 104, r, u"Can't get progress info");

    const uint32_t count = static_cast<uint32_t>(m_weights.size());
    const uint32_t index = info.subTaskIndex;
    const uint32_t current = m_weights.at(index);  // out_of_range when the index is not below count
    // All weights 0: nothing to divide by, the percentage stays as it was.
    if (m_totalWeight != 0) {
      uint32_t before = 0;
      for (uint32_t k = 0; k < index; ++k) before += m_weights[k];
      const uint32_t done = 100u * before;
      const uint32_t start = index * 100u / count;
      const uint32_t percentage = (done + (info.progress - start) * current) / m_totalWeight;
      StoreAndNotify(processor->percentsDownloadedBindable(), static_cast<int>(percentage));
    }
    if (withSpeed) StoreAndNotify(processor->downloadSpeedBindable(), static_cast<int>(info.speed));
  }

  QNimbleContainer* m_container;
  vector_t<uint32_t> m_weights;
  uint32_t m_totalWeight = 0;
};

}  // namespace

result_t CreateReportAdapter(IServiceLocator* locator, QNimbleContainer* container, ILegacyJournalEventSink** out) {
  if (!out) return eInvalidArgument;
  try {
    auto* adapter = new YlaReportAdapter(locator, container);
    adapter->AddRef();
    *out = adapter;
    return sOk;
  } catch (...) {
    return ReportCurrentExceptionToLocator(locator, kObjectConstructionPrefix);
  }
}

void RegisterReportAdapter(IServiceLocator* locator, QNimbleContainer* container) {
  {
    // Without a controller there is nowhere to register: not an error.
    objptr_t<yla_helpers::ILocatorController> controller;
    if (!locator || Failed(locator->GetInterface(yla_helpers::ILocatorController::IID, 0, controller.receive_void())) ||
        !controller)
      return;
  }
  objptr_t<ILegacyJournalEventSink> adapter(new YlaReportAdapter(locator, container));
  result_t r = eFail;
  try {
    r = RegisterReadyService(locator, kReportAdapterClsid,
                             {ILegacyJournalEventSink::IID, IVornixResultEventSink::IID, IReportFormatter::IID,
                              IProgressSmoother::IID},
                             adapter.get());
  } catch (...) {
    r = HostResultFromCurrentException();
  }
  if (Failed(r)) ThrowSystemException(kReportAdapterSource, 213, r, u"Event sink registration failed");
}

}  // namespace services
}  // namespace larkspan
