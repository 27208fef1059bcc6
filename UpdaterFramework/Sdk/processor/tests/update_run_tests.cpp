// The run lifecycle of the processor over a stand-in update task: one end per
// run whatever races it, the end carried to the owner's thread in order with
// the run's other work, and no stop worker left behind at shutdown.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEvent>
#include <QObject>
#include <QThread>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "container/qnimble_container.h"
#include "app_core/task_manager/task_interfaces.h"
#include "outside/updater/update_results.h"
#include "processor/lifecycle/update_run.h"
#include "processor_test_locator.h"
#include "services/report/qt_work_queue.h"
#include "yla/rtl/object/object.h"
#include "yla/rtl/object/objptr.h"

namespace {

using app_core::task_manager::task::ITask;
using app_core::task_manager::task::ITaskStopEvents;
using app_core::task_manager::task::TaskStopInfo;
using larkspan::processor::UpdateRun;
using larkspan::services::QtWork;
using larkspan::services::QtWorkQueue;

// The update task as the processor sees it: Start keeps the sink, Stop does
// what the test asks, and Report is the task's own end on the caller's thread.
class FakeTask : public yla::SimpleObjectBase<yla::NoServiceStrategy, ITask> {
 public:
  yla::result_t Start(int32_t mode, ITaskStopEvents* sink) override {
    std::lock_guard<std::mutex> lock(m_mutex);
    startMode = mode;
    if (startResult != yla::sOk) return startResult;
    m_sink = yla::objptr_t<ITaskStopEvents>(sink);
    return yla::sOk;
  }
  yla::result_t Stop() override {
    ++stops;
    if (onStop) onStop();
    return yla::sOk;
  }
  yla::result_t Pause() override { return yla::sOk; }
  yla::result_t Resume() override { return yla::sOk; }

  void Report(int32_t result, const char16_t* message) {
    yla::objptr_t<ITaskStopEvents> sink;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      sink = m_sink;
    }
    TaskStopInfo info;
    info.result = result;
    info.message = yla::wstring_t(message);
    if (sink) sink->OnTaskStopped(info);
  }

  yla::result_t startResult = yla::sOk;
  int32_t startMode = 0;
  std::atomic<int> stops{0};
  std::function<void()> onStop;

 private:
  std::mutex m_mutex;
  yla::objptr_t<ITaskStopEvents> m_sink;
};

struct Finish {
  int result;
  std::u16string message;
  QThread* thread;
};

class UpdateRunTest : public ::testing::Test {
 protected:
  UpdateRunTest() {
    task = yla::objptr_t<FakeTask>(new FakeTask);
    locator.Provide(ITask::IID, static_cast<ITask*>(task.get()));
    channel = std::make_shared<QtWorkQueue>(&container, nullptr);
  }

  std::unique_ptr<UpdateRun> MakeRun() {
    return std::make_unique<UpdateRun>(&locator, channel, &owner, [this](int result, const yla::wstring_t& message) {
      finishes.push_back({result, std::u16string(message.data(), message.size()), QThread::currentThread()});
      order.push_back("end");
      // The processor writes the finish line this way.
      Push("finish line");
    });
  }

  // Work of the channel that only notes its turn.
  void Push(const std::string& name) {
    std::vector<QtWork> work;
    work.push_back({QtWork::kCall, QString(), 0, [this, name]() { order.push_back(name); }});
    channel->Push(std::move(work));
  }

  // What the owner's event loop gets to next.
  static void RunPosted() { QCoreApplication::processEvents(); }

  QNimbleContainer container;
  larkspan::testing::ProcessorTestLocator locator;
  yla::objptr_t<FakeTask> task;
  QObject owner;
  std::shared_ptr<QtWorkQueue> channel;
  // Owner's thread only.
  std::vector<Finish> finishes;
  std::vector<std::string> order;
};

TEST_F(UpdateRunTest, StartsTheTaskInItsModeAndRefusesASecondRunWhileOneIsOut) {
  auto run = MakeRun();
  ASSERT_EQ(run->Start(task.get()), yla::sOk);
  EXPECT_EQ(task->startMode, updater::kUpdateTaskStartMode);
  EXPECT_TRUE(run->Active());
  EXPECT_EQ(run->Start(task.get()), yla::eInvalidState);

  task->Report(updater::kRunUpToDate, u"All files are up-to-date");
  ASSERT_EQ(finishes.size(), 1u) << "an end on the owner's thread is taken at once";
  EXPECT_EQ(finishes[0].result, updater::kRunUpToDate);
  EXPECT_FALSE(run->Active());

  // A refused start leaves no run out: nothing to stop, no end to give.
  task->startResult = yla::eFail;
  EXPECT_EQ(run->Start(task.get()), yla::eFail);
  EXPECT_FALSE(run->Active());
  run->Stop();
  run->Finish(updater::kRunChanged, u"");
  run->Shutdown(1000);
  EXPECT_EQ(task->stops, 0);
  EXPECT_EQ(finishes.size(), 1u);
}

// The task ends on its own thread at the moment the user's stop worker ends
// the run as cancelled: whichever comes first, the front ends get one end.
TEST_F(UpdateRunTest, AStopRacingTheTasksOwnEndFinishesOnce) {
  for (int round = 0; round < 200; ++round) {
    finishes.clear();
    auto run = MakeRun();
    ASSERT_EQ(run->Start(task.get()), yla::sOk);
    std::atomic<bool> go{false};
    std::thread taskThread([&] {
      while (!go) std::this_thread::yield();
      task->Report(updater::kRunChanged, u"");
    });
    go = true;
    run->Stop();
    taskThread.join();
    run->Shutdown(5000);
    ASSERT_EQ(finishes.size(), 1u) << "round " << round;
    EXPECT_TRUE(finishes[0].result == updater::kRunChanged || finishes[0].result == updater::kRunCancelled)
        << finishes[0].result;
  }
}

// The end reported on a worker thread waits for the owner's thread, and comes
// there after what the run queued before it and before what came after; the
// finish line it writes goes in its place.
TEST_F(UpdateRunTest, AnEndOnAWorkerThreadLandsOnTheOwnersThreadInOrder) {
  auto run = MakeRun();
  ASSERT_EQ(run->Start(task.get()), yla::sOk);
  std::thread taskThread([&] {
    Push("journal line");
    task->Report(updater::kRunWriteFailed, u"Cannot write to the updates folder");
    Push("late line");
  });
  taskThread.join();
  EXPECT_TRUE(finishes.empty()) << "nothing runs on the task's thread";
  EXPECT_FALSE(run->Active());

  RunPosted();
  ASSERT_EQ(finishes.size(), 1u);
  EXPECT_EQ(finishes[0].thread, owner.thread());
  EXPECT_EQ(finishes[0].result, updater::kRunWriteFailed);
  EXPECT_EQ(finishes[0].message, u"Cannot write to the updates folder");
  EXPECT_EQ(order, (std::vector<std::string>{"journal line", "end", "finish line", "late line"}));
}

// The stop worker is still inside the task's Stop when the owner shuts the run
// down, or destroys it: neither returns before the worker is out. The task
// itself stops at once when the owner asks, as the updater's does.
TEST_F(UpdateRunTest, ShutdownAndDestructionWaitForTheStopWorker) {
  for (const bool destroy : {false, true}) {
    SCOPED_TRACE(destroy ? "destroyed" : "shut down");
    finishes.clear();
    std::atomic<bool> workerInStop{false}, workerOut{false};
    task->onStop = [&] {
      if (QThread::currentThread() == owner.thread()) {
        task->Report(updater::kRunCancelled, u"Operation_cancelled");
        return;
      }
      workerInStop = true;
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      workerOut = true;
    };
    auto run = MakeRun();
    ASSERT_EQ(run->Start(task.get()), yla::sOk);
    run->Stop();
    while (!workerInStop) std::this_thread::yield();
    if (destroy) {
      run.reset();
    } else {
      run->Shutdown(5000);
      EXPECT_TRUE(workerOut) << "shutdown returned with the stop worker inside the task";
      EXPECT_EQ(finishes.size(), 1u);
    }
    EXPECT_TRUE(workerOut);
    task->onStop = nullptr;
  }
}

// A task that reports after its run is gone finds the sink cut off.
TEST_F(UpdateRunTest, AReportAfterTheRunIsGoneReachesNothing) {
  auto run = MakeRun();
  ASSERT_EQ(run->Start(task.get()), yla::sOk);
  std::thread taskThread([&] { task->Report(updater::kRunChanged, u""); });
  taskThread.join();
  run.reset();  // its end is still on the way
  task->Report(updater::kRunUpToDate, u"");
  RunPosted();
  EXPECT_TRUE(finishes.empty());
}

#if !defined(__SANITIZE_THREAD__) && !(defined(__has_feature) && __has_feature(thread_sanitizer))
#ifndef NDEBUG
// The owner's operations state their thread: a call from elsewhere stops the
// program at once in debug and test builds.
TEST_F(UpdateRunTest, AnOwnersOperationFromAnotherThreadStopsTheProgram) {
  ::testing::FLAGS_gtest_death_test_style = "threadsafe";
  auto run = MakeRun();
  EXPECT_DEATH(
      {
        std::thread other([&] { run->Stop(); });
        other.join();
      },
      "runs on a thread other than its object's");
}
#endif
#endif

}  // namespace
