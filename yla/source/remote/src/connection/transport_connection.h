#pragma once
// One connected byte stream turned into a two-way channel for remote calls:
// TransportConnection sends requests and waits for replies; its FrameReceiver
// (frame_receiver.h) takes in what the peer sends.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>

#include "connection/frame_receiver.h"
#include "connection/guarded_ref.h"
#include "connection/incoming_request.h"
#include "connection/pending_calls.h"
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
class SendBudget;
class IncomingRequest;
class call_flow_manager;

// Counted by hand: its count lives in its receiver, which raises it only while
// it is not 0.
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

  using interfaces = InterfaceList<ITransportConnection, IAsyncTransportConnection, IConnectionInfoProvider,
                                   IRemotingStatistics, IConnectionActivity>;
  // IObject, shared by every face.
  uint32_t AddRef() override;
  uint32_t Release() override;
  result_t QueryInterface(iid_t iid, void** out) override { return QueryFace(this, iid, out); }
  // Settings are offered once the processor answers them.
  void* OptionalFace(iid_t iid) {
    if (iid == IRequestProcessorSettings::IID && m_offersSettings.load())
      return static_cast<IRequestProcessorSettings*>(this);
    return nullptr;
  }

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
  // Before Open: what its requests share with the server's other connections.
  void SetServerRequests(std::shared_ptr<ServerRequests> server) { m_server = std::move(server); }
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
  // The stream's control face, when it has one (socket streams do). Let go
  // of with the stream at the close, so that its socket goes then, not
  // when the requests still running let go of the connection.
  GuardedRef<IStreamControl> m_control;
  RemotingLimits m_limits;
  FrameReceiver* m_receiver;
  objptr_t<ISequenceCounter> m_counter;
  RequestProcessor* m_processor = nullptr;
  std::shared_ptr<ServerRequests> m_server;
  std::shared_ptr<SendBudget> m_budget;
  uint32_t m_timeoutMs = 0;
  call_flow_manager* m_callFlow = nullptr;
  std::atomic<uint32_t> m_peerVersion;
  std::atomic<bool> m_offersSettings{false};
};

}  // namespace remote
}  // namespace yla
