#pragma once
// What a transport hands out: listening sockets that tell an accept handler
// about waiting connections, and connected streams that send byte ranges and
// deliver received bytes to a receiver, optionally through a stream filter.
#include <cstdint>
#include <mutex>

#include "sockets/stream_socket.h"
#include "transports/event_loop.h"
#include "yla/remote/connection/request_processor.h"
#include "yla/remote/transport/byte_stream.h"
#include "yla/remote/transport/transport.h"

namespace yla {
namespace remote {

constexpr uint32_t kStreamChunk = 8192;
constexpr int32_t kAcceptHandshakeMs = 3000;

// What is left of budgetMs since start; -1 stays -1 (no limit); never below 0.
int32_t RemainingMs(uint64_t start, int32_t budgetMs);

class SocketListener final : public IOObject, public ISocketListener {
 public:
  SocketListener() = default;

  uint32_t AddRef() override { return IOObject::AddRef(); }
  uint32_t Release() override { return IOObject::Release(); }
  result_t QueryInterface(iid_t iid, void** out) override { return IOObject::QueryInterface(iid, out); }

  result_t Open(EventLoop* loop, ITransport* transport, SocketAddress& address, int backlog,
                IStreamFilterFactory* factory);
  void OnEvents(uint32_t events) override;
  result_t SetAcceptHandler(IAcceptHandler* handler) override;

  bool IsRegistered();

 protected:
  ~SocketListener() override;
  void* FindFace(iid_t iid) override;

 private:
  StreamSocket m_socket;
  EventLoop* m_loop = nullptr;
  ITransport* m_transport = nullptr;
  IAcceptHandler* m_acceptHandler = nullptr;
  IStreamFilterFactory* m_filterFactory = nullptr;
  std::recursive_mutex m_mutex;
};

class SocketStream final : public IOObject, public IByteStream, public IConnectionInfoProvider {
 public:
  // Takes IAllocator and ITracer from the locator; throws GetInterfaceException.
  explicit SocketStream(IServiceLocator* locator);

  uint32_t AddRef() override { return IOObject::AddRef(); }
  uint32_t Release() override { return IOObject::Release(); }
  result_t QueryInterface(iid_t iid, void** out) override { return IOObject::QueryInterface(iid, out); }

  // Client side: connects and runs the filter's handshake within timeoutMs.
  result_t Connect(EventLoop* loop, ITransport* transport, const SocketAddress& remote, int32_t timeoutMs,
                   IStreamFilter* filter);
  // Server side: accepts one waiting connection from `listening`.
  result_t Adopt(EventLoop* loop, ITransport* transport, StreamSocket& listening, IStreamFilter* filter);

  result_t Send(const ByteRangeList* ranges) override;
  result_t SetReceiver(IStreamReceiver* receiver) override;
  result_t GetConnectionInfo(anyptr_t* out) override;
  void OnEvents(uint32_t events) override;

  // Unregisters, drops transport and receiver and tells the receiver; the socket stays open.
  void CloseStream(uint32_t reason);

 protected:
  ~SocketStream() override;
  void* FindFace(iid_t iid) override;

 private:
  result_t Register(EventLoop* loop, ITransport* transport, const SocketAddress& remote);
  result_t RunHandshake(uint64_t start, int32_t budgetMs);
  result_t WaitAndFeed(uint64_t start, int32_t budgetMs);
  result_t Flush();
  result_t SendChunk(const uint8_t* data, uint32_t size);
  void DropFilter();

  IAllocator* m_allocator = nullptr;
  ITracer* m_tracer = nullptr;
  IServiceLocator* m_locator = nullptr;
  StreamSocket m_socket;
  EventLoop* m_loop = nullptr;
  ITransport* m_transport = nullptr;
  IStreamReceiver* m_receiver = nullptr;
  IStreamFilter* m_filter = nullptr;
  SocketAddress m_peer;
  std::recursive_mutex m_mutex;
};

}  // namespace remote
}  // namespace yla
