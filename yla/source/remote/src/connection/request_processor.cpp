#include "yla/remote/connection/request_processor.h"

#include <time.h>
#include <unistd.h>

#include <condition_variable>
#include <chrono>
#include <deque>
#include <list>
#include <memory>
#include <thread>
#include <mutex>
#include <new>
#include <vector>

#include "yla/remote/protocol/wire_protocol.h"
#include "yla/remote/transport/byte_stream.h"
#include "yla/rtl/exceptions/exceptions.h"
#include "yla/rtl/object/module_counter.h"
#include "yla/rtl/object/objptr.h"
#include "yla/system/threads/thread_interfaces.h"

namespace yla {
namespace remote {

// ---------------------------------------------------------------------------
// Spin lock and statistics

void SpinLock::lock() noexcept {
  constexpr int kBusyTries = 4000;
  for (int i = 0; i < kBusyTries; ++i) {
    if (m_word.exchange(1, std::memory_order_acquire) == 0) return;
  }
  while (m_word.exchange(1, std::memory_order_acquire) != 0) usleep(1000);
}

void SpinLock::unlock() noexcept { m_word.store(0, std::memory_order_release); }

uint64_t MonotonicNanoseconds() {
  timespec ts;
  if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) return 0;
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

void StatisticsInit(RemotingStatisticsBlock* block) {
  block->startTicks = MonotonicNanoseconds();
  block->ticksPerSecond = 1000000000ull;
  for (uint64_t& c : block->counters.counters) c = 0;
}

void StatisticsAdd(RemotingStatistics* target, const RemotingStatistics* source) {
  for (int i = 0; i < RemotingStatistics::kCount; ++i) target->counters[i] += source->counters[i];
}

void StatisticsMaxMerge(RemotingStatistics* target, const RemotingStatistics* source) {
  for (int i = 0; i < RemotingStatistics::kCount; ++i)
    if (source->counters[i] > target->counters[i]) target->counters[i] = source->counters[i];
}

void StatisticsToMilliseconds(const RemotingStatisticsBlock* block, RemotingStatistics* counters) {
  const uint64_t tps = block->ticksPerSecond ? block->ticksPerSecond : 1;
  for (int i : {0, 3, 6, 9}) counters->counters[i] = (counters->counters[i] * 1000 + tps / 2) / tps;
}

namespace {
thread_local const RequestProcessor* t_processor = nullptr;
}  // namespace

ProcessorScope::ProcessorScope(const RequestProcessor* processor) : m_previous(t_processor) {
  t_processor = processor;
}
ProcessorScope::~ProcessorScope() { t_processor = m_previous; }

bool RunningOn(const RequestProcessor* processor) { return processor && t_processor == processor; }

namespace {
// Processors let go of on one of their own threads, waiting for deletion on
// another. Each counts as a live object of the module until then.
std::mutex g_orphansMutex;
std::vector<RequestProcessor*> g_orphans;
}  // namespace

void DeleteProcessor(RequestProcessor* processor) {
  if (!processor) return;
  if (RunningOn(processor)) {
    std::lock_guard<std::mutex> g(g_orphansMutex);
    try {
      g_orphans.push_back(processor);
      detail::ModuleLockIncrement();
    } catch (...) {
      // No room to remember it: leaking it beats waiting for ourselves.
    }
    return;
  }
  delete processor;
  ReapProcessors();
}

void ReapProcessors() {
  // A thread inside a task might be one the orphans wait for.
  if (t_processor) return;
  std::vector<RequestProcessor*> orphans;
  {
    std::lock_guard<std::mutex> g(g_orphansMutex);
    orphans.swap(g_orphans);
  }
  for (RequestProcessor* processor : orphans) {
    delete processor;
    detail::ModuleLockDecrement();
  }
}

namespace {

// ---------------------------------------------------------------------------
// Inline

class InlineRequestProcessor final : public RequestProcessor {
 public:
  result_t Dispatch(IRunnable* task) override {
    if (!m_running.load()) return eInvalidState;
    if (!task) return eInvalidArgument;
    return task->Run(0);
  }
  result_t Stop() override {
    m_running.store(false);
    return sOk;
  }
  void Refuse() override { m_running.store(false); }
  result_t Wait() override { return sOk; }
  result_t GetSettings(RequestProcessorSettings*) override { return eNotSupported; }
  result_t SetSettings(const RequestProcessorSettings*) override { return eNotSupported; }

 private:
  std::atomic<bool> m_running{true};
};

// ---------------------------------------------------------------------------
// Threads of its own: started as tasks come, up to the maximum; one stays
// when idle, the others leave after a while without work. A task is handed
// over with the mutex let go first, so the woken thread does not block on it.
// Given a stream, a thread that has run a task reads it for a while before it
// sleeps: a request that comes soon then runs on the thread that read it.

class ThreadGroupProcessor final : public RequestProcessor {
 public:
  static constexpr uint32_t kMaxThreads = 1000;
  static constexpr std::chrono::milliseconds kIdleLeave{30000};
  static constexpr int32_t kReadAfterTaskMs = 20;

  // reportsSettings: the pool kind, whose settings can be read and changed.
  ThreadGroupProcessor(uint32_t maxThreads, uint32_t queueLength, bool reportsSettings)
      : m_settings{maxThreads, queueLength}, m_reportsSettings(reportsSettings) {}

  // Never on one of its own threads: DeleteProcessor sees to that.
  ~ThreadGroupProcessor() override {
    std::list<Worker> workers;
    std::deque<IRunnable*> dropped;
    {
      std::lock_guard<std::mutex> g(m_mutex);
      m_running = false;
      m_ending = true;
      workers.swap(m_workers);
      dropped.swap(m_queue);  // what has not started does not start any more
    }
    m_wake.notify_all();
    for (Worker& w : workers)
      if (w.thread.joinable()) w.thread.join();
    for (IRunnable* task : dropped) task->Release();
  }

  result_t Dispatch(IRunnable* task) override {
    if (!task) return eInvalidArgument;
    std::list<Worker> gone;
    std::unique_lock<std::mutex> g(m_mutex);
    if (!m_running) return eInvalidState;
    const uint32_t limit = m_settings.maxRequestQueueLength ? m_settings.maxRequestQueueLength : 10000;
    if (m_queue.size() >= limit) return eInsufficientResources;
    try {
      m_queue.push_back(task);
    } catch (...) {
      return eOutOfMemory;
    }
    task->AddRef();
    // Each idle thread takes one queued task once woken: more tasks waiting
    // than idle threads need one more thread, while the maximum allows. A
    // thread reading the stream is idle and needs no waking.
    const uint32_t reading = m_reading ? 1 : 0;
    const bool wake = m_idle > reading && m_queue.size() > reading;
    if (m_queue.size() > m_idle && m_live < m_settings.maxProcessorThreads) {
      ReapLocked(&gone);
      try {
        m_workers.emplace_back();
        Worker& w = m_workers.back();
        w.thread = std::thread([this, &w] { Run(&w); });
        ++m_live;
      } catch (...) {
        if (!m_workers.empty() && !m_workers.back().thread.joinable()) m_workers.pop_back();
        if (m_live == 0) {
          // Nobody would ever run it.
          m_queue.pop_back();
          task->Release();
          return eInsufficientResources;
        }
      }
    }
    g.unlock();
    if (wake) m_wake.notify_one();
    for (Worker& w : gone) w.thread.join();
    return sOk;
  }
  result_t Stop() override {
    Refuse();
    // A task of this group waiting for the group would wait for itself.
    return RunningOn(this) ? sOk : WaitIdle();
  }
  void Refuse() override {
    objptr_t<IStreamControl> reader;
    std::lock_guard<std::mutex> g(m_mutex);
    m_running = false;
    reader = std::move(m_reader);
  }
  void SetIdleReader(IStreamControl* reader) override {
    objptr_t<IStreamControl> old(reader);
    std::lock_guard<std::mutex> g(m_mutex);
    if (m_running) std::swap(old, m_reader);
  }
  result_t Wait() override {
    {
      std::lock_guard<std::mutex> g(m_mutex);
      if (!m_running && m_reportsSettings) return eInvalidState;
    }
    return RunningOn(this) ? sOk : WaitIdle();
  }
  result_t GetSettings(RequestProcessorSettings* out) override {
    if (!m_reportsSettings) return eNotSupported;
    if (!out) return eInvalidArgument;
    std::lock_guard<std::mutex> g(m_mutex);
    if (!m_running) return eInvalidState;
    *out = m_settings;
    return sOk;
  }
  result_t SetSettings(const RequestProcessorSettings* in) override {
    if (!m_reportsSettings) return eNotSupported;
    if (!in) return eInvalidArgument;
    if (in->maxProcessorThreads == 0 || in->maxProcessorThreads > kMaxThreads) return eInvalidArgument;
    {
      std::lock_guard<std::mutex> g(m_mutex);
      if (!m_running) return eInvalidState;
      m_settings = *in;
    }
    m_wake.notify_all();  // threads past a lowered maximum leave
    return sOk;
  }

 private:
  struct Worker {
    std::thread thread;
    bool done = false;
  };

  // Once tasks are refused, also for the thread reading the stream: nothing
  // of the processor holds the stream after Stop.
  result_t WaitIdle() {
    std::unique_lock<std::mutex> g(m_mutex);
    m_drained.wait(g, [this] { return m_queue.empty() && m_busy == 0 && (m_running || !m_reading); });
    return sOk;
  }

  // Takes out the workers that have left; the caller joins them unlocked.
  void ReapLocked(std::list<Worker>* gone) {
    for (auto it = m_workers.begin(); it != m_workers.end();) {
      auto next = std::next(it);
      if (it->done) gone->splice(gone->end(), m_workers, it);
      it = next;
    }
  }

  // Work to take, or reading to end.
  static bool HasWork(void* self) {
    auto* group = static_cast<ThreadGroupProcessor*>(self);
    std::lock_guard<std::mutex> g(group->m_mutex);
    return !group->m_queue.empty() || !group->m_running;
  }

  void Run(Worker* self) {
    ProcessorScope scope(this);
    std::unique_lock<std::mutex> g(m_mutex);
    bool justRan = false;
    for (;;) {
      bool leave = false;
      if (justRan && m_queue.empty() && m_running && m_reader && !m_reading) {
        // Counted idle: a task it reads is its own to run, no thread is added.
        objptr_t<IStreamControl> reader(m_reader.get());
        m_reading = true;
        ++m_idle;
        g.unlock();
        (void)reader->ReadWhileWaiting(&HasWork, this, kReadAfterTaskMs);
        reader.reset();
        g.lock();
        --m_idle;
        m_reading = false;
        if (!m_running) m_drained.notify_all();
      }
      justRan = false;
      while (m_queue.empty() && !m_ending) {
        if (m_live > m_settings.maxProcessorThreads || leave) break;
        ++m_idle;
        const bool timedOut = m_wake.wait_for(g, kIdleLeave) == std::cv_status::timeout;
        --m_idle;
        leave = timedOut && m_live > 1 && m_queue.empty();
      }
      if (m_queue.empty() || m_live > m_settings.maxProcessorThreads) break;
      IRunnable* task = m_queue.front();
      m_queue.pop_front();
      ++m_busy;
      g.unlock();
      task->Run(0);
      task->Release();
      g.lock();
      --m_busy;
      justRan = true;
      if (m_queue.empty() && m_busy == 0) m_drained.notify_all();
    }
    --m_live;
    self->done = true;
    if (m_queue.empty() && m_busy == 0) m_drained.notify_all();
  }

  RequestProcessorSettings m_settings;
  const bool m_reportsSettings;
  std::mutex m_mutex;
  std::condition_variable m_wake;
  std::condition_variable m_drained;
  std::deque<IRunnable*> m_queue;  // one reference each
  std::list<Worker> m_workers;
  objptr_t<IStreamControl> m_reader;
  bool m_reading = false;  // a thread reads m_reader now
  uint32_t m_live = 0;
  uint32_t m_idle = 0;
  uint32_t m_busy = 0;
  bool m_running = true;
  bool m_ending = false;
};

// ---------------------------------------------------------------------------
// Executor

class ExecutorJob;

// State shared by the processor and its jobs, so a job that outlives its
// processor (deleted without Stop) still finds its list.
struct ExecutorState {
  std::recursive_mutex mutex;
  ExecutorJob* head = nullptr;  // each listed job holds one reference of the list
  uint32_t count = 0;
};

class ExecutorJob final : public IRunnable, private detail::ObjectModuleAutoLock {
 public:
  ExecutorJob(std::shared_ptr<ExecutorState> state, IRunnable* task) : m_state(std::move(state)), m_task(task) {}

  uint32_t AddRef() override { return static_cast<uint32_t>(m_refs.fetch_add(1) + 1); }
  uint32_t Release() override {
    int32_t left = m_refs.fetch_sub(1) - 1;
    if (left == 0) delete this;
    return static_cast<uint32_t>(left);
  }
  result_t QueryInterface(iid_t iid, void** out) override {
    if (!out) return eInvalidArgument;
    if (iid == 0 || iid == IRunnable::IID) {
      *out = static_cast<IRunnable*>(this);
      AddRef();
      return sOk;
    }
    *out = nullptr;
    return eNoInterface;
  }

  result_t Run(int32_t context) override {
    result_t r = m_task ? m_task->Run(context) : sOk;
    Finish();
    return r;
  }

  // Called with the state mutex held by the dispatcher.
  void Link() {
    AddRef();
    m_next = m_state->head;
    m_prev = nullptr;
    if (m_next) m_next->m_prev = this;
    m_state->head = this;
    ++m_state->count;
    m_linked = true;
  }

  bool Finished() const { return m_finished; }
  ITaskHandle* Handle() const { return m_handle.get(); }
  ITaskHandle** HandleSlot() { return m_handle.receive(); }
  ExecutorJob* Next() const { return m_next; }

  // Drops task and handle.
  void Detach() {
    m_task.reset();
    m_handle.reset();
  }

 private:
  ~ExecutorJob() = default;

  void Finish() {
    std::shared_ptr<ExecutorState> state = m_state;
    bool listed;
    {
      std::lock_guard<std::recursive_mutex> g(state->mutex);
      m_finished = true;
      listed = m_linked;
      if (m_linked) {
        if (m_prev) m_prev->m_next = m_next; else state->head = m_next;
        if (m_next) m_next->m_prev = m_prev;
        m_linked = false;
        --state->count;
      }
      Detach();
    }
    if (listed) Release();
  }

  std::atomic<int32_t> m_refs{1};
  std::shared_ptr<ExecutorState> m_state;
  objptr_t<IRunnable> m_task;
  objptr_t<ITaskHandle> m_handle;
  ExecutorJob* m_next = nullptr;
  ExecutorJob* m_prev = nullptr;
  bool m_linked = false;
  bool m_finished = false;
};

class ExecutorRequestProcessor final : public RequestProcessor {
 public:
  explicit ExecutorRequestProcessor(IObject* executor)
      // Any object whose first own operation is AddTask(task, handle*) serves.
      : m_executor(static_cast<IThreadPool2*>(static_cast<void*>(executor))),
        m_state(std::make_shared<ExecutorState>()) {
    executor->AddRef();
  }
  ~ExecutorRequestProcessor() override { m_executor->Release(); }

  result_t Dispatch(IRunnable* task) override {
    ExecutorJob* job;
    try {
      job = new ExecutorJob(m_state, task);
    } catch (...) {
      return ResultFromCurrentException();
    }
    result_t r;
    {
      std::lock_guard<std::recursive_mutex> g(m_state->mutex);
      if (!m_running.load()) {
        job->Detach();
        r = eInvalidState;
      } else {
        r = m_executor->AddTask(job, job->HandleSlot());
        if (Failed(r))
          job->Detach();
        else if (!job->Finished())
          job->Link();
      }
    }
    job->Release();
    return Failed(r) ? r : sOk;
  }

  result_t Stop() override {
    m_running.exchange(false);
    return RunningOn(this) ? sOk : Wait();
  }
  void Refuse() override { m_running.exchange(false); }

  result_t Wait() override {
    std::vector<objptr_t<ITaskHandle>> handles;
    {
      std::lock_guard<std::recursive_mutex> g(m_state->mutex);
      handles.reserve(m_state->count);
      for (ExecutorJob* j = m_state->head; j; j = j->Next())
        if (j->Handle()) handles.emplace_back(j->Handle());
    }
    for (auto& h : handles) h->Wait();
    return sOk;
  }

  result_t GetSettings(RequestProcessorSettings*) override { return eNotSupported; }
  result_t SetSettings(const RequestProcessorSettings*) override { return eNotSupported; }

 private:
  IThreadPool2* m_executor;
  std::shared_ptr<ExecutorState> m_state;
  std::atomic<bool> m_running{true};
};

}  // namespace

result_t CreateConnectionProcessor(IServiceLocator* locator, IObject* executor, uint32_t threads,
                                   uint32_t queueLength, RequestProcessor** slot) {
  if (!slot) return eInvalidArgument;
  if (executor || threads >= 2) return CreateRequestProcessor(locator, executor, threads, queueLength, slot);
  RequestProcessor* created = new (std::nothrow) ThreadGroupProcessor(1, queueLength, false);
  if (!created) return eOutOfMemory;
  RequestProcessor* old = *slot;
  *slot = created;
  if (old && old != created) DeleteProcessor(old);
  return sOk;
}

result_t CreateRequestProcessor(IServiceLocator*, IObject* executor, uint32_t threads, uint32_t queueLength,
                                RequestProcessor** slot) {
  if (!slot) return eInvalidArgument;
  RequestProcessor* created = nullptr;
  if (executor) {
    created = new (std::nothrow) ExecutorRequestProcessor(executor);
    if (!created) return eOutOfMemory;
  } else if (threads < 2) {
    created = new (std::nothrow) InlineRequestProcessor();
    if (!created) return eOutOfMemory;
  } else {
    created = new (std::nothrow) ThreadGroupProcessor(threads, queueLength, true);
    if (!created) return eOutOfMemory;
  }
  RequestProcessor* old = *slot;
  *slot = created;
  if (old && old != created) delete old;
  return sOk;
}

}  // namespace remote
}  // namespace yla
