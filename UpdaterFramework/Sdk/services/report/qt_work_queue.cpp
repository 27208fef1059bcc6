#include "services/report/qt_work_queue.h"

#include <QThread>

#include <iterator>

#include "bindable/bindable_object.h"
#include "container/qnimble_container.h"
#include "processor/update_processor_interface.h"
#include "reports/reports_manager_interface.h"
#include "services/common/host_failures.h"

namespace larkspan {
namespace services {

namespace {

template <class B, class V>
void StoreAndNotify(B* bindable, const V& value) {
  if (!bindable) return;
  bindable->assignValue(QVariant::fromValue(value));
  bindable->notify();
}

}  // namespace

QtWorkQueue::QtWorkQueue(QNimbleContainer* container, yla::ITracer* tracer) : m_container(container), m_tracer(tracer) {
  if (!container) return;
  m_drain = new QtWorkDrain(this);
  if (m_drain->thread() != container->thread()) m_drain->moveToThread(container->thread());
}

QtWorkQueue::~QtWorkQueue() {
  if (!m_drain) return;
  // On its own thread a drain call still waiting goes with it; elsewhere the
  // receiver goes once its thread gets to it, after any such call.
  if (QThread::currentThread() == m_drain->thread()) {
    delete m_drain;
  } else {
    m_drain->detach();
    m_drain->deleteLater();
  }
}

void QtWorkQueue::MarkRunStart() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_runStart = m_pending.size();
  m_runMarked = true;
}

void QtWorkQueue::PushFirstOfRun(std::vector<QtWork>&& work) { Push(std::move(work), true); }

void QtWorkQueue::Push(std::vector<QtWork>&& work) { Push(std::move(work), false); }

void QtWorkQueue::Push(std::vector<QtWork>&& work, bool firstOfRun) {
  if (work.empty() || !m_drain) return;
  bool post = false;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (firstOfRun && m_runMarked) {
      m_pending.insert(m_pending.begin() + static_cast<std::ptrdiff_t>(m_runStart),
                       std::make_move_iterator(work.begin()), std::make_move_iterator(work.end()));
    } else if (m_pending.empty()) {
      m_pending = std::move(work);
    } else {
      for (QtWork& w : work) m_pending.push_back(std::move(w));
    }
    if (firstOfRun) m_runMarked = false;
    post = !m_posted;
    m_posted = true;
  }
  if (QThread::currentThread() == m_drain->thread()) {
    Drain();
    return;
  }
  if (post) QMetaObject::invokeMethod(m_drain, "drain", Qt::QueuedConnection);
}

void QtWorkQueue::Drain() {
  std::vector<QtWork> work;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    work.swap(m_pending);
    m_posted = false;
    m_runMarked = false;
  }
  if (work.empty() || !m_container) return;
  std::unique_ptr<NimbleHolder<IReportsManager>> reports;
  std::unique_ptr<NimbleHolder<IUpdateProcessor>> processor;
  for (const QtWork& w : work) {
    try {
      if (w.kind == QtWork::kLine) {
        if (!reports) reports = std::make_unique<NimbleHolder<IReportsManager>>(m_container.data());
        (*reports)->appendReportFile(w.text);
        continue;
      }
      if (!processor) processor = std::make_unique<NimbleHolder<IUpdateProcessor>>(m_container.data());
      IUpdateProcessor* p = processor->get();
      switch (w.kind) {
        case QtWork::kFileName: StoreAndNotify(p->downloadingFileNameBindable(), w.text); break;
        case QtWork::kJournalValue: StoreAndNotify(p->journalValueBindable(), w.value); break;
        case QtWork::kPercentage: StoreAndNotify(p->percentsDownloadedBindable(), w.value); break;
        case QtWork::kSpeed: StoreAndNotify(p->downloadSpeedBindable(), w.value); break;
        case QtWork::kNewFormat: p->setNewFormatDetectionWarning(); break;
        case QtWork::kResult: p->notifyUpdateFinished(w.value); break;
        case QtWork::kLine: break;
      }
    } catch (...) {
      if (m_tracer) TraceFailedCall(m_tracer, kHostTracePrefix, "Publish");
    }
  }
}

}  // namespace services
}  // namespace larkspan
