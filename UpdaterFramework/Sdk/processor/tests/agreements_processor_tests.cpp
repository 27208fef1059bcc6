#include <gtest/gtest.h>

#include <QThreadPool>

#include <atomic>
#include <thread>

#include "processor/agreements/agreements_processor.h"
#include "licensing/agreements/outside_interfaces.h"
#include "processor/agreements/larkspan_agreements.h"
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
    worker = std::thread([sink]() {
      app_core::task_manager::task::TaskStopInfo info;
      info.result = 0x2a;
      sink->OnTaskStopped(info);
      sink->Release();
    });
    return yla::sOk;
  }
  yla::result_t Stop() override { return yla::sOk; }
  yla::result_t Pause() override { return yla::sOk; }
  yla::result_t Resume() override { return yla::sOk; }

  yla::result_t startResult = yla::sOk;
  std::atomic<int32_t> modeSeen{-1};  // written on the pool thread
  std::thread worker;
};

struct SendResult {
  int announced = 0;
  std::vector<yla::testing::CapturingTracer::Line> lines;
};

SendResult SendOnce(yla::result_t startResult, bool withTask) {
  larkspan::testing::ProcessorTestLocator locator;
  yla::objptr_t<FakeStatisticsTask> task(new FakeStatisticsTask);
  task->startResult = startResult;
  if (withTask) locator.Provide(ITask::IID, static_cast<ITask*>(task.get()));
  licensing_init::AgreementsProcessor processor;
  std::atomic<int> announced{0};
  QObject::connect(&processor, &licensing_init::IAgreementsProcessor::AgreementInfoWasSent, [&announced]() { ++announced; });
  processor.SendAgreementsInfo(yla::objptr_t<yla::IServiceLocator>(&locator));
  QThreadPool::globalInstance()->waitForDone();
  // The run's own reference to the locator goes last.
  while (locator.refs.load() != 1) std::this_thread::yield();
  if (task->worker.joinable()) task->worker.join();
  EXPECT_EQ(task->modeSeen, withTask ? 0 : -1);
  return SendResult{announced.load(), locator.Lines()};
}

TEST(AgreementsProcessorTest, AReportedStopIsTracedAndAnnounced) {
  const SendResult run = SendOnce(yla::sOk, true);
  EXPECT_EQ(run.announced, 1);
  ASSERT_EQ(run.lines.size(), 1u);
  EXPECT_EQ(run.lines[0].level, 700);
  EXPECT_EQ(run.lines[0].text, "Task stopped with result code 0x0000002a");
}

TEST(AgreementsProcessorTest, FailuresBeforeTheWaitAnnounceNothing) {
  EXPECT_EQ(SendOnce(yla::eInvalidState, true).announced, 0);
  EXPECT_EQ(SendOnce(yla::sOk, false).announced, 0);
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
