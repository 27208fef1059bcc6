#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>

#include "connection/pending_calls.h"
#include "protocol/frame_parser.h"
#include "transports/event_loop.h"
#include "yla/remote/connection/connection_interfaces.h"
#include "yla/remote/connection/request_processor.h"
#include "yla/remote/orpc/orpc_interfaces.h"
#include "yla/remote/transport/byte_stream.h"
#include "yla/rtl/object/object.h"
#include "yla/rtl/object/objptr.h"

namespace yla {
namespace remote {

class IncomingRequest;
class TransportConnection;

// The receiving half of a connection: parses the incoming bytes, keeps the
// calls waiting for replies and hands incoming requests to the connection's
// request processor. Holds the connection's reference count.
class FrameReceiver : public ObjectRootEx<FullServiceStrategy>,
                      public IStreamReceiver,
                      private FrameParser::Handler {
 public:
  using interfaces = InterfaceList<IStreamReceiver>;
  explicit FrameReceiver(IServiceLocator* locator);
  ~FrameReceiver();

  result_t OnData(const ByteRange* data) override;
  result_t OnClosed(uint32_t reason) override;

  // The connection side.
  void Bind(TransportConnection* connection) {
    m_connection = connection;
    m_connectionRefs.store(1);
  }
  std::atomic<int32_t>& ConnectionRefs() { return m_connectionRefs; }
  // The connection with a reference, or null when it is gone.
  TransportConnection* ReachConnection();
  void SetSink(IRequestSink* sink) { m_sink = sink; }
  void SetMaxFrameSize(uint32_t bytes) { m_parser.SetMaxPayload(bytes); }
  IRequestSink* Sink() const { return m_sink.get(); }

  // false when the receiver is closed.
  bool AddPending(PendingCall* call);
  // Unlinks unless the receiver closed meanwhile.
  void RemovePending(PendingCall* call);
  bool CompletePending(uint64_t callNumber, result_t code, vector_t<uint8_t>* payload);
  bool DeliverNestedTo(uint64_t parent, IncomingRequest* request);

  // A whole frame went one way or the other now.
  void Touch() { m_lastFrameMs.store(MonotonicMs(), std::memory_order_relaxed); }
  void RequestBegins() { m_requestsInFlight.fetch_add(1, std::memory_order_relaxed); }
  // After the answer's stamp: whoever sees the request ended sees the stamp.
  void RequestEnds() { m_requestsInFlight.fetch_sub(1, std::memory_order_release); }
  void GetActivity(ConnectionActivity* out);

  // Statistics under the spin lock.
  void CountReceived();
  void CountDequeued(uint64_t receivedAt);
  void CopyStatistics(RemotingStatistics* out);

 private:
  bool OnFrame(const FrameHeader& header, vector_t<uint8_t>& payload) override;
  bool HandleRequest(const FrameHeader& header, vector_t<uint8_t>& payload, bool nested);

  TransportConnection* m_connection = nullptr;
  std::atomic<int32_t> m_connectionRefs{0};
  objptr_t<IRequestSink> m_sink;
  FrameParser m_parser;
  // Circular list with a sentinel; new records at the tail.
  struct Sentinel final : PendingCall {
    Sentinel() : PendingCall(0) {}
    bool Complete(result_t, vector_t<uint8_t>*) override { return false; }
    bool DeliverNested(IncomingRequest*) override { return false; }
  } m_list;
  std::recursive_mutex m_listMutex;
  bool m_closed = false;
  SpinLock m_statisticsLock;
  RemotingStatisticsBlock m_statistics;
  std::atomic<uint64_t> m_lastFrameMs;
  // Frames the parser has handed over; the reading thread's alone.
  uint64_t m_framesParsed = 0;
  std::atomic<uint64_t> m_frameStartedMs{0};
  std::atomic<uint64_t> m_frameBytes{0};
  std::atomic<uint32_t> m_requestsInFlight{0};
};

}  // namespace remote
}  // namespace yla
