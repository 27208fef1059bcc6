#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "connection/request_scheduler.h"
#include "connection/tests/processor_test_tasks.h"
#include "yla/remote/transport/byte_stream.h"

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

// A connection's stream as the lane's reader sees it: each read hands the
// next of `feed` requests to the lane, from the reading thread, as a frame
// receiver does.
class FeedingStream final : public yla::testing::Counted<IStreamControl> {
 public:
  result_t SetSendLimits(uint32_t, uint32_t) override { return sOk; }
  bool OnLoopThread() override { return false; }
  result_t ReadWhileWaiting(bool (*done)(void*), void* context, int32_t timeoutMs) override {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!done(context)) {
      if (feed > 0) {
        --feed;
        std::this_thread::sleep_for(std::chrono::microseconds(50));  // on its way
        readBy = std::this_thread::get_id();
        EXPECT_EQ(sOk, lane->Dispatch(task));
        continue;
      }
      if (std::chrono::steady_clock::now() > until) return eTimeout;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return sOk;
  }

  RequestProcessor* lane = nullptr;
  IRunnable* task = nullptr;
  std::atomic<int> feed{0};
  std::atomic<std::thread::id> readBy{};
};

TEST(RequestScheduler, WhatALaneReadsRunsOnTheReadingThreadWithinTheLaneLimit) {
  std::unique_ptr<RequestScheduler> scheduler;
  ASSERT_EQ(sOk, RequestScheduler::Create(nullptr, nullptr, 4, ~uint64_t(0), &scheduler));
  RequestProcessor* lane = nullptr;
  ASSERT_EQ(sOk, scheduler->CreateLane(1, 0, false, &lane));
  std::atomic<int> inLane{0}, peak{0}, runs{0}, awayFromReader{0};
  FunctionTask task([&] {
    const int now = ++inLane;
    for (int seen = peak; now > seen && !peak.compare_exchange_weak(seen, now);) {
    }
    std::this_thread::sleep_for(std::chrono::microseconds(100));
    --inLane;
    ++runs;
  });
  FeedingStream stream;
  FunctionTask readTask([&] {
    if (stream.readBy.load() != std::this_thread::get_id()) ++awayFromReader;
    task.Run(0);
  });
  stream.lane = lane;
  stream.task = &readTask;
  lane->SetIdleReader(&stream);
  // Alone, every request read runs where it was read.
  stream.feed = 200;
  ASSERT_EQ(sOk, lane->Dispatch(&task));  // the thread that runs it reads next
  ASSERT_TRUE(Eventually([&] { return runs.load() == 201; }));
  EXPECT_EQ(0, awayFromReader.load());
  // Requests from elsewhere meanwhile: still one at a time, and none lost.
  stream.feed = 300;
  ASSERT_EQ(sOk, lane->Dispatch(&task));
  for (int i = 0; i < 300; ++i) {
    ASSERT_EQ(sOk, lane->Dispatch(&task));
    if (i % 8 == 0) std::this_thread::sleep_for(std::chrono::microseconds(300));
  }
  ASSERT_TRUE(Eventually([&] { return runs.load() == 802; }));
  EXPECT_EQ(1, peak.load());
  lane->SetIdleReader(nullptr);
  EXPECT_EQ(sOk, lane->Stop());
  delete lane;
  EXPECT_EQ(1u, stream.refs.load());
}

// A lane's stream as its reader sees it: its first read runs `onRead` on
// the reading thread, which hands the lane what it read as a frame receiver
// does. While `over` is set its unwritten bytes are over their share, and it
// keeps the lane's watch until Drain.
class ScriptedStream final : public yla::testing::Counted<IStreamControl> {
 public:
  uint32_t Release() override {
    std::lock_guard<std::mutex> g(mutex);
    const uint32_t left = --refs;
    changed.notify_all();
    return left;
  }
  result_t SetSendLimits(uint32_t, uint32_t) override { return sOk; }
  bool OnLoopThread() override { return false; }
  result_t ReadWhileWaiting(bool (*)(void*), void*, int32_t) override {
    if (reads++ == 0 && onRead) onRead();
    return eTimeout;
  }
  bool HoldUntilDrained(IRunnable* drained) override {
    std::lock_guard<std::mutex> g(mutex);
    if (!over) return false;
    if (!watch) {
      drained->AddRef();
      watch = drained;
    }
    changed.notify_all();
    return true;
  }
  void SetOver() {
    std::lock_guard<std::mutex> g(mutex);
    over = true;
  }
  // The unwritten bytes have drained: the lane is told.
  void Drain() {
    IRunnable* told;
    {
      std::lock_guard<std::mutex> g(mutex);
      over = false;
      told = watch;
      watch = nullptr;
    }
    if (told) {
      told->Run(0);
      told->Release();
    }
  }
  // Ten seconds at most; `done` is looked at under the stream's mutex.
  bool WaitUntil(const std::function<bool()>& done) {
    std::unique_lock<std::mutex> g(mutex);
    return changed.wait_for(g, std::chrono::seconds(10), done);
  }
  void Tell(bool* flag) {
    std::lock_guard<std::mutex> g(mutex);
    *flag = true;
    changed.notify_all();
  }

  std::function<void()> onRead;
  std::atomic<int> reads{0};
  std::mutex mutex;
  std::condition_variable changed;
  bool over = false;
  bool dispatched = false;
  IRunnable* watch = nullptr;  // one reference
};

// One thread, handed out to the lane's reader, which reads requests
// together: what becomes of them when the lane is deleted, stopped, waited
// on or held back meanwhile, alone or with other lanes waiting for the thread.
TEST(RequestScheduler, WhatAReaderReadRunsInTheOrderReadOrIsLetGoWithItsLane) {
  enum class Then { kDelete, kStop, kWait, kRun };
  const struct {
    const char* name;
    bool othersWait;  // two other lanes wait for the one thread
    bool over;        // the stream is over its share: the lane is held back
    int read;         // requests read together
    Then then;
  } cases[] = {
      {"deleted while other lanes wait", true, false, 1, Then::kDelete},
      {"deleted alone", false, false, 1, Then::kDelete},
      {"deleted while held back", false, true, 1, Then::kDelete},
      {"stopped while other lanes wait", true, false, 1, Then::kStop},
      {"stopped while held back", false, true, 1, Then::kStop},
      {"waited on while it runs", false, false, 1, Then::kWait},
      {"waited on while held back", false, true, 1, Then::kWait},
      {"two read together while other lanes wait", true, false, 2, Then::kRun},
      {"two read together alone", false, false, 2, Then::kRun},
      {"two read together while held back", false, true, 2, Then::kRun},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<RequestScheduler> scheduler;
    ASSERT_EQ(sOk, RequestScheduler::Create(nullptr, nullptr, 1, ~uint64_t(0), &scheduler));
    RequestProcessor* lane = nullptr;
    RequestProcessor* others[2] = {nullptr, nullptr};
    ASSERT_EQ(sOk, scheduler->CreateLane(1, 0, false, &lane));
    for (RequestProcessor*& other : others) ASSERT_EQ(sOk, scheduler->CreateLane(1, 0, false, &other));
    ScriptedStream stream;
    CountingTask first;
    // Held until the lane has been dealt with: a freed lane still linked
    // among the waiting ones would be touched when the thread comes back.
    GatedTask elsewhere;
    std::mutex orderMutex;
    std::vector<int> order;
    std::vector<std::unique_ptr<GatedTask>> read;
    for (int i = 0; i < c.read; ++i) {
      read.push_back(std::make_unique<GatedTask>());
      read.back()->onStart = [&order, &orderMutex, i] {
        std::lock_guard<std::mutex> g(orderMutex);
        order.push_back(i);
      };
      if (c.then != Then::kWait) read.back()->Open();
    }
    // An action that begins while the reader still reads waits there until
    // the lane has let go of its stream.
    const bool duringRead = !c.over && (c.then == Then::kDelete || c.then == Then::kStop);
    stream.onRead = [&] {
      const uint32_t held = stream.refs.load();
      if (c.othersWait) {
        for (RequestProcessor* other : others) EXPECT_EQ(sOk, other->Dispatch(&elsewhere));
      }
      if (c.over) stream.SetOver();
      for (auto& task : read) EXPECT_EQ(sOk, lane->Dispatch(task.get()));
      stream.Tell(&stream.dispatched);
      if (duringRead) {
        EXPECT_TRUE(stream.WaitUntil([&] { return stream.refs.load() < held; }));
      }
    };
    lane->SetIdleReader(&stream);
    ASSERT_EQ(sOk, lane->Dispatch(&first));  // the thread that runs it reads next
    ASSERT_TRUE(stream.WaitUntil([&] { return stream.dispatched; }));
    if (c.over) {
      EXPECT_TRUE(stream.WaitUntil([&] { return stream.watch != nullptr; })) << "never held back";
    }
    if (c.then != Then::kDelete) elsewhere.Open();

    std::atomic<bool> waited{false};
    std::thread helper;
    switch (c.then) {
      case Then::kDelete:
        helper = std::thread([&] { delete lane; });
        helper.join();
        lane = nullptr;
        elsewhere.Open();
        break;
      case Then::kStop:
        helper = std::thread([&] { EXPECT_EQ(sOk, lane->Stop()); });
        helper.join();
        // Accepted before the stop, it has run by the time Stop returns.
        EXPECT_EQ(1, read[0]->runs);
        break;
      case Then::kWait:
        if (!c.over) {
          ASSERT_TRUE(read[0]->WaitRunning(1));
        }
        helper = std::thread([&] {
          EXPECT_EQ(sOk, lane->Wait());
          waited = true;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_FALSE(waited.load()) << "Wait returned while the request waited or ran";
        read[0]->Open();
        stream.Drain();
        helper.join();
        EXPECT_EQ(1, read[0]->runs);
        break;
      case Then::kRun:
        stream.Drain();
        break;
    }
    if (c.othersWait) {
      EXPECT_TRUE(Eventually([&] {
        std::lock_guard<std::mutex> g(elsewhere.mutex);
        return elsewhere.runs == 2;
      }));
    }
    if (c.then == Then::kDelete) {
      EXPECT_EQ(0, read[0]->runs) << "a lane deleted ran what it had not started";
    } else {
      EXPECT_TRUE(Eventually([&] {
        std::lock_guard<std::mutex> g(orderMutex);
        return order.size() == read.size();
      }));
      std::lock_guard<std::mutex> g(orderMutex);
      std::vector<int> inOrder;
      for (int i = 0; i < c.read; ++i) inOrder.push_back(i);
      EXPECT_EQ(inOrder, order) << "started out of the order read";
    }
    for (RequestProcessor* p : {lane, others[0], others[1]}) {
      if (!p) continue;
      EXPECT_EQ(sOk, p->Stop());
      delete p;
    }
    scheduler.reset();
    stream.Drain();
    // Nothing is left unreleased.
    for (auto& task : read) EXPECT_EQ(1u, task->refs.load());
    EXPECT_EQ(1u, elsewhere.refs.load());
    EXPECT_EQ(1u, stream.refs.load());
  }
}

// The protocol's requests that may call out run on threads of their own:
// while every request thread is busy, and a lane's Wait waits for them. A
// lane that goes drops those not started, as it drops its queue.
TEST(RequestScheduler, ProtocolTasksNeedNoRequestThreadAndGoWithTheirLane) {
  std::unique_ptr<RequestScheduler> scheduler;
  ASSERT_EQ(sOk, RequestScheduler::Create(nullptr, nullptr, 1, ~uint64_t(0), &scheduler));
  RequestProcessor* lanes[3] = {nullptr, nullptr, nullptr};
  for (RequestProcessor*& lane : lanes) ASSERT_EQ(sOk, scheduler->CreateLane(1, 0, false, &lane));
  GatedTask busy, asked;
  ASSERT_EQ(sOk, lanes[0]->Dispatch(&busy));
  ASSERT_TRUE(busy.WaitRunning(1));
  for (int i = 0; i < 2; ++i) ASSERT_EQ(sOk, lanes[1]->DispatchProtocol(&asked));
  EXPECT_TRUE(asked.WaitRunning(2));  // beside the one request thread, busy
  CountingTask later;  // waits for a protocol thread
  ASSERT_EQ(sOk, lanes[2]->DispatchProtocol(&later));
  std::atomic<bool> waited{false};
  std::thread waiter([&] {
    EXPECT_EQ(sOk, lanes[1]->Wait());
    waited = true;
  });
  std::atomic<bool> deleted{false};
  std::thread deleter([&] {
    delete lanes[2];
    deleted = true;
  });
  EXPECT_TRUE(Eventually([&] { return deleted.load(); })) << "deletion waited for a task that had not started";
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(waited.load()) << "Wait returned while its protocol tasks ran";
  asked.Open();
  busy.Open();
  waiter.join();
  deleter.join();
  lanes[2] = nullptr;
  for (RequestProcessor* lane : lanes) {
    if (!lane) continue;
    EXPECT_EQ(sOk, lane->Stop());
    delete lane;
  }
  scheduler.reset();
  EXPECT_EQ(0, later.runs.load());
  EXPECT_EQ(1u, later.refs.load());
  EXPECT_EQ(1u, asked.refs.load());
  std::lock_guard<std::mutex> g(asked.mutex);
  EXPECT_EQ(2, asked.runs);
}

}  // namespace
}  // namespace remote
}  // namespace yla
