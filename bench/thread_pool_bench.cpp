// One million empty tasks through thread pool 1, thread pool 2 (8 workers
// each) and, as the baseline, a plain mutex-and-condition queue on 8 threads.
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "threads/thread_manager.h"
#include "threads/thread_pool1.h"
#include "yla/rtl/object/objptr.h"

using namespace yla;

namespace {

// Each benchmark iteration submits this many tasks and waits for all of them, so one reported time
// covers a million tasks.
constexpr int kTasks = 1000000;
// Worker count passed to both pools' settings and used as the baseline's thread count.
constexpr int kWorkers = 8;

// AddRef and Release return constants and do nothing, so instances can live as plain members of
// BenchLocator.
class MallocAllocator : public IAllocator {
 public:
  uint32_t AddRef() override { return 1; }
  uint32_t Release() override { return 1; }
  // Answers every IID with itself; the locator asks it only for IAllocator.
  result_t QueryInterface(iid_t, void** out) override {
    *out = this;
    return sOk;
  }
  void* Alloc(uint32_t size) override { return std::malloc(size); }
  void* Realloc(void* block, uint32_t size) override { return std::realloc(block, size); }
  void Free(void* block) override { std::free(block); }
};

class SilentTracer : public ITracer {
 public:
  uint32_t AddRef() override { return 1; }
  uint32_t Release() override { return 1; }
  result_t QueryInterface(iid_t, void** out) override {
    *out = this;
    return sOk;
  }
  // Refuses every message at BeginMessage with eNotMatched; CommitMessage only reports success.
  result_t BeginMessage(int32_t, char**, uint32_t) override { return eNotMatched; }
  result_t CommitMessage(char*, int32_t) override { return sOk; }
};

class BenchLocator : public IServiceLocator {
 public:
  uint32_t AddRef() override { return 1; }
  uint32_t Release() override { return 1; }
  result_t QueryInterface(iid_t, void** out) override {
    *out = this;
    return sOk;
  }
  // Serves three IIDs: the allocator, the tracer, and the thread manager once Framework has set
  // it. Any other request gets a null out and eNotFound.
  result_t GetInterface(iid_t iid, clsid_t, void** out) override {
    if (iid == IAllocator::IID) return allocator.QueryInterface(iid, out);
    if (iid == ITracer::IID) return tracer.QueryInterface(iid, out);
    // manager is null before Framework's constructor stores it and after its destructor clears it,
    // and in those windows the thread manager is reported missing. The AddRef gives the caller a
    // reference of its own.
    if (iid == IThreadManager::IID && manager) {
      manager->AddRef();
      *out = manager;
      return sOk;
    }
    *out = nullptr;
    return eNotFound;
  }
  MallocAllocator allocator;
  SilentTracer tracer;
  IThreadManager* manager = nullptr;
};

// A single instance is queued a million times per iteration; its constant counts let one object
// sit in a queue many times.
class EmptyTask : public IRunnable {
 public:
  uint32_t AddRef() override { return 1; }
  uint32_t Release() override { return 1; }
  result_t QueryInterface(iid_t, void** out) override {
    *out = this;
    return sOk;
  }
  result_t Run(int32_t) override { return sOk; }
};

struct Framework {
  // Order matters: the thread manager is created while the locator still reports it missing, and
  // it is published in the locator last, so pools created afterwards can find it.
  Framework() {
    objptr_t<IThreadManagerConstruct> construct;
    CreateObject<threads::ThreadManager>(&locator, IThreadManagerConstruct::IID, construct.receive_void());
    ThreadManagerSettings settings{10000000, 60000};
    construct->Construct(&settings);
    construct->QueryInterface(IThreadManager::IID, manager.receive_void());
    locator.manager = manager.get();
  }
  // The manager is shut down before the locator's raw pointer is cleared; the objptr member
  // releases its reference later, during member destruction.
  ~Framework() {
    objptr_t<IShutdown> shutdown;
    manager->QueryInterface(IShutdown::IID, shutdown.receive_void());
    shutdown->Shutdown();
    locator.manager = nullptr;
  }
  BenchLocator locator;
  objptr_t<IThreadManager> manager;
};

void BM_ThreadPool1(benchmark::State& state) {
  Framework fw;
  objptr_t<IThreadPool1> pool;
  CreateObject<threads::ThreadPool1>(&fw.locator, IThreadPool1::IID, pool.receive_void());
  ThreadPoolParams params{0, kWorkers, 0, false, 0, 0, 0xFFFFFFFF, 100};
  pool->Init(&params, nullptr);
  EmptyTask task;
  for (auto _ : state) {
    for (int i = 0; i < kTasks; ++i)
      if (pool->AddTask(&task, 0) != sOk) state.SkipWithError("AddTask failed");
    // Waiting inside the timed loop makes each iteration measure both submission and completion of
    // all kTasks.
    pool->WaitForAllTasks();
  }
  // The pool is shut down explicitly here, before the destructor of fw shuts the thread manager
  // down.
  objptr_t<IShutdown> shutdown;
  pool->QueryInterface(IShutdown::IID, shutdown.receive_void());
  shutdown->Shutdown();
  state.SetItemsProcessed(state.iterations() * kTasks);
}

void BM_ThreadPool2(benchmark::State& state) {
  Framework fw;
  objptr_t<IThreadPoolFactory> factory;
  // The pool factory is obtained from the thread manager itself through QueryInterface.
  fw.manager->QueryInterface(IThreadPoolFactory::IID, factory.receive_void());
  ThreadPoolSettings settings{0, kWorkers, 0xFFFFFFFF, 100, false};
  objptr_t<IThreadPool2> pool;
  factory->CreateThreadPool(&settings, nullptr, pool.receive());
  EmptyTask task;
  for (auto _ : state) {
    for (int i = 0; i < kTasks; ++i)
      if (pool->AddTask(&task, nullptr) != sOk) state.SkipWithError("AddTask failed");
    pool->WaitForAllTasks();
  }
  objptr_t<IShutdown> shutdown;
  pool->QueryInterface(IShutdown::IID, shutdown.receive_void());
  shutdown->Shutdown();
  state.SetItemsProcessed(state.iterations() * kTasks);
}

// The baseline: one mutex, one condition, a deque and 8 threads.
class MinimalQueue {
 public:
  // Workers start here and block on m_ready until a task is queued or stop is set.
  MinimalQueue() {
    for (int i = 0; i < kWorkers; ++i) m_threads.emplace_back([this] { Work(); });
  }
  ~MinimalQueue() {
    {
      std::lock_guard<std::mutex> g(m_mutex);
      // m_stop is set under the mutex, so a worker between its predicate check and its wait cannot
      // miss the notify that follows.
      m_stop = true;
    }
    m_ready.notify_all();
    for (auto& t : m_threads) t.join();
  }
  void Add(IRunnable* task) {
    {
      std::lock_guard<std::mutex> g(m_mutex);
      m_queue.push_back(task);
      // m_outstanding counts both queued and running tasks. It drops only after Run returns, so
      // WaitAll cannot return while a task is still running.
      ++m_outstanding;
    }
    m_ready.notify_one();
  }
  void WaitAll() {
    std::unique_lock<std::mutex> g(m_mutex);
    // Returns at once if nothing is outstanding.
    m_done.wait(g, [&] { return m_outstanding == 0; });
  }

 private:
  void Work() {
    std::unique_lock<std::mutex> g(m_mutex);
    for (;;) {
      m_ready.wait(g, [&] { return m_stop || !m_queue.empty(); });
      // After the wait, either stop is set or work is queued. An empty queue therefore means stop,
      // and a stop with tasks still queued drains them first.
      if (m_queue.empty()) return;
      IRunnable* task = m_queue.front();
      m_queue.pop_front();
      // The lock is released around Run so that other workers can dequeue in the meantime.
      g.unlock();
      task->Run(0);
      g.lock();
      if (--m_outstanding == 0) m_done.notify_all();
    }
  }
  std::mutex m_mutex;
  std::condition_variable m_ready, m_done;
  std::deque<IRunnable*> m_queue;
  size_t m_outstanding = 0;
  bool m_stop = false;
  std::vector<std::thread> m_threads;
};

void BM_MutexQueueBaseline(benchmark::State& state) {
  MinimalQueue queue;
  EmptyTask task;
  for (auto _ : state) {
    for (int i = 0; i < kTasks; ++i) queue.Add(&task);
    queue.WaitAll();
  }
  state.SetItemsProcessed(state.iterations() * kTasks);
}

}  // namespace

// Fixed at five iterations, each already a million tasks. Real time is reported because the tasks
// run on worker threads, not on the benchmark thread.
BENCHMARK(BM_MutexQueueBaseline)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_ThreadPool1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_ThreadPool2)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK_MAIN();
