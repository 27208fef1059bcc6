#include "processor/agreements/agreements_processor.h"

#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <errno.h>

#include "processor/agreements/stop_notification.h"
#include "yla/rtl/exceptions/exceptions.h"
#include "yla/rtl/result/result_text.h"
#include "yla/rtl/trace/trace_stream.h"

namespace licensing_init {
namespace {

constexpr const char* kInitLicensingFile = "UpdaterFramework/Sdk/init_licensing";
constexpr yla::clsid_t kStatisticsTaskClsid = 0xd02d11a3;
constexpr int kWaitSeconds = 10;

void Check(yla::result_t r, int32_t line, const char16_t* message) {
  if (yla::Failed(r)) throw yla::SystemException(kInitLicensingFile, line, r, message);
}

void RunStatisticsTask(const yla::objptr_t<yla::IServiceLocator>& locator, IAgreementsProcessor* processor) {
  using app_core::task_manager::task::ITask;
  yla::objptr_t<StopNotification> notification(new StopNotification);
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
  emit processor->AgreementInfoWasSent();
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
  m_result = info.result;
  pthread_mutex_lock(&m_mutex);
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
  while (!m_signalled) {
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

void AgreementsProcessor::SendAgreementsInfo(yla::objptr_t<yla::IServiceLocator> locator) {
  IAgreementsProcessor* processor = this;
  // Failures stay in the future nobody reads: no signal, so the next run is due again.
  QtConcurrent::run(QThreadPool::globalInstance(), [locator, processor]() mutable {
    try {
      RunStatisticsTask(locator, processor);
    } catch (...) {
    }
    // Dropped within the run, not whenever the pool deletes the function object.
    locator.reset();
  });
}

}  // namespace licensing_init
