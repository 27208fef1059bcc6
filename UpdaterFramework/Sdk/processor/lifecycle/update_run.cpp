/*
 * UpdateRun runs one update task at a time. Start marks the run active and gives the task a
 * stop-events sink that reaches the run only through the shared SinkLink. The run ends through
 * Finish, either when the task reports through that sink, when a Stop worker cancels, or at
 * Shutdown. m_mutex guards m_active, m_taskOut and m_stopWorkers, and m_changed wakes anyone
 * waiting on them. EndRun lets only the first Finish through; it queues the finish handler on the
 * channel behind the work already there. The destructor cuts the link and waits for stop workers
 * before the object goes away.
 */
#include "processor/lifecycle/update_run.h"

#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <chrono>
#include <utility>
#include <vector>

#include "outside/updater/update_results.h"
#include "processor/lifecycle/processor_helpers.h"
#include "processor/run/filter_builder.h"
#include "services/common/host_failures.h"
#include "threads/thread_affinity.h"
#include "services/report/qt_work_queue.h"
#include "yla/rtl/object/object.h"
#include "yla/rtl/object/objptr.h"
#include "yla/rtl/trace/trace_stream.h"

namespace larkspan {
namespace processor {

using app_core::task_manager::task::ITask;
using app_core::task_manager::task::ITaskStopEvents;
using app_core::task_manager::task::TaskStopInfo;

// The sinks handed to tasks reach the run through this link, which the run's
// destructor cuts: a task that reports late finds nothing.
struct UpdateRun::SinkLink {
  std::mutex mutex;
  // Set in the constructor and cleared in the destructor under `mutex`. A sink that outlives the
  // run then sees null.
  UpdateRun* run = nullptr;
};

namespace {

// The stop-events sink of one run.
class TestTaskStopEvents : public yla::SimpleObjectBase<yla::NoServiceStrategy, ITaskStopEvents> {
 public:
  using Link = UpdateRun::SinkLink;
  explicit TestTaskStopEvents(std::shared_ptr<Link> link) : m_link(std::move(link)) {}

  // The link's mutex is held across both calls, so the destructor cannot clear `run` between the
  // check and its use. An exception becomes eFail rather than leaving through the interface.
  yla::result_t OnTaskStopped(const TaskStopInfo& info) override {
    try {
      std::lock_guard<std::mutex> lock(m_link->mutex);
      if (m_link->run) {
        m_link->run->TaskReported();
        m_link->run->Finish(info.result, info.message);
      }
      return yla::sOk;
    } catch (...) {
      return yla::eFail;
    }
  }

 private:
  std::shared_ptr<Link> m_link;
};

void TraceHostFailure(yla::IServiceLocator* locator, const char* operation) {
  services::TraceFailedCallToLocator(locator, services::kHostTracePrefix, operation);
}

yla::wstring_t CancelledText() { return ToWide(QString::fromLatin1(updater::kFinishCancelled)); }

}  // namespace

// m_alive exists only to be watched through weak copies. Queued finish calls check it so they can
// tell the run is gone.
UpdateRun::UpdateRun(yla::IServiceLocator* locator, std::shared_ptr<services::QtWorkQueue> channel,
                     const QObject* owner, FinishHandler onFinish)
    : m_locator(locator),
      m_channel(std::move(channel)),
      m_owner(owner),
      m_onFinish(std::move(onFinish)),
      m_link(std::make_shared<SinkLink>()),
      m_alive(std::make_shared<int>(0)) {
  m_link->run = this;
}

UpdateRun::~UpdateRun() {
  LARKSPAN_ON_OBJECT_THREAD(m_owner);
  {
    std::lock_guard<std::mutex> lock(m_link->mutex);
    m_link->run = nullptr;
  }
  // A stop worker still running would call into this object.
  WaitForStopWorkers(7500);
  m_stopFuture.waitForFinished();
  // From here on, a finish call already queued on the channel finds `alive` expired and does
  // nothing.
  m_alive.reset();
}

yla::result_t UpdateRun::Start(ITask* task) {
  LARKSPAN_ON_OBJECT_THREAD(m_owner);
  yla::objptr_t<TestTaskStopEvents> sink(new TestTaskStopEvents(m_link));
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // A run is out: the task would refuse, and its end must stay its own.
    if (m_active) return yla::eInvalidState;
    m_active = true;
    m_taskOut = true;
  }
  // Any result other than sOk, including other success codes, undoes both flags, so a later Start
  // is not refused.
  const yla::result_t r = task->Start(updater::kUpdateTaskStartMode, sink.get());
  if (r != yla::sOk) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_active = false;
    m_taskOut = false;
    m_changed.notify_all();
  }
  return r;
}

void UpdateRun::Stop() {
  LARKSPAN_ON_OBJECT_THREAD(m_owner);
  // A worker already running stops the run; a second Stop adds nothing.
  if (m_stopFuture.isRunning())
    return;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    // No run out: nothing to stop and nothing to end.
    if (!m_active) return;
    // Counted before the worker exists, so WaitForStopWorkers in Shutdown or the destructor
    // already waits for it.
    ++m_stopWorkers;
  }
  try {
    // Hand-over through Qt's pool: what the worker reads of the run passes
    // m_mutex, not Qt's queue.
    m_stopFuture = QtConcurrent::run(QThreadPool::globalInstance(), [this]() {
      RunStopWorker();
      std::lock_guard<std::mutex> lock(m_mutex);
      --m_stopWorkers;
      m_changed.notify_all();
    });
  } catch (...) {
    // QtConcurrent::run threw, so no worker will decrement. The count is taken back here and the
    // exception passed on.
    std::lock_guard<std::mutex> lock(m_mutex);
    --m_stopWorkers;
    throw;
  }
}

// The run is ended as cancelled even when the lookup or Stop fails. EndRun lets only one Finish
// through, so if the task's own report came first this one does nothing.
void UpdateRun::RunStopWorker() {
  try {
    yla::objptr_t<ITask> task;
    yla::result_t r = m_locator->GetInterface(ITask::IID, updater::kUpdateTaskClsid, task.receive_void());
    if (yla::Succeeded(r) && !task) r = yla::eNoInterface;
    CheckProcessor(r, __LINE__, u"Task getting failed");
    r = task->Stop();
    if (yla::Failed(r)) {
      // The run still ends for the front ends; the failure is traced.
      try {
        CheckProcessor(r, __LINE__, u"Task stop failed");
      } catch (...) {
        TraceHostFailure(m_locator, "operator()");
      }
    }
  } catch (...) {
    TraceHostFailure(m_locator, "operator()");
  }
  try {
    Finish(updater::kRunCancelled, CancelledText());
  } catch (...) {
    TraceHostFailure(m_locator, "operator()");
  }
}

void UpdateRun::Shutdown(uint32_t timeoutMs) {
  LARKSPAN_ON_OBJECT_THREAD(m_owner);
  bool taskOut = false;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    taskOut = m_taskOut;
  }
  // Only a task that has not yet reported is stopped. The wait then lasts up to timeoutMs for its
  // sink to call TaskReported.
  if (taskOut) {
    yla::objptr_t<ITask> task;
    if (yla::Succeeded(m_locator->GetInterface(ITask::IID, updater::kUpdateTaskClsid, task.receive_void())) && task) {
      const yla::result_t r = task->Stop();
      yla::objptr_t<yla::ITracer> tracer;
      if (yla::Failed(r) && yla::Succeeded(m_locator->GetInterface(yla::ITracer::IID, 0, tracer.receive_void())) &&
          tracer)
        yla::Trace(tracer.get(), 300, "\tLaSp\tstopping the update task at shutdown failed: ", yla::ResultCode(r));
    }
    task.reset();
    std::unique_lock<std::mutex> lock(m_mutex);
    m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return !m_taskOut; });
  }
  // Each wait below gets its own timeoutMs, so Shutdown can block for twice timeoutMs plus the
  // drain.
  WaitForStopWorkers(timeoutMs);
  if (m_channel) m_channel->Drain();
  // Nothing ended the run within the waits, so it is ended here as cancelled, and the front ends
  // still hear of it.
  if (Active()) Finish(updater::kRunCancelled, CancelledText());
}

void UpdateRun::WaitForStopWorkers(uint32_t timeoutMs) {
  std::unique_lock<std::mutex> lock(m_mutex);
  m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return m_stopWorkers == 0; });
}

void UpdateRun::TaskReported() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_taskOut = false;
  m_changed.notify_all();
}

// Only the first caller after Start gets true. Example: a task report and a stop worker race; the
// first to lock clears m_active and pushes the end, and the second returns false.
bool UpdateRun::EndRun() {
  std::lock_guard<std::mutex> lock(m_mutex);
  if (!m_active) return false;
  m_active = false;
  m_changed.notify_all();
  return true;
}

bool UpdateRun::Active() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_active;
}

void UpdateRun::Finish(int result, const yla::wstring_t& message) {
  if (!EndRun()) return;
  // The end goes the way of the run's lines and result: on the owner's
  // thread, after everything the channel took before it.
  std::weak_ptr<int> alive = m_alive;
  services::QtWork end{services::QtWork::kCall, QString(), result, {}};
  // Captures `this` together with a weak copy of m_alive. The handler runs only while that copy
  // has not expired, that is, before the destructor resets m_alive.
  end.call = [this, alive, result, message]() {
    if (!alive.expired()) m_onFinish(result, message);
  };
  std::vector<services::QtWork> work;
  work.push_back(std::move(end));
  m_channel->Push(std::move(work));
}

}  // namespace processor
}  // namespace larkspan
