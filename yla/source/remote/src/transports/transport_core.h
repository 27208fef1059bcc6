#pragma once
// What the transports share: services, the loop, the state and the openings.
#include <atomic>
#include <cstdint>
#include <mutex>

#include "sockets/socket_objects.h"
#include "transports/event_loop.h"
#include "yla/remote/transport/transport.h"

namespace yla {
namespace remote {

enum TransportState : uint32_t { Idle = 0, Running = 1, Stopping = 2, ShutDown = 3 };

constexpr uint32_t kTransportLoopReserve = 32;

class TransportCore {
 public:
  // Takes IAllocator from the locator (throws GetInterfaceException) and keeps the locator.
  explicit TransportCore(IServiceLocator* locator);
  TransportCore(const TransportCore&) = delete;
  TransportCore& operator=(const TransportCore&) = delete;
  virtual ~TransportCore();

  result_t OpenClientOn(ITransport* self, const TransportAddress* address, int32_t timeoutMs, IByteStream** out);
  result_t OpenServerOn(ITransport* self, TransportAddress* address, int32_t backlog, ISocketListener** out);
  result_t StartTimerOn(ITransport* self, ITimerSink* sink, uint32_t periodMs, IObject** timer);
  result_t InitLoop();
  result_t ShutdownLoop();

  uint32_t State() const { return m_state.load(); }
  EventLoop& Loop() { return m_loop; }

 protected:
  bool Transition(uint32_t from, uint32_t to) { return m_state.compare_exchange_strong(from, to); }
  result_t FilterProvider(IStreamFilterProvider** out);

  IAllocator* m_allocator;
  IServiceLocator* m_locator;
  EventLoop m_loop;
  std::atomic<uint32_t> m_state{Idle};
  std::mutex m_filterMutex;
  IStreamFilterProvider* m_filterProvider = nullptr;
  // Filter handshakes of accepted connections, off the loop thread.
  HandshakeRunner m_handshakes;
};

}  // namespace remote
}  // namespace yla
