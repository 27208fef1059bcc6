#include <gtest/gtest.h>

#include <QThreadPool>

#include <atomic>
#include <thread>

#include "processor/agreements/agreements_processor.h"
#include "app_core/task_manager/task_interfaces.h"
#include "processor/agreements/larkspan_agreements.h"
#include "processor/agreements/stop_notification.h"
#include "processor_test_locator.h"
#include "yla/rtl/object/object.h"

namespace {

using app_core::task_manager::task::ITask;
using app_core::task_manager::task::ITaskStopEvents;

// Reports its stop from a thread of its own, as the statistics task does from its timer.
class FakeStatisticsTask : public yla::SimpleObjectBase<yla::NoServiceStrategy, ITask> {
 public:
  ~FakeStatisticsTask() override {
    if (worker.joinable()) worker.join();
  }
  yla::result_t Start(int32_t mode, ITaskStopEvents* sink) override {
    modeSeen = mode;
    if (yla::Failed(startResult)) return startResult;
    sink->AddRef();
    if (!reports) {
      // Never reports on its own; keeps the sink as a real task would.
      held = sink;
      started.store(true);
      return yla::sOk;
    }
    const int32_t result = reportedResult;
    worker = std::thread([sink, result]() {
      app_core::task_manager::task::TaskStopInfo info;
      info.result = result;
      sink->OnTaskStopped(info);
      sink->Release();
    });
    return yla::sOk;
  }
  yla::result_t Stop() override { return yla::sOk; }
  yla::result_t Pause() override { return yla::sOk; }
  yla::result_t Resume() override { return yla::sOk; }

  yla::result_t startResult = yla::sOk;
  bool reports = true;
  int32_t reportedResult = 0x2a;
  std::atomic<int32_t> modeSeen{-1};  // written on the pool thread
  std::atomic<bool> started{false};
  ITaskStopEvents* held = nullptr;
  std::thread worker;
};

struct SendResult {
  int announced = 0;
  std::vector<yla::testing::CapturingTracer::Line> lines;
};

struct Send {
  yla::result_t startResult = yla::sOk;
  bool withTask = true;
  bool reports = true;
  int32_t reportedResult = 0x2a;
};

SendResult SendOnce(const Send& send) {
  larkspan::testing::ProcessorTestLocator locator;
  yla::objptr_t<FakeStatisticsTask> task(new FakeStatisticsTask);
  task->startResult = send.startResult;
  task->reports = send.reports;
  task->reportedResult = send.reportedResult;
  if (send.withTask) locator.Provide(ITask::IID, static_cast<ITask*>(task.get()));
  licensing_init::AgreementsProcessor processor;
  std::atomic<int> announced{0};
  QObject::connect(&processor, &licensing_init::IAgreementsProcessor::AgreementInfoWasSent, [&announced]() { ++announced; });
  processor.SendAgreementsInfo(yla::objptr_t<yla::IServiceLocator>(&locator));
  if (!send.reports) {
    // A send whose task never reports is ended at once by the shutdown's call.
    while (!task->started.load()) std::this_thread::yield();
    processor.FinishSends();
  }
  QThreadPool::globalInstance()->waitForDone();
  // The run's own reference to the locator goes last.
  while (locator.refs.load() != 1) std::this_thread::yield();
  if (task->worker.joinable()) task->worker.join();
  if (task->held) task->held->Release();
  EXPECT_EQ(task->modeSeen, send.withTask ? 0 : -1);
  return SendResult{announced.load(), locator.Lines()};
}

// Only a stop that the task reported, with a result that is no failure, counts
// as sent (and stores the stop time); the trace line never shows an unset result.
TEST(AgreementsProcessorTest, OnlyASuccessfulReportedStopIsAnnounced) {
  struct Case {
    Send send;
    int announced;
    const char* traced;
  } cases[] = {
      {{yla::sOk, true, true, 0x2a}, 1, "Task stopped with result code 0x0000002a"},
      {{yla::sOk, true, true, static_cast<int32_t>(0x8000004bu)}, 0, "Task stopped with result code 0x8000004b"},
      {{yla::sOk, true, false, 0}, 0, "Task stopped with result code 0x80000221"},
  };
  for (const Case& c : cases) {
    const SendResult run = SendOnce(c.send);
    EXPECT_EQ(run.announced, c.announced) << c.traced;
    ASSERT_EQ(run.lines.size(), 1u) << c.traced;
    EXPECT_EQ(run.lines[0].level, 700);
    EXPECT_EQ(run.lines[0].text, c.traced);
  }
}

TEST(AgreementsProcessorTest, FailuresBeforeTheWaitAnnounceNothing) {
  EXPECT_EQ(SendOnce({yla::eInvalidState, true, true, 0}).announced, 0);
  EXPECT_EQ(SendOnce({yla::sOk, false, true, 0}).announced, 0);
}

TEST(AgreementsProcessorTest, NoSendStartsOnceSendsAreFinished) {
  larkspan::testing::ProcessorTestLocator locator;
  yla::objptr_t<FakeStatisticsTask> task(new FakeStatisticsTask);
  locator.Provide(ITask::IID, static_cast<ITask*>(task.get()));
  licensing_init::AgreementsProcessor processor;
  processor.FinishSends();
  processor.SendAgreementsInfo(yla::objptr_t<yla::IServiceLocator>(&locator));
  QThreadPool::globalInstance()->waitForDone();
  EXPECT_EQ(task->modeSeen, -1);
}

// The wait gives up at its deadline while the task may still report: what the
// waiting thread then reads of the notification is read under its lock.
TEST(StopNotificationTest, AReportAfterTheWaitGaveUpIsReadWhole) {
  yla::objptr_t<licensing_init::StopNotification> notification(new licensing_init::StopNotification);
  const struct timespec past {0, 0};
  EXPECT_EQ(notification->Wait(past), yla::sOk);
  EXPECT_FALSE(notification->Reported());
  std::thread late([&] {
    app_core::task_manager::task::TaskStopInfo info;
    info.result = 0;
    notification->OnTaskStopped(info);
  });
  int32_t seen = notification->Result();
  while (!notification->Reported()) seen = notification->Result();
  late.join();
  EXPECT_EQ(notification->Result(), 0);
  EXPECT_TRUE(seen == 0 || seen == static_cast<int32_t>(0x80000221u));
}

TEST(AgreementsStateTest, DescriptorListsTheSevenFieldsInOrder) {
  const char* names[] = {"eula", "eulaAcceptanceTime", "privacyPolicy", "veskWasSet",
                         "vesk", "veskFactChangeTime", "agreementManagerTaskStopTime"};
  const uint32_t types[] = {38, 39, 38, 38, 38, 39, 39};
  const yla::SerObjDescriptor& d = kAgreementsStateDescriptor;
  EXPECT_EQ(d.SerializationId, 0xc0741621u);
  EXPECT_STREQ(d.name, "AgreementsState");
  for (int i = 0; i < 7; ++i) {
    EXPECT_STREQ(d.fields[i].name, names[i]);
    EXPECT_EQ(d.fields[i].type, types[i]);
    EXPECT_EQ(d.fields[i].flags, 0u);
    EXPECT_EQ(d.fields[i].size, types[i] == 38 ? 1u : 8u);
  }
  EXPECT_TRUE(d.fields[7].IsEnd());
}

}  // namespace
