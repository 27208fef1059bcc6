/*
 * Shared test tasks. CountingTask records each run and its argument. GatedTask blocks inside Run
 * until Open and tracks how many run at once. FunctionTask wraps a lambda without real reference
 * counting. Eventually polls a condition.
 */
#pragma once
// Tasks and a wait that the tests of processors and the scheduler share.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "testing/counted_object.h"
#include "yla/system/threads/runnable.h"

namespace yla {
namespace remote {
namespace testing {

class CountingTask final : public yla::testing::Counted<IRunnable> {
 public:
  result_t Run(int32_t argument) override {
    lastArgument = argument;
    ++runs;
    return sOk;
  }
  std::atomic<int> runs{0};
  std::atomic<int32_t> lastArgument{-1};
};

class GatedTask final : public yla::testing::Counted<IRunnable> {
 public:
  result_t Run(int32_t) override {
    // Runs outside the lock and before the gate, so start order is recorded even while the gate is
    // still shut.
    if (onStart) onStart();
    std::unique_lock<std::mutex> g(mutex);
    ++running;
    peak = std::max(peak, running);
    cv.notify_all();
    // The gate never closes again, so runs after Open pass straight through.
    cv.wait(g, [this] { return open; });
    --running;
    ++runs;
    return sOk;
  }
  void Open() {
    std::lock_guard<std::mutex> g(mutex);
    open = true;
    cv.notify_all();
  }
  // Times out after ten seconds, returning false if fewer than n runs are blocked at once.
  bool WaitRunning(int n) {
    std::unique_lock<std::mutex> g(mutex);
    return cv.wait_for(g, std::chrono::seconds(10), [&] { return running >= n; });
  }
  std::mutex mutex;
  std::condition_variable cv;
  bool open = false;
  int running = 0;
  int peak = 0;
  int runs = 0;
  std::function<void()> onStart;  // before the gate
};

class FunctionTask final : public IRunnable {
 public:
  explicit FunctionTask(std::function<void()> body) : m_body(std::move(body)) {}
  // The counts are fixed and nothing is ever freed, so the task must outlive every processor that
  // holds it.
  uint32_t AddRef() override { return 2; }
  uint32_t Release() override { return 1; }
  // Ignores the iid and adds no reference.
  result_t QueryInterface(iid_t, void** out) override {
    *out = static_cast<IRunnable*>(this);
    return sOk;
  }
  result_t Run(int32_t) override {
    m_body();
    return sOk;
  }

 private:
  std::function<void()> m_body;
};

inline bool Eventually(const std::function<bool()>& done) {
  // Up to 5000 polls about 1 ms apart; the final call below decides the result.
  for (int i = 0; i < 5000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return done();
}

}  // namespace testing
}  // namespace remote
}  // namespace yla
