/*
 * Turns one byte stream into a two-way channel for remote calls, with the FrameReceiver holding
 * both this object's reference count and the table of calls waiting for answers. It is used in
 * order: Create, then SetLimits, SetServerRequests, SetSendBudget and SetCallNumberSource, then
 * Open, which builds the request processor and installs the stream last, then Start, which hooks
 * the receiver to the stream. Every outgoing frame goes through SendFrame as header, optional
 * parent call number and payload in one Send. Synchronous callers register a SyncCallWaiter with
 * the receiver and block on it, asynchronous ones an AsyncCallRecord. Close and OnClosedByPeer
 * both clear m_stream and m_control, and only the one that still finds the stream set detaches the
 * receiver from it.
 */
#include "connection/transport_connection.h"

#include <chrono>
#include <cstring>
#include <new>

#include "connection/allocated.h"
#include "connection/call_flow_manager.h"
#include "connection/connection_trace.h"
#include "protocol/trace_items.h"
#include "transports/event_loop.h"
#include "yla/remote/info/remoting_info.h"
#include "yla/remote/protocol/wire_protocol.h"
#include "yla/rtl/trace/trace_stream.h"

namespace yla {
namespace remote {

TransportConnection::TransportConnection(IServiceLocator* locator, FrameReceiver* receiver)
    : ObjectRootEx<FullServiceStrategy>(locator), m_receiver(receiver), m_peerVersion(kDefaultPeerProtocolVersion) {
  // This reference is the connection's own and is given back as the destructor's last step; Create
  // drops its separate one once construction is over.
  m_receiver->AddRef();
  // Bind lets the receiver reach this connection.
  m_receiver->Bind(this);
}

TransportConnection::~TransportConnection() {
  // Teardown runs stream, call-flow manager, processor and call-number source first, and the
  // receiver last, since it holds this object's count.
  m_stream.Clear();
  // m_callFlow is set only when Open was asked for call flow, so the manager is released only if
  // it was acquired.
  if (m_callFlow) ReleaseCallFlowManager();
  DeleteProcessor(m_processor);
  m_counter.reset();
  m_receiver->Release();
}

result_t TransportConnection::Create(IServiceLocator* locator, TransportConnection** out) {
  *out = nullptr;
  FrameReceiver* receiver = nullptr;
  result_t r = sOk;
  try {
    // hold owns the allocator only for the try block, which covers both allocations.
    IAllocator* allocator = objclient::GetInterface<IAllocator>(locator);
    objptr_t<IAllocator> hold = objptr_t<IAllocator>::adopt(allocator);
    receiver = NewAllocatedObject<FrameReceiver>(allocator, locator);
    *out = NewAllocated<TransportConnection>(allocator, locator, receiver);
  } catch (...) {
    // An exception from either allocation becomes a result reported to the locator; *out stays
    // null, since the assignment never ran.
    r = ReportCurrentExceptionToLocator(locator, kObjectConstructionPrefix);
  }
  if (receiver) receiver->Release();  // the connection keeps its own reference
  return r;
}

uint32_t TransportConnection::AddRef() {
  // The count is the receiver's connection counter, shared by every face; fetch_add returns the
  // old value, so 1 becomes 2 and 2 is returned.
  return static_cast<uint32_t>(m_receiver->ConnectionRefs().fetch_add(1) + 1);
}

uint32_t TransportConnection::Release() {
  // fetch_sub returns the old value, so left is the new count: from 1 it is 0 and the object is
  // destroyed through its allocator, after which only left is read.
  int32_t left = m_receiver->ConnectionRefs().fetch_sub(1) - 1;
  if (left == 0) DeleteAllocated(this);
  return static_cast<uint32_t>(left);
}

result_t TransportConnection::Open(IByteStream* stream, IObject* executor, uint32_t threads, uint32_t queueLength,
                                   uint32_t timeoutMs, bool callFlow) {
  if (!stream) return eInvalidArgument;
  if (!m_receiver) return eNotInitialized;
  // The processor is made first so that the settings probe and idle reader below have something to
  // act on; on this failure nothing is installed.
  result_t r = CreateConnectionProcessor(GetLocator(), executor, threads, queueLength, m_server, &m_processor);
  if (Failed(r)) return r;
  RequestProcessorSettings probe{};
  // A processor that answers GetSettings makes OptionalFace offer IRequestProcessorSettings from
  // now on; nothing sets the flag back to false.
  if (Succeeded(m_processor->GetSettings(&probe))) m_offersSettings.store(true);
  // The manager is acquired at most once, even if Open runs again; an exception from it becomes
  // the result and the stream is not installed.
  if (callFlow && !m_callFlow) {
    try {
      m_callFlow = AcquireCallFlowManager();
    } catch (...) {
      return ResultFromCurrentException();
    }
  }
  // SendReceive waits this long for each reply.
  m_timeoutMs = timeoutMs;
  objptr_t<IStreamControl> control;
  // A stream without a control face skips this block: no send limits, budget or idle reader, and
  // m_control stays empty.
  if (Succeeded(stream->QueryInterface(IStreamControl::IID, control.receive_void())) && control) {
    (void)control->SetSendLimits(m_limits.maxQueuedBytes, m_limits.drainTimeoutMs);
    // The limits come from SetLimits and the budget from SetSendBudget, so both must be set before
    // Open to reach the stream.
    if (m_budget) (void)control->SetSendBudget(m_budget);
    m_processor->SetIdleReader(control.get());
    // If the control cannot be installed, Open returns before the stream is, so nothing can be
    // sent.
    r = m_control.Install(control.get());
    if (Failed(r)) return r;
  }

  // The address is looked up only when the connection trace level is on, and is formatted by the
  // serialization id of what the stream's info provider returns.
  TraceMessage message(GetTracer(), kLevelConnection);
  if (message) {
    message.Write("New transport connection ", static_cast<const void*>(this), " established with ");
    objptr_t<IConnectionInfoProvider> info;
    anyptr_t data;
    if (Failed(stream->QueryInterface(IConnectionInfoProvider::IID, info.receive_void())) || !info ||
        Failed(info->GetConnectionInfo(&data))) {
      message.Write("addr not avialable");
    } else if (data.descriptor && data.object &&
               data.descriptor->SerializationId == TcpTransportConnectionInfo::kSerializationId) {
      // Only the Tcp and Uds info types are recognised; any other is written as an unknown type.
      auto* tcp = static_cast<const TcpTransportConnectionInfo*>(data.object);
      message.Write("remote: '", tcp->remoteAddress, ":", static_cast<unsigned>(tcp->remotePort), "'",
                    ", local: '", tcp->localAddress, ":", static_cast<unsigned>(tcp->localPort), "'");
    } else if (data.descriptor && data.object &&
               data.descriptor->SerializationId == UdsTransportConnectionInfo::kSerializationId) {
      message.Write("'", static_cast<const UdsTransportConnectionInfo*>(data.object)->path, "'");
    } else {
      message.Write("unknown addr type");
    }
    message.Commit();
  }
  // The stream goes in last: until then SendFrame and IsOpen see no stream, so nothing is sent on
  // a half-prepared connection.
  return m_stream.Install(stream);
}

void TransportConnection::SetLimits(const RemotingLimits& limits) {
  m_limits = limits;
  // The frame-size cap reaches the receiver at once, while the send limits are only stored and
  // reach the stream in Open.
  m_receiver->SetMaxFrameSize(limits.maxFrameSize);
}

result_t TransportConnection::Start(IRequestSink* sink) {
  // The sink is set before the stream gets the receiver, so the receiver already has it when data
  // starts to arrive.
  m_receiver->SetSink(sink);
  objptr_t<IByteStream> stream = m_stream.Get();
  if (!stream) return eNotInitialized;
  result_t r = stream->SetReceiver(m_receiver);
  if (Failed(r)) return r;
  // Only a connection with call flow announces its protocol version, as a 4-byte payload with call
  // number 0 and no parent.
  if (m_callFlow) {
    uint8_t version[4];
    PutU32(version, kRemotingProtocolVersion);
    r = SendFrame(FrameProtocolVersion, 0, nullptr, version, sizeof(version));
    if (Failed(r)) return r;
  }
  return sOk;
}

result_t TransportConnection::SendFrame(uint32_t type, uint64_t callNumber, const uint64_t* parent,
                                        const uint8_t* data, uint32_t size) {
  objptr_t<IByteStream> stream = m_stream.Get();
  if (!stream) return eRemoteConnectionClosed;
  uint8_t parentBytes[8];
  // The payload counts the 8-byte parent when there is one: 20 data bytes with a parent give 28,
  // without one 20.
  const uint32_t payloadSize = size + (parent ? 8u : 0u);
  FrameHeaderBytes header = MakeFrameHeader(type, callNumber, payloadSize);
  // At most three ranges: header, parent, data; header and parentBytes are locals, so they stay
  // alive until Send returns.
  ByteRange ranges[3];
  uint32_t count = 0;
  ranges[count++] = ByteRange{header.bytes, header.bytes + kFrameHeaderSize};
  if (parent) {
    PutU64(parentBytes, *parent);
    ranges[count++] = ByteRange{parentBytes, parentBytes + 8};
  }
  // An empty payload adds no range: size 0 without a parent sends the header alone.
  if (size) ranges[count++] = ByteRange{data, data + size};
  ByteRangeList list{ranges, ranges + count};
  const result_t r = stream->Send(&list);
  // Only a successful send updates the receiver's activity.
  if (Succeeded(r)) m_receiver->Touch();
  return r;
}

result_t TransportConnection::SendErrorReply(uint64_t callNumber, result_t code) {
  uint8_t bytes[4];
  // The code goes out as its 32-bit pattern, so a negative result_t keeps its bits.
  PutU32(bytes, static_cast<uint32_t>(code));
  return SendFrame(FrameErrorReply, callNumber, nullptr, bytes, sizeof(bytes));
}

result_t TransportConnection::SendReceive(const uint8_t* request, uint32_t size, vector_t<uint8_t>* reply) {
  objptr_t<IByteStream> stream = m_stream.Get();
  if (!stream) return eRemoteConnectionClosed;
  // Held for the wait, which may read the stream itself.
  objptr_t<IStreamControl> control = m_control.Get();
  // Only the loop thread reads the reply: waiting on it would wait forever.
  if (control && control->OnLoopThread()) return eInvalidState;
  uint64_t callNumber = 0;
  // Without a source set by SetCallNumberSource, or if it fails, no call is made.
  if (!m_counter || Failed(m_counter->Next(&callNumber))) return eRemotingFailure;

  uint64_t parent = 0;
  // Nested only with call flow, a peer above version 1 and a call FindCall reports for this
  // connection; a peer at version 1 always gets plain requests.
  const bool nested = m_callFlow && m_peerVersion.load() > 1 && m_callFlow->FindCall(this, &parent);

  SyncCallWaiter waiter(callNumber, reply);
  // A request that makes this call while its own connection closes lets
  // go of it, whatever this connection's peer does. Made after that, the
  // call still goes out (a release among them), and nobody waits for it.
  AwaitScope awaited(&waiter);
  if (awaited.Refused()) {
    (void)SendFrame(nested ? FrameNestedRequest : FrameRequest, callNumber, nested ? &parent : nullptr, request, size);
    // The waiter was never registered, so nothing can complete it; the caller sees eCancelled
    // whatever the send did.
    return eCancelled;
  }
  // Registered before the request goes out, so a quick reply already finds it; a receiver that
  // refuses it means the connection is closed.
  if (!m_receiver->AddPending(&waiter)) return eRemoteConnectionClosed;
  YLA_TRACE(GetTracer(), kLevelCall, ConnectionTrace{this}, ": about to send remote call #", callNumber);

  result_t result =
      SendFrame(nested ? FrameNestedRequest : FrameRequest, callNumber, nested ? &parent : nullptr, request, size);
  if (Failed(result)) {
    // A request that never left must not stay in the table.
    m_receiver->RemovePending(&waiter);
  } else {
    bool ended = false;
    result = waiter.Wait(m_timeoutMs, &ended, control.get());
    // Timed out or abandoned: no answer is taken any more.
    if (ended) m_receiver->RemovePending(&waiter);
  }
  YLA_TRACE(GetTracer(), kLevelCall, ConnectionTrace{this}, ": finished remote call #", callNumber);
  return result;
}

result_t TransportConnection::Close() {
  // No new work; the calls still waiting end first, so that the requests
  // blocked in them can finish before anybody waits for them.
  if (m_processor) m_processor->Refuse();
  // Clear hands back the stream and empties m_stream, so only one of Close and OnClosedByPeer
  // finds it set.
  objptr_t<IByteStream> stream = m_stream.Clear();
  const bool wasOpen = static_cast<bool>(stream);
  if (wasOpen) {
    // The receiver hears of the close while still attached to the stream; only then is it
    // detached.
    m_receiver->OnClosed(3);
    stream->SetReceiver(nullptr);
    stream.reset();
  }
  m_control.Clear();
  // Closed by the peer or not, no request of this connection runs once Close
  // has returned. From a task of this processor, or from a loop, waiting
  // would never end.
  if (m_processor && !OnAnyLoopThread()) m_processor->Stop();
  // A second Close, or one after the peer closed, still refuses and stops the processor but
  // reports eRemoteConnectionClosed.
  if (!wasOpen) return eRemoteConnectionClosed;
  YLA_TRACE(GetTracer(), kLevelConnection, ConnectionTrace{this}, " closed (local)");
  return sOk;
}

void TransportConnection::OnClosedByPeer() {
  objptr_t<IByteStream> stream = m_stream.Clear();
  // Already closed, locally or by an earlier call: nothing more to do.
  if (!stream) return;
  // Unlike Close, the receiver gets no OnClosed from here and the processor is refused but never
  // stopped.
  stream->SetReceiver(nullptr);
  stream.reset();
  // Nothing holds the socket any more: the processor's reader goes too.
  if (m_processor) m_processor->Refuse();
  m_control.Clear();
  YLA_TRACE(GetTracer(), kLevelConnection, ConnectionTrace{this}, " closed (remote)");
}

result_t TransportConnection::SendAsync(uint64_t callNumber, const ByteRange* request, uint32_t,
                                        ICallCompletion* completion) {
  objptr_t<IByteStream> stream = m_stream.Get();
  if (!stream) return eRemoteConnectionClosed;
  AsyncCallRecord* record = nullptr;
  // Without a completion nothing is registered: the request goes out and no reply is waited for.
  if (completion) {
    // The nothrow allocation turns a failed new into eOutOfMemory rather than an exception.
    record = new (std::nothrow) AsyncCallRecord(callNumber, m_processor, completion);
    if (!record) return eOutOfMemory;
    if (!m_receiver->AddPending(record)) {
      // A receiver that refuses the record leaves it to this method, which discards it.
      record->Discard();
      return eRemoteConnectionClosed;
    }
  }
  const uint8_t* data = request ? request->begin : nullptr;
  const uint32_t size = request ? static_cast<uint32_t>(request->end - request->begin) : 0;
  // Async requests always go out as plain requests with no parent; a null range sends a
  // header-only frame.
  result_t r = SendFrame(FrameRequest, callNumber, nullptr, data, size);
  // Without a completion a failed send is not reported: sOk comes back either way.
  if (Failed(r) && record) {
    // Removed before Discard, so the receiver is not left holding a discarded record.
    m_receiver->RemovePending(record);
    record->Discard();
    return r;
  }
  return sOk;
}

result_t TransportConnection::CancelCall(uint64_t callNumber) {
  vector_t<uint8_t> empty;
  // The pending call is completed locally with eCancelled and an empty reply; nothing is sent to
  // the peer, and when CompletePending reports false the result is eRemotingFailure.
  return m_receiver->CompletePending(callNumber, eCancelled, &empty) ? sOk : eRemotingFailure;
}

result_t TransportConnection::GetConnectionInfo(anyptr_t* out) {
  objptr_t<IByteStream> stream = m_stream.Get();
  if (!stream) return eRemoteConnectionClosed;
  objptr_t<IConnectionInfoProvider> info;
  // The info comes from the stream, so once it is closed there is none.
  result_t r = stream->QueryInterface(IConnectionInfoProvider::IID, info.receive_void());
  if (Failed(r)) return r;
  return info->GetConnectionInfo(out);
}

result_t TransportConnection::GetStatistics(RemotingStatistics* out) {
  if (!out) return eInvalidArgument;
  m_receiver->CopyStatistics(out);
  return sOk;
}

result_t TransportConnection::GetActivity(ConnectionActivity* out) {
  if (!out) return eInvalidArgument;
  m_receiver->GetActivity(out);
  return sOk;
}

result_t TransportConnection::SetSettings(const RequestProcessorSettings* in) {
  if (!in) return eInvalidArgument;
  // Both settings calls answer eNotSupported until Open has made the processor.
  return m_processor ? m_processor->SetSettings(in) : eNotSupported;
}

result_t TransportConnection::GetSettings(RequestProcessorSettings* out) {
  if (!out) return eInvalidArgument;
  return m_processor ? m_processor->GetSettings(out) : eNotSupported;
}

}  // namespace remote
}  // namespace yla
