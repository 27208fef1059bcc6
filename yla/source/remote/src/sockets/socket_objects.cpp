#include "sockets/socket_objects.h"

#include <poll.h>
#include <time.h>

#include <cerrno>
#include <cstring>

#include "yla/remote/info/remoting_info.h"
#include "yla/remote/protocol/wire_protocol.h"
#include "yla/rtl/exceptions/exceptions.h"
#include "yla/rtl/object/objclient.h"

namespace yla {
namespace remote {

namespace {
constexpr short kPollRead = POLLIN | POLLRDNORM;
constexpr short kPollWrite = POLLOUT | POLLWRNORM;
constexpr short kPollError = POLLERR | POLLHUP | POLLNVAL;

template <class I>
void ReleaseAndClear(I*& p) {
  I* old = p;
  p = nullptr;
  if (old) old->Release();
}

// Waits for `events` on fd within the budget: 0 ready, 0x80000221 time out,
// 0x80020223 on an error report or a poll failure.
result_t WaitForSocket(int fd, short events, uint64_t start, int32_t budgetMs) {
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

int32_t RemainingMs(uint64_t start, int32_t budgetMs) {
  if (budgetMs == -1) return -1;
  const uint64_t now = MonotonicNanoseconds();
  const uint64_t elapsedMs = (now - start) * 1000 / 1000000000ull;
  const int64_t rest = static_cast<int64_t>(budgetMs) - static_cast<int64_t>(elapsedMs);
  return rest < 0 ? 0 : static_cast<int32_t>(rest);
}

// ---------------------------------------------------------------------------
// SocketListener

SocketListener::~SocketListener() {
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

void* SocketListener::FindFace(iid_t iid) {
  return iid == ISocketListener::IID ? static_cast<ISocketListener*>(this) : nullptr;
}

bool SocketListener::IsRegistered() {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  return m_loop != nullptr;
}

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
  r = loop->Register(this);
  if (Failed(r) && !weakSelf) m_loop = nullptr;  // not linked: nothing to unregister later
  return r;
}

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
  if (!(events & kEventRead)) return;
  IAcceptHandler* handler;
  ITransport* transport;
  AcceptedConnectionAddressData data;
  {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    handler = m_acceptHandler;
    transport = m_transport;
    if (!handler || !transport) return;
    handler->AddRef();
    transport->AddRef();
    data.listening = &m_socket;
    data.filterFactory = m_filterFactory;
  }
  const TransportAddress accepted{&data, kAcceptedConnectionAddress, nullptr};
  (void)handler->OnAccept(&accepted, this, transport);
  transport->Release();
  handler->Release();
}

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

SocketStream::~SocketStream() {
  if (m_filter && m_socket.IsOpen()) {
    const uint64_t start = MonotonicNanoseconds();
    for (;;) {
      const result_t r = m_filter->CloseExchange();
      if (Failed(r)) break;
      if (Failed(Flush())) break;
      if (r == kFilterNeedsInput) {
        if (Failed(WaitAndFeed(start, kAcceptHandshakeMs))) break;
        continue;
      }
      if (r == sOk) break;
    }
  }
  if (m_loop) {
    EventLoop* loop = m_loop;
    m_loop = nullptr;
    loop->Unregister(this);
  }
  ReleaseAndClear(m_transport);
  m_socket.CloseIfOpen();
  ReleaseAndClear(m_receiver);
  ReleaseAndClear(m_filter);
  ReleaseAndClear(m_locator);
  ReleaseAndClear(m_tracer);
  ReleaseAndClear(m_allocator);
}

void* SocketStream::FindFace(iid_t iid) {
  if (iid == IByteStream::IID) return static_cast<IByteStream*>(this);
  if (iid == IConnectionInfoProvider::IID) return static_cast<IConnectionInfoProvider*>(this);
  return nullptr;
}

void SocketStream::DropFilter() { ReleaseAndClear(m_filter); }

result_t SocketStream::Register(EventLoop* loop, ITransport* transport, const SocketAddress& remote) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  m_peer = remote;
  transport->AddRef();
  ReleaseAndClear(m_transport);
  m_transport = transport;
  fd = m_socket.Fd();
  m_loop = loop;
  const result_t r = loop->Register(this);
  if (Failed(r) && !weakSelf) m_loop = nullptr;
  return r;
}

result_t SocketStream::Connect(EventLoop* loop, ITransport* transport, const SocketAddress& remote,
                               int32_t timeoutMs, IStreamFilter* filter) {
  if (!loop || !transport) return eInvalidArgument;
  if (m_socket.IsOpen()) return eAlreadyDone;
  result_t r = m_socket.Connect(remote);
  if (Failed(r)) return r;
  const uint64_t start = MonotonicNanoseconds();
  r = WaitForSocket(m_socket.Fd(), kPollWrite, start, timeoutMs);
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
  return Register(loop, transport, remote);
}

result_t SocketStream::Adopt(EventLoop* loop, ITransport* transport, StreamSocket& listening,
                             IStreamFilter* filter) {
  if (!loop || !transport) return eInvalidArgument;
  if (m_socket.IsOpen()) return eAlreadyDone;
  SocketAddress peer;
  result_t r = listening.Accept(m_socket, peer);
  if (Failed(r)) return r;
  if (filter) {
    filter->AddRef();
    ReleaseAndClear(m_filter);
    m_filter = filter;
    r = RunHandshake(MonotonicNanoseconds(), kAcceptHandshakeMs);
    if (Failed(r)) {
      m_socket.Close();
      DropFilter();
      return r;
    }
  }
  return Register(loop, transport, peer);
}

result_t SocketStream::WaitAndFeed(uint64_t start, int32_t budgetMs) {
  result_t r = WaitForSocket(m_socket.Fd(), kPollRead, start, budgetMs);
  if (Failed(r)) return r;
  uint8_t buffer[kStreamChunk];
  uint32_t got = 0;
  r = m_socket.Read(buffer, sizeof(buffer), &got);
  if (Failed(r)) return r;
  const ByteRange received{buffer, buffer + got};
  r = m_filter->PutReceived(&received);
  return Failed(r) ? r : sOk;
}

result_t SocketStream::Flush() {
  uint8_t buffer[kStreamChunk];
  uint32_t produced;
  do {
    ByteRange range{buffer, buffer + sizeof(buffer)};
    result_t r = m_filter->TakeToSend(&range);
    if (Failed(r)) return r;
    produced = static_cast<uint32_t>(range.end - range.begin);
    r = m_socket.WriteAll(buffer, produced);
    if (Failed(r)) return r;
  } while (produced == kStreamChunk);
  return sOk;
}

result_t SocketStream::RunHandshake(uint64_t start, int32_t budgetMs) {
  for (;;) {
    const result_t r = m_filter->Handshake();
    if (Failed(r)) return r;
    const result_t f = Flush();
    if (Failed(f)) return f;
    if (r == kFilterNeedsInput) {
      const result_t w = WaitAndFeed(start, budgetMs);
      if (Failed(w)) return w;
      continue;
    }
    if (r == sOk) return sOk;
  }
}

result_t SocketStream::SendChunk(const uint8_t* data, uint32_t size) {
  if (m_filter) {
    const ByteRange plain{data, data + size};
    const result_t r = m_filter->PutPlain(&plain);
    if (Failed(r)) return r;
    return Flush();
  }
  return m_socket.WriteAll(data, size);
}

result_t SocketStream::Send(const ByteRangeList* ranges) {
  if (!ranges || ranges->begin == ranges->end) return sOk;
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  uint8_t staging[kStreamChunk];
  uint32_t used = 0;
  for (const ByteRange* range = ranges->begin; range != ranges->end; ++range) {
    const uint8_t* p = range->begin;
    while (p != range->end) {
      const uint32_t take = static_cast<uint32_t>(
          std::min<std::ptrdiff_t>(range->end - p, static_cast<std::ptrdiff_t>(kStreamChunk - used)));
      std::memcpy(staging + used, p, take);
      used += take;
      p += take;
      if (used == kStreamChunk) {
        const result_t r = SendChunk(staging, used);
        if (Failed(r)) return r;
        used = 0;
      }
    }
  }
  if (used) return SendChunk(staging, used);
  return sOk;
}

result_t SocketStream::SetReceiver(IStreamReceiver* receiver) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (!m_socket.IsOpen() || !m_loop) return eInvalidState;
  if (receiver) {
    receiver->AddRef();
    ReleaseAndClear(m_receiver);
    m_receiver = receiver;
    return m_loop->SetReadInterest(this, true);
  }
  ReleaseAndClear(m_receiver);
  (void)m_loop->SetReadInterest(this, false);
  return sOk;
}

void SocketStream::CloseStream(uint32_t reason) {
  EventLoop* loop;
  ITransport* transport;
  IStreamReceiver* receiver;
  {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    loop = m_loop;
    m_loop = nullptr;
    transport = m_transport;
    m_transport = nullptr;
    receiver = m_receiver;
    m_receiver = nullptr;
  }
  if (loop) loop->Unregister(this);
  if (transport) transport->Release();
  if (receiver) {
    receiver->OnClosed(reason);
    receiver->Release();
  }
}

void SocketStream::OnEvents(uint32_t events) {
  if (events & (kEventWrite | kEventError)) {
    CloseStream(kStreamClosedByError);
    return;
  }
  if (!(events & kEventRead)) return;
  IStreamReceiver* receiver;
  {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    receiver = m_receiver;
    if (!receiver) return;
    receiver->AddRef();
  }
  uint8_t buffer[kStreamChunk];
  uint32_t got = 0;
  if (Failed(m_socket.Read(buffer, sizeof(buffer), &got))) {
    receiver->Release();
    CloseStream(kStreamClosedByError);
    return;
  }
  const ByteRange received{buffer, buffer + got};
  if (!m_filter) {
    if (Failed(receiver->OnData(&received))) CloseStream(kStreamClosedRefused);
    receiver->Release();
    return;
  }
  if (Failed(m_filter->PutReceived(&received))) {
    receiver->Release();
    CloseStream(kStreamClosedRefused);
    return;
  }
  for (;;) {
    uint8_t plain[kStreamChunk];
    ByteRange range{plain, plain + sizeof(plain)};
    if (Failed(m_filter->TakePlain(&range))) {
      CloseStream(kStreamClosedRefused);
      break;
    }
    if (range.end == range.begin) break;
    if (Failed(receiver->OnData(&range))) {
      CloseStream(kStreamClosedRefused);
      break;
    }
  }
  receiver->Release();
}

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
