#include "connection/thread_group_processor.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <list>
#include <mutex>
#include <new>
#include <thread>

#include "yla/remote/transport/byte_stream.h"
#include "yla/rtl/object/object.h"
#include "yla/rtl/object/objptr.h"
#include "yla/system/threads/thread_interfaces.h"

namespace yla {
namespace remote {

namespace {

class ThreadGroupProcessor;

// How the jobs handed to an executor and the drain watch reach their
// processor: only while it lives. Its deletion waits for those inside.
class Link {
 public:
  explicit Link(ThreadGroupProcessor* processor) : m_processor(processor) {}
  // The processor, or null once it is going; a processor returned stays
  // until Leave.
  ThreadGroupProcessor* Enter() {
    std::lock_guard<std::mutex> g(m_mutex);
    if (m_processor) ++m_inside;
    return m_processor;
  }
  void Leave() {
    std::lock_guard<std::mutex> g(m_mutex);
    if (--m_inside == 0) m_left.notify_all();
  }
  // Nobody enters from now on; waits for those inside.
  void Cut() {
    std::unique_lock<std::mutex> g(m_mutex);
    m_processor = nullptr;
    m_left.wait(g, [this] { return m_inside == 0; });
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_left;
  ThreadGroupProcessor* m_processor;
  uint32_t m_inside = 0;
};

// Runs one operation of the processor while it lives: a job on its
// executor, or the watch told when the stream's unwritten answers, which held
// the tasks back, have drained.
class LinkedTask : public IRunnable {
 public:
  using interfaces = InterfaceList<IRunnable>;
  LinkedTask(std::shared_ptr<Link> link, void (ThreadGroupProcessor::*operation)())
      : m_link(std::move(link)), m_operation(operation) {}
  result_t Run(int32_t) override;

 private:
  std::shared_ptr<Link> m_link;
  void (ThreadGroupProcessor::*m_operation)();
};

// Threads of its own, made as tasks come up to the maximum and ended after a
// while without work; or, given an executor, one job of it per task, at most
// the maximum at once. A task is handed over with the mutex let go first, so
// the woken thread does not block on it. Given a stream, a thread that has
// run a task reads it for a while before it sleeps, so a request that comes
// soon runs on the thread that read it; and while the stream's unwritten
// answers are over their share, no task starts until they have drained.
class ThreadGroupProcessor final : public RequestProcessor {
 public:
  static constexpr uint32_t kMaxThreads = 1000;
  static constexpr std::chrono::milliseconds kIdleLeave{10000};
  static constexpr int32_t kReadAfterTaskMs = 20;

  explicit ThreadGroupProcessor(const ThreadGroupOptions& options)
      : m_settings{options.maxThreads ? options.maxThreads : 1, options.queueLength},
        m_reportsSettings(options.reportsSettings),
        m_executorObject(options.executor),
        // Any object whose first own operation is AddTask(task, handle*) serves.
        m_executor(static_cast<IThreadPool2*>(static_cast<void*>(options.executor))),
        m_server(options.server),
        m_link(std::make_shared<Link>(this)),
        m_watch(new Object<LinkedTask, SimpleObjectFactory>(m_link, &ThreadGroupProcessor::Resume)) {
    if (m_executorObject) m_executorObject->AddRef();
  }

  // Never inside a task of its own: DeleteProcessor sees to that.
  ~ThreadGroupProcessor() override {
    std::list<Worker> workers;
    std::deque<Waiting> dropped;
    objptr_t<IStreamControl> reader;
    {
      std::lock_guard<std::mutex> g(m_mutex);
      m_running = false;
      m_ending = true;
      reader = std::move(m_reader);
      workers.swap(m_workers);
      dropped.swap(m_queue);  // what has not started does not start any more
      for (const Waiting& w : dropped) Uncount(w.bytes);
    }
    m_wake.notify_all();
    // A thread reading it ends its read once nothing else holds the stream.
    reader.reset();
    // Jobs not started yet, and the drain watch, find nothing from now on.
    m_link->Cut();
    for (Worker& w : workers)
      if (w.thread.joinable()) w.thread.join();
    for (const Waiting& w : dropped) {
      w.task->Release();
      Ended();
    }
    m_watch->Release();
    if (m_executorObject) m_executorObject->Release();
  }

  result_t Dispatch(IRunnable* task) override { return DispatchHolding(task, 0); }

  result_t DispatchHolding(IRunnable* task, size_t bytes) override {
    if (!task) return eInvalidArgument;
    Serving serving;
    {
      std::unique_lock<std::mutex> g(m_mutex);
      if (!m_running) return eInvalidState;
      if (m_queue.size() >= (m_settings.maxRequestQueueLength ? m_settings.maxRequestQueueLength : 10000))
        return eInsufficientResources;
      if (m_server && !m_server->AddWaiting(&m_waitingBytes, bytes)) return eInsufficientResources;
      try {
        m_queue.push_back(Waiting{task, bytes});
      } catch (const std::bad_alloc&) {
        Uncount(bytes);
        return eOutOfMemory;
      }
      task->AddRef();
      if (m_server) m_server->Begin();
      ServeLocked(&serving);
    }
    if (serving.Finish(this)) return sOk;
    // Nobody would ever run it.
    {
      std::lock_guard<std::mutex> g(m_mutex);
      if (m_live > 0) return sOk;  // those there are will come to it
      const auto it = std::find_if(m_queue.begin(), m_queue.end(), [task](const Waiting& w) { return w.task == task; });
      if (it == m_queue.end()) return sOk;
      Uncount(it->bytes);
      m_queue.erase(it);
    }
    task->Release();
    Ended();
    return eInsufficientResources;
  }

  result_t Stop() override {
    Refuse();
    // A task of this group waiting for the group would wait for itself.
    return RunningOn(this) ? sOk : WaitIdle();
  }

  void Refuse() override {
    objptr_t<IStreamControl> reader;
    Serving serving;
    {
      std::lock_guard<std::mutex> g(m_mutex);
      m_running = false;
      reader = std::move(m_reader);
      // What waits runs now, and finds its connection closed.
      if (m_held) {
        m_held = false;
        ServeLocked(&serving);
      }
    }
    m_wake.notify_all();
    AbandonCalls();
    (void)serving.Finish(this);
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

  // The executor's side: one task, then the next job to the back of its queue.
  void RunJob() {
    ProcessorScope scope(this);
    Waiting task{};
    bool took;
    {
      std::lock_guard<std::mutex> g(m_mutex);
      --m_pendingJobs;
      took = TakeLocked(&task);
    }
    if (took) {
      task.task->Run(0);
      task.task->Release();
      Ended();
    }
    Serving serving;
    {
      std::lock_guard<std::mutex> g(m_mutex);
      if (took) --m_busy;
      --m_live;
      // The connections sharing the executor take turns: this one's next
      // task waits behind those handed over meanwhile.
      ServeLocked(&serving);
      if (m_queue.empty() && m_busy == 0) m_drained.notify_all();
    }
    (void)serving.Finish(this);
  }

  // The stream's unwritten answers are back within their share.
  void Resume() {
    Serving serving;
    {
      std::lock_guard<std::mutex> g(m_mutex);
      if (!m_held) return;
      m_held = false;
      ServeLocked(&serving);
    }
    m_wake.notify_all();
    (void)serving.Finish(this);
  }

 private:
  struct Worker {
    std::thread thread;
    bool done = false;
  };
  struct Waiting {
    IRunnable* task;  // one reference
    size_t bytes;
  };

  // What to do once the mutex is let go, for the tasks that may start.
  struct Serving {
    std::list<Worker> gone;  // threads that have left, to join
    bool wake = false;       // an idle thread takes one
    bool job = false;        // one more job for the executor
    bool stuck = false;      // no thread could be made and none is there
    // false when a task may never run.
    bool Finish(ThreadGroupProcessor* self) {
      if (wake) self->m_wake.notify_one();
      for (Worker& w : gone) w.thread.join();
      if (job && !self->HandJob()) return false;
      return !stuck;
    }
  };

  // Under the mutex, after tasks came or a hold ended: an idle thread is
  // woken, and one more thread made or job handed over while the tasks that
  // may start outnumber those that will take them.
  void ServeLocked(Serving* serving) {
    if (m_ending) return;
    const size_t startable = m_held ? 0 : m_queue.size();
    if (m_executor) {
      if (startable > m_pendingJobs && m_live < m_settings.maxProcessorThreads) {
        ++m_live;
        ++m_pendingJobs;
        serving->job = true;
      }
      return;
    }
    // Each idle thread takes one task once woken; a thread reading the
    // stream is idle and needs no waking.
    const uint32_t reading = m_reading ? 1 : 0;
    serving->wake = m_idle > reading && startable > reading;
    if (startable <= m_idle || m_live >= m_settings.maxProcessorThreads) return;
    ReapLocked(&serving->gone);
    try {
      m_workers.emplace_back();
      Worker& w = m_workers.back();
      w.thread = std::thread([this, &w] { Run(&w); });
      ++m_live;
    } catch (...) {
      if (!m_workers.empty() && !m_workers.back().thread.joinable()) m_workers.pop_back();
      serving->stuck = m_live == 0;
    }
  }

  // false when the executor takes no job and no other job is under way.
  bool HandJob() {
    IRunnable* job = new (std::nothrow) Object<LinkedTask, SimpleObjectFactory>(m_link, &ThreadGroupProcessor::RunJob);
    const result_t r = job ? m_executor->AddTask(job, nullptr) : eOutOfMemory;
    if (job) job->Release();
    if (Succeeded(r)) return true;
    std::lock_guard<std::mutex> g(m_mutex);
    --m_live;
    --m_pendingJobs;
    if (m_queue.empty() && m_busy == 0) m_drained.notify_all();
    return m_live > 0;
  }

  // Under the mutex: the next task to start, unless there is none or the
  // stream's answers are over their share. It counts as busy from here.
  bool TakeLocked(Waiting* out) {
    if (m_queue.empty() || m_ending) return false;
    if (!m_held && m_reader && m_reader->HoldUntilDrained(m_watch)) m_held = true;
    if (m_held) return false;
    *out = m_queue.front();
    m_queue.pop_front();
    Uncount(out->bytes);
    ++m_busy;
    return true;
  }

  void Uncount(size_t bytes) {
    if (m_server) m_server->RemoveWaiting(&m_waitingBytes, bytes);
  }
  // A task has run, or is let go of unrun.
  void Ended() {
    if (m_server) m_server->End();
  }

  // Once tasks are refused, also for the thread reading the stream: nothing
  // of the processor holds the stream after Stop. Jobs of a shared executor
  // may wait there behind others' tasks: what waits runs here instead.
  result_t WaitIdle() {
    std::unique_lock<std::mutex> g(m_mutex);
    while (m_executor && !m_running) {
      Waiting task{};
      if (!TakeLocked(&task)) break;
      g.unlock();
      {
        ProcessorScope scope(this);
        task.task->Run(0);
        task.task->Release();
      }
      Ended();
      g.lock();
      --m_busy;
    }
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
      Waiting task{};
      bool took = false;
      bool leave = false;
      // Idle for a while, the thread ends: a connection that waits for its
      // peer keeps no thread. Refused, nothing more comes: with nothing
      // queued it ends at once, so a closed connection keeps threads only
      // while its requests run.
      while (!m_ending && m_live <= m_settings.maxProcessorThreads) {
        if ((took = TakeLocked(&task)) || leave || !m_running) break;
        ++m_idle;
        leave = m_wake.wait_for(g, kIdleLeave) == std::cv_status::timeout;
        --m_idle;
      }
      if (!took) break;
      g.unlock();
      task.task->Run(0);
      task.task->Release();
      Ended();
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
  IObject* m_executorObject;  // one reference, or null
  IThreadPool2* m_executor;
  const std::shared_ptr<ServerRequests> m_server;
  const std::shared_ptr<Link> m_link;
  IRunnable* m_watch;  // one reference
  std::mutex m_mutex;
  std::condition_variable m_wake;
  std::condition_variable m_drained;
  std::deque<Waiting> m_queue;
  uint64_t m_waitingBytes = 0;  // of m_queue, in m_server
  std::list<Worker> m_workers;
  objptr_t<IStreamControl> m_reader;
  bool m_reading = false;  // a thread reads m_reader now
  bool m_held = false;     // no task starts until the stream has drained
  uint32_t m_live = 0;     // threads, or jobs handed over and not ended
  uint32_t m_pendingJobs = 0;
  uint32_t m_idle = 0;
  uint32_t m_busy = 0;
  bool m_running = true;
  bool m_ending = false;
};

result_t LinkedTask::Run(int32_t) {
  if (ThreadGroupProcessor* processor = m_link->Enter()) {
    (processor->*m_operation)();
    m_link->Leave();
  }
  return sOk;
}

}  // namespace

RequestProcessor* NewThreadGroupProcessor(const ThreadGroupOptions& options) {
  try {
    return new ThreadGroupProcessor(options);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace remote
}  // namespace yla
