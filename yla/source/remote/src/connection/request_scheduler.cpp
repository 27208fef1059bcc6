#include "connection/request_scheduler.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <new>

#include <pthread.h>

#include "yla/remote/transport/byte_stream.h"
#include "yla/rtl/object/module_counter.h"
#include "yla/rtl/object/object.h"
#include "yla/rtl/object/objptr.h"

namespace yla {
namespace remote {

class Lane;

namespace {

// Held for a few dozen instructions by every request thread in turn: a
// thread that finds it taken spins a little before it sleeps, since a sleep
// and a wake-up cost more than the whole hold.
class CoreMutex {
 public:
  CoreMutex() {
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_ADAPTIVE_NP);
    pthread_mutex_init(&m_mutex, &attributes);
    pthread_mutexattr_destroy(&attributes);
  }
  ~CoreMutex() { pthread_mutex_destroy(&m_mutex); }
  CoreMutex(const CoreMutex&) = delete;
  CoreMutex& operator=(const CoreMutex&) = delete;
  void lock() { pthread_mutex_lock(&m_mutex); }
  bool try_lock() { return pthread_mutex_trylock(&m_mutex) == 0; }
  void unlock() { pthread_mutex_unlock(&m_mutex); }

 private:
  pthread_mutex_t m_mutex;
};

// A thread that has run a task of a lane reads that lane's stream for this
// long before it leaves: the next request then runs where it was read.
constexpr int32_t kReadAfterTaskMs = 20;

// The lane whose stream this thread reads right now, if any.
thread_local const Lane* t_readingFor = nullptr;
// This thread stopped reading to take work elsewhere.
thread_local bool t_recalled = false;
// Tasks this thread dispatched while reading, which it means to take itself.
thread_local uint32_t t_claims = 0;
// The first of them, kept aside without the server-wide mutex: one reference.
thread_local IRunnable* t_kept = nullptr;
// This thread holds one of its lane's running places while it reads, for
// the first request it reads: that one then starts without the mutex.
thread_local bool t_placeHeld = false;

}  // namespace

// What the scheduler, its lanes and its threads share; lanes keep it alive.
struct SchedulerCore : std::enable_shared_from_this<SchedulerCore> {
  ~SchedulerCore();

  // Lanes with a task that may start now, in the order they are served.
  void PushRing(Lane* lane, int ring);
  void UnlinkRing(Lane* lane);
  bool AnyStartable() const { return rings[kFresh].head || rings[kServed].head; }
  // Startable tasks that neither a thread about to start nor their reader will take.
  bool Unserved() const { return startable > uint64_t(pending) + claimed; }
  // Tasks of the lane that may start now.
  static size_t Startable(const Lane* lane);
  // After a change of the lane: the count of startable tasks and the ring
  // follow. `fresh`: the lane was idle until now.
  void Settle(Lane* lane, size_t startableBefore, bool fresh = false);
  // Counts bytes of a lane's waiting requests coming (positive) or going.
  void CountWaiting(Lane* lane, int64_t bytes);
  // The next task, lane after lane; null when none may start. A thread that
  // has just read `own`'s stream takes what it read, unless threads have
  // run out and other lanes wait.
  Lane* Take(IRunnable** task, Lane* own);
  // Whether a thread should be added for what is startable; counts it when so.
  bool NeedThreadLocked();
  // Sets a lane whose stream has more unwritten than its share aside until
  // that has drained: its requests would only build answers nobody reads
  // while others wait for a thread. True when it did.
  bool HoldBack(Lane* lane);
  // The lane's stream has drained: its tasks may start again.
  void Resume(Lane* lane);
  // The task this thread kept while reading `own`: runs it here (the lane
  // is returned) or puts it in the lane's queue (null).
  Lane* RunKept(Lane* own, IRunnable** task);
  // Hands one more thread's work to the runner; false when it took nothing.
  bool StartThread();
  // Whether what this thread kept while reading `lane`, holding a running
  // place of it, may start at once without the mutex: as RunKept would.
  bool KeptMayStart(Lane* lane, IStreamControl* stream) const;
  // Runs a task of the lane on this thread.
  static void RunTask(Lane* lane, IRunnable* task);
  // A running place of the lane is free again; `reader`: the one its reader held.
  void LeavePlace(Lane* lane, bool reader);
  // The body of every thread.
  void Serve();

  CoreMutex mutex;
  // A lane went idle, a reader or a thread left. Told only while somebody
  // waits: every request would pay for it otherwise.
  std::condition_variable_any changed;
  uint32_t waiting = 0;
  template <class Done>
  void WaitUntil(std::unique_lock<CoreMutex>& g, Done done) {
    ++waiting;
    changed.wait(g, done);
    --waiting;
  }
  void Changed() {
    if (waiting) changed.notify_all();
  }
  RequestProcessor* runner = nullptr;
  IRunnable* pump = nullptr;
  // Lanes that were idle until their task came are served before those that
  // have been served since, so a connection that calls now and then waits
  // for no crowd; a lane goes to the end of the second ring once served.
  static constexpr int kFresh = 0;
  static constexpr int kServed = 1;
  struct Ring {
    Lane* head = nullptr;
    Lane* tail = nullptr;
  } rings[2];
  uint64_t startable = 0;
  uint32_t maxThreads = 1;
  uint32_t threads = 0;  // handed to the runner and not yet gone
  // threads >= maxThreads, for readers that look without the mutex.
  std::atomic<bool> exhausted{false};
  void CountThreads(int delta) {
    threads += delta;
    exhausted.store(threads >= maxThreads, std::memory_order_relaxed);
  }
  uint32_t pending = 0;  // of those, not started yet
  uint32_t readers = 0;
  uint32_t recalled = 0;  // readers called back for work elsewhere, not back yet
  uint32_t claimed = 0;   // startable tasks that the readers that read them will take
  // Startable tasks more than threads about to start, their readers and the
  // readers recalled will take: for readers that look without the mutex.
  std::atomic<bool> recallHint{false};
  // Some lane has a task that may start now.
  std::atomic<bool> startableHint{false};
  void Hint() {
    recallHint.store(startable > uint64_t(pending) + claimed + recalled, std::memory_order_relaxed);
    startableHint.store(startable > 0, std::memory_order_relaxed);
  }
  std::atomic<bool> stopping{false};
  // Bytes of the requests waiting in the lanes, and the lanes holding some.
  uint64_t waitingBytes = 0;
  uint64_t maxWaitingBytes = ~uint64_t(0);
  uint32_t lanesWaiting = 0;
};

namespace {

// One thread's work as the runner sees it; it finds the core while it lives.
class Pump : public IRunnable {
 public:
  using interfaces = InterfaceList<IRunnable>;
  explicit Pump(std::weak_ptr<SchedulerCore> core) : m_core(std::move(core)) {}
  result_t Run(int32_t) override {
    if (std::shared_ptr<SchedulerCore> core = m_core.lock()) core->Serve();
    return sOk;
  }

 private:
  std::weak_ptr<SchedulerCore> m_core;
};

// Tells its lane that the lane's stream has drained; outlives the lane,
// which lets go of it first.
class DrainWatch : public IRunnable {
 public:
  using interfaces = InterfaceList<IRunnable>;
  DrainWatch(std::weak_ptr<SchedulerCore> core, Lane* lane) : m_core(std::move(core)), m_lane(lane) {}
  result_t Run(int32_t) override {
    std::lock_guard<std::mutex> g(m_mutex);
    if (!m_lane) return sOk;
    if (std::shared_ptr<SchedulerCore> core = m_core.lock()) core->Resume(m_lane);
    return sOk;
  }
  void Detach() {
    std::lock_guard<std::mutex> g(m_mutex);
    m_lane = nullptr;
  }

 private:
  std::mutex m_mutex;
  std::weak_ptr<SchedulerCore> m_core;
  Lane* m_lane;
};

}  // namespace

// One connection's share of the scheduler.
class Lane final : public RequestProcessor {
 public:
  Lane(std::shared_ptr<SchedulerCore> core, uint32_t laneThreads, uint32_t queueLength, bool reportsSettings)
      : settings{laneThreads ? laneThreads : 1, queueLength ? queueLength : 10000},
        m_core(std::move(core)),
        m_reportsSettings(reportsSettings) {
    watch = new Object<DrainWatch, SimpleObjectFactory>(m_core, this);
  }

  // Never inside a task of its own: DeleteProcessor sees to that.
  ~Lane() override {
    watch->Detach();  // before the core's mutex, which a drained stream's watch takes
    std::deque<Waiting> dropped;
    {
      std::unique_lock<CoreMutex> g(m_core->mutex);
      refused = true;
      reader.reset();
      const size_t before = SchedulerCore::Startable(this);
      dropped.swap(queue);  // what has not started does not start any more
      m_core->CountWaiting(this, -int64_t(waitingBytes));
      m_core->startable -= before;
      m_core->Hint();
      if (ring >= 0) m_core->UnlinkRing(this);
      m_core->WaitUntil(g, [this] { return running == 0 && !reading; });
    }
    for (const Waiting& w : dropped) w.task->Release();
    watch->Release();
  }

  result_t Dispatch(IRunnable* task) override { return DispatchHolding(task, 0); }

  result_t DispatchHolding(IRunnable* task, size_t bytes) override {
    if (!task) return eInvalidArgument;
    // The thread reading this lane's stream runs what it read itself; the
    // first request needs no other thread and no server-wide bookkeeping.
    if (t_readingFor == this && !t_kept && !refused && !m_core->stopping) {
      task->AddRef();
      t_kept = task;
      return sOk;
    }
    std::unique_lock<CoreMutex> g(m_core->mutex);
    if (refused || m_core->stopping) return eInvalidState;
    if (queue.size() >= settings.maxRequestQueueLength) return eInsufficientResources;
    // Past the server's bound, a connection that holds its share of the
    // waiting bytes waits for them to go before it may add more; one that
    // holds none is always heard.
    if (waitingBytes && m_core->waitingBytes + bytes > m_core->maxWaitingBytes &&
        waitingBytes + bytes > m_core->maxWaitingBytes / m_core->lanesWaiting)
      return eInsufficientResources;
    const size_t before = SchedulerCore::Startable(this);
    const bool idle = queue.empty() && running == 0;
    try {
      queue.push_back(Waiting{task, bytes});
    } catch (const std::bad_alloc&) {
      return eOutOfMemory;
    }
    task->AddRef();
    m_core->CountWaiting(this, int64_t(bytes));
    m_core->Settle(this, before, idle);
    // The thread reading this lane's stream takes what it read itself.
    if (t_readingFor == this) {
      ++t_claims;
      ++m_core->claimed;
      m_core->Hint();
      return sOk;
    }
    if (!m_core->NeedThreadLocked()) return sOk;
    g.unlock();
    if (m_core->StartThread()) return sOk;
    g.lock();
    if (m_core->threads > 0) return sOk;  // the threads there are will come to it
    // Nobody would ever run it.
    auto it = std::find_if(queue.begin(), queue.end(), [task](const Waiting& w) { return w.task == task; });
    if (it == queue.end()) return sOk;
    const size_t again = SchedulerCore::Startable(this);
    m_core->CountWaiting(this, -int64_t(it->bytes));
    queue.erase(it);
    m_core->Settle(this, again);
    g.unlock();
    task->Release();
    return eInsufficientResources;
  }

  result_t Stop() override {
    Refuse();
    // A task of this lane waiting for the lane would wait for itself.
    if (RunningOn(this)) return sOk;
    std::unique_lock<CoreMutex> g(m_core->mutex);
    m_core->WaitUntil(g, [this] { return queue.empty() && running == 0 && !reading; });
    return sOk;
  }

  void Refuse() override {
    objptr_t<IStreamControl> old;
    bool start = false;
    {
      std::lock_guard<CoreMutex> g(m_core->mutex);
      refused = true;
      old = std::move(reader);
      // What waits runs now (and finds its connection closed): Stop waits for it.
      if (held) {
        held = false;
        m_core->Settle(this, 0);
        start = m_core->NeedThreadLocked();
      }
    }
    if (start) (void)m_core->StartThread();
  }

  result_t Wait() override {
    {
      std::lock_guard<CoreMutex> g(m_core->mutex);
      if (refused && m_reportsSettings) return eInvalidState;
    }
    if (RunningOn(this)) return sOk;
    std::unique_lock<CoreMutex> g(m_core->mutex);
    m_core->WaitUntil(g, [this] {
      return queue.empty() && running == (placeHeld ? 1u : 0u) && (!refused || !reading);
    });
    return sOk;
  }

  result_t GetSettings(RequestProcessorSettings* out) override {
    if (!m_reportsSettings) return eNotSupported;
    if (!out) return eInvalidArgument;
    std::lock_guard<CoreMutex> g(m_core->mutex);
    if (refused) return eInvalidState;
    *out = settings;
    return sOk;
  }

  result_t SetSettings(const RequestProcessorSettings* in) override {
    if (!m_reportsSettings) return eNotSupported;
    if (!in) return eInvalidArgument;
    if (in->maxProcessorThreads == 0) return eInvalidArgument;
    bool start;
    {
      std::lock_guard<CoreMutex> g(m_core->mutex);
      if (refused) return eInvalidState;
      const size_t before = SchedulerCore::Startable(this);
      settings.maxProcessorThreads = in->maxProcessorThreads;
      settings.maxRequestQueueLength = in->maxRequestQueueLength ? in->maxRequestQueueLength : 10000;
      m_core->Settle(this, before);
      start = m_core->NeedThreadLocked();
    }
    if (start) (void)m_core->StartThread();
    return sOk;
  }

  void SetIdleReader(IStreamControl* stream) override {
    objptr_t<IStreamControl> old(stream);
    std::lock_guard<CoreMutex> g(m_core->mutex);
    if (!refused) std::swap(old, reader);
  }

  // Work to take, or reading to end.
  static bool HasWork(void* self) {
    auto* lane = static_cast<Lane*>(self);
    SchedulerCore* core = lane->m_core.get();
    // Looked at after every read: what the reader needs to know is there
    // without the mutex.
    if (t_kept || lane->startableHint.load(std::memory_order_acquire) || lane->refused || core->stopping) return true;
    // A task that waits for the place this reader holds.
    if (t_placeHeld && lane->queuedHint.load(std::memory_order_acquire)) return true;
    // Work elsewhere calls a reader back only when no thread can be added for
    // it, and one reader for each such task.
    if (!core->exhausted.load(std::memory_order_relaxed)) return false;
    if (t_recalled || !core->recallHint.load(std::memory_order_relaxed)) return t_recalled;
    std::lock_guard<CoreMutex> g(core->mutex);
    if (!t_recalled && core->threads >= core->maxThreads &&
        core->startable > uint64_t(core->pending) + core->claimed + core->recalled) {
      ++core->recalled;
      core->Hint();
      t_recalled = true;
    }
    return t_recalled;
  }

  struct Waiting {
    IRunnable* task;  // one reference
    size_t bytes;
  };

  // All below under the core's mutex.
  std::deque<Waiting> queue;
  uint64_t waitingBytes = 0;
  RequestProcessorSettings settings;
  uint32_t running = 0;
  std::atomic<bool> refused{false};
  std::atomic<bool> startableHint{false};  // Startable() > 0, for readers
  std::atomic<bool> queuedHint{false};     // tasks wait in the queue, for readers
  int ring = -1;  // which ring holds the lane; -1: none
  Lane* ringPrev = nullptr;
  Lane* ringNext = nullptr;
  objptr_t<IStreamControl> reader;
  bool reading = false;
  // The reader holds a running place for what it reads (counted in running).
  bool placeHeld = false;
  // Told when the reader's unwritten bytes, which held the lane back, have drained.
  DrainWatch* watch;  // one reference
  std::atomic<bool> held{false};  // read without the mutex by the lane's reader

 private:
  std::shared_ptr<SchedulerCore> m_core;
  const bool m_reportsSettings;
};


SchedulerCore::~SchedulerCore() {
  if (runner) DeleteProcessor(runner);
  if (pump) pump->Release();
}

size_t SchedulerCore::Startable(const Lane* lane) {
  if (lane->held) return 0;
  const uint32_t room =
      lane->running < lane->settings.maxProcessorThreads ? lane->settings.maxProcessorThreads - lane->running : 0;
  return std::min<size_t>(lane->queue.size(), room);
}

void SchedulerCore::PushRing(Lane* lane, int ring) {
  Ring& r = rings[ring];
  lane->ring = ring;
  lane->ringNext = nullptr;
  lane->ringPrev = r.tail;
  if (r.tail)
    r.tail->ringNext = lane;
  else
    r.head = lane;
  r.tail = lane;
}

void SchedulerCore::UnlinkRing(Lane* lane) {
  Ring& r = rings[lane->ring];
  if (lane->ringPrev)
    lane->ringPrev->ringNext = lane->ringNext;
  else
    r.head = lane->ringNext;
  if (lane->ringNext)
    lane->ringNext->ringPrev = lane->ringPrev;
  else
    r.tail = lane->ringPrev;
  lane->ringPrev = lane->ringNext = nullptr;
  lane->ring = -1;
}

void SchedulerCore::Settle(Lane* lane, size_t startableBefore, bool fresh) {
  const size_t now = Startable(lane);
  lane->startableHint.store(now > 0, std::memory_order_release);
  lane->queuedHint.store(!lane->queue.empty(), std::memory_order_release);
  startable = startable + now - startableBefore;
  Hint();
  if (now > 0 && lane->ring < 0) PushRing(lane, fresh ? kFresh : kServed);
  if (lane->queue.empty() && lane->running == 0) Changed();
}

Lane* SchedulerCore::Take(IRunnable** task, Lane* own) {
  if (stopping) return nullptr;
  const size_t ownStartable = own ? Startable(own) : 0;
  bool ownFirst = ownStartable > 0 && (threads < maxThreads || startable == ownStartable);
  while (ownFirst || AnyStartable()) {
    Lane* lane = ownFirst ? own : rings[kFresh].head ? rings[kFresh].head : rings[kServed].head;
    ownFirst = false;
    if (lane->ring >= 0) UnlinkRing(lane);
    const size_t before = Startable(lane);
    if (before == 0 || HoldBack(lane)) continue;
    *task = lane->queue.front().task;
    CountWaiting(lane, -int64_t(lane->queue.front().bytes));
    lane->queue.pop_front();
    ++lane->running;
    Settle(lane, before);  // back at the end of the ring when it has more
    return lane;
  }
  return nullptr;
}

void SchedulerCore::CountWaiting(Lane* lane, int64_t bytes) {
  if (!bytes) return;
  const bool held = lane->waitingBytes > 0;
  lane->waitingBytes += bytes;
  waitingBytes += bytes;
  const bool holds = lane->waitingBytes > 0;
  if (holds && !held) ++lanesWaiting;
  if (held && !holds) --lanesWaiting;
}

Lane* SchedulerCore::RunKept(Lane* own, IRunnable** task) {
  IRunnable* kept = t_kept;
  t_kept = nullptr;
  // Other lanes waiting for a thread that cannot be added go first, as in Take.
  const bool othersWait = threads >= maxThreads && startable > 0;
  if (!stopping && !own->held && own->running < own->settings.maxProcessorThreads && !othersWait &&
      !HoldBack(own)) {
    ++own->running;
    *task = kept;
    return own;
  }
  const size_t before = Startable(own);
  const bool idle = own->queue.empty() && own->running == 0;
  try {
    own->queue.push_back(Lane::Waiting{kept, 0});
  } catch (const std::bad_alloc&) {
    ++own->running;  // no room to wait: it runs now
    *task = kept;
    return own;
  }
  Settle(own, before, idle);
  return nullptr;
}

bool SchedulerCore::HoldBack(Lane* lane) {
  if (!lane->reader || !lane->reader->HoldUntilDrained(lane->watch)) return false;
  const size_t before = Startable(lane);
  lane->held = true;
  if (lane->ring >= 0) UnlinkRing(lane);
  Settle(lane, before);
  return true;
}

void SchedulerCore::Resume(Lane* lane) {
  std::unique_lock<CoreMutex> g(mutex);
  if (!lane->held) return;
  lane->held = false;
  Settle(lane, 0);
  bool start = NeedThreadLocked();
  g.unlock();
  if (start) (void)StartThread();
}

bool SchedulerCore::NeedThreadLocked() {
  if (stopping || threads >= maxThreads) return false;
  // Threads about to start and readers take one task each; busy threads
  // come back for more later.
  if (!Unserved()) return false;
  CountThreads(1);
  ++pending;
  Hint();
  return true;
}

bool SchedulerCore::StartThread() {
  if (Succeeded(runner->Dispatch(pump))) return true;
  std::lock_guard<CoreMutex> g(mutex);
  CountThreads(-1);
  --pending;
  Hint();
  Changed();
  return false;
}

bool SchedulerCore::KeptMayStart(Lane* lane, IStreamControl* stream) const {
  if (!t_kept || t_claims || t_recalled || stopping || lane->refused || lane->held) return false;
  // Other lanes waiting for a thread that cannot be added go first, and a
  // stream over its share of unwritten bytes waits: RunKept sees to both.
  if (exhausted.load(std::memory_order_relaxed) && startableHint.load(std::memory_order_relaxed)) return false;
  return !stream->MayHoldBack();
}

void SchedulerCore::RunTask(Lane* lane, IRunnable* task) {
  // The release may take the lane's connection, and the lane, with it:
  // the lane is then let go of later, not waited for here.
  ProcessorScope scope(lane);
  task->Run(0);
  task->Release();
}

void SchedulerCore::LeavePlace(Lane* lane, bool reader) {
  const size_t before = Startable(lane);
  --lane->running;
  if (reader) lane->placeHeld = false;
  Settle(lane, before);
}

void SchedulerCore::Serve() {
  std::unique_lock<CoreMutex> g(mutex);
  --pending;
  Hint();
  Lane* read = nullptr;  // the lane this thread has just read, kept by its reading flag
  uint32_t more = 0;     // threads to add for what this one read and leaves to others
  for (;;) {
    IRunnable* task = nullptr;
    if (t_claims) {
      claimed -= t_claims;
      t_claims = 0;
      Hint();
    }
    Lane* lane = t_kept ? RunKept(read, &task) : nullptr;
    if (!lane) lane = Take(&task, read);
    while (NeedThreadLocked()) ++more;
    if (more) {
      g.unlock();
      for (; more; --more) (void)StartThread();
      g.lock();
    }
    if (read) {
      read->reading = false;
      --readers;
      if (t_recalled) {
        t_recalled = false;
        --recalled;
        Hint();
      }
      Changed();
      read = nullptr;
    }
    if (!lane) break;
    g.unlock();
    // This thread reads the lane after each task for a while: what it reads
    // first runs here, without a hand-over and, while nothing else calls for
    // it, without the mutex.
    bool reader = false;  // this thread is the lane's reader, through the task too
    for (;;) {
      RunTask(lane, task);
      g.lock();
      LeavePlace(lane, reader);
      // Work elsewhere gets a thread of its own, and only when none can be
      // added does this one take it instead.
      const bool readOn = !stopping && !lane->refused && lane->reader && (reader || !lane->reading) &&
                          Startable(lane) == 0 && !(Unserved() && threads >= maxThreads);
      objptr_t<IStreamControl> stream;
      bool start = false;
      bool placeHeld = false;
      if (readOn) {
        stream = lane->reader;
        if (!reader) {
          lane->reading = true;
          ++readers;
        }
        start = NeedThreadLocked();
        if (!lane->held && lane->running < lane->settings.maxProcessorThreads) {
          ++lane->running;  // Startable stays 0: it was 0 before
          lane->placeHeld = placeHeld = true;
        }
      } else if (reader) {
        lane->reading = false;
        --readers;
        Changed();
      }
      g.unlock();
      if (start) (void)StartThread();
      if (!stream) {
        g.lock();
        break;
      }
      {
        ProcessorScope scope(lane);
        t_readingFor = lane;
        t_placeHeld = placeHeld;
        (void)stream->ReadWhileWaiting(&Lane::HasWork, lane, kReadAfterTaskMs);
        t_placeHeld = false;
        t_readingFor = nullptr;
      }
      if (placeHeld && KeptMayStart(lane, stream.get())) {
        task = t_kept;
        t_kept = nullptr;
        reader = true;
        continue;
      }
      stream.reset();
      g.lock();
      if (placeHeld) LeavePlace(lane, true);
      read = lane;
      break;
    }
  }
  CountThreads(-1);
  Changed();
}

// ---------------------------------------------------------------------------
// RequestScheduler

RequestScheduler::RequestScheduler(std::shared_ptr<SchedulerCore> core) : m_core(std::move(core)) {}

RequestScheduler::~RequestScheduler() { Shutdown(); }

result_t RequestScheduler::Create(IServiceLocator* locator, IObject* executor, uint32_t maxThreads,
                                  uint64_t maxWaitingBytes, std::unique_ptr<RequestScheduler>* out) {
  if (!out || maxThreads == 0) return eInvalidArgument;
  std::shared_ptr<SchedulerCore> core;
  try {
    core = std::make_shared<SchedulerCore>();
    core->pump = new Object<Pump, SimpleObjectFactory>(core);
  } catch (...) {
    return eOutOfMemory;
  }
  core->maxThreads = maxThreads;
  core->maxWaitingBytes = maxWaitingBytes;
  result_t r = CreateConnectionProcessor(locator, executor, maxThreads, 0, &core->runner);
  if (Failed(r)) return r;
  RequestScheduler* scheduler = new (std::nothrow) RequestScheduler(std::move(core));
  if (!scheduler) return eOutOfMemory;
  out->reset(scheduler);
  return sOk;
}

result_t RequestScheduler::CreateLane(uint32_t laneThreads, uint32_t queueLength, bool reportsSettings,
                                      RequestProcessor** slot) {
  if (!slot) return eInvalidArgument;
  RequestProcessor* created = new (std::nothrow) Lane(m_core, laneThreads, queueLength, reportsSettings);
  if (!created) return eOutOfMemory;
  RequestProcessor* old = *slot;
  *slot = created;
  if (old && old != created) DeleteProcessor(old);
  return sOk;
}

void RequestScheduler::SetMaxThreads(uint32_t maxThreads) {
  if (maxThreads == 0) return;
  {
    std::lock_guard<CoreMutex> g(m_core->mutex);
    m_core->maxThreads = maxThreads;
    m_core->CountThreads(0);
  }
  const RequestProcessorSettings settings{maxThreads, 0};
  std::lock_guard<CoreMutex> g(m_core->mutex);
  if (m_core->runner) (void)m_core->runner->SetSettings(&settings);  // an executor keeps its own
}

void RequestScheduler::Shutdown() {
  RequestProcessor* runner;
  {
    std::unique_lock<CoreMutex> g(m_core->mutex);
    m_core->stopping = true;
    runner = m_core->runner;
    if (!runner) return;
    // The threads leave once they have finished what they run; one of them
    // shutting the scheduler down would wait for itself.
    if (!RunningOn(runner)) m_core->WaitUntil(g, [this] { return m_core->threads == m_core->pending; });
    m_core->runner = nullptr;
  }
  // Its idle threads go with it; what it still holds never starts.
  DeleteProcessor(runner);
}

}  // namespace remote
}  // namespace yla
