// The agreement statistics task: start, stop, and the timer callback.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "manager/agreements_manager.h"
#include "statistics/statistic_send_task.h"
#include "testing/agreements_host.h"

namespace licensing {
namespace agreements {
namespace {

using app_core::task_manager::task::ITask;
using app_core::task_manager::task::ITaskStopEvents;
using app_core::task_manager::task::TaskStopInfo;
using yla::objptr_t;
using yla::sOk;

// Records the stop reports; can run something inside the report.
class StopSink final : public ITaskStopEvents {
 public:
  // Counts start at 1 for the test's own hold, so TearDown can check that the task gave back every
  // reference.
  uint32_t AddRef() override { return ++refs; }
  uint32_t Release() override { return --refs; }
  yla::result_t QueryInterface(yla::iid_t, void** out) override {
    *out = nullptr;
    return yla::eNoInterface;
  }
  yla::result_t OnTaskStopped(const TaskStopInfo& info) override {
    // Runs before the report is recorded and outside the mutex.
    if (body) body();
    std::lock_guard<std::mutex> lock(mutex);
    results.push_back(info.result);
    messages.push_back(std::u16string(info.message.data(), info.message.size()));
    cv.notify_all();
    return sOk;
  }
  bool WaitFor(size_t count) {
    std::unique_lock<std::mutex> lock(mutex);
    // Gives the real timer up to 20 seconds to deliver count reports.
    return cv.wait_for(lock, std::chrono::seconds(20), [&] { return results.size() >= count; });
  }
  size_t Count() {
    std::lock_guard<std::mutex> lock(mutex);
    return results.size();
  }
  std::function<void()> body;
  std::atomic<uint32_t> refs{1};
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<yla::result_t> results;
  std::vector<std::u16string> messages;
};

// A timer that only records; the test fires the armed task itself.
class ManualTimer final : public yla::ITimer {
 public:
  uint32_t AddRef() override { return ++refs; }
  uint32_t Release() override { return --refs; }
  yla::result_t QueryInterface(yla::iid_t iid, void** out) override {
    if (iid != 0 && iid != yla::ITimer::IID) {
      *out = nullptr;
      return yla::eNoInterface;
    }
    *out = static_cast<yla::ITimer*>(this);
    AddRef();
    return sOk;
  }
  // A refusal leaves nothing armed; otherwise the single armed slot is overwritten.
  yla::result_t Set(yla::IRunnable* task, yla::duration_t delay) override {
    if (setResult != sOk) return setResult;
    armed = task;
    delays.push_back(delay);
    return sOk;
  }
  yla::result_t SetUnbounded(yla::IRunnable*, yla::duration_t) override { return yla::eNotImplemented; }
  yla::result_t SetBounded(yla::IRunnable*, yla::duration_t, yla::duration_t) override { return yla::eNotImplemented; }
  // Both cancels disarm only the armed task and answer sFalse for any other.
  yla::result_t Cancel(yla::IRunnable* task) override {
    ++cancels;
    if (armed != task) return yla::sFalse;
    armed = nullptr;
    return sOk;
  }
  yla::result_t CancelAndWait(yla::IRunnable* task) override {
    ++cancelAndWaits;
    if (armed != task) return yla::sFalse;
    armed = nullptr;
    return sOk;
  }
  // Disarms first, then runs the task on the calling thread, so the task's whole callback has
  // finished when Fire returns.
  void Fire() {
    yla::IRunnable* task = armed;
    armed = nullptr;
    ASSERT_NE(task, nullptr);
    task->Run(0);
  }
  std::atomic<uint32_t> refs{1};
  yla::IRunnable* armed = nullptr;
  std::vector<yla::duration_t> delays;
  int cancels = 0;
  int cancelAndWaits = 0;
  yla::result_t setResult = sOk;
};

// Answers IAgreementsManager and, when asked to, IStatisticSender.
class FakeManager final : public IAgreementsManager, public IStatisticSender {
 public:
  uint32_t AddRef() override { return ++refs; }
  uint32_t Release() override { return --refs; }
  // IStatisticSender is offered only while withSender is set, which lets a test make the task's
  // sender query fail.
  yla::result_t QueryInterface(yla::iid_t iid, void** out) override {
    if (iid == 0 || iid == IAgreementsManager::IID) {
      *out = static_cast<IAgreementsManager*>(this);
    } else if (iid == IStatisticSender::IID && withSender) {
      *out = static_cast<IStatisticSender*>(this);
    } else {
      *out = nullptr;
      return yla::eNoInterface;
    }
    AddRef();
    return sOk;
  }
  yla::result_t GetAgreements(yla::vector_t<Agreement>&) override { return yla::eNotImplemented; }
  yla::result_t RegisterAcceptanceFact(const AcceptanceFact&) override { return yla::eNotImplemented; }
  yla::result_t RegisterAcceptanceFacts(const yla::vector_t<AcceptanceFact>&) override { return yla::eNotImplemented; }
  yla::result_t GetAcceptanceFact(const yla::string_t&, AcceptanceFact&) override { return yla::eNotImplemented; }
  yla::result_t GetAllAcceptanceFacts(yla::vector_t<AcceptanceFact>&) override { return yla::eNotImplemented; }
  yla::result_t SendAgreementsStatistics() override {
    ++sends;
    return sendResult;
  }
  std::atomic<uint32_t> refs{1};
  std::atomic<int> sends{0};
  bool withSender = true;
  yla::result_t sendResult = sOk;
};

class TaskTest : public ::testing::Test {
 protected:
  // The timer and manager go into the locator before the task is created, because the constructor
  // asks for the timer.
  void SetUp() override {
    host.env.locator.Put(yla::ITimer::IID, &timer);
    host.env.locator.Put(IAgreementsManager::IID, static_cast<IAgreementsManager*>(&manager));
    ASSERT_EQ(yla::CreateObject<StatisticSendTask>(host.Locator(), ITask::IID, task.receive_void()), sOk);
  }
  void TearDown() override {
    task.reset();
    // Destroying the task must release its holds on the sink and the timer.
    EXPECT_EQ(sink.refs.load(), 1u);
    EXPECT_EQ(timer.refs.load(), 1u);
  }
  testing::AgreementsHost host;
  ManualTimer timer;
  FakeManager manager;
  StopSink sink;
  objptr_t<ITask> task;
};

TEST_F(TaskTest, EachStartArmsOneCallThatReportsTheSendResult) {
  auto created = host.LinesWith("Agreement statistic send task created at address 0x");
  ASSERT_EQ(created.size(), 1u);
  EXPECT_EQ(created[0].text.rfind("agr_mgr\t[statistic_send_task.cpp:", 0), 0u) << created[0].text;
  // 18 characters from "0x" to the end means the address closes the line with all 16 hex digits.
  EXPECT_EQ(created[0].text.size() - created[0].text.find("0x"), 18u);  // every hex digit of the address

  // An arbitrary code that must reach the sink unchanged.
  manager.sendResult = 0x12;
  ASSERT_EQ(task->Start(0, &sink), sOk);
  EXPECT_EQ(timer.delays, std::vector<yla::duration_t>{100});
  // The task holds one reference on the sink while it is set.
  EXPECT_EQ(sink.refs.load(), 2u);
  timer.Fire();
  ASSERT_EQ(sink.Count(), 1u);
  EXPECT_EQ(sink.results[0], 0x12);
  EXPECT_TRUE(sink.messages[0].empty());
  EXPECT_EQ(manager.sends.load(), 1);
  EXPECT_EQ(timer.armed, nullptr);  // nothing re-arms it

  // Starting again with the same sink releases the old hold and takes a new one; the mode argument
  // has no effect.
  ASSERT_EQ(task->Start(7, &sink), sOk);
  timer.Fire();
  EXPECT_EQ(sink.Count(), 2u);
  // The callback gave back its references to both the manager and the sender.
  EXPECT_EQ(manager.refs.load(), 1u);
  EXPECT_EQ(host.LinesWith("TimerCallback, 0x").size(), 2u);
  EXPECT_EQ(task->Pause(), yla::eNotImplemented);
  EXPECT_EQ(task->Resume(), yla::eNotImplemented);
}

TEST_F(TaskTest, StopCancelsTheArmedCallAndIsFinal) {
  ASSERT_EQ(task->Start(0, &sink), sOk);
  EXPECT_EQ(task->Stop(), sOk);
  EXPECT_EQ(timer.cancelAndWaits, 1);
  EXPECT_EQ(timer.armed, nullptr);
  StopSink other;
  // After Stop, Start refuses but still holds the new sink and has released the old one.
  EXPECT_EQ(task->Start(0, &other), yla::eInvalidState);
  EXPECT_EQ(other.refs.load(), 2u);  // held all the same, never called
  EXPECT_EQ(sink.refs.load(), 1u);
  // The refused Start did not arm the timer.
  EXPECT_EQ(timer.delays.size(), 1u);
  task.reset();
  EXPECT_EQ(other.refs.load(), 1u);
  EXPECT_EQ(sink.Count() + other.Count(), 0u);
  EXPECT_EQ(host.LinesWith("Stop, 0x").size(), 2u);  // the destructor stops again
}

TEST_F(TaskTest, TimerRefusalIsStartsResult) {
  timer.setResult = yla::eInvalidState;
  EXPECT_EQ(task->Start(0, &sink), yla::eInvalidState);
}

// The second Start replaces the sink with null, releasing it; the callback still sends but has no
// one to report to.
TEST_F(TaskTest, NullSinkStillSends) {
  ASSERT_EQ(task->Start(0, &sink), sOk);
  ASSERT_EQ(task->Start(0, nullptr), sOk);
  EXPECT_EQ(sink.refs.load(), 1u);
  timer.Fire();
  EXPECT_EQ(manager.sends.load(), 1);
  EXPECT_EQ(sink.Count(), 0u);
}

TEST_F(TaskTest, FailuresOfTheCallbackAreReportedToTheSink) {
  // The manager does not answer the sender: the query's result, nothing sent.
  manager.withSender = false;
  ASSERT_EQ(task->Start(0, &sink), sOk);
  timer.Fire();
  // No manager at all: the locator's result, traced.
  host.Remove(IAgreementsManager::IID);
  ASSERT_EQ(task->Start(0, &sink), sOk);
  timer.Fire();
  ASSERT_EQ(sink.Count(), 2u);
  EXPECT_EQ(sink.results[0], yla::eNoInterface);
  EXPECT_EQ(sink.results[1], yla::eNotFound);
  EXPECT_EQ(manager.sends.load(), 0);
  auto lines = host.LinesWith("agr_mgr\tTimerCallback() ");
  ASSERT_EQ(lines.size(), 1u);
  // Only the locator failure is traced, at level 300; the failed sender query is reported but not
  // traced.
  EXPECT_EQ(lines[0].level, 300);
  EXPECT_NE(lines[0].text.find("Failed to get AgreementsManager"), std::string::npos) << lines[0].text;
}

// Without a timer the constructor throws, and creation returns eNotFound with the exception
// logged.
TEST(TaskCreationTest, FailsWithoutATimer) {
  testing::AgreementsHost host;
  objptr_t<ITask> task;
  EXPECT_EQ(yla::CreateObject<StatisticSendTask>(host.Locator(), ITask::IID, task.receive_void()), yla::eNotFound);
  auto lines = host.LinesWith("Exception during object construction: ");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].text.find("Failed to obtain the timer interface"), std::string::npos) << lines[0].text;
}

// With the framework's timer and the real manager.
class TaskWithTimerTest : public ::testing::Test {
 protected:
  // The real manager is put into the locator so the task's callback finds it.
  void SetUp() override {
    host.AddTimer();
    ASSERT_EQ(yla::CreateObject<AgreementsManager>(host.Locator(), IAgreementsManager::IID, agreements.receive_void()),
              sOk);
    host.env.locator.Put(IAgreementsManager::IID, agreements.get());
    ASSERT_EQ(yla::CreateObject<StatisticSendTask>(host.Locator(), ITask::IID, task.receive_void()), sOk);
  }
  void TearDown() override {
    task.reset();
    // The manager leaves the locator before it is released.
    host.Remove(IAgreementsManager::IID);
    agreements.reset();
  }
  testing::AgreementsHost host;
  objptr_t<IAgreementsManager> agreements;
  objptr_t<ITask> task;
};

TEST_F(TaskWithTimerTest, SinkHearsOnceAfterTheDelay) {
  StopSink sink;
  const auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(task->Start(0, &sink), sOk);
  ASSERT_TRUE(sink.WaitFor(1));
  // Allows 10 ms below kDelay for timer granularity.
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(90));
  EXPECT_EQ(sink.results[0], sOk);
  EXPECT_EQ(host.LinesWith("Sending Agreements statistics").size(), 1u);
  // Destroying the task after the report brings no second report and releases the sink.
  task.reset();
  EXPECT_EQ(sink.Count(), 1u);
  EXPECT_EQ(sink.refs.load(), 1u);
}

TEST_F(TaskWithTimerTest, StopWithinTheDelayMeansNoReport) {
  StopSink sink;
  // A long delay would make this certain; the timer's own is 100 ms, so only
  // a Stop that comes at once is asserted, and only when it came in time.
  const auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(task->Start(0, &sink), sOk);
  EXPECT_EQ(task->Stop(), sOk);
  // Only a Start and Stop within 80 ms are sure to have beaten the 100 ms delay.
  const bool inTime = std::chrono::steady_clock::now() - started < std::chrono::milliseconds(80);
  task.reset();
  if (inTime) {
    EXPECT_EQ(sink.Count(), 0u);
  }
}

}  // namespace
}  // namespace agreements
}  // namespace licensing
