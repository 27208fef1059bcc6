#pragma once
// Work of the updater's threads for the main thread, which owns the container,
// the reports manager and the processor's bindables. Items wait in a locked
// queue; one wake-up of the main thread drains everything queued until it
// comes. The wake-up is a counter the main thread's event loop watches, so
// nothing crosses threads through Qt: all of the work passes the queue's lock,
// where the thread sanitizer sees it.
//
// The one channel of a run to the main thread: the report adapter's lines,
// values and result and the processor's end of the run pass it, in the order
// they were pushed, whatever thread pushed them.
//
// Thread affinity: Push, MarkRunStart and PushFirstOfRun on any thread; Drain
// and the work itself on the thread of the container (the main thread).
#include <QObject>
#include <QPointer>
#include <QSocketNotifier>
#include <QString>

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

class QNimbleContainer;

namespace yla {
struct ITracer;
}

namespace larkspan {
namespace services {

// What a journal or result event changes on the Qt side, in the order of the
// events; kCall runs `call` there (the end of a run).
struct QtWork {
  enum Kind { kLine, kFileName, kJournalValue, kPercentage, kSpeed, kNewFormat, kResult, kCall };
  QtWork(Kind kind, QString text = QString(), int value = 0, std::function<void()> call = nullptr)
      : kind(kind), text(std::move(text)), value(value), call(std::move(call)) {}
  Kind kind;
  QString text;
  int value = 0;
  std::function<void()> call;
};

class QtWorkDrain;

class QtWorkQueue {
 public:
  QtWorkQueue(QNimbleContainer* container, yla::ITracer* tracer);
  ~QtWorkQueue();
  QtWorkQueue(const QtWorkQueue&) = delete;
  QtWorkQueue& operator=(const QtWorkQueue&) = delete;

  // On the main thread the work is done at once, after what waits before it;
  // pushed by work that is being done, it is part of that work and done at once.
  void Push(std::vector<QtWork>&& work);
  // A run is about to start: what PushFirstOfRun brings goes before anything
  // its task queues from here on. The task starts its own thread and reports
  // at once, while the main thread still has the run's header to write.
  void MarkRunStart();
  // Like Push, but ahead of what was queued since MarkRunStart (once).
  void PushFirstOfRun(std::vector<QtWork>&& work);
  // Runs on the main thread, until nothing waits.
  void Drain();

 private:
  struct Targets;
  void Push(std::vector<QtWork>&& work, bool firstOfRun);
  void Do(QtWork& work, Targets& targets);

  QPointer<QNimbleContainer> m_container;
  yla::ITracer* m_tracer;
  QtWorkDrain* m_drain = nullptr;
  std::mutex m_mutex;
  std::vector<QtWork> m_pending;
  bool m_posted = false;
  // Where in m_pending the run marked last begins; none once drained.
  size_t m_runStart = 0;
  bool m_runMarked = false;
  // Main thread only: what was taken from m_pending and waits its turn (an
  // event loop that work runs continues it in order), and how deep in work
  // the thread is.
  std::deque<QtWork> m_taken;
  int m_working = 0;
};

// The receiver of the wake-ups, on the main thread: an event counter that its
// loop watches. A queue that goes away on another thread detaches first: a
// wake-up still on its way then does nothing.
class QtWorkDrain : public QObject {
  Q_OBJECT
 public:
  explicit QtWorkDrain(QtWorkQueue* queue);
  ~QtWorkDrain() override;

  // Any thread.
  void wake();
  void detach();

 public slots:
  void drain();

 private:
  std::mutex m_mutex;
  QtWorkQueue* m_queue;
  int m_counter = -1;
  QSocketNotifier* m_notifier = nullptr;
};

}  // namespace services
}  // namespace larkspan
