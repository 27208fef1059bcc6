#include "processor/agreements/agreements_processor.h"

#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <errno.h>

#include <condition_variable>
#include <mutex>
#include <set>

#include "processor/agreements/init_licensing.h"
#include "processor/agreements/stop_notification.h"
#include "yla/rtl/exceptions/exceptions.h"
#include "yla/rtl/result/result_text.h"
#include "yla/rtl/trace/trace_stream.h"

namespace licensing_init {

// The statistics sends under way, shared with their pool threads.
struct AgreementsProcessor::Sends {
  std::mutex mutex;
  std::condition_variable ended;
  int running = 0;
  bool closing = false;
  IAgreementsProcessor* processor = nullptr;  // cleared when the processor goes
  std::set<StopNotification*> waiting;
};

namespace {

constexpr yla::clsid_t kStatisticsTaskClsid = 0xd02d11a3;
constexpr int kWaitSeconds = 10;

void Check(yla::result_t r, int32_t line, const char16_t* message) {
  if (yla::Failed(r)) throw yla::SystemException(kInitLicensingFile, line, r, message);
}

void RunStatisticsTask(const yla::objptr_t<yla::IServiceLocator>& locator, AgreementsProcessor::Sends& sends) {
  using app_core::task_manager::task::ITask;
  yla::objptr_t<StopNotification> notification(new StopNotification);
  {
    std::lock_guard<std::mutex> lock(sends.mutex);
    if (sends.closing) return;
    sends.waiting.insert(notification.get());
  }
  struct Unlist {
    AgreementsProcessor::Sends& sends;
    StopNotification* notification;
    ~Unlist() {
      std::lock_guard<std::mutex> lock(sends.mutex);
      sends.waiting.erase(notification);
    }
  } unlist{sends, notification.get()};

  yla::objptr_t<ITask> task;
  yla::result_t r = locator->GetInterface(ITask::IID, kStatisticsTaskClsid, task.receive_void());
  if (yla::Succeeded(r) && !task) r = yla::eNoInterface;
  Check(r, __LINE__, u"Task getting failed");
  Check(task->Start(0, notification.get()), __LINE__, u"Task failed to start");

  struct timeval now {};
  if (gettimeofday(&now, nullptr) != 0) Check(yla::ResultFromErrno(errno), __LINE__, u"Notification wait failed");
  const struct timespec deadline {now.tv_sec + kWaitSeconds, now.tv_usec * 1000L};
  Check(notification->Wait(deadline), __LINE__, u"Notification wait failed");

  yla::objptr_t<yla::ITracer> tracer;
  if (yla::Succeeded(locator->GetInterface(yla::ITracer::IID, 0, tracer.receive_void())) && tracer) {
    yla::Trace(tracer.get(), 700, "Task stopped with result code ", "0x", yla::hex, yla::setw(8), yla::setfill('0'),
               static_cast<uint32_t>(notification->Result()));
  }
  // Only a send that the task reported as done counts as sent: otherwise the
  // stop time stays, and the next run start sends again.
  if (!notification->Reported() || yla::Failed(notification->Result())) return;
  // Told on this thread: the update processor's receiver passes it to the
  // main thread by the run's channel, under the channel's lock.
  std::lock_guard<std::mutex> lock(sends.mutex);
  if (sends.processor) emit sends.processor->AgreementInfoWasSent();
}

}  // namespace

StopNotification::StopNotification() {
  const int error = pthread_cond_init(&m_condition, nullptr);
  if (error != 0) {
    pthread_mutex_destroy(&m_mutex);
    throw yla::SystemException(kInitLicensingFile, __LINE__, yla::ResultFromErrno(error), u"Create event failed");
  }
  m_conditionCreated = true;
}

StopNotification::~StopNotification() {
  if (m_conditionCreated) pthread_cond_destroy(&m_condition);
  pthread_mutex_destroy(&m_mutex);
}

yla::result_t StopNotification::OnTaskStopped(const app_core::task_manager::task::TaskStopInfo& info) {
  pthread_mutex_lock(&m_mutex);
  m_result = info.result;
  m_reported = true;
  m_signalled = true;
  if (m_autoReset)
    pthread_cond_signal(&m_condition);
  else
    pthread_cond_broadcast(&m_condition);
  pthread_mutex_unlock(&m_mutex);
  return yla::sOk;
}

yla::result_t StopNotification::Wait(const struct timespec& deadline) {
  pthread_mutex_lock(&m_mutex);
  yla::result_t result = yla::sOk;
  while (!m_signalled && !m_cancelled) {
    const int error = pthread_cond_timedwait(&m_condition, &m_mutex, &deadline);
    if (error == ETIMEDOUT) break;
    if (error != 0) {
      result = yla::ResultFromErrno(error);
      break;
    }
  }
  if (m_signalled && m_autoReset) m_signalled = false;
  pthread_mutex_unlock(&m_mutex);
  return result;
}

void StopNotification::Cancel() {
  pthread_mutex_lock(&m_mutex);
  m_cancelled = true;
  pthread_cond_broadcast(&m_condition);
  pthread_mutex_unlock(&m_mutex);
}

int32_t StopNotification::Result() {
  pthread_mutex_lock(&m_mutex);
  const int32_t result = m_result;
  pthread_mutex_unlock(&m_mutex);
  return result;
}

bool StopNotification::Reported() {
  pthread_mutex_lock(&m_mutex);
  const bool reported = m_reported;
  pthread_mutex_unlock(&m_mutex);
  return reported;
}

AgreementsProcessor::AgreementsProcessor() : m_sends(std::make_shared<Sends>()) { m_sends->processor = this; }

AgreementsProcessor::~AgreementsProcessor() {
  FinishSends();
  std::lock_guard<std::mutex> lock(m_sends->mutex);
  m_sends->processor = nullptr;
}

void AgreementsProcessor::SendAgreementsInfo(yla::objptr_t<yla::IServiceLocator> locator) {
  std::shared_ptr<Sends> sends = m_sends;
  {
    std::lock_guard<std::mutex> lock(sends->mutex);
    if (sends->closing) return;
    ++sends->running;
  }
  auto run = [locator, sends]() mutable {
    // Failures end the send quietly: no signal, so the next run is due again.
    try {
      RunStatisticsTask(locator, *sends);
    } catch (...) {
      // The task traced its own failure; a failed send simply stays due.
    }
    // Dropped within the run, not whenever the pool deletes the function object.
    locator.reset();
    std::lock_guard<std::mutex> lock(sends->mutex);
    --sends->running;
    sends->ended.notify_all();
  };
  try {
    // Hand-over through Qt's pool: the send's state passes sends->mutex, not
    // Qt's queue; the locator is a counted reference copied before the start.
    QtConcurrent::run(QThreadPool::globalInstance(), run);
  } catch (...) {
    std::lock_guard<std::mutex> lock(sends->mutex);
    --sends->running;
    sends->ended.notify_all();
  }
}

void AgreementsProcessor::FinishSends() {
  std::unique_lock<std::mutex> lock(m_sends->mutex);
  m_sends->closing = true;
  for (StopNotification* waiting : m_sends->waiting) waiting->Cancel();
  // Not bounded: a send holds its caller's locator, which goes once this returns.
  // Cancelled, each send has only its trace line left to write.
  m_sends->ended.wait(lock, [this] { return m_sends->running == 0; });
}

}  // namespace licensing_init
