/*
 * QtWorkDrain carries the wake-ups. It uses an eventfd counter watched by a QSocketNotifier on the
 * container's thread, or a queued Qt call when no counter could be made. QtWorkQueue::Push adds
 * items under m_mutex and wakes the drain only when no wake-up is outstanding. Drain moves
 * everything pending into m_taken and runs each item through Do, which fetches the reports manager
 * and the processor at most once per Targets. A queue that goes away on another thread detaches
 * its drain before handing it to deleteLater.
 */
#include "services/report/qt_work_queue.h"

#include <QThread>

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include <iterator>

#include "bindable/bindable_object.h"
#include "container/qnimble_container.h"
#include "processor/update_processor_interface.h"
#include "reports/reports_manager_interface.h"
#include "services/common/host_failures.h"
#include "threads/thread_affinity.h"

namespace larkspan {
namespace services {

namespace {

// A null bindable is skipped; otherwise the value is stored first and the bindable told
// afterwards, so listeners read the new value.
template <class B, class V>
void StoreAndNotify(B* bindable, const V& value) {
  if (!bindable) return;
  bindable->assignValue(QVariant::fromValue(value));
  bindable->notify();
}

}  // namespace

QtWorkDrain::QtWorkDrain(QtWorkQueue* queue) : m_queue(queue) {
  // Nonblocking: each write adds to the counter and one read returns the sum and zeroes it, so
  // several wake-ups before the loop gets there make one drain.
  m_counter = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (m_counter < 0) return;  // wake() then falls back on a queued call
  // The notifier is a child of the drain, so moving the drain to the container's thread moves the
  // notifier with it.
  m_notifier = new QSocketNotifier(m_counter, QSocketNotifier::Read, this);
  connect(m_notifier, &QSocketNotifier::activated, this, &QtWorkDrain::drain);
}

QtWorkDrain::~QtWorkDrain() {
  delete m_notifier;
  if (m_counter >= 0) ::close(m_counter);
}

void QtWorkDrain::wake() {
  if (m_counter < 0) {
    // Hand-over through Qt, without an event counter: the call carries no
    // data, the work itself passes the queue's lock.
    QMetaObject::invokeMethod(this, "drain", Qt::QueuedConnection);
    return;
  }
  const uint64_t one = 1;
  while (::write(m_counter, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

void QtWorkDrain::detach() {
  // Takes the lock that drain holds while it is inside the queue: once this returns, no drain is
  // running the queue and later ones find null.
  std::lock_guard<std::mutex> lock(m_mutex);
  m_queue = nullptr;
}

void QtWorkDrain::drain() {
  if (m_counter >= 0) {
    uint64_t count = 0;
    while (::read(m_counter, &count, sizeof count) < 0 && errno == EINTR) {
    }
  }
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_queue) m_queue->Drain();
}

QtWorkQueue::QtWorkQueue(QNimbleContainer* container, yla::ITracer* tracer) : m_container(container), m_tracer(tracer) {
  // Without a container there is no drain, and Push and Drain do nothing.
  if (!container) return;
  m_drain = new QtWorkDrain(this);
  if (m_drain->thread() != container->thread()) m_drain->moveToThread(container->thread());
}

QtWorkQueue::~QtWorkQueue() {
  if (!m_drain) return;
  // On its own thread a wake-up still waiting goes with it; elsewhere the
  // receiver goes once its thread gets to it.
  if (QThread::currentThread() == m_drain->thread()) {
    delete m_drain;
  } else {
    m_drain->detach();
    m_drain->deleteLater();
  }
}

void QtWorkQueue::MarkRunStart() {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Example: two items still pending give m_runStart 2; a header pushed later goes in at index 2,
  // after them and before the new task's lines.
  m_runStart = m_pending.size();
  m_runMarked = true;
}

void QtWorkQueue::PushFirstOfRun(std::vector<QtWork>&& work) { Push(std::move(work), true); }

void QtWorkQueue::Push(std::vector<QtWork>&& work) { Push(std::move(work), false); }

struct QtWorkQueue::Targets {
  std::unique_ptr<NimbleHolder<IReportsManager>> reports;
  std::unique_ptr<NimbleHolder<IUpdateProcessor>> processor;
};

void QtWorkQueue::Push(std::vector<QtWork>&& work, bool firstOfRun) {
  if (work.empty() || !m_drain) return;
  const bool mainThread = QThread::currentThread() == m_drain->thread();
  if (mainThread && m_working > 0) {
    // Pushed by the work being done (the end of a run writing its lines): it
    // is part of that work, before anything queued after it.
    Targets targets;
    for (QtWork& w : work) Do(w, targets);
    return;
  }
  bool post = false;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // m_runStart never exceeds the size: pushes only append, and Drain clears m_runMarked whenever
    // it empties m_pending.
    if (firstOfRun && m_runMarked) {
      m_pending.insert(m_pending.begin() + static_cast<std::ptrdiff_t>(m_runStart),
                       std::make_move_iterator(work.begin()), std::make_move_iterator(work.end()));
    } else if (m_pending.empty()) {
      m_pending = std::move(work);
    } else {
      for (QtWork& w : work) m_pending.push_back(std::move(w));
    }
    if (firstOfRun) m_runMarked = false;
    // Only the first push after a drain posts a wake-up; Drain clears m_posted under this lock
    // before it finds the queue empty, so a push that comes later posts again.
    post = !m_posted;
    m_posted = true;
  }
  if (mainThread) {
    Drain();
    return;
  }
  if (post) m_drain->wake();
}

void QtWorkQueue::Drain() {
  if (!m_drain) return;
  LARKSPAN_ON_OBJECT_THREAD(m_drain);
  Targets targets;
  for (;;) {
    // m_taken outlives a nested Drain: if an item runs an event loop that drains again, the inner
    // call goes on from the front of m_taken, keeping the order.
    if (m_taken.empty()) {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_posted = false;
      m_runMarked = false;
      if (m_pending.empty()) break;
      for (QtWork& w : m_pending) m_taken.push_back(std::move(w));
      m_pending.clear();
    }
    QtWork work = std::move(m_taken.front());
    m_taken.pop_front();
    // The depth makes a Push from inside this item run at once instead of waiting.
    ++m_working;
    Do(work, targets);
    --m_working;
  }
}

void QtWorkQueue::Do(QtWork& w, Targets& targets) {
  // Any exception is traced and dropped, so one failing item does not stop the rest of the drain.
  try {
    if (w.kind == QtWork::kCall) {
      if (w.call) w.call();
      return;
    }
    // The QPointer is null once the container is gone; only calls still run then.
    if (!m_container) return;
    if (w.kind == QtWork::kLine) {
      if (!targets.reports) targets.reports = std::make_unique<NimbleHolder<IReportsManager>>(m_container.data());
      (*targets.reports)->appendReportFile(w.text);
      return;
    }
    if (!targets.processor)
      targets.processor = std::make_unique<NimbleHolder<IUpdateProcessor>>(m_container.data());
    IUpdateProcessor* p = targets.processor->get();
    switch (w.kind) {
      case QtWork::kFileName: StoreAndNotify(p->downloadingFileNameBindable(), w.text); break;
      case QtWork::kJournalValue: StoreAndNotify(p->journalValueBindable(), w.value); break;
      case QtWork::kPercentage: StoreAndNotify(p->percentsDownloadedBindable(), w.value); break;
      case QtWork::kSpeed: StoreAndNotify(p->downloadSpeedBindable(), w.value); break;
      case QtWork::kNewFormat: p->setNewFormatDetectionWarning(); break;
      case QtWork::kResult: p->notifyUpdateFinished(w.value); break;
      case QtWork::kLine:
      case QtWork::kCall: break;
    }
  } catch (...) {
    if (m_tracer) TraceFailedCall(m_tracer, kHostTracePrefix, "Publish");
  }
}

}  // namespace services
}  // namespace larkspan
