#include "transports/event_loop.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "sockets/stream_socket.h"
#include "yla/rtl/exceptions/exceptions.h"

namespace yla {
namespace remote {

namespace {
constexpr short kPollRead = POLLIN | POLLRDNORM;    // 0x41
constexpr short kPollWrite = POLLOUT | POLLWRNORM;  // 0x104
constexpr short kPollError = POLLERR | POLLHUP | POLLNVAL;  // 0x38
constexpr uint8_t kWakeByte = 0x75;
constexpr uint32_t kDrainChunk = 128;

// The loop whose cycle this thread runs, for OnLoopThread.
thread_local const EventLoop* t_cycleOf = nullptr;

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
  if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) return 0;
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

bool EventLoop::OnLoopThread() const { return t_cycleOf == this; }

// ---------------------------------------------------------------------------
// WeakReferenceBlock

uint32_t WeakReferenceBlock::Release() {
  const uint32_t left = blockCount.fetch_sub(1) - 1;
  if (left == 0) delete this;
  return left;
}

result_t WeakReferenceBlock::QueryInterface(iid_t iid, void** out) {
  if (!out) return eInvalidArgument;
  if (iid == 0 || iid == IWeakReferenceSource::IID) {
    *out = static_cast<IWeakReference*>(this);
    AddRef();
    return sOk;
  }
  *out = nullptr;
  return eNoInterface;
}

result_t WeakReferenceBlock::Resolve(iid_t iid, void** out) {
  if (!out) return eInvalidArgument;
  uint32_t count = strongCount.load();
  do {
    if (count == 0) {
      *out = nullptr;
      return sFalse;
    }
  } while (!strongCount.compare_exchange_weak(count, count + 1));
  // The count taken above keeps the object (and `object`) alive.
  IObject* target = object.load();
  const result_t r = target->QueryInterface(iid, out);
  target->Release();
  return r;
}

// ---------------------------------------------------------------------------
// IOObject

IOObject::~IOObject() {
  if (weakSelf) weakSelf->Release();
  ::yla::detail::ModuleLockDecrement();
}

void IOObject::AttachBlock(WeakReferenceBlock* block) {
  m_block = block;
  block->AddRef();
  block->object.store(static_cast<IWeakReferenceSource*>(this));
  block->strongCount.store(1);
}

uint32_t IOObject::AddRef() { return m_block->strongCount.fetch_add(1) + 1; }

uint32_t IOObject::Release() {
  WeakReferenceBlock* block = m_block;
  const uint32_t left = block->strongCount.fetch_sub(1) - 1;
  if (left == 0) {
    block->object.store(nullptr);
    delete this;
    block->Release();
  }
  return left;
}

void* IOObject::FindFace(iid_t) { return nullptr; }

result_t IOObject::QueryInterface(iid_t iid, void** out) {
  if (!out) return eInvalidArgument;
  void* face = nullptr;
  if (iid == 0 || iid == IIOEventHandler::IID)
    face = static_cast<IIOEventHandler*>(this);
  else if (iid == IWeakReferenceSource::IID)
    face = static_cast<IWeakReferenceSource*>(this);
  else
    face = FindFace(iid);
  if (!face) {
    *out = nullptr;
    return eNoInterface;
  }
  AddRef();
  *out = face;
  return sOk;
}

result_t IOObject::GetWeakReference(IWeakReference** out) {
  if (!out) return eInvalidArgument;
  m_block->AddRef();
  *out = m_block;
  return sOk;
}

// ---------------------------------------------------------------------------
// EventLoop

EventLoop::~EventLoop() {
  if (m_wakeup) m_wakeup->Release();
  ClearHandlers(m_handlers);
  ClearHandlers(m_spareHandlers);
}

void EventLoop::ClearHandlers(std::vector<IWeakReference*>& handlers) {
  for (IWeakReference* h : handlers)
    if (h) h->Release();
  handlers.clear();
}

result_t EventLoop::Reserve(uint32_t n) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  try {
    if (m_pollFds.capacity() < n && m_sparePollFds.capacity() < n) m_sparePollFds.reserve(n);
    if (m_handlers.capacity() < n && m_spareHandlers.capacity() < n) m_spareHandlers.reserve(n);
  } catch (const std::bad_alloc&) {
    return eOutOfMemory;
  }
  return sOk;
}

result_t EventLoop::Init(uint32_t n) {
  result_t r = Reserve(n);
  if (Failed(r)) return r;
  WakeupPipe* pipe;
  try {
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
  WakeupPipe* pipe = m_wakeup;
  m_wakeup = nullptr;
  return pipe;
}

uint32_t EventLoop::Count() {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  return m_count;
}

result_t EventLoop::Register(IOObject* object) {
  if (!object) return eInvalidArgument;
  {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    result_t r = Reserve(m_count + 1);
    if (Failed(r)) return r;
    if (object->weakSelf) {
      object->weakSelf->Release();
      object->weakSelf = nullptr;
    }
    object->GetWeakReference(&object->weakSelf);
    object->next = nullptr;
    object->prev = m_last;
    if (m_last)
      m_last->next = object;
    else
      m_first = object;
    m_last = object;
    ++m_count;
  }
  m_changed.exchange(1, std::memory_order_seq_cst);  // a full barrier before the wake-up
  return Wake();
}

void EventLoop::Unregister(IOObject* object) {
  if (!object) return;
  {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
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
  m_changed.exchange(1, std::memory_order_seq_cst);  // a full barrier before the wake-up
  (void)Wake();
}

result_t EventLoop::SetReadInterest(IOObject* object, bool on) { return SetInterest(object, kInterestRead, on); }

result_t EventLoop::SetWriteInterest(IOObject* object, bool on) { return SetInterest(object, kInterestWrite, on); }

result_t EventLoop::SetInterest(IOObject* object, uint32_t bit, bool on) {
  {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    const uint32_t before = object->interest;
    object->interest = on ? (before | bit) : (before & ~bit);
    if (object->interest == before) return sOk;
    m_changed.store(1);
  }
  // The loop's own thread sees the change at its next cycle without a wake-up.
  return OnLoopThread() ? sOk : Wake();
}

result_t EventLoop::SetDeadline(IOObject* object, uint64_t atMs) {
  {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (object->deadline == atMs) return sOk;
    object->deadline = atMs;
    m_changed.store(1);
  }
  return OnLoopThread() ? sOk : Wake();
}

int32_t EventLoop::PollTimeout(int32_t timeoutMs) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (!m_nextDeadline) return timeoutMs < 0 ? -1 : timeoutMs;
  const uint64_t now = MonotonicMs();
  const uint64_t wait = m_nextDeadline > now ? m_nextDeadline - now : 0;
  if (timeoutMs >= 0 && static_cast<uint64_t>(timeoutMs) < wait) return timeoutMs;
  return wait > 0x7fffffff ? 0x7fffffff : static_cast<int32_t>(wait);
}

bool EventLoop::FireDeadlines() {
  std::vector<IWeakReference*> due;
  {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (!m_nextDeadline) return false;
    const uint64_t now = MonotonicMs();
    if (m_nextDeadline > now) return false;
    uint64_t next = 0;
    for (IOObject* o = m_first; o; o = o->next) {
      if (!o->deadline) continue;
      if (o->deadline <= now && o->weakSelf) {
        o->deadline = 0;
        try {
          due.push_back(o->weakSelf);
        } catch (...) {
          o->deadline = now;  // called at a later cycle
          next = next && next < now ? next : now;
          continue;
        }
        o->weakSelf->AddRef();
      } else if (!next || o->deadline < next) {
        next = o->deadline;
      }
    }
    m_nextDeadline = next;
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
    pipe->AddRef();
  }
  const result_t r = pipe->Wake();
  pipe->Release();
  return r;
}

result_t EventLoop::Rebuild() {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  ClearHandlers(m_handlers);
  m_pollFds.clear();
  if (m_pollFds.capacity() < m_count) m_pollFds.swap(m_sparePollFds);
  if (m_handlers.capacity() < m_count) m_handlers.swap(m_spareHandlers);
  ++m_generation;  // a walk over the old snapshot must not go on
  try {
    m_pollFds.resize(m_count);
    m_handlers.resize(m_count, nullptr);
  } catch (const std::bad_alloc&) {
    m_pollFds.clear();
    m_handlers.clear();
    m_changed.store(1);
    return eOutOfMemory;
  }
  uint32_t i = 0;
  m_nextDeadline = 0;
  for (IOObject* o = m_first; o; o = o->next, ++i) {
    if (o->deadline && (!m_nextDeadline || o->deadline < m_nextDeadline)) m_nextDeadline = o->deadline;
    short events = 0;
    if (o->interest & kInterestRead) events |= kPollRead;
    if (o->interest & kInterestWrite) events |= kPollWrite;
    m_pollFds[i] = pollfd{o->fd, events, 0};
    m_handlers[i] = o->weakSelf;
    if (o->weakSelf) o->weakSelf->AddRef();
  }
  return sOk;
}

result_t EventLoop::RunOnce(int32_t timeoutMs) {
  std::lock_guard<std::recursive_mutex> cycle(m_cycleMutex);
  CycleMark mark(this);
  m_cycles.fetch_add(1, std::memory_order_relaxed);
  if (m_changed.exchange(0)) {
    const result_t r = Rebuild();
    if (Failed(r)) return r;
  }
  errno = 0;
  const int ready = ::poll(m_pollFds.data(), m_pollFds.size(), PollTimeout(timeoutMs));
  if (ready < 0) {
    const int e = errno;
    if (e == EINTR || e == EAGAIN) return sOk;
    return SocketErrorResult(e);
  }
  const bool fired = FireDeadlines();
  if (ready == 0) return fired ? sOk : sFalse;

  std::unique_lock<std::recursive_mutex> lock(m_mutex);
  const uint32_t generation = ++m_generation;
  result_t result = fired ? sOk : sFalse;
  for (size_t i = 0; i < m_handlers.size() && i < m_pollFds.size(); ++i) {
    IWeakReference* weak = m_handlers[i];
    if (!weak) continue;
    const short revents = m_pollFds[i].revents;
    if (!(revents & (kPollError | kPollWrite | kPollRead))) continue;
    void* p = nullptr;
    if (weak->Resolve(IIOEventHandler::IID, &p) != sOk || !p) continue;
    IIOEventHandler* handler = static_cast<IIOEventHandler*>(p);
    // The object's current interest, read through its own base part.
    const uint32_t interest = static_cast<IOObject*>(handler)->interest;
    uint32_t events = 0;
    if (revents & kPollError) {
      events = kEventError;
      if (revents & kPollWrite) events |= (interest & kInterestWrite) ? kEventWrite : kEventError;
    } else if (revents & kPollWrite) {
      events = (interest & kInterestWrite) ? kEventWrite : kEventError;
    }
    if (revents & kPollRead) events |= (interest & kInterestRead) ? kEventRead : kEventError;
    lock.unlock();
    handler->OnEvents(events);
    handler->Release();
    lock.lock();
    result = sOk;
    if (m_generation != generation) break;
  }
  return result;
}

void EventLoop::CloseAll() {
  // Sweeps every registered object, also those registered since the last
  // rebuild; an object that a handler registers during the sweep is swept too.
  std::vector<IWeakReference*> called;
  for (;;) {
    IWeakReference* next = nullptr;
    {
      std::lock_guard<std::recursive_mutex> lock(m_mutex);
      ++m_generation;
      for (IOObject* o = m_first; o && !next; o = o->next) {
        if (!o->weakSelf) continue;
        bool seen = false;
        for (IWeakReference* c : called) seen = seen || c == o->weakSelf;
        if (!seen) next = o->weakSelf;
      }
      if (!next) break;
      next->AddRef();
    }
    try {
      called.push_back(next);
    } catch (...) {
      next->Release();
      break;
    }
    void* p = nullptr;
    if (next->Resolve(IIOEventHandler::IID, &p) == sOk && p) {
      static_cast<IIOEventHandler*>(p)->OnEvents(kEventError);
      static_cast<IIOEventHandler*>(p)->Release();
    }
  }
  for (IWeakReference* c : called) c->Release();
}

// ---------------------------------------------------------------------------
// WakeupPipe

WakeupPipe::~WakeupPipe() {
  const int w = m_writeEnd.exchange(-1);
  if (w >= 0) ::close(w);
  if (m_readEnd >= 0) ::close(m_readEnd);
}

result_t WakeupPipe::Attach(EventLoop* loop) {
  if (!loop) return eInvalidArgument;
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return SocketErrorResult(errno);
  (void)StreamSocket::SetNonBlocking(ends[0]);
  (void)StreamSocket::SetNonBlocking(ends[1]);
  m_readEnd = ends[0];
  m_writeEnd.store(ends[1]);
  fd = m_readEnd;
  result_t r = loop->Register(this);
  if (Failed(r)) return r;
  loop->SetReadInterest(this, true);
  m_loop.store(loop);
  return sOk;
}

result_t WakeupPipe::Wake() {
  const int w = m_writeEnd.load();
  if (w < 0) return eInvalidState;
  m_wakeCount.fetch_add(1);
  const uint8_t byte = kWakeByte;
  for (;;) {
    errno = 0;
    const ssize_t n = ::write(w, &byte, 1);
    if (n == 1) return sOk;
    if (n < 0 && errno == EINTR) continue;
    if (n >= 0) return eNotReady;
    return SocketErrorResult(errno);
  }
}

void WakeupPipe::OnEvents(uint32_t events) {
  if (events & kEventWrite) events |= kEventError;
  if (m_readEnd < 0 || m_writeEnd.load() < 0 || (events & kEventError)) {
    Detach();
    return;
  }
  if (!(events & kEventRead)) return;
  uint8_t buffer[kDrainChunk];
  errno = 0;
  const ssize_t n = ::read(m_readEnd, buffer, sizeof(buffer));
  if (n > 0) {
    m_drainedBytes.fetch_add(static_cast<uint32_t>(n));
    return;
  }
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
  Detach();
}

void WakeupPipe::Detach() {
  EventLoop* loop = m_loop.exchange(nullptr);
  if (loop) loop->Unregister(this);
}

}  // namespace remote
}  // namespace yla
