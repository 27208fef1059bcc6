#include "connection/request_scheduler.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <new>
#include <vector>

#include <pthread.h>

#include "connection/thread_group_processor.h"
#include "yla/remote/transport/byte_stream.h"
#include "yla/rtl/object/module_counter.h"
#include "yla/rtl/object/object.h"
#include "yla/rtl/object/objptr.h"

// Debug and test builds stop at the first broken rule of the scheduler's
// state; release builds check nothing.
#ifdef NDEBUG
#define SCHEDULER_RULE(condition, rule) static_cast<void>(0)
#else
#define SCHEDULER_RULE(condition, rule)                                           \
  do {                                                                            \
    if (!(condition)) {                                                           \
      std::fprintf(stderr, "request scheduler: broken rule: %s (%s)\n", rule, #condition); \
      std::abort();                                                               \
    }                                                                             \
  } while (0)
#endif

namespace yla {
namespace remote {

class Lane;

// What the protocol tasks of a lane know of it: the lane, until its deletion
// begins. Under the core's mutex.
struct ProtocolLink {
  Lane* lane;
};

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

// Threads of the protocol's own requests that may call out (interface
// queries and look-ups), for the whole server, beside its request threads;
// and how many of one lane may be under way at once.
constexpr uint32_t kProtocolThreads = 2;
constexpr uint32_t kProtocolQueue = 1u << 16;
constexpr uint32_t kProtocolPerLane = 64;

// The lane whose stream this thread reads right now, if any.
thread_local const Lane* t_readingFor = nullptr;
// This thread stopped reading to take work elsewhere.
thread_local bool t_recalled = false;
// Tasks this thread dispatched while reading, which it means to take itself.
thread_local uint32_t t_claims = 0;

}  // namespace

// What the scheduler, its lanes and its threads share; lanes keep it alive.
//
// The rules that hold whenever `mutex` is free (debug builds check them at
// every change, CheckRules):
//  1. `startable` is the sum over the lanes of Startable(lane): the queued
//     tasks that the lane's thread limit lets start now, none while the lane
//     is held back.
//  2. A lane with a startable task is in exactly one ring; a lane held back,
//     and a lane being deleted, is in none. The rings are well linked.
//  3. A lane being deleted has an empty queue, and nothing joins it; its
//     protocol tasks that have not started by then never start.
//  4. `waitingBytes` is the sum of the lanes' waiting bytes, each lane's the
//     sum of its queued tasks' bytes; `lanesWaiting` counts the lanes with some.
//  5. `readers` counts the lanes whose `reading` is set, each read by one
//     thread; `recalled` <= `readers`; `claimed` is 0 while nobody reads.
//  6. `pending` <= `threads`.
//  7. A lane's queue keeps its tasks in the order they came, and they start
//     from its front: a lane starts its requests in the order read.
//  8. A lane's `running` counts its tasks started and not finished;
//     `protocolRunning` its protocol tasks handed to the protocol threads and
//     not ended, and `protocolStarted` those of them running now. Stop and
//     Wait return only once its queue is empty, `running` and
//     `protocolRunning` are 0 and no thread reads it; deletion once
//     `running` and `protocolStarted` are 0 and no thread reads it.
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
  // Hands one more thread's work to the runner; false when it took nothing.
  bool StartThread();
  // Runs a task of the lane on this thread.
  static void RunTask(Lane* lane, IRunnable* task);
  // A running place of the lane is free again.
  void LeavePlace(Lane* lane);
  // A protocol task of the link's lane starts: the lane, or null when it is
  // being deleted and the task is not to run.
  Lane* StartProtocol(ProtocolLink* link);
  // A protocol task of the link's lane has ended; `started`: the lane it ran on.
  void ProtocolDone(ProtocolLink* link, Lane* started);
  // The body of every thread.
  void Serve();
  // The rules above, in debug builds; the mutex is held. `changed`: the
  // lane that has just changed.
  void CheckRules(const Lane* changed = nullptr) const;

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
  // The threads of the protocol's requests that may call out: a request
  // thread is not needed for them, and the thread that reads one cannot
  // make a remote call.
  RequestProcessor* protocolRunner = nullptr;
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
  void Hint() { recallHint.store(startable > uint64_t(pending) + claimed + recalled, std::memory_order_relaxed); }
  std::atomic<bool> stopping{false};
  // Bytes of the requests waiting in the lanes, and the lanes holding some.
  uint64_t waitingBytes = 0;
  uint64_t maxWaitingBytes = ~uint64_t(0);
  uint32_t lanesWaiting = 0;
#ifndef NDEBUG
  // Every lane, and the checks made, for checking the rules.
  std::vector<const Lane*> lanes;
  mutable uint64_t checks = 0;
#endif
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

// A protocol task of a lane on the protocol threads. The lane counts it
// until it has run or been let go of unrun.
class ProtocolTask : public IRunnable {
 public:
  using interfaces = InterfaceList<IRunnable>;
  ProtocolTask(std::shared_ptr<SchedulerCore> core, std::shared_ptr<ProtocolLink> link, IRunnable* task)
      : m_core(std::move(core)), m_link(std::move(link)), m_task(task) {
    m_task->AddRef();
  }
  ~ProtocolTask() {
    if (m_task) m_task->Release();  // never run
    m_task = nullptr;
    End(nullptr);
  }
  ProtocolTask(const ProtocolTask&) = delete;
  ProtocolTask& operator=(const ProtocolTask&) = delete;

  result_t Run(int32_t) override {
    if (!m_link) return sOk;
    Lane* lane = m_core->StartProtocol(m_link.get());
    IRunnable* task = m_task;
    m_task = nullptr;
    if (lane)
      SchedulerCore::RunTask(lane, task);
    else
      task->Release();  // its lane is going: it does not start any more
    End(lane);
    return sOk;
  }
  // The lane never counted it.
  void Disarm() { m_link.reset(); }

 private:
  void End(Lane* started) {
    if (!m_link) return;
    m_core->ProtocolDone(m_link.get(), started);
    m_link.reset();
  }

  std::shared_ptr<SchedulerCore> m_core;
  std::shared_ptr<ProtocolLink> m_link;  // null once it has ended
  IRunnable* m_task;                     // one reference until it has run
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
    link = std::make_shared<ProtocolLink>(ProtocolLink{this});
#ifndef NDEBUG
    std::lock_guard<CoreMutex> g(m_core->mutex);
    m_core->lanes.push_back(this);
#endif
  }

  // Never inside a task of its own: DeleteProcessor sees to that.
  ~Lane() override {
    watch->Detach();  // before the core's mutex, which a drained stream's watch takes
    std::deque<Waiting> dropped;
    {
      std::unique_lock<CoreMutex> g(m_core->mutex);
      refused = true;
      deleting = true;
      link->lane = nullptr;  // what the protocol threads have not started does not start
      reader.reset();
      const size_t before = SchedulerCore::Startable(this);
      dropped.swap(queue);  // what has not started does not start any more
      m_core->CountWaiting(this, -int64_t(waitingBytes));
      m_core->startable -= before;
      m_core->Hint();
      if (ring >= 0) m_core->UnlinkRing(this);
      m_core->CheckRules();
      m_core->WaitUntil(g, [this] { return running == 0 && protocolStarted == 0 && !reading; });
#ifndef NDEBUG
      m_core->lanes.erase(std::find(m_core->lanes.begin(), m_core->lanes.end(), this));
#endif
      m_core->CheckRules();
    }
    for (const Waiting& w : dropped) w.task->Release();
    watch->Release();
  }

  result_t Dispatch(IRunnable* task) override { return DispatchHolding(task, 0); }

  result_t DispatchHolding(IRunnable* task, size_t bytes) override {
    if (!task) return eInvalidArgument;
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
      m_core->CheckRules();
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

  result_t DispatchProtocol(IRunnable* task) override {
    if (!task) return eInvalidArgument;
    auto* wrapped = new (std::nothrow) Object<ProtocolTask, SimpleObjectFactory>(m_core, link, task);
    if (!wrapped) return eOutOfMemory;
    result_t r = eInvalidState;
    {
      // Handed over under the mutex: the protocol threads go only once the
      // core is stopping, which no lane hands them anything after.
      std::lock_guard<CoreMutex> g(m_core->mutex);
      if (!refused && !m_core->stopping && m_core->protocolRunner) {
        r = eInsufficientResources;
        if (protocolRunning < kProtocolPerLane) {
          ++protocolRunning;
          r = m_core->protocolRunner->Dispatch(wrapped);
          if (Failed(r)) --protocolRunning;
        }
      }
      if (Failed(r)) wrapped->Disarm();
      m_core->CheckRules();
    }
    wrapped->Release();
    return r;
  }

  result_t Stop() override {
    Refuse();
    // A task of this lane waiting for the lane would wait for itself.
    if (RunningOn(this)) return sOk;
    std::unique_lock<CoreMutex> g(m_core->mutex);
    m_core->WaitUntil(g, [this] { return Idle() && !reading; });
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
      m_core->CheckRules();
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
    m_core->WaitUntil(g, [this] { return Idle() && (!refused || !reading); });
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
      m_core->CheckRules();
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
    if (lane->startableHint.load(std::memory_order_acquire) || lane->refused || core->stopping) return true;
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
    core->CheckRules();
    return t_recalled;
  }

  // Nothing of the lane waits or runs.
  bool Idle() const { return queue.empty() && running == 0 && protocolRunning == 0; }

  struct Waiting {
    IRunnable* task;  // one reference
    size_t bytes;
  };

  // All below under the core's mutex.
  std::deque<Waiting> queue;
  uint64_t waitingBytes = 0;
  RequestProcessorSettings settings;
  uint32_t running = 0;
  uint32_t protocolRunning = 0;
  uint32_t protocolStarted = 0;
  std::shared_ptr<ProtocolLink> link;
  std::atomic<bool> refused{false};
  bool deleting = false;
  std::atomic<bool> startableHint{false};  // Startable() > 0, for readers
  int ring = -1;  // which ring holds the lane; -1: none
  Lane* ringPrev = nullptr;
  Lane* ringNext = nullptr;
  objptr_t<IStreamControl> reader;
  bool reading = false;
  // Told when the reader's unwritten bytes, which held the lane back, have drained.
  DrainWatch* watch;  // one reference
  std::atomic<bool> held{false};  // read without the mutex by the lane's reader

 private:
  std::shared_ptr<SchedulerCore> m_core;
  const bool m_reportsSettings;
};


SchedulerCore::~SchedulerCore() {
  if (runner) DeleteProcessor(runner);
  if (protocolRunner) DeleteProcessor(protocolRunner);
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
  startable = startable + now - startableBefore;
  Hint();
  if (now > 0 && lane->ring < 0) PushRing(lane, fresh ? kFresh : kServed);
  if (lane->Idle()) Changed();
  CheckRules(lane);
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
  CheckRules();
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
  CheckRules();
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
  CheckRules();
  return true;
}

bool SchedulerCore::StartThread() {
  if (Succeeded(runner->Dispatch(pump))) return true;
  std::lock_guard<CoreMutex> g(mutex);
  CountThreads(-1);
  --pending;
  Hint();
  Changed();
  CheckRules();
  return false;
}

void SchedulerCore::RunTask(Lane* lane, IRunnable* task) {
  // The release may take the lane's connection, and the lane, with it:
  // the lane is then let go of later, not waited for here.
  ProcessorScope scope(lane);
  task->Run(0);
  task->Release();
}

void SchedulerCore::LeavePlace(Lane* lane) {
  const size_t before = Startable(lane);
  --lane->running;
  Settle(lane, before);
}

Lane* SchedulerCore::StartProtocol(ProtocolLink* link) {
  std::lock_guard<CoreMutex> g(mutex);
  Lane* lane = link->lane;
  if (lane) ++lane->protocolStarted;
  CheckRules();
  return lane;
}

void SchedulerCore::ProtocolDone(ProtocolLink* link, Lane* started) {
  std::lock_guard<CoreMutex> g(mutex);
  // A lane being deleted waits only for what has started on it.
  if (started) --started->protocolStarted;
  if (Lane* lane = link->lane) {
    --lane->protocolRunning;
    if (lane->Idle()) Changed();
  }
  if (started) Changed();
  CheckRules();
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
    Lane* lane = Take(&task, read);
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
    CheckRules();
    if (!lane) break;
    g.unlock();
    RunTask(lane, task);
    g.lock();
    LeavePlace(lane);
    // Read this lane's stream for a while: what it sends next runs here
    // without a hand-over. Work elsewhere gets a thread of its own, and only
    // when none can be added does this one take it instead.
    objptr_t<IStreamControl> stream;
    bool start = false;
    if (!stopping && !lane->refused && lane->reader && !lane->reading && Startable(lane) == 0 &&
        !(Unserved() && threads >= maxThreads)) {
      stream = lane->reader;
      lane->reading = true;
      ++readers;
      start = NeedThreadLocked();
      CheckRules();
    }
    g.unlock();
    if (start) (void)StartThread();
    if (stream) {
      {
        ProcessorScope scope(lane);
        t_readingFor = lane;
        (void)stream->ReadWhileWaiting(&Lane::HasWork, lane, kReadAfterTaskMs);
        t_readingFor = nullptr;
      }
      stream.reset();
      g.lock();
      read = lane;
    } else {
      g.lock();
    }
  }
  CountThreads(-1);
  Changed();
  CheckRules();
}

void SchedulerCore::CheckRules(const Lane* changed) const {
#ifdef NDEBUG
  (void)changed;
#else
  // The changed lane's own rules and the counters' at every change; the sums
  // over every lane at every change while there are few lanes, else now and
  // then: a sum broken stays broken until it is looked at.
  constexpr size_t kFewLanes = 8;
  constexpr uint64_t kWholeEvery = 64;
  constexpr size_t kShortQueue = 64;
  auto laneRules = [](const Lane* lane, bool wholeQueue) {
    const size_t n = Startable(lane);
    SCHEDULER_RULE(n == 0 || lane->ring >= 0, "2: a lane with a startable task is in a ring");
    SCHEDULER_RULE(!lane->held || lane->ring < 0, "2: a lane held back is in no ring");
    SCHEDULER_RULE(!lane->deleting || (lane->ring < 0 && lane->queue.empty()),
                   "2, 3: a lane being deleted is in no ring and its queue is empty");
    SCHEDULER_RULE(lane->deleting || lane->protocolStarted <= lane->protocolRunning,
                   "8: protocol tasks running are among those handed over");
    if (wholeQueue || lane->queue.size() <= kShortQueue) {
      uint64_t queued = 0;
      for (const Lane::Waiting& w : lane->queue) queued += w.bytes;
      SCHEDULER_RULE(queued == lane->waitingBytes, "4: a lane's waiting bytes are those of its queue");
    }
    return n;
  };
  if (changed) laneRules(changed, false);
  SCHEDULER_RULE(recalled <= readers && (claimed == 0 || readers > 0), "5: recalls and claims are the readers'");
  SCHEDULER_RULE(pending <= threads, "6: threads about to start are among the threads");
  if (lanes.size() > kFewLanes && ++checks % kWholeEvery != 0) return;
  uint64_t startableSum = 0;
  uint64_t bytesSum = 0;
  uint32_t withBytes = 0;
  uint32_t reading = 0;
  for (const Lane* lane : lanes) {
    startableSum += laneRules(lane, true);
    bytesSum += lane->waitingBytes;
    withBytes += lane->waitingBytes > 0 ? 1 : 0;
    reading += lane->reading ? 1 : 0;
  }
  SCHEDULER_RULE(startableSum == startable, "1: startable is the lanes' sum");
  SCHEDULER_RULE(bytesSum == waitingBytes && withBytes == lanesWaiting, "4: the waiting bytes are the lanes' sum");
  SCHEDULER_RULE(reading == readers, "5: readers counts the lanes read");
  for (int r = 0; r < 2; ++r) {
    SCHEDULER_RULE((rings[r].head == nullptr) == (rings[r].tail == nullptr), "2: a ring's ends agree");
    const Lane* previous = nullptr;
    for (const Lane* lane = rings[r].head; lane; lane = lane->ringNext) {
      SCHEDULER_RULE(lane->ring == r && lane->ringPrev == previous, "2: a ring is well linked");
      previous = lane;
    }
    SCHEDULER_RULE(previous == rings[r].tail, "2: a ring ends at its tail");
  }
#endif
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
  core->protocolRunner = NewThreadGroupProcessor(kProtocolThreads, kProtocolQueue, false);
  if (!core->protocolRunner) return eOutOfMemory;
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
  RequestProcessor* protocolRunner;
  {
    std::unique_lock<CoreMutex> g(m_core->mutex);
    m_core->stopping = true;
    runner = m_core->runner;
    protocolRunner = m_core->protocolRunner;
    if (!runner) return;
    // The threads leave once they have finished what they run; one of them
    // shutting the scheduler down would wait for itself.
    if (!RunningOn(runner)) m_core->WaitUntil(g, [this] { return m_core->threads == m_core->pending; });
    m_core->runner = nullptr;
    m_core->protocolRunner = nullptr;  // no lane hands it more: the core is stopping
  }
  // Its idle threads go with it; what it still holds never starts.
  DeleteProcessor(runner);
  DeleteProcessor(protocolRunner);
}

}  // namespace remote
}  // namespace yla

#undef SCHEDULER_RULE
