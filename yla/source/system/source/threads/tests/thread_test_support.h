#pragma once
// A test locator that also serves the thread manager and other services, and
// small runnables for driving the pools.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "testing/fake_services.h"
#include "yla/rtl/object/objptr.h"
#include "yla/system/threads/thread_interfaces.h"

namespace yla {
namespace testing {

// Also answers the interfaces put into `services` (not owned).
class ServiceTestLocator : public FakeLocator {
 public:
  result_t GetInterface(iid_t iid, clsid_t clsid, void** out) override {
    {
      std::lock_guard<std::mutex> g(m_mutex);
      auto it = services.find(iid);
      if (it != services.end()) return it->second->QueryInterface(iid, out);
    }
    return FakeLocator::GetInterface(iid, clsid, out);
  }
  void Put(iid_t iid, IObject* object) {
    std::lock_guard<std::mutex> g(m_mutex);
    services[iid] = object;
  }
  void Clear() {
    std::lock_guard<std::mutex> g(m_mutex);
    services.clear();
  }
  std::map<iid_t, IObject*> services;

 private:
  std::mutex m_mutex;
};

// A gate tasks wait at until the test opens it.
class Gate {
 public:
  void Open() {
    std::lock_guard<std::mutex> g(m_mutex);
    m_open = true;
    m_cv.notify_all();
  }
  void Wait() {
    std::unique_lock<std::mutex> g(m_mutex);
    m_cv.wait(g, [&] { return m_open; });
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_cv;
  bool m_open = false;
};

// Waits until a counter reaches a value (generous bound, fails the caller on expiry).
inline bool WaitUntil(const std::function<bool()>& done, int seconds = 20) {
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// A runnable on the test's stack; counts its runs and calls an optional body.
class TestTask : public IRunnable {
 public:
  TestTask() = default;
  explicit TestTask(std::function<void(int32_t)> body) : m_body(std::move(body)) {}
  // Tests own tasks, some of them derived, by a pointer to this class.
  virtual ~TestTask() = default;
  uint32_t AddRef() override { return static_cast<uint32_t>(++refs); }
  uint32_t Release() override { return static_cast<uint32_t>(--refs); }
  result_t QueryInterface(iid_t iid, void** out) override { return QueryRunnable(this, iid, out); }
  result_t Run(int32_t context) override {
    int now = ++running;
    int seen = maxRunning.load();
    while (now > seen && !maxRunning.compare_exchange_weak(seen, now)) {
    }
    lastContext = context;
    if (m_body) m_body(context);
    --running;
    ++runs;
    return sOk;
  }
  std::atomic<int> refs{1};
  std::atomic<int> runs{0};
  std::atomic<int> running{0};
  std::atomic<int> maxRunning{0};
  std::atomic<int32_t> lastContext{-1};

 private:
  std::function<void(int32_t)> m_body;
};

}  // namespace testing
}  // namespace yla

#include "threads/thread_manager.h"

namespace yla {
namespace testing {

// Allocator, tracer and a constructed thread manager behind one locator.
struct ThreadEnv {
  explicit ThreadEnv(uint32_t maximumThreads = 1000, uint32_t idleTimeout = 60000) {
    locator.allocator = &services.allocator;
    locator.tracer = &services.tracer;
    objptr_t<IThreadManagerConstruct> construct;
    constructResult = CreateObject<threads::ThreadManager>(&locator, IThreadManagerConstruct::IID,
                                                            construct.receive_void());
    if (Failed(constructResult)) return;
    ThreadManagerSettings settings{maximumThreads, idleTimeout};
    constructResult = construct->Construct(&settings);
    construct->QueryInterface(IThreadManager::IID, manager.receive_void());
    locator.Put(IThreadManager::IID, manager.get());
  }
  ~ThreadEnv() { ShutdownManager(); }
  void ShutdownManager() {
    locator.Clear();
    if (!manager) return;
    objptr_t<IShutdown> shutdown;
    manager->QueryInterface(IShutdown::IID, shutdown.receive_void());
    if (shutdown) shutdown->Shutdown();
    manager.reset();
  }

  TestServices services;
  ServiceTestLocator locator;
  objptr_t<IThreadManager> manager;
  result_t constructResult = eUnexpected;
};

}  // namespace testing
}  // namespace yla
