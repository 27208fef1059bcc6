/*
 * Runs a level-triggered epoll loop in which each registered object gets a token that epoll hands
 * back in its reports. The token finds the entry holding the object's weak reference, so an object
 * freed since the wait is skipped. Deadlines sit in an ordered set of (deadline, token) pairs that
 * shortens each wait and is fired before the readiness reports. m_mutex guards the tables and is
 * dropped around every handler call, while m_cycleMutex lets one thread at a time run a cycle. A
 * wake-up pipe lets other threads cut a wait short, and a generation counter ends a cycle whose
 * reports a nested cycle or a close sweep has made stale.
 */
#include "transports/event_loop.h"

#include "transports/wakeup_pipe.h"

#include <fcntl.h>
#include <sys/epoll.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <unordered_set>
#include <vector>

#include "sockets/stream_socket.h"
#include "yla/rtl/exceptions/exceptions.h"

namespace yla {
namespace remote {

namespace {
constexpr uint32_t kWaitRead = EPOLLIN | EPOLLRDNORM;
constexpr uint32_t kWaitWrite = EPOLLOUT | EPOLLWRNORM;
constexpr uint32_t kWaitError = EPOLLERR | EPOLLHUP;
// Readiness reports taken per wait; more stay for the next cycle.
constexpr int kEventsPerWait = 256;
// Stored in m_waitingUntil for an unbounded wait, so any new deadline is earlier and wakes the
// loop.
constexpr uint64_t kWaitingForever = std::numeric_limits<uint64_t>::max();

// The loop whose cycle this thread runs, for OnLoopThread.
thread_local const EventLoop* t_cycleOf = nullptr;

// Restores the previous mark on exit, so a cycle run from inside another loop's handler leaves
// that outer loop marked once it returns.
class CycleMark {
 public:
  explicit CycleMark(const EventLoop* loop) : m_previous(t_cycleOf) { t_cycleOf = loop; }
  ~CycleMark() { t_cycleOf = m_previous; }
  CycleMark(const CycleMark&) = delete;
  CycleMark& operator=(const CycleMark&) = delete;

 private:
  const EventLoop* m_previous;
};
}  // namespace

uint64_t MonotonicMs() {
  timespec ts;
  // Returns 0 when the clock cannot be read.
  if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) return 0;
  // For example, 5 s and 250000000 ns give 5250 ms.
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

bool EventLoop::OnLoopThread() const { return t_cycleOf == this; }

bool OnAnyLoopThread() { return t_cycleOf != nullptr; }

EventLoop::~EventLoop() {
  if (m_wakeup) m_wakeup->Release();
  // Drops the weak reference each entry still holds, without calling the objects.
  for (auto& entry : m_entries) entry.second.weak->Release();
  m_entries.clear();
  if (m_epoll >= 0) ::close(m_epoll);
}

result_t EventLoop::EnsureEpoll() {
  if (m_epoll >= 0) return sOk;
  // Made on first need, by Init, Register or RunOnce, with close-on-exec so child processes do not
  // inherit it.
  m_epoll = ::epoll_create1(EPOLL_CLOEXEC);
  return m_epoll >= 0 ? sOk : SocketErrorResult(errno);
}

result_t EventLoop::Reserve(uint32_t n) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  try {
    m_entries.reserve(n);
  } catch (const std::bad_alloc&) {
    return eOutOfMemory;
  }
  return sOk;
}

result_t EventLoop::Init(uint32_t n) {
  result_t r = Reserve(n);
  if (Failed(r)) return r;
  {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    r = EnsureEpoll();
    if (Failed(r)) return r;
  }
  WakeupPipe* pipe;
  try {
    // The pipe is made and attached with no lock held. Only the swap into m_wakeup is locked, and
    // a pipe replaced by a second Init is released after the lock is dropped.
    pipe = IOObject::Create<WakeupPipe>();
  } catch (...) {
    return ResultFromCurrentException();
  }
  r = pipe->Attach(this);
  if (Failed(r)) {
    pipe->Release();
    return r;
  }
  WakeupPipe* old;
  {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    old = m_wakeup;
    m_wakeup = pipe;
  }
  if (old) old->Release();
  return sOk;
}

WakeupPipe* EventLoop::TakeWakeup() {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  // The caller receives the loop's reference to the pipe, and Wake does nothing once it is taken.
  WakeupPipe* pipe = m_wakeup;
  m_wakeup = nullptr;
  return pipe;
}

uint32_t EventLoop::Count() {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  return m_count;
}

result_t EventLoop::Arm(IOObject* object, int op) {
  // Objects without a descriptor stay out of epoll and take part only through deadlines.
  if (object->fd < 0) return sOk;
  epoll_event e{};
  if (object->interest & kInterestRead) e.events |= kWaitRead;
  if (object->interest & kInterestWrite) e.events |= kWaitWrite;
  // The token, not the pointer, goes into the report, so RunOnce looks it up and skips objects
  // unregistered meanwhile.
  e.data.u64 = object->token;
  if (::epoll_ctl(m_epoll, op, object->fd, &e) == 0) return sOk;
  return SocketErrorResult(errno);
}

result_t EventLoop::Register(IOObject* object) {
  if (!object) return eInvalidArgument;
  {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // A nonzero token marks a registered object, so registering twice is refused.
    if (object->token) return eAlreadyDone;
    result_t r = EnsureEpoll();
    if (Failed(r)) return r;
    IWeakReference* weak = nullptr;
    // This reference belongs to the entry. weakSelf gets a second one below, so the object holds
    // its own until Unregister.
    object->GetWeakReference(&weak);
    const uint64_t token = ++m_nextToken;
    try {
      m_entries.emplace(token, Entry{object, weak});
    } catch (const std::bad_alloc&) {
      weak->Release();
      return eOutOfMemory;
    }
    object->token = token;
    r = Arm(object, EPOLL_CTL_ADD);
    // Undoes the entry and the token, so a failed Register leaves the object as it was.
    if (Failed(r)) {
      m_entries.erase(token);
      object->token = 0;
      weak->Release();
      return r;
    }
    if (object->deadline) {
      try {
        m_deadlines.emplace(object->deadline, token);
      } catch (const std::bad_alloc&) {
        object->deadline = 0;  // the owner sets it again when it still needs it
      }
    }
    if (object->weakSelf) object->weakSelf->Release();
    weak->AddRef();
    object->weakSelf = weak;
    object->next = nullptr;
    // Appended at the tail of the list that CloseAll walks.
    object->prev = m_last;
    if (m_last)
      m_last->next = object;
    else
      m_first = object;
    m_last = object;
    ++m_count;
  }
  // epoll sees the new descriptor at once; only a deadline may need an earlier wake-up.
  return object->deadline && !OnLoopThread() ? Wake() : sOk;
}

void EventLoop::Unregister(IOObject* object) {
  if (!object) return;
  IWeakReference* weak = nullptr;
  {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (!object->token) return;
    auto it = m_entries.find(object->token);
    if (it != m_entries.end()) {
      weak = it->second.weak;
      m_entries.erase(it);
    }
    // m_deadlines is keyed by the pair, so it must be erased while the token is still known.
    if (object->deadline) m_deadlines.erase({object->deadline, object->token});
    // The owner unregisters before it closes the descriptor, so it is still
    // the object's.
    if (object->fd >= 0 && m_epoll >= 0) (void)::epoll_ctl(m_epoll, EPOLL_CTL_DEL, object->fd, nullptr);
    object->token = 0;
    if (object->weakSelf) {
      object->weakSelf->Release();
      object->weakSelf = nullptr;
    }
    if (object->prev)
      object->prev->next = object->next;
    else if (m_first == object)
      m_first = object->next;
    if (object->next)
      object->next->prev = object->prev;
    else if (m_last == object)
      m_last = object->prev;
    object->next = object->prev = nullptr;
    --m_count;
  }
  // The entry's reference is released after the lock is dropped.
  if (weak) weak->Release();
}

result_t EventLoop::SetReadInterest(IOObject* object, bool on) { return SetInterest(object, kInterestRead, on); }

result_t EventLoop::SetWriteInterest(IOObject* object, bool on) { return SetInterest(object, kInterestWrite, on); }

result_t EventLoop::SetInterest(IOObject* object, uint32_t bit, bool on) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  const uint32_t before = object->interest;
  object->interest = on ? (before | bit) : (before & ~bit);
  // An unchanged mask, or an unregistered object, only records the bits; Register arms with them
  // later.
  if (object->interest == before || !object->token) return sOk;
  // A wait in progress sees the change at once.
  return Arm(object, EPOLL_CTL_MOD);
}

result_t EventLoop::SetDeadline(IOObject* object, uint64_t atMs) {
  bool wake = false;
  {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (object->deadline == atMs) return sOk;
    // The old pair goes first, so an object has at most one pair in the set.
    if (object->token && object->deadline) m_deadlines.erase({object->deadline, object->token});
    object->deadline = atMs;
    if (object->token && atMs) {
      try {
        m_deadlines.emplace(atMs, object->token);
      } catch (const std::bad_alloc&) {
        object->deadline = 0;
        return eOutOfMemory;
      }
      // For example, a loop waiting until 10000 ms that gets a deadline of 9500 must be woken,
      // since its wait would end too late. With m_waitingUntil at 0 no wait is running, and the
      // next WaitTimeout sees the deadline.
      wake = m_waitingUntil && atMs < m_waitingUntil;
    }
  }
  return wake && !OnLoopThread() ? Wake() : sOk;
}

// For example, timeoutMs 1000 at now 5000 with the nearest deadline at 5300 waits 300 ms and
// records 5300. A deadline already past gives 0. With timeoutMs -1 and no deadlines, the wait is
// -1 and the record is kWaitingForever.
int32_t EventLoop::WaitTimeout(int32_t timeoutMs) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  const uint64_t now = MonotonicMs();
  int32_t wait = timeoutMs < 0 ? -1 : timeoutMs;
  if (!m_deadlines.empty()) {
    const uint64_t next = m_deadlines.begin()->first;
    const uint64_t untilNext = next > now ? next - now : 0;
    if (wait < 0 || untilNext < static_cast<uint64_t>(wait))
      wait = untilNext > 0x7fffffff ? 0x7fffffff : static_cast<int32_t>(untilNext);
  }
  m_waitingUntil = wait < 0 ? kWaitingForever : now + static_cast<uint64_t>(wait);
  return wait;
}

bool EventLoop::FireDeadlines() {
  // Handlers are collected under the lock and called without it, so a handler may register,
  // unregister or set deadlines.
  std::vector<IWeakReference*> due;
  {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    const uint64_t now = MonotonicMs();
    while (!m_deadlines.empty() && m_deadlines.begin()->first <= now) {
      const uint64_t token = m_deadlines.begin()->second;
      auto it = m_entries.find(token);
      if (it != m_entries.end()) {
        try {
          due.push_back(it->second.weak);
        } catch (...) {
          break;  // called at a later cycle
        }
        // Resolve gives no hold on the block itself, so each collected reference gets its own,
        // released after the call.
        it->second.weak->AddRef();
        // Cleared before the call, so the handler may set a new deadline. A pair whose token is
        // gone is simply dropped.
        it->second.object->deadline = 0;
      }
      m_deadlines.erase(m_deadlines.begin());
    }
  }
  for (IWeakReference* weak : due) {
    void* p = nullptr;
    if (weak->Resolve(IIOEventHandler::IID, &p) == sOk && p) {
      static_cast<IIOEventHandler*>(p)->OnEvents(kEventTimeout);
      static_cast<IIOEventHandler*>(p)->Release();
    }
    weak->Release();
  }
  return !due.empty();
}

result_t EventLoop::Wake() {
  WakeupPipe* pipe;
  {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    pipe = m_wakeup;
    if (!pipe) return sOk;
    // The reference taken under the lock keeps the pipe alive if TakeWakeup and a release run
    // while Wake writes to it.
    pipe->AddRef();
  }
  const result_t r = pipe->Wake();
  pipe->Release();
  return r;
}

result_t EventLoop::RunOnce(int32_t timeoutMs) {
  // A handler may run a nested cycle on the same thread; other threads wait here.
  std::lock_guard<std::recursive_mutex> cycle(m_cycleMutex);
  CycleMark mark(this);
  m_cycles.fetch_add(1, std::memory_order_relaxed);
  int epollFd;
  {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    const result_t r = EnsureEpoll();
    if (Failed(r)) return r;
    epollFd = m_epoll;
  }
  epoll_event reports[kEventsPerWait];
  errno = 0;
  // epoll_wait runs without m_mutex, so other threads can register or change interest during the
  // wait. WaitTimeout runs before it and records the wait's end.
  const int ready = ::epoll_wait(epollFd, reports, kEventsPerWait, WaitTimeout(timeoutMs));
  // Saved at once, before later calls can change errno.
  const int waitError = errno;
  {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // Cleared so that SetDeadline stops waking a loop that is no longer waiting.
    m_waitingUntil = 0;
  }
  if (ready < 0) {
    // An interrupted wait counts as an empty cycle, not a failure.
    if (waitError == EINTR || waitError == EAGAIN) return sOk;
    return SocketErrorResult(waitError);
  }
  // Deadlines are fired on every successful wait, including one that ends with reports.
  const bool fired = FireDeadlines();
  if (ready == 0) return fired ? sOk : sFalse;

  std::unique_lock<std::recursive_mutex> lock(m_mutex);
  const uint32_t generation = ++m_generation;
  result_t result = fired ? sOk : sFalse;
  for (int i = 0; i < ready; ++i) {
    // epoll_event is packed: the fields are copied out, not bound.
    const uint64_t token = reports[i].data.u64;
    auto it = m_entries.find(token);
    if (it == m_entries.end()) continue;  // unregistered since the wait
    IWeakReference* weak = it->second.weak;
    const uint32_t revents = reports[i].events;
    if (!(revents & (kWaitError | kWaitWrite | kWaitRead))) continue;
    void* p = nullptr;
    if (weak->Resolve(IIOEventHandler::IID, &p) != sOk || !p) continue;
    IIOEventHandler* handler = static_cast<IIOEventHandler*>(p);
    // The object's current interest, read through its own base part.
    const uint32_t interest = static_cast<IOObject*>(handler)->interest;
    uint32_t events = 0;
    // For example, EPOLLIN|EPOLLHUP with read interest gives kEventError|kEventRead, which is 5.
    // Readiness the object no longer asks for is reported as kEventError.
    if (revents & kWaitError) {
      events = kEventError;
      if (revents & kWaitWrite) events |= (interest & kInterestWrite) ? kEventWrite : kEventError;
    } else if (revents & kWaitWrite) {
      events = (interest & kInterestWrite) ? kEventWrite : kEventError;
    }
    if (revents & kWaitRead) events |= (interest & kInterestRead) ? kEventRead : kEventError;
    // The lock is dropped so other threads are not held out while the handler runs.
    lock.unlock();
    handler->OnEvents(events);
    handler->Release();
    lock.lock();
    result = sOk;
    // Another cycle or a close sweep ran meanwhile: the reports may be stale.
    if (m_generation != generation) break;
  }
  return result;
}

void EventLoop::CloseAll() {
  // Sweeps every registered object; an object that a handler registers
  // during the sweep is swept too.
  std::vector<IWeakReference*> called;
  std::unordered_set<IWeakReference*> seen;
  // Each pass rescans from m_first, because the list may change while a handler runs. The seen set
  // keeps any object from being called twice.
  for (;;) {
    IWeakReference* next = nullptr;
    {
      std::lock_guard<std::recursive_mutex> lock(m_mutex);
      // Makes a RunOnce interrupted by this sweep stop using its reports.
      ++m_generation;
      for (IOObject* o = m_first; o && !next; o = o->next)
        if (o->weakSelf && !seen.count(o->weakSelf)) next = o->weakSelf;
      if (!next) break;
      next->AddRef();
    }
    try {
      called.push_back(next);
      seen.insert(next);
    } catch (...) {
      // If the push failed, next is not in called and is released here; if only the insert failed,
      // the final loop releases it.
      if (called.empty() || called.back() != next) next->Release();
      break;
    }
    void* p = nullptr;
    if (next->Resolve(IIOEventHandler::IID, &p) == sOk && p) {
      static_cast<IIOEventHandler*>(p)->OnEvents(kEventError);
      static_cast<IIOEventHandler*>(p)->Release();
    }
  }
  // References are held until the sweep ends, so no freed block's address can come back and be
  // taken as already seen.
  for (IWeakReference* c : called) c->Release();
}

}  // namespace remote
}  // namespace yla
