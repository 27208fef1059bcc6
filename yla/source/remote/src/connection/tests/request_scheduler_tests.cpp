#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <vector>

#include "connection/request_scheduler.h"
#include "connection/tests/processor_test_tasks.h"

namespace yla {
namespace remote {
namespace {

using namespace testing;

TEST(RequestScheduler, LanesTakeTurnsAndNewlyActiveOnesGoFirst) {
  // One thread: the order in which tasks start is the order of the turns.
  std::unique_ptr<RequestScheduler> scheduler;
  ASSERT_EQ(sOk, RequestScheduler::Create(nullptr, nullptr, 1, ~uint64_t(0), &scheduler));
  RequestProcessor* a = nullptr;
  RequestProcessor* b = nullptr;
  RequestProcessor* c = nullptr;
  for (RequestProcessor** lane : {&a, &b, &c}) ASSERT_EQ(sOk, scheduler->CreateLane(8, 0, false, lane));
  std::vector<int> order;
  std::mutex orderMutex;
  std::vector<std::unique_ptr<GatedTask>> tasks;
  for (int id = 0; id < 7; ++id) {
    tasks.push_back(std::make_unique<GatedTask>());
    tasks.back()->onStart = [&order, &orderMutex, id] {
      std::lock_guard<std::mutex> g(orderMutex);
      order.push_back(id);
    };
  }
  for (int id = 0; id < 4; ++id) ASSERT_EQ(sOk, a->Dispatch(tasks[id].get()));
  ASSERT_TRUE(tasks[0]->WaitRunning(1));
  // b and c were idle until now: each goes before a's next; b's second
  // waits for its turn after a's.
  ASSERT_EQ(sOk, b->Dispatch(tasks[4].get()));
  ASSERT_EQ(sOk, c->Dispatch(tasks[5].get()));
  ASSERT_EQ(sOk, b->Dispatch(tasks[6].get()));
  for (auto& t : tasks) t->Open();
  for (RequestProcessor* lane : {a, b, c}) {
    EXPECT_EQ(sOk, lane->Stop());
    delete lane;
  }
  std::lock_guard<std::mutex> g(orderMutex);
  EXPECT_EQ((std::vector<int>{0, 4, 5, 1, 6, 2, 3}), order);
}

TEST(RequestScheduler, LanesShareAFixedNumberOfThreads) {
  std::unique_ptr<RequestScheduler> scheduler;
  ASSERT_EQ(sOk, RequestScheduler::Create(nullptr, nullptr, 2, ~uint64_t(0), &scheduler));
  std::vector<RequestProcessor*> lanes(3, nullptr);
  for (RequestProcessor*& lane : lanes) ASSERT_EQ(sOk, scheduler->CreateLane(8, 0, false, &lane));
  GatedTask gated;
  for (RequestProcessor* lane : lanes)
    for (int i = 0; i < 3; ++i) ASSERT_EQ(sOk, lane->Dispatch(&gated));
  ASSERT_TRUE(gated.WaitRunning(2));
  gated.Open();
  for (RequestProcessor* lane : lanes) {
    EXPECT_EQ(sOk, lane->Stop());
    delete lane;
  }
  std::lock_guard<std::mutex> g(gated.mutex);
  EXPECT_EQ(9, gated.runs);
  EXPECT_EQ(2, gated.peak);
}

TEST(RequestScheduler, PastTheBoundALaneHoldingItsShareOfWaitingBytesIsRefused) {
  std::unique_ptr<RequestScheduler> scheduler;
  ASSERT_EQ(sOk, RequestScheduler::Create(nullptr, nullptr, 1, 100, &scheduler));
  RequestProcessor* a = nullptr;
  RequestProcessor* b = nullptr;
  ASSERT_EQ(sOk, scheduler->CreateLane(1, 0, false, &a));
  ASSERT_EQ(sOk, scheduler->CreateLane(1, 0, false, &b));
  GatedTask busy;
  ASSERT_EQ(sOk, a->Dispatch(&busy));  // holds the one thread; nothing else starts
  ASSERT_TRUE(busy.WaitRunning(1));
  CountingTask task;
  const struct {
    const char* what;
    RequestProcessor* lane;
    size_t bytes;
    result_t expected;
  } steps[] = {
      {"within the bound", a, 60, sOk},
      {"past it, a holds all", a, 60, eInsufficientResources},
      {"past it, b holds none", b, 60, sOk},
      {"past it, a holds more than half", a, 10, eInsufficientResources},
      {"past it, b too", b, 1, eInsufficientResources},
  };
  for (const auto& step : steps) EXPECT_EQ(step.expected, step.lane->DispatchHolding(&task, step.bytes)) << step.what;
  busy.Open();
  ASSERT_TRUE(Eventually([&] { return task.runs.load() == 2; }));
  // Once they have started, their bytes no longer wait.
  EXPECT_EQ(sOk, a->DispatchHolding(&task, 90));
  for (RequestProcessor* lane : {a, b}) {
    EXPECT_EQ(sOk, lane->Stop());
    delete lane;
  }
  EXPECT_EQ(3, task.runs.load());
  EXPECT_EQ(1u, task.refs.load());
}

}  // namespace
}  // namespace remote
}  // namespace yla
