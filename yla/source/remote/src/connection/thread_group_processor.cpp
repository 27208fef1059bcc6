#include "connection/thread_group_processor.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <list>
#include <mutex>
#include <new>
#include <thread>

#include "yla/remote/protocol/wire_protocol.h"
#include "yla/remote/transport/byte_stream.h"
#include "yla/rtl/exceptions/exceptions.h"
#include "yla/rtl/object/objptr.h"

namespace yla {
namespace remote {

namespace {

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

}  // namespace

RequestProcessor* NewThreadGroupProcessor(uint32_t maxThreads, uint32_t queueLength, bool reportsSettings) {
  return new (std::nothrow) ThreadGroupProcessor(maxThreads, queueLength, reportsSettings);
}

}  // namespace remote
}  // namespace yla
