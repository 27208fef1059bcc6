#pragma once
// One connected byte stream turned into a two-way channel for remote calls:
// TransportConnection sends requests and waits for replies; its FrameReceiver
// parses the incoming bytes, keeps the calls waiting for replies and hands
// incoming requests to the request processor. The connection's reference
// count lives in the receiver.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "connection/guarded_ref.h"
#include "protocol/frame_parser.h"
#include "transports/event_loop.h"
#include "yla/remote/connection/connection_interfaces.h"
#include "yla/remote/connection/remoting_limits.h"
#include "yla/remote/connection/request_processor.h"
#include "yla/remote/orpc/orpc_interfaces.h"
#include "yla/rtl/object/module_counter.h"
#include "yla/rtl/object/object.h"
#include "yla/system/threads/runnable.h"

namespace yla {
namespace remote {

class FrameReceiver;
class RequestScheduler;
class SendBudget;
class IncomingRequest;
class call_flow_manager;

// Head of a record in the receiver's list of calls waiting for replies.
class PendingCall {
 public:
  explicit PendingCall(uint64_t callNumber) : callNumber(callNumber) {}
  // Called with the list mutex held; true when the record took the result.
  virtual bool Complete(result_t code, vector_t<uint8_t>* payload) = 0;
  virtual bool DeliverNested(IncomingRequest* request) = 0;

  PendingCall* prev = nullptr;
  PendingCall* next = nullptr;
  uint64_t callNumber;

  // List mutex held.
  void Unlink() {
    if (prev) prev->next = next;
    if (next) next->prev = prev;
    prev = next = nullptr;
  }
  bool Linked() const { return next != nullptr; }

 protected:
  ~PendingCall() = default;
};

class TransportConnection final : private detail::ObjectModuleAutoLock,
                                  public ObjectRootEx<FullServiceStrategy>,
                                  public ITransportConnection,
                                  public IAsyncTransportConnection,
                                  public IConnectionInfoProvider,
                                  public IRemotingStatistics,
                                  public IRequestProcessorSettings,
                                  public IConnectionActivity {
 public:
  // The new connection's count (1) lives in `receiver`; the connection keeps a
  // reference to the receiver.
  TransportConnection(IServiceLocator* locator, FrameReceiver* receiver);
  ~TransportConnection();

  static result_t Create(IServiceLocator* locator, TransportConnection** out);

  // IObject, shared by every face.
  uint32_t AddRef() override;
  uint32_t Release() override;
  result_t QueryInterface(iid_t iid, void** out) override;

  // ITransportConnection
  result_t Start(IRequestSink* sink) override;
  result_t SendReceive(const uint8_t* request, uint32_t size, vector_t<uint8_t>* reply) override;
  result_t Close() override;
  // IAsyncTransportConnection
  result_t SendAsync(uint64_t callNumber, const ByteRange* request, uint32_t reserved,
                     ICallCompletion* completion) override;
  result_t CancelCall(uint64_t callNumber) override;
  // IConnectionInfoProvider
  result_t GetConnectionInfo(anyptr_t* out) override;
  // IRemotingStatistics
  result_t GetStatistics(RemotingStatistics* out) override;
  // IRequestProcessorSettings
  result_t SetSettings(const RequestProcessorSettings* in) override;
  result_t GetSettings(RequestProcessorSettings* out) override;
  // IConnectionActivity
  result_t GetActivity(ConnectionActivity* out) override;

  result_t Open(IByteStream* stream, IObject* executor, uint32_t threads, uint32_t queueLength, uint32_t timeoutMs,
                bool callFlow);
  void SetCallNumberSource(ISequenceCounter* counter) { m_counter = counter; }
  // Before Open: the frame-size cap and the stream's send limits.
  void SetLimits(const RemotingLimits& limits);
  // Before Open: requests run on a lane of the scheduler instead of threads of the connection's own.
  void SetScheduler(RequestScheduler* scheduler) { m_scheduler = scheduler; }
  // Before Open: the bound on queued bytes the stream shares with the server's others.
  void SetSendBudget(std::shared_ptr<SendBudget> budget) { m_budget = std::move(budget); }

  // Used by the receiver and the requests it makes.
  void OnClosedByPeer();
  RequestProcessor* Processor() const { return m_processor; }
  call_flow_manager* CallFlow() const { return m_callFlow; }
  void SetPeerVersion(uint32_t version) { m_peerVersion.store(version); }
  // The stream is still there: answers can be sent.
  bool IsOpen() { return static_cast<bool>(m_stream.Get()); }
  uint32_t PeerVersion() const { return m_peerVersion.load(); }
  result_t SendFrame(uint32_t type, uint64_t callNumber, const uint64_t* parent, const uint8_t* data,
                     uint32_t size);
  result_t SendErrorReply(uint64_t callNumber, result_t code);

 private:
  GuardedRef<IByteStream> m_stream;
  // The stream's control face, when it has one (socket streams do).
  objptr_t<IStreamControl> m_control;
  RemotingLimits m_limits;
  FrameReceiver* m_receiver;
  objptr_t<ISequenceCounter> m_counter;
  RequestProcessor* m_processor = nullptr;
  RequestScheduler* m_scheduler = nullptr;
  std::shared_ptr<SendBudget> m_budget;
  uint32_t m_timeoutMs = 0;
  call_flow_manager* m_callFlow = nullptr;
  std::atomic<uint32_t> m_peerVersion;
  std::atomic<bool> m_offersSettings{false};
};

class FrameReceiver final : private detail::ObjectModuleAutoLock,
                            public ObjectRootEx<FullServiceStrategy>,
                            public IStreamReceiver,
                            private FrameParser::Handler {
 public:
  explicit FrameReceiver(IServiceLocator* locator);
  ~FrameReceiver();

  uint32_t AddRef() override { return static_cast<uint32_t>(m_refs.fetch_add(1) + 1); }
  uint32_t Release() override;
  result_t QueryInterface(iid_t iid, void** out) override;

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
  void RequestEnds() { m_requestsInFlight.fetch_sub(1, std::memory_order_relaxed); }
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
  std::atomic<uint64_t> m_frameStartedMs{0};
  std::atomic<uint32_t> m_requestsInFlight{0};
  std::atomic<int32_t> m_refs{1};
};

// One request received over a connection, run on the request processor.
class IncomingRequest final : private detail::ObjectModuleAutoLock, public IRunnable {
 public:
  IncomingRequest(FrameReceiver* receiver, const FrameHeader& header, vector_t<uint8_t>& payload);
  ~IncomingRequest();

  uint32_t AddRef() override { return static_cast<uint32_t>(m_refs.fetch_add(1) + 1); }
  uint32_t Release() override;
  result_t QueryInterface(iid_t iid, void** out) override;
  result_t Run(int32_t context) override;

  uint64_t CallNumber() const { return m_callNumber; }
  // Drops the leading parent call number of a nested request.
  void DropPayloadPrefix(uint32_t count);

 private:
  FrameReceiver* m_receiver;  // one reference until Run ends
  [[maybe_unused]] uint32_t m_type;
  uint64_t m_callNumber;
  [[maybe_unused]] uint32_t m_announcedSize;
  vector_t<uint8_t> m_payload;
  uint64_t m_receivedAt;
  bool m_counted = false;
  std::atomic<int32_t> m_refs{1};
};

}  // namespace remote
}  // namespace yla
