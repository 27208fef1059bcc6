// The processor of one connection's requests: on threads of its own or as
// jobs of an executor it shares, bounded in the bytes it keeps waiting, held
// back while its answers are not read, and letting go of what it runs when
// it stops.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "connection/tests/processor_test_tasks.h"
#include "yla/remote/connection/request_processor.h"
#include "yla/remote/transport/byte_stream.h"
#include "yla/system/threads/thread_interfaces.h"

namespace yla {
namespace remote {
namespace {

using namespace testing;

RequestProcessor* ConnectionProcessor(uint32_t threads, IObject* executor = nullptr,
                                      const std::shared_ptr<ServerRequests>& server = nullptr) {
  RequestProcessor* processor = nullptr;
  EXPECT_EQ(sOk, CreateConnectionProcessor(nullptr, executor, threads, 0, server, &processor));
  return processor;
}

// An executor of one thread that runs its tasks in the order given.
class OneThreadExecutor final : public yla::testing::Counted<IThreadPool2> {
 public:
  OneThreadExecutor() : m_thread([this] { Loop(); }) {}
  ~OneThreadExecutor() {
    {
      std::lock_guard<std::mutex> g(m_mutex);
      m_stop = true;
    }
    m_changed.notify_all();
    m_thread.join();
  }
  result_t AddTask(IRunnable* task, ITaskHandle** out) override {
    if (out) *out = nullptr;
    task->AddRef();
    std::lock_guard<std::mutex> g(m_mutex);
    m_tasks.push_back(task);
    m_changed.notify_all();
    return sOk;
  }
  result_t WaitForAllTasks() override {
    std::unique_lock<std::mutex> g(m_mutex);
    m_changed.wait(g, [this] { return m_tasks.empty() && !m_running; });
    return sOk;
  }
  result_t CancelAllTasks() override { return eNotSupported; }

 private:
  void Loop() {
    std::unique_lock<std::mutex> g(m_mutex);
    for (;;) {
      m_changed.wait(g, [this] { return m_stop || !m_tasks.empty(); });
      if (m_tasks.empty()) return;
      IRunnable* task = m_tasks.front();
      m_tasks.pop_front();
      m_running = true;
      g.unlock();
      task->Run(0);
      task->Release();
      g.lock();
      m_running = false;
      m_changed.notify_all();
    }
  }

  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::deque<IRunnable*> m_tasks;  // one reference each
  bool m_running = false;
  bool m_stop = false;
  std::thread m_thread;
};

TEST(ConnectionProcessor, PastTheBoundAConnectionHoldingItsShareOfWaitingBytesIsRefused) {
  auto waiting = std::make_shared<ServerRequests>(100);
  RequestProcessor* a = ConnectionProcessor(1, nullptr, waiting);
  RequestProcessor* b = ConnectionProcessor(1, nullptr, waiting);
  // Each one's thread is busy: what comes next waits.
  GatedTask busy;
  ASSERT_EQ(sOk, a->Dispatch(&busy));
  ASSERT_EQ(sOk, b->Dispatch(&busy));
  ASSERT_TRUE(busy.WaitRunning(2));
  CountingTask task;
  const struct {
    const char* what;
    RequestProcessor* connection;
    size_t bytes;
    result_t expected;
  } steps[] = {
      {"within the bound", a, 60, sOk},
      {"past it, a holds all", a, 60, eInsufficientResources},
      {"past it, b holds none", b, 60, sOk},
      {"past it, a holds more than half", a, 10, eInsufficientResources},
      {"past it, b too", b, 1, eInsufficientResources},
  };
  for (const auto& step : steps)
    EXPECT_EQ(step.expected, step.connection->DispatchHolding(&task, step.bytes)) << step.what;
  busy.Open();
  ASSERT_TRUE(Eventually([&] { return task.runs.load() == 2; }));
  // Once they have started, their bytes no longer wait.
  EXPECT_EQ(sOk, a->DispatchHolding(&task, 90));
  for (RequestProcessor* p : {a, b}) {
    EXPECT_EQ(sOk, p->Stop());
    delete p;
  }
  EXPECT_EQ(3, task.runs.load());
  EXPECT_EQ(1u, task.refs.load());
}

// A connection closed where nothing may wait (the loop) leaves its requests
// to run; the server they belong to still waits for every one of them, those
// it accepted before and has not started among them.
TEST(ConnectionProcessor, AServerWaitsForTheRequestsOfAConnectionClosedWithoutWaiting) {
  auto server = std::make_shared<ServerRequests>(~uint64_t(0));
  RequestProcessor* processor = ConnectionProcessor(1, nullptr, server);
  GatedTask running;
  CountingTask accepted;
  ASSERT_EQ(sOk, processor->Dispatch(&running));
  ASSERT_TRUE(running.WaitRunning(1));
  ASSERT_EQ(sOk, processor->Dispatch(&accepted));
  processor->Refuse();
  std::atomic<bool> ended{false};
  std::thread waiter([&] {
    server->WaitAllEnded();
    ended = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(ended.load()) << "the server's wait ended while a request ran";
  running.Open();
  waiter.join();
  EXPECT_EQ(1, accepted.runs.load());
  delete processor;
}

// A connection's stream as its reader sees it: each read hands the next of
// `feed` requests to the processor, from the reading thread, as a frame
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
        EXPECT_EQ(sOk, processor->Dispatch(task));
        continue;
      }
      if (std::chrono::steady_clock::now() > until) return eTimeout;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return sOk;
  }

  RequestProcessor* processor = nullptr;
  IRunnable* task = nullptr;
  std::atomic<int> feed{0};
  std::atomic<std::thread::id> readBy{};
};

TEST(ConnectionProcessor, WhatItReadsRunsOnTheReadingThreadWithinItsLimit) {
  RequestProcessor* processor = ConnectionProcessor(1);
  std::atomic<int> inside{0}, peak{0}, runs{0}, awayFromReader{0};
  FunctionTask task([&] {
    const int now = ++inside;
    for (int seen = peak; now > seen && !peak.compare_exchange_weak(seen, now);) {
    }
    std::this_thread::sleep_for(std::chrono::microseconds(100));
    --inside;
    ++runs;
  });
  FeedingStream stream;
  FunctionTask readTask([&] {
    if (stream.readBy.load() != std::this_thread::get_id()) ++awayFromReader;
    task.Run(0);
  });
  stream.processor = processor;
  stream.task = &readTask;
  processor->SetIdleReader(&stream);
  // Alone, every request read runs where it was read.
  stream.feed = 200;
  ASSERT_EQ(sOk, processor->Dispatch(&task));  // the thread that runs it reads next
  ASSERT_TRUE(Eventually([&] { return runs.load() == 201; }));
  EXPECT_EQ(0, awayFromReader.load());
  // Requests from elsewhere meanwhile: still one at a time, and none lost.
  stream.feed = 300;
  ASSERT_EQ(sOk, processor->Dispatch(&task));
  for (int i = 0; i < 300; ++i) {
    ASSERT_EQ(sOk, processor->Dispatch(&task));
    if (i % 8 == 0) std::this_thread::sleep_for(std::chrono::microseconds(300));
  }
  ASSERT_TRUE(Eventually([&] { return runs.load() == 802; }));
  EXPECT_EQ(1, peak.load());
  processor->SetIdleReader(nullptr);
  EXPECT_EQ(sOk, processor->Stop());
  delete processor;
  EXPECT_EQ(1u, stream.refs.load());
}

// A connection's stream as its reader sees it: its first read runs `onRead`
// on the reading thread, which hands the processor what it read as a frame
// receiver does. While `over` is set its unwritten bytes are over their
// share, and it keeps the processor's watch until Drain.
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
  // The unwritten bytes have drained: the processor is told.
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
  // A minute at most, a guard only; `done` is looked at under the stream's mutex.
  bool WaitUntil(const std::function<bool()>& done) {
    std::unique_lock<std::mutex> g(mutex);
    return changed.wait_for(g, std::chrono::seconds(60), done);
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

// One thread, reading the stream after its first task, reads requests
// together: what becomes of them when the processor is deleted, stopped,
// waited on or held back meanwhile.
TEST(ConnectionProcessor, WhatAReaderReadRunsInTheOrderReadOrIsLetGoWithItsConnection) {
  enum class Then { kDelete, kStop, kWait, kRun };
  const struct {
    const char* name;
    bool over;  // the stream is over its share: the tasks are held back
    int read;   // requests read together
    Then then;
  } cases[] = {
      {"deleted while it reads", false, 1, Then::kDelete},
      {"deleted while held back", true, 1, Then::kDelete},
      {"stopped while it reads", false, 1, Then::kStop},
      {"stopped while held back", true, 1, Then::kStop},
      {"waited on while it runs", false, 1, Then::kWait},
      {"waited on while held back", true, 1, Then::kWait},
      {"two read together", false, 2, Then::kRun},
      {"two read together while held back", true, 2, Then::kRun},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RequestProcessor* processor = ConnectionProcessor(1);
    ScriptedStream stream;
    CountingTask first;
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
    // the processor has let go of its stream.
    const bool duringRead = !c.over && (c.then == Then::kDelete || c.then == Then::kStop);
    stream.onRead = [&] {
      const uint32_t held = stream.refs.load();
      if (c.over) stream.SetOver();
      for (auto& task : read) EXPECT_EQ(sOk, processor->Dispatch(task.get()));
      stream.Tell(&stream.dispatched);
      if (duringRead) {
        EXPECT_TRUE(stream.WaitUntil([&] { return stream.refs.load() < held; }));
      }
    };
    processor->SetIdleReader(&stream);
    ASSERT_EQ(sOk, processor->Dispatch(&first));  // the thread that runs it reads next
    ASSERT_TRUE(stream.WaitUntil([&] { return stream.dispatched; }));
    if (c.over) {
      EXPECT_TRUE(stream.WaitUntil([&] { return stream.watch != nullptr; })) << "never held back";
    }

    std::atomic<bool> waited{false};
    std::thread helper;
    switch (c.then) {
      case Then::kDelete:
        helper = std::thread([&] { delete processor; });
        helper.join();
        processor = nullptr;
        break;
      case Then::kStop:
        helper = std::thread([&] { EXPECT_EQ(sOk, processor->Stop()); });
        helper.join();
        // Accepted before the stop, it has run by the time Stop returns.
        EXPECT_EQ(1, read[0]->runs);
        break;
      case Then::kWait:
        if (!c.over) {
          ASSERT_TRUE(read[0]->WaitRunning(1));
        }
        helper = std::thread([&] {
          EXPECT_EQ(sOk, processor->Wait());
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
    if (c.then == Then::kDelete) {
      EXPECT_EQ(0, read[0]->runs) << "a connection deleted ran what it had not started";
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
    if (processor) {
      EXPECT_EQ(sOk, processor->Stop());
      delete processor;
    }
    stream.Drain();
    // Nothing is left unreleased.
    for (auto& task : read) EXPECT_EQ(1u, task->refs.load());
    EXPECT_EQ(1u, stream.refs.load());
  }
}

TEST(ConnectionProcessor, ConnectionsSharingAnExecutorTakeTurns) {
  // One thread: the order in which tasks start is the order of the turns.
  OneThreadExecutor executor;
  RequestProcessor* a = ConnectionProcessor(1, &executor);
  RequestProcessor* b = ConnectionProcessor(1, &executor);
  RequestProcessor* c = ConnectionProcessor(1, &executor);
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
  // b and c each go before a's next; b's second waits for its turn after a's.
  ASSERT_EQ(sOk, b->Dispatch(tasks[4].get()));
  ASSERT_EQ(sOk, c->Dispatch(tasks[5].get()));
  ASSERT_EQ(sOk, b->Dispatch(tasks[6].get()));
  for (auto& t : tasks) t->Open();
  ASSERT_TRUE(Eventually([&] {
    std::lock_guard<std::mutex> g(orderMutex);
    return order.size() == tasks.size();
  }));
  for (RequestProcessor* p : {a, b, c}) {
    EXPECT_EQ(sOk, p->Stop());
    delete p;
  }
  executor.WaitForAllTasks();
  std::lock_guard<std::mutex> g(orderMutex);
  EXPECT_EQ((std::vector<int>{0, 4, 5, 1, 6, 2, 3}), order);
}

// Another connection's task holds the executor's only thread: stopping a
// connection runs what it accepted on the stopping thread, and deleting one
// drops what it had not started; neither waits for the executor.
TEST(ConnectionProcessor, OnASharedExecutorStopAndDeletionWaitBehindNoOtherConnection) {
  OneThreadExecutor executor;
  RequestProcessor* holder = ConnectionProcessor(1, &executor);
  RequestProcessor* stopped = ConnectionProcessor(1, &executor);
  RequestProcessor* deleted = ConnectionProcessor(1, &executor);
  GatedTask busy;
  ASSERT_EQ(sOk, holder->Dispatch(&busy));
  ASSERT_TRUE(busy.WaitRunning(1));
  CountingTask accepted, dropped;
  ASSERT_EQ(sOk, stopped->Dispatch(&accepted));
  ASSERT_EQ(sOk, deleted->Dispatch(&dropped));
  EXPECT_EQ(sOk, stopped->Stop());
  EXPECT_EQ(1, accepted.runs.load());
  delete deleted;
  EXPECT_EQ(0, dropped.runs.load());
  EXPECT_EQ(1u, dropped.refs.load());
  busy.Open();
  EXPECT_EQ(sOk, holder->Stop());
  executor.WaitForAllTasks();  // the jobs of those gone find nothing to do
  delete stopped;
  delete holder;
  EXPECT_EQ(1, accepted.runs.load());
  EXPECT_EQ(0, dropped.runs.load());
  EXPECT_EQ(1u, accepted.refs.load());
}

// A call as the processors see it: counts how often it is ended.
class WaitedCall final : public AwaitedCall {
 public:
  void Abandon() override { ++abandoned; }
  std::atomic<int> abandoned{0};
};

// A call waited for inside a request, or inside a request nested in it, is
// ended when any connection whose request the thread runs stops; one made
// afterwards is not waited for, and one made outside every request is
// nobody's to end.
TEST(ConnectionProcessor, StoppingEndsTheCallsItsRequestsWaitForAtAnyDepth) {
  RequestProcessor* outer = ConnectionProcessor(2);
  RequestProcessor* nested = ConnectionProcessor(1);
  WaitedCall call;
  std::atomic<bool> waiting{false};
  std::atomic<bool> refusedOnEntry{true};
  FunctionTask request([&] {
    ProcessorScope asNested(nested);
    AwaitScope awaited(&call);
    refusedOnEntry = awaited.Refused();
    waiting = true;
    Eventually([&] { return call.abandoned.load() > 0; });
  });
  ASSERT_EQ(sOk, outer->Dispatch(&request));
  ASSERT_TRUE(Eventually([&] { return waiting.load(); }));
  EXPECT_FALSE(refusedOnEntry.load());
  // Stop waits for the request, which ends once its call has.
  EXPECT_EQ(sOk, outer->Stop());
  EXPECT_EQ(1, call.abandoned.load());
  {
    ProcessorScope again(outer);
    WaitedCall later;
    AwaitScope awaited(&later);
    EXPECT_TRUE(awaited.Refused());
  }
  // The nested connection had let go of it once the request ended.
  nested->Refuse();
  EXPECT_EQ(1, call.abandoned.load());
  WaitedCall alone;
  {
    AwaitScope awaited(&alone);
    EXPECT_FALSE(awaited.Refused());
  }
  for (RequestProcessor* p : {outer, nested}) delete p;
  EXPECT_EQ(0, alone.abandoned.load());
}

}  // namespace
}  // namespace remote
}  // namespace yla
