/*
 * Sockets for a remote transport: a listener that accepts connections and a stream that carries
 * bytes over one connected socket, optionally through a filter that runs a handshake and
 * transforms bytes both ways. Work enters through the event loop's OnEvents calls and through
 * callers of Send and ReadWhileWaiting. m_mutex guards stream state, m_receiverMutex guards the
 * receiver pointer, m_deliveryMutex keeps data and close notices to the receiver from overlapping,
 * and m_readToken lets only one of the loop or a waiting caller read at a time. An accepted stream
 * with a filter runs its handshake on a HandshakeRunner thread and registers with the loop only
 * after it. Bytes the socket does not take wait in a SendQueue, charged to an optional shared
 * SendBudget, and are written when the loop reports the socket writable.
 */
#include "sockets/socket_objects.h"

#include <poll.h>
#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

#include "yla/remote/info/remoting_info.h"
#include "yla/rtl/object/objptr.h"
#include "yla/remote/protocol/wire_protocol.h"
#include "yla/rtl/exceptions/exceptions.h"
#include "yla/rtl/object/objclient.h"
#include "yla/rtl/result/result_text.h"

namespace yla {
namespace remote {

namespace {
// poll reports the error bits in revents even when they were not asked for, so callers check them
// before the bits they wanted.
constexpr short kPollRead = POLLIN | POLLRDNORM;
constexpr short kPollWrite = POLLOUT | POLLWRNORM;
constexpr short kPollError = POLLERR | POLLHUP | POLLNVAL;

// Waits for `events` on fd within the budget: 0 ready, 0x80000221 time out,
// 0x80020223 on an error report or a poll failure.
result_t WaitForSocket(int fd, short events, uint64_t start, int32_t budgetMs) {
  // Each pass recomputes the remaining time from start, so an EINTR retry does not stretch the
  // total wait; error bits win over readiness, so a socket that is both readable and hung up
  // counts as closed.
  for (;;) {
    pollfd entry{fd, events, 0};
    errno = 0;
    const int n = ::poll(&entry, 1, RemainingMs(start, budgetMs));
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return eRemoteConnectionClosed;
    }
    if (n == 0) return eTimeout;
    if (entry.revents & kPollError) return eRemoteConnectionClosed;
    if (entry.revents & events) return sOk;
  }
}
}  // namespace

// A budget of -1 waits without end, which poll also takes as infinite. Elapsed nanoseconds become
// milliseconds: started at 1.00e9 ns and now at 1.25e9 ns gives 250 ms, and a 1000 ms budget
// leaves 750; an overrun clamps to 0, so poll returns at once.
int32_t RemainingMs(uint64_t start, int32_t budgetMs) {
  if (budgetMs == -1) return -1;
  const uint64_t now = MonotonicNanoseconds();
  const uint64_t elapsedMs = (now - start) * 1000 / 1000000000ull;
  const int64_t rest = static_cast<int64_t>(budgetMs) - static_cast<int64_t>(elapsedMs);
  return rest < 0 ? 0 : static_cast<int32_t>(rest);
}

// Out of descriptors (for the process or the system), buffers or memory: the listener backs off on
// these rather than retrying at once.
bool IsResourceShortage(result_t r) {
  return r == ResultFromErrno(EMFILE) || r == ResultFromErrno(ENFILE) || r == ResultFromErrno(ENOBUFS) ||
         r == ResultFromErrno(ENOMEM);
}

// ---------------------------------------------------------------------------
// HandshakeRunner

bool HandshakeRunner::Start(SocketStream* stream) {
  // Finished jobs are first moved out under the lock and joined after it, because a finishing
  // thread takes m_mutex itself and joining under the lock could wait for ever. Jobs live in a
  // std::list, so a job's address stays fixed while other jobs are added or spliced away.
  std::list<Job> finished;
  bool started = false;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    for (auto it = m_jobs.begin(); it != m_jobs.end();) {
      auto next = std::next(it);
      if (it->done) finished.splice(finished.end(), m_jobs, it);
      it = next;
    }
    // At most kMaxRunning handshakes run together; when stopped or full, Start returns false and
    // Adopt closes the connection.
    if (!m_stopped && m_jobs.size() < kMaxRunning) {
      m_jobs.emplace_back();
      Job& job = m_jobs.back();
      // The thread holds its own reference to the stream for the whole handshake and gives it back
      // only after marking the job done.
      stream->AddRef();
      job.stream = stream;
      try {
        // The lambda keeps `&job`; that is sound only because list elements do not move and a job
        // leaves the list only once done is set or Shutdown takes it.
        job.thread = std::thread([this, &job] {
          job.stream->FinishHandshake();
          SocketStream* done;
          {
            std::lock_guard<std::mutex> lock(m_mutex);
            // The stream is cleared under the lock, so Shutdown never aborts a handshake whose
            // stream is about to be released, and the next Start may reap this job.
            done = job.stream;
            job.stream = nullptr;
            job.done = true;
          }
          // May be the last reference of the transport that owns this runner:
          // nothing of the runner is touched after it.
          done->Release();
        });
        started = true;
      } catch (const std::system_error&) {
        job.stream = nullptr;
        m_jobs.pop_back();
        stream->Release();
      }
    }
  }
  // Reaped threads have at most their final Release left, so these joins end quickly.
  for (Job& job : finished)
    if (job.thread.joinable()) job.thread.join();
  return started;
}

// Stops new jobs, aborts running handshakes so their blocking waits end, and takes every job out
// to wait for it outside the lock.
void HandshakeRunner::Shutdown() {
  std::list<Job> jobs;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stopped = true;
    for (Job& job : m_jobs)
      if (job.stream) job.stream->AbortHandshake();
    jobs.swap(m_jobs);
  }
  // Joining the calling thread itself would throw std::system_error, so a Shutdown reached from a
  // handshake thread's final Release detaches that thread instead.
  for (Job& job : jobs) {
    if (!job.thread.joinable()) continue;
    // The last reference of the transport may go on a handshake thread.
    if (job.thread.get_id() == std::this_thread::get_id())
      job.thread.detach();
    else
      job.thread.join();
  }
}

// ---------------------------------------------------------------------------
// SocketListener

SocketListener::~SocketListener() {
  // The listener leaves the loop before its socket closes, so the loop never holds a descriptor
  // that is already closed.
  if (m_loop) {
    EventLoop* loop = m_loop;
    m_loop = nullptr;
    loop->Unregister(this);
  }
  ReleaseAndClear(m_transport);
  m_socket.CloseIfOpen();
  ReleaseAndClear(m_acceptHandler);
  ReleaseAndClear(m_filterFactory);
}

// Only ISocketListener is offered; any other IID gives nullptr.
void* SocketListener::FindFace(iid_t iid) {
  return iid == ISocketListener::IID ? static_cast<ISocketListener*>(this) : nullptr;
}

// Registered means m_loop is set; an error or write event in OnEvents clears it.
bool SocketListener::IsRegistered() {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  return m_loop != nullptr;
}

// Listening comes before any reference is taken, so a failed Listen leaves the listener as it was;
// a second Open returns eAlreadyDone. Each new reference is taken before the old one is dropped,
// so passing the same object again is harmless.
result_t SocketListener::Open(EventLoop* loop, ITransport* transport, SocketAddress& address, int backlog,
                              IStreamFilterFactory* factory) {
  if (!loop || !transport) return eInvalidArgument;
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (m_socket.IsOpen()) return eAlreadyDone;
  result_t r = m_socket.Listen(address, backlog);
  if (Failed(r)) return r;
  transport->AddRef();
  ReleaseAndClear(m_transport);
  m_transport = transport;
  if (factory) factory->AddRef();
  ReleaseAndClear(m_filterFactory);
  m_filterFactory = factory;
  fd = m_socket.Fd();
  m_loop = loop;
  // When Register fails but weakSelf is set, m_loop stays set so the destructor still unregisters.
  r = loop->Register(this);
  if (Failed(r) && !weakSelf) m_loop = nullptr;  // not linked: nothing to unregister later
  return r;
}

// The wait doubles on each shortage up to kLastBackoffMs; with a first step of 50 and a cap of
// 1000 it would run 50, 100, 200, 400, 800, 1000, 1000. Reading stops and the deadline brings a
// kEventTimeout that turns it back on.
void SocketListener::BackOff() {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (!m_loop) return;
  m_backoffMs = m_backoffMs ? std::min(m_backoffMs * 2, kLastBackoffMs) : kFirstBackoffMs;
  (void)m_loop->SetReadInterest(this, false);
  (void)m_loop->SetDeadline(this, MonotonicMs() + m_backoffMs);
}

// On a listening socket, a write or error event ends the listener: loop and transport are taken
// out under the lock, and Unregister and Release run after it, so neither runs with m_mutex held.
void SocketListener::OnEvents(uint32_t events) {
  if (events & (kEventWrite | kEventError)) {
    EventLoop* loop;
    ITransport* transport;
    {
      std::lock_guard<std::recursive_mutex> lock(m_mutex);
      loop = m_loop;
      m_loop = nullptr;
      transport = m_transport;
      m_transport = nullptr;
    }
    if (loop) loop->Unregister(this);
    if (transport) transport->Release();
    return;
  }
  // Timeout and read can arrive in one call, so after re-enabling reading the code still goes on
  // to the read check.
  if (events & kEventTimeout) {
    // The back-off is over: accept again, if anyone still wants connections.
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (m_loop && m_acceptHandler) (void)m_loop->SetReadInterest(this, true);
  }
  if (!(events & kEventRead)) return;
  IAcceptHandler* handler;
  ITransport* transport;
  AcceptedConnectionAddressData data;
  {
    // Both references are taken under the lock, so handler and transport stay alive during the
    // unlocked OnAccept even if SetAcceptHandler or an error event clears the members meanwhile.
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    handler = m_acceptHandler;
    transport = m_transport;
    if (!handler || !transport) return;
    handler->AddRef();
    transport->AddRef();
    // data points at the listener's own socket and factory without new references; it lives on
    // this stack frame and is meant only for the OnAccept call.
    data.listening = &m_socket;
    data.filterFactory = m_filterFactory;
  }
  const TransportAddress accepted{&data, kAcceptedConnectionAddress, nullptr};
  const result_t r = handler->OnAccept(&accepted, this, transport);
  transport->Release();
  handler->Release();
  // Out of descriptors the connection stays waiting and the socket readable:
  // trying again at once would only spin.
  if (IsResourceShortage(r)) {
    BackOff();
  } else {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // Any other result, success or not, resets the back-off, so the next shortage starts again
    // from the first step.
    m_backoffMs = 0;
  }
}

// Works only on a registered listener. Setting a handler turns reading on; clearing it turns
// reading off, and new connections then wait in the socket's backlog.
result_t SocketListener::SetAcceptHandler(IAcceptHandler* handler) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (!m_loop) return eInvalidState;
  if (handler) {
    handler->AddRef();
    ReleaseAndClear(m_acceptHandler);
    m_acceptHandler = handler;
    return m_loop->SetReadInterest(this, true);
  }
  ReleaseAndClear(m_acceptHandler);
  (void)m_loop->SetReadInterest(this, false);
  return sOk;
}

// ---------------------------------------------------------------------------
// SocketStream

SocketStream::SocketStream(IServiceLocator* locator) {
  // If getting the tracer throws, the allocator reference already taken is released before
  // rethrowing, since no destructor runs for a constructor that throws; the locator reference
  // comes last, when nothing can throw any more.
  m_allocator = objclient::GetInterface<IAllocator>(locator);
  try {
    m_tracer = objclient::GetInterface<ITracer>(locator);
  } catch (...) {
    m_allocator->Release();
    throw;
  }
  m_locator = locator;
  m_locator->AddRef();
}

// With a filter and an open socket that has not failed sending, the filter's closing exchange runs
// first: each CloseExchange output is flushed, input is awaited when the filter asks, and any
// failure or sOk ends it, all within one budget measured from start.
SocketStream::~SocketStream() {
  if (m_filter && m_socket.IsOpen() && !m_sendFailed) {
    const uint64_t start = MonotonicNanoseconds();
    // A connection closed on a loop's thread lets go of its stream there:
    // the exchange then takes what the socket holds and waits for nobody.
    const int32_t budgetMs = OnAnyLoopThread() ? 0 : kAcceptHandshakeMs;
    for (;;) {
      const result_t r = m_filter->CloseExchange();
      if (Failed(r)) break;
      if (Failed(Flush(start, budgetMs))) break;
      if (r == kFilterNeedsInput) {
        if (Failed(WaitAndFeed(start, budgetMs))) break;
        continue;
      }
      if (r == sOk) break;
    }
  }
  // The stream leaves the loop before anything it uses is released and before its socket closes.
  if (m_loop && m_registered) {
    EventLoop* loop = m_loop;
    m_loop = nullptr;
    loop->Unregister(this);
  }
  ReleaseAndClear(m_transport);
  // Queued pages go back and their bytes are refunded before the share leaves the budget.
  DropQueue();
  // The budget may shut this descriptor until the stream has left it.
  if (m_budget) m_budget->Leave(&m_share);
  m_socket.CloseIfOpen();
  ReleaseAndClear(m_receiver);
  ReleaseAndClear(m_filter);
  ReleaseAndClear(m_locator);
  ReleaseAndClear(m_tracer);
  ReleaseAndClear(m_allocator);
}

// Three interfaces are offered; any other IID gives nullptr.
void* SocketStream::FindFace(iid_t iid) {
  if (iid == IByteStream::IID) return static_cast<IByteStream*>(this);
  if (iid == IConnectionInfoProvider::IID) return static_cast<IConnectionInfoProvider*>(this);
  if (iid == IStreamControl::IID) return static_cast<IStreamControl*>(this);
  return nullptr;
}

void SocketStream::DropFilter() { ReleaseAndClear(m_filter); }

// m_registered also counts a failed Register that left weakSelf set, so CloseStream and the
// destructor still call Unregister for it.
result_t SocketStream::RegisterLocked() {
  fd = m_socket.Fd();
  const result_t r = m_loop->Register(this);
  m_registered = Succeeded(r) || weakSelf;
  return r;
}

// The connecting side does everything in the calling thread: connect, wait until writable within
// timeoutMs, check the peer's user on Unix sockets, then run the filter's handshake within the
// same budget. Any failure closes the socket and returns the error; the transport is referenced
// only on success.
result_t SocketStream::Connect(EventLoop* loop, ITransport* transport, const SocketAddress& remote,
                               int32_t timeoutMs, IStreamFilter* filter) {
  if (!loop || !transport) return eInvalidArgument;
  if (m_socket.IsOpen()) return eAlreadyDone;
  result_t r = m_socket.Connect(remote);
  if (Failed(r)) return r;
  const uint64_t start = MonotonicNanoseconds();
  r = WaitForSocket(m_socket.Fd(), kPollWrite, start, timeoutMs);
  // Whoever squats a socket path gets nothing from this side unless it runs
  // as this user, as the server side demands of its peers.
  if (Succeeded(r) && remote.Family() == AF_UNIX) r = PeerIsThisUser(m_socket.Fd());
  if (Failed(r)) {
    m_socket.Close();
    return r;
  }
  if (filter) {
    filter->AddRef();
    ReleaseAndClear(m_filter);
    m_filter = filter;
    r = RunHandshake(start, timeoutMs);
    if (Failed(r)) {
      m_socket.Close();
      DropFilter();
      return r;
    }
  } else {
    DropFilter();
  }
  // Peer, transport and loop are stored only after the handshake, so a stream that failed to
  // connect holds none of them.
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  m_peer = remote;
  transport->AddRef();
  ReleaseAndClear(m_transport);
  m_transport = transport;
  m_loop = loop;
  r = RegisterLocked();
  if (Failed(r) && !m_registered) m_loop = nullptr;
  return r;
}

// Accepts from the listening socket. Without a filter the stream registers at once; with one, the
// handshake goes to a runner thread, sOk returns before it ends, and the stream stays unregistered
// until FinishHandshake.
result_t SocketStream::Adopt(EventLoop* loop, ITransport* transport, StreamSocket& listening, IStreamFilter* filter,
                             HandshakeRunner* runner, int32_t handshakeMs) {
  if (!loop || !transport) return eInvalidArgument;
  if (m_socket.IsOpen()) return eAlreadyDone;
  SocketAddress peer;
  result_t r = listening.Accept(m_socket, peer);
  if (Failed(r)) return r;
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  m_peer = peer;
  transport->AddRef();
  ReleaseAndClear(m_transport);
  m_transport = transport;
  m_loop = loop;
  if (!filter) {
    r = RegisterLocked();
    if (Failed(r) && !m_registered) m_loop = nullptr;
    return r;
  }
  filter->AddRef();
  ReleaseAndClear(m_filter);
  m_filter = filter;
  // A handshake time of zero or less takes kAcceptHandshakeMs.
  m_handshakeMs = handshakeMs > 0 ? handshakeMs : kAcceptHandshakeMs;
  m_handshaking = true;
  // When no handshake thread can be had, the connection is closed and the transport dropped,
  // giving eInsufficientResources.
  if (runner && runner->Start(this)) return sOk;
  m_handshaking = false;
  m_loop = nullptr;
  ReleaseAndClear(m_transport);
  m_socket.Close();
  DropFilter();
  return eInsufficientResources;
}

// Runs on the runner thread. If CloseStream cleared m_loop meanwhile, the stream is left as it is.
// Otherwise plain bytes Send kept during the handshake are passed through the filter into the
// queue, the stream registers, reading starts if a receiver is set, and queued bytes are written
// or write interest armed. A failure at any step closes the stream.
void SocketStream::FinishHandshake() {
  // Until it ends, nothing else touches the socket or the filter: the stream
  // is not registered and Send only keeps the plain bytes.
  result_t r = RunHandshake(MonotonicNanoseconds(), m_handshakeMs);
  {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_handshaking = false;
    if (!m_loop) return;  // closed meanwhile
    if (Succeeded(r)) {
      // swap empties m_pendingPlain and its memory goes when `plain` leaves scope.
      std::vector<uint8_t> plain;
      plain.swap(m_pendingPlain);
      if (!plain.empty()) r = EnqueuePlain(plain.data(), plain.size());
    }
    if (Succeeded(r)) r = RegisterLocked();
    if (Succeeded(r)) {
      bool reading;
      {
        std::lock_guard<std::mutex> receiverLock(m_receiverMutex);
        reading = m_receiver != nullptr;
      }
      if (reading) (void)m_loop->SetReadInterest(this, true);
      // Bytes queued during the handshake are written now rather than waiting for a write event
      // that nothing has asked for yet.
      if (!m_queue.Empty()) {
        if (Failed(WriteQueued())) FailSending();
        if (!m_sendFailed && !m_queue.Empty()) ArmWrite(true);
      }
      return;
    }
  }
  // Reached on a failed handshake, enqueue or registration; CloseStream takes the lock itself and
  // calls out after it.
  CloseStream(kStreamClosedByError);
}

// Waits until readable, reads one chunk and hands it to the filter; a read of zero bytes goes back
// to waiting.
result_t SocketStream::WaitAndFeed(uint64_t start, int32_t budgetMs) {
  for (;;) {
    result_t r = WaitForSocket(m_socket.Fd(), kPollRead, start, budgetMs);
    if (Failed(r)) return r;
    uint8_t buffer[kStreamChunk];
    uint32_t got = 0;
    r = m_socket.Read(buffer, sizeof(buffer), &got);
    if (Failed(r)) return r;
    if (got == 0) continue;  // woken without data
    const ByteRange received{buffer, buffer + got};
    r = m_filter->PutReceived(&received);
    return Failed(r) ? r : sOk;
  }
}

// TakeToSend shrinks the range to what it produced; a full buffer may mean more waits, so it
// loops, and a shorter one ends. With a chunk of 16384 and 40000 bytes waiting: 16384, 16384,
// 7232, stop.
result_t SocketStream::Flush(uint64_t start, int32_t budgetMs) {
  uint8_t buffer[kStreamChunk];
  uint32_t produced;
  do {
    ByteRange range{buffer, buffer + sizeof(buffer)};
    result_t r = m_filter->TakeToSend(&range);
    if (Failed(r)) return r;
    produced = static_cast<uint32_t>(range.end - range.begin);
    r = m_socket.WriteAll(buffer, produced, start, budgetMs);
    if (Failed(r)) return r;
  } while (produced == kStreamChunk);
  return sOk;
}

// Each Handshake step's output is sent before deciding: kFilterNeedsInput waits for and feeds peer
// bytes, sOk ends, and any other success code calls Handshake again. All waits share one budget
// from start.
result_t SocketStream::RunHandshake(uint64_t start, int32_t budgetMs) {
  for (;;) {
    const result_t r = m_filter->Handshake();
    if (Failed(r)) return r;
    const result_t f = Flush(start, budgetMs);
    if (Failed(f)) return f;
    if (r == kFilterNeedsInput) {
      const result_t w = WaitAndFeed(start, budgetMs);
      if (Failed(w)) return w;
      continue;
    }
    if (r == sOk) return sOk;
  }
}

// The bound check cannot overflow: size is first kept within m_maxQueued, then queued is compared
// with what remains. With a bound of 1000, 900 queued and 200 more, 900 > 800 refuses. The budget
// is charged before the bytes are appended.
result_t SocketStream::Enqueue(const uint8_t* data, size_t size) {
  const size_t queued = m_queue.Size();
  if (size > m_maxQueued || queued > m_maxQueued - size) return eRemoteConnectionClosed;
  // Past the server's bound the stream with most waiting gives way: this
  // one, or another whose connection is shut for it.
  if (m_budget && !m_budget->Charge(&m_share, size)) return eRemoteConnectionClosed;
  return m_queue.Append(data, size);
}

// Empties the queue, giving its pages back at once, and refunds the budget.
void SocketStream::DropQueue() {
  m_queue.Clear();
  if (m_budget) m_budget->Refund(&m_share, SIZE_MAX);
}

// Writes up to 16 ranges in one vector write and queues what the socket did not take. With ranges
// of 100, 50 and 30 bytes and 120 written: the first is skipped, 30 of the second and all 30 of
// the third are queued. Ranges past the sixteenth were not offered and are queued whole.
result_t SocketStream::SendDirect(const ByteRangeList* ranges) {
  constexpr int kMaxParts = 16;
  iovec parts[kMaxParts];
  int count = 0;
  for (const ByteRange* range = ranges->begin; range != ranges->end && count < kMaxParts; ++range)
    parts[count++] = iovec{const_cast<uint8_t*>(range->begin), static_cast<size_t>(range->end - range->begin)};
  size_t written = 0;
  result_t r = m_socket.WriteVector(parts, count, &written);
  if (Failed(r)) return r;
  // Only a write that took bytes counts as progress for the drain timeout.
  if (written) m_lastProgressMs = MonotonicMs();
  for (const ByteRange* range = ranges->begin; range != ranges->end; ++range) {
    const size_t size = static_cast<size_t>(range->end - range->begin);
    const size_t skip = std::min(written, size);
    written -= skip;
    if (skip == size) continue;
    r = Enqueue(range->begin + skip, size - skip);
    if (Failed(r)) return r;
  }
  return sOk;
}

// Without a filter the bytes are queued as they are. With one, plain bytes go in kStreamChunk
// pieces, the last maybe shorter, and after each piece all filter output is moved to the queue; a
// full buffer may mean more output waits.
result_t SocketStream::EnqueuePlain(const uint8_t* data, size_t size) {
  if (!m_filter) return Enqueue(data, size);
  for (size_t at = 0; at < size; at += kStreamChunk) {
    const uint32_t n = static_cast<uint32_t>(std::min<size_t>(kStreamChunk, size - at));
    const ByteRange plain{data + at, data + at + n};
    result_t r = m_filter->PutPlain(&plain);
    if (Failed(r)) return r;
    uint32_t produced;
    do {
      uint8_t buffer[kStreamChunk];
      ByteRange range{buffer, buffer + sizeof(buffer)};
      r = m_filter->TakeToSend(&range);
      if (Failed(r)) return r;
      produced = static_cast<uint32_t>(range.end - range.begin);
      r = Enqueue(buffer, produced);
      if (Failed(r)) return r;
    } while (produced == kStreamChunk);
  }
  return sOk;
}

// Writes from the front of the queue until it is empty or the socket is full; each byte taken is
// consumed, refunded to the budget and counts as progress. Errors are returned for the caller to
// fail the stream.
result_t SocketStream::WriteQueued() {
  while (!m_queue.Empty()) {
    iovec parts[16];
    const int count = m_queue.Front(parts, 16);
    size_t written = 0;
    const result_t r = m_socket.WriteVector(parts, count, &written);
    if (Failed(r)) return r;
    if (written == 0) return sOk;  // full
    m_queue.Consume(written);
    if (m_budget) m_budget->Refund(&m_share, written);
    m_lastProgressMs = MonotonicMs();
  }
  return sOk;
}

// Acts only when registered and the state changes; arming starts the drain time from now, and the
// deadline is recomputed either way.
void SocketStream::ArmWrite(bool on) {
  if (!m_loop || !m_registered || m_writeArmed == on) return;
  m_writeArmed = on;
  (void)m_loop->SetWriteInterest(this, on);
  if (on) m_lastProgressMs = MonotonicMs();
  RearmDeadline();
}

// The deadline is the earlier of the drain limit (last progress plus m_drainMs, while write is
// armed) and the read recheck time (while the loop stepped back), or 0 when neither applies; a
// pending close asks for 1. Progress at 5000, drain 3000 and recheck at 6000 give 6000.
void SocketStream::RearmDeadline() {
  if (!m_loop) return;
  uint64_t next = m_writeArmed ? m_lastProgressMs + m_drainMs : 0;
  if (m_loopSteppedBack && (!next || m_readRecheckMs < next)) next = m_readRecheckMs;
  if (m_closeLater) next = 1;  // at once
  (void)m_loop->SetDeadline(this, next);
}

// Once the recheck time has passed: if a caller still holds the read token, another look is set
// kReadRecheckMs away; otherwise the loop takes reading back and restores read interest when a
// receiver is set. try_lock then unlock only probes the token.
void SocketStream::RecheckReading() {
  if (!m_loopSteppedBack || MonotonicMs() < m_readRecheckMs) return;
  if (!m_readToken.try_lock()) {
    m_readRecheckMs = MonotonicMs() + kReadRecheckMs;  // still being read by a caller
    return;
  }
  m_readToken.unlock();
  m_loopSteppedBack = false;
  bool receiving;
  {
    std::lock_guard<std::mutex> receiverLock(m_receiverMutex);
    receiving = m_receiver != nullptr;
  }
  if (m_loop && m_registered && receiving) (void)m_loop->SetReadInterest(this, true);
}

// Sending ends for good: queued and pending bytes are dropped, their memory freed, and the socket
// is shut both ways; the stream itself is closed by later events or callers.
void SocketStream::FailSending() {
  m_sendFailed = true;
  DropQueue();
  std::vector<uint8_t>().swap(m_pendingPlain);
  m_socket.ShutdownBoth();
}

// Fits in 32 bits because Enqueue keeps the queue within m_maxQueued, a uint32_t.
uint32_t SocketStream::QueuedBytes() {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  return static_cast<uint32_t>(m_queue.Size());
}

// Without a budget there is nothing to wait for: false, and `drained` is not kept.
bool SocketStream::HoldUntilDrained(IRunnable* drained) {
  // The budget is set before the stream carries anything, and then kept.
  return m_budget && m_budget->HoldUntilDrained(&m_share, drained);
}

// Resets *out, so unused id bytes are zero, then fills it by family: Unix peers by process id and
// user id from the socket; TCP peers on this host by user id when it is known, else as
// kLocalUntold with no id; remote peers by their 4 or 16 address bytes. Other families, or no peer
// address, give eNotSupported.
result_t SocketStream::GetPeer(StreamPeer* out) {
  if (!out) return eInvalidArgument;
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  *out = StreamPeer{};
  if (!m_peer.Addr()) return eNotSupported;
  const int family = m_peer.Family();
  if (family == AF_UNIX) {
    uint32_t pid = 0, uid = 0;
    const result_t r = PeerProcess(m_socket.Fd(), &pid, &uid);
    if (Failed(r)) return r;
    out->kind = StreamPeer::kProcess;
    std::memcpy(out->id, &pid, sizeof(pid));
    std::memcpy(out->id + sizeof(pid), &uid, sizeof(uid));
    return sOk;
  }
  if (family != AF_INET && family != AF_INET6) return eNotSupported;
  bool local = false;
  uint32_t uid = 0;
  if (Succeeded(LocalTcpPeer(m_socket.Fd(), &local, &uid))) {
    out->kind = StreamPeer::kLocalUser;
    std::memcpy(out->id, &uid, sizeof(uid));
  } else if (local) {
    // Never taken for some user's: such peers share only with each other.
    out->kind = StreamPeer::kLocalUntold;
  } else if (family == AF_INET) {
    out->kind = StreamPeer::kIPv4;
    std::memcpy(out->id, &reinterpret_cast<const sockaddr_in*>(m_peer.Addr())->sin_addr, 4);
  } else {
    out->kind = StreamPeer::kIPv6;
    std::memcpy(out->id, &reinterpret_cast<const sockaddr_in6*>(m_peer.Addr())->sin6_addr, 16);
  }
  return sOk;
}

// A budget is set once, on an open socket only; a null budget changes nothing and leaves room for
// a later one. Joining records the descriptor with the budget.
result_t SocketStream::SetSendBudget(const std::shared_ptr<SendBudget>& budget) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (!m_socket.IsOpen()) return eInvalidState;
  if (m_budget) return eAlreadyDone;
  if (!budget) return sOk;
  m_budget = budget;
  m_budget->Join(&m_share, m_socket.Fd());
  return sOk;
}

// Zero for either limit is refused; new limits apply to later Enqueue calls and drain checks, and
// a queue already past the new bound is not trimmed.
result_t SocketStream::SetSendLimits(uint32_t maxQueuedBytes, uint32_t drainTimeoutMs) {
  if (!maxQueuedBytes || !drainTimeoutMs) return eInvalidArgument;
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  m_maxQueued = maxQueuedBytes;
  m_drainMs = drainTimeoutMs;
  return sOk;
}

bool SocketStream::OnLoopThread() {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  return m_loop && m_loop->OnLoopThread();
}

// Three paths. During the handshake plain bytes are copied to m_pendingPlain, and a total past
// m_maxQueued fails the stream. With an empty queue and no filter the bytes are written directly.
// Otherwise all of them pass the filter into the queue. Failures fail the stream and report
// eOutOfMemory or eRemoteConnectionClosed; anything left queued arms the write.
result_t SocketStream::Send(const ByteRangeList* ranges) {
  if (!ranges || ranges->begin == ranges->end) return sOk;
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (m_sendFailed || !m_loop || !m_socket.IsOpen()) return eRemoteConnectionClosed;
  if (m_handshaking) {
    size_t total = m_pendingPlain.size();
    for (const ByteRange* range = ranges->begin; range != ranges->end; ++range)
      total += static_cast<size_t>(range->end - range->begin);
    if (total > m_maxQueued) {
      FailSending();
      return eRemoteConnectionClosed;
    }
    // An allocation failure reports eOutOfMemory and leaves the stream able to send.
    try {
      for (const ByteRange* range = ranges->begin; range != ranges->end; ++range)
        m_pendingPlain.insert(m_pendingPlain.end(), range->begin, range->end);
    } catch (const std::bad_alloc&) {
      return eOutOfMemory;
    }
    return sOk;
  }
  // Usually the socket takes it all at once: nothing is copied and the loop
  // hears of nothing.
  if (m_queue.Empty() && !m_filter) {
    const result_t r = SendDirect(ranges);
    if (Failed(r)) {
      FailSending();
      return r == eOutOfMemory ? r : eRemoteConnectionClosed;
    }
  } else {
    // Bytes added behind queued ones wait their turn for the loop; only a queue that was empty
    // before this call is written at once, so order on the wire stays that of the calls.
    const bool wasEmpty = m_queue.Empty();
    for (const ByteRange* range = ranges->begin; range != ranges->end; ++range) {
      const result_t r = EnqueuePlain(range->begin, static_cast<size_t>(range->end - range->begin));
      if (Failed(r)) {
        // Part of the list may be queued already: the stream cannot go on.
        FailSending();
        return r == eOutOfMemory ? r : eRemoteConnectionClosed;
      }
    }
    if (wasEmpty && Failed(WriteQueued())) {
      FailSending();
      return eRemoteConnectionClosed;
    }
  }
  if (!m_queue.Empty()) ArmWrite(true);
  return sOk;
}

// Replaces or clears the receiver; the old one is released outside m_receiverMutex. Before
// registration the receiver is only stored and FinishHandshake turns reading on; after it, read
// interest follows whether a receiver is set.
result_t SocketStream::SetReceiver(IStreamReceiver* receiver) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (!m_socket.IsOpen() || !m_loop) return eInvalidState;
  if (receiver) receiver->AddRef();
  IStreamReceiver* old;
  {
    std::lock_guard<std::mutex> receiverLock(m_receiverMutex);
    old = m_receiver;
    m_receiver = receiver;
  }
  if (old) old->Release();
  if (!m_registered) return sOk;  // reading starts when the handshake is done
  if (receiver) return m_loop->SetReadInterest(this, true);
  (void)m_loop->SetReadInterest(this, false);
  return sOk;
}

// Everything is taken out under the lock, so only the first call finds loop, transport and
// receiver; later calls only clear again. Unregister, Release and OnClosed run without m_mutex,
// and OnClosed holds m_deliveryMutex so it never overlaps an OnData in ReadOnce.
void SocketStream::CloseStream(uint32_t reason) {
  EventLoop* loop;
  ITransport* transport;
  IStreamReceiver* receiver;
  bool registered;
  {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    loop = m_loop;
    m_loop = nullptr;
    registered = m_registered;
    m_registered = false;
    m_writeArmed = false;
    transport = m_transport;
    m_transport = nullptr;
    // What waited is nobody's now; the memory goes back at once.
    DropQueue();
    if (m_budget) m_budget->Leave(&m_share);
    std::vector<uint8_t>().swap(m_pendingPlain);
    std::lock_guard<std::mutex> receiverLock(m_receiverMutex);
    receiver = m_receiver;
    m_receiver = nullptr;
  }
  if (loop && registered) loop->Unregister(this);
  if (transport) transport->Release();
  if (receiver) {
    {
      std::lock_guard<std::recursive_mutex> delivering(m_deliveryMutex);
      receiver->OnClosed(reason);
    }
    receiver->Release();
  }
}

// Order matters: an error closes; a close asked for off the loop is carried out here; then writing
// and the timers; reading comes last and only under the read token.
void SocketStream::OnEvents(uint32_t events) {
  if (events & kEventError) {
    CloseOnError();
    return;
  }
  uint32_t closeNow;
  {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    closeNow = m_closeLater;
  }
  if (closeNow) {
    CloseStream(closeNow);
    return;
  }
  // A timeout also tries to write, since that is where the drain limit is checked: with a drain
  // time of 3000, last progress at 10000 and bytes left at 13000, 3000 >= 3000 fails the stream.
  if (events & (kEventWrite | kEventTimeout)) {
    bool failed = false;
    {
      std::lock_guard<std::recursive_mutex> lock(m_mutex);
      if (!m_sendFailed && m_loop && Failed(WriteQueued())) FailSending();
      if (m_sendFailed) {
        failed = true;
      } else if (m_queue.Empty()) {
        ArmWrite(false);
      } else if (MonotonicMs() - m_lastProgressMs >= m_drainMs) {
        // The peer has taken nothing for the whole drain time.
        FailSending();
        failed = true;
      }
      if (!failed && (events & kEventTimeout)) {
        RecheckReading();
        RearmDeadline();
      }
    }
    if (failed) {
      CloseStream(kStreamClosedByError);
      return;
    }
  }
  if (!(events & kEventRead)) return;
  // try_to_lock keeps the loop from blocking on a caller that reads in ReadWhileWaiting.
  std::unique_lock<std::mutex> token(m_readToken, std::try_to_lock);
  if (!token) {
    // A waiting caller reads this stream now.
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (m_readToken.try_lock()) {
      m_readToken.unlock();  // just let go: the next cycle reads
      return;
    }
    if (m_loop && m_registered) {
      // It looks again now and then: reading comes back to the loop once no
      // caller reads, without costing the caller a wake-up of the loop.
      m_loopSteppedBack = true;
      m_readRecheckMs = MonotonicMs() + kReadRecheckMs;
      (void)m_loop->SetReadInterest(this, false);
      RearmDeadline();
    }
    return;
  }
  // A handler that runs a cycle of the loop finds the token its own.
  m_loopReading = true;
  (void)ReadOnce(true);
  m_loopReading = false;
}

// The loop's error path: reads what is left when it can have the token, then closes with
// kStreamClosedByError.
void SocketStream::CloseOnError() {
  std::unique_lock<std::mutex> token(m_readToken, std::try_to_lock);
  // A caller reading the stream sees the hang-up too, hands over what came
  // before it and lets go at once; any other error event (a sweep of the
  // loop) closes without waiting for a caller that may wait for ever.
  if (!token && !m_loopReading && HungUp()) token.lock();
  // What the peer sent before it hung up is read and handed over before the
  // connection counts as closed: an answer followed at once by a close is
  // still an answer.
  if (token) ReadUntilEmpty(true);
  token = {};
  CloseStream(kStreamClosedByError);
}

// A poll with zero timeout; true only when a hang-up or error is reported now; a descriptor of -1
// counts as not hung up.
bool SocketStream::HungUp() {
  pollfd entry{m_socket.Fd(), kPollRead, 0};
  return entry.fd >= 0 && ::poll(&entry, 1, 0) > 0 && (entry.revents & (POLLHUP | POLLERR));
}

// Stops at a read of zero bytes or when ReadOnce closes; with no receiver ReadOnce reports zero at
// once, so nothing is read.
void SocketStream::ReadUntilEmpty(bool onLoop) {
  uint32_t got = 0;
  while (ReadOnce(onLoop, &got) && got) {
  }
}

// On the loop's thread the stream closes now. Elsewhere the first reason is kept, later ones
// ignored, and the deadline set to fire at once, so the loop's OnEvents does the close.
void SocketStream::Close(uint32_t reason, bool onLoop) {
  if (onLoop) {
    CloseStream(reason);
    return;
  }
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (!m_closeLater) m_closeLater = reason;
  RearmDeadline();
}

// Reads one chunk; the receiver is referenced so it survives being replaced meanwhile. Data goes
// out under m_deliveryMutex, and only to a receiver that is still current; with a filter, received
// bytes go in and all plain output is delivered until it runs dry. A read error closes with
// kStreamClosedByError, a refusal with kStreamClosedRefused; false only when a close was asked
// for.
bool SocketStream::ReadOnce(bool onLoop, uint32_t* read) {
  if (read) *read = 0;
  IStreamReceiver* receiver;
  {
    std::lock_guard<std::mutex> lock(m_receiverMutex);
    receiver = m_receiver;
    if (!receiver) return true;
    receiver->AddRef();
  }
  uint8_t buffer[kStreamChunk];
  uint32_t got = 0;
  uint32_t closeReason = 0;
  if (Failed(m_socket.Read(buffer, sizeof(buffer), &got))) {
    closeReason = kStreamClosedByError;
  } else if (got > 0) {
    const ByteRange received{buffer, buffer + got};
    // The receiver hears of data and of the close one at a time, and of no
    // data once it has been let go.
    std::lock_guard<std::recursive_mutex> delivering(m_deliveryMutex);
    bool current;
    {
      std::lock_guard<std::mutex> lock(m_receiverMutex);
      current = m_receiver == receiver;
    }
    if (!current) {
      // Closed or handed over meanwhile: what came is nobody's.
    } else if (!m_filter) {
      if (Failed(receiver->OnData(&received))) closeReason = kStreamClosedRefused;
    } else if (Failed(m_filter->PutReceived(&received))) {
      closeReason = kStreamClosedRefused;
    } else {
      for (;;) {
        uint8_t plain[kStreamChunk];
        ByteRange range{plain, plain + sizeof(plain)};
        if (Failed(m_filter->TakePlain(&range))) {
          closeReason = kStreamClosedRefused;
          break;
        }
        if (range.end == range.begin) break;
        if (Failed(receiver->OnData(&range))) {
          closeReason = kStreamClosedRefused;
          break;
        }
      }
    }
  }
  receiver->Release();
  if (read) *read = got;
  if (!closeReason) return true;
  Close(closeReason, onLoop);
  return false;
}

// Lets a thread waiting for an answer read the stream itself. sFalse means another reader holds
// the token, or the stream is not yet registered or still handshaking, and the caller must wait
// another way. The loop ends when done(context) holds, time runs out, the stream closes or a read
// fails.
result_t SocketStream::ReadWhileWaiting(bool (*done)(void*), void* context, int32_t timeoutMs) {
  std::unique_lock<std::mutex> token(m_readToken, std::try_to_lock);
  if (!token) return sFalse;
  int fd;
  {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (!m_loop || m_closeLater) return eRemoteConnectionClosed;
    if (!m_registered || m_handshaking) return sFalse;
    fd = m_socket.Fd();
  }
  // Polled in short slices, and read only once readable: an answer that
  // comes another way (a local Close, a cancellation) is seen within one,
  // and the time allowed is measured whatever arrives or interrupts.
  constexpr int32_t kSliceMs = 10;
  result_t result = sOk;
  const uint64_t start = MonotonicMs();
  while (!done(context)) {
    int32_t wait = kSliceMs;
    if (timeoutMs >= 0) {
      const uint64_t elapsed = MonotonicMs() - start;
      if (elapsed >= static_cast<uint64_t>(timeoutMs)) {
        result = eTimeout;
        break;
      }
      // The slice is cut to what is left: with a timeout of 25 and 20 elapsed, the wait is min(10,
      // 5) = 5.
      wait = std::min<int32_t>(wait, timeoutMs - static_cast<int32_t>(elapsed));
    }
    pollfd entry{fd, kPollRead, 0};
    const int n = ::poll(&entry, 1, wait);
    if (n < 0 && errno != EINTR && errno != EAGAIN) break;  // the loop will see to it
    // Nothing readable or interrupted: a cleared m_loop means CloseStream ran meanwhile; otherwise
    // poll again.
    if (n <= 0) {
      std::lock_guard<std::recursive_mutex> lock(m_mutex);
      if (!m_loop) {
        result = eRemoteConnectionClosed;
        break;
      }
      continue;
    }
    // As in CloseOnError, bytes that came before the hang-up are handed over first, then the close
    // is asked of the loop.
    if (entry.revents & kPollError) {
      if (entry.revents & kPollRead) ReadUntilEmpty(false);
      Close(kStreamClosedByError, false);
      result = eRemoteConnectionClosed;
      break;
    }
    if (!ReadOnce(false)) {
      result = eRemoteConnectionClosed;
      break;
    }
  }
  token.unlock();
  if (result == eTimeout || result == eRemoteConnectionClosed) {
    // The time is up, or the stream is to close: the loop that stepped back
    // takes over now rather than at its next look. Else its next look is
    // soon enough.
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (m_loopSteppedBack) {
      m_readRecheckMs = 0;
      RecheckReading();
      RearmDeadline();
    }
  }
  return result;
}

// For a Unix socket the peer's path is given, or the local path when the peer's address has none;
// for TCP, local and remote address and port as text. Exceptions are reported to the tracer and
// returned as its result.
result_t SocketStream::GetConnectionInfo(anyptr_t* out) {
  if (!out) return eInvalidArgument;
  try {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (m_peer.Family() == AF_UNIX) {
      auto* info = MakeDescribed<UdsTransportConnectionInfo>(kUdsTransportConnectionInfoDescriptor, m_allocator, out);
      m_peer.ToPath(info->path);
      if (info->path.empty()) {
        SocketAddress local;
        if (Succeeded(m_socket.GetLocalAddress(local))) local.ToPath(info->path);
      }
      return sOk;
    }
    auto* info = MakeDescribed<TcpTransportConnectionInfo>(kTcpTransportConnectionInfoDescriptor, m_allocator, out);
    SocketAddress local;
    result_t r = m_socket.GetLocalAddress(local);
    if (Failed(r)) return r;
    r = local.ToText(info->localAddress, info->localPort);
    if (Failed(r)) return r;
    return m_peer.ToText(info->remoteAddress, info->remotePort);
  } catch (...) {
    return ReportCurrentExceptionToTracer(m_tracer, nullptr);
  }
}

}  // namespace remote
}  // namespace yla
