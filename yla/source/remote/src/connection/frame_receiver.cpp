#include "connection/frame_receiver.h"

#include <new>

#include "connection/allocated.h"
#include "connection/incoming_request.h"
#include "connection/transport_connection.h"
#include "yla/remote/protocol/wire_protocol.h"
#include "yla/rtl/exceptions/exceptions.h"
#include "yla/rtl/trace/trace_stream.h"

namespace yla {
namespace remote {

FrameReceiver::FrameReceiver(IServiceLocator* locator)
    : ObjectRootEx<FullServiceStrategy>(locator), m_parser(GetAllocator()), m_lastFrameMs(MonotonicMs()) {
  m_list.next = m_list.prev = &m_list;
  StatisticsInit(&m_statistics);
}

FrameReceiver::~FrameReceiver() = default;

TransportConnection* FrameReceiver::ReachConnection() {
  int32_t c = m_connectionRefs.load();
  do {
    if (c <= 0) return nullptr;
  } while (!m_connectionRefs.compare_exchange_weak(c, c + 1));
  return m_connection;
}

bool FrameReceiver::AddPending(PendingCall* call) {
  std::lock_guard<std::recursive_mutex> g(m_listMutex);
  if (m_closed) return false;
  call->prev = m_list.prev;
  call->next = &m_list;
  m_list.prev->next = call;
  m_list.prev = call;
  return true;
}

void FrameReceiver::RemovePending(PendingCall* call) {
  std::lock_guard<std::recursive_mutex> g(m_listMutex);
  if (call->Linked()) call->Unlink();
}

bool FrameReceiver::CompletePending(uint64_t callNumber, result_t code, vector_t<uint8_t>* payload) {
  std::lock_guard<std::recursive_mutex> g(m_listMutex);
  for (PendingCall* p = m_list.next; p != &m_list; p = p->next)
    if (p->callNumber == callNumber) return p->Complete(code, payload);
  return false;
}

bool FrameReceiver::DeliverNestedTo(uint64_t parent, IncomingRequest* request) {
  std::lock_guard<std::recursive_mutex> g(m_listMutex);
  for (PendingCall* p = m_list.next; p != &m_list; p = p->next)
    if (p->callNumber == parent) return p->DeliverNested(request);
  return false;
}

void FrameReceiver::CountReceived() {
  std::lock_guard<SpinLock> g(m_statisticsLock);
  ++m_statistics.counters.counters[RemotingStatistics::kRequestsReceived];
}

void FrameReceiver::CountDequeued(uint64_t receivedAt) {
  const uint64_t now = MonotonicNanoseconds();
  std::lock_guard<SpinLock> g(m_statisticsLock);
  ++m_statistics.counters.counters[RemotingStatistics::kRequestsDequeued];
  m_statistics.counters.counters[RemotingStatistics::kQueueTime] += now - receivedAt;
}

void FrameReceiver::CopyStatistics(RemotingStatistics* out) {
  RemotingStatisticsBlock copy;
  {
    std::lock_guard<SpinLock> g(m_statisticsLock);
    copy = m_statistics;
  }
  StatisticsToMilliseconds(&copy, &copy.counters);
  *out = copy.counters;
}

result_t FrameReceiver::OnData(const ByteRange* data) {
  if (!data || data->end <= data->begin) return sOk;
  const uint64_t framesBefore = m_framesParsed;
  const result_t r = m_parser.Feed(data->begin, static_cast<uint32_t>(data->end - data->begin), *this);
  // Only the thread reading the stream feeds the parser. A frame counts from
  // its own first byte, so one kept always begun shows how slowly it comes:
  // a read that ends a frame and begins the next starts the next one's clock.
  if (!m_parser.InFrame()) {
    m_frameStartedMs.store(0, std::memory_order_relaxed);
    m_frameBytes.store(0, std::memory_order_release);
  } else {
    if (!m_frameStartedMs.load(std::memory_order_relaxed) || m_framesParsed != framesBefore)
      m_frameStartedMs.store(MonotonicMs(), std::memory_order_relaxed);
    // After the stamp: whoever sees the new frame's bytes sees its stamp,
    // never the stamp of the frame before with them.
    m_frameBytes.store(m_parser.BytesInFrame(), std::memory_order_release);
  }
  return r;
}

void FrameReceiver::GetActivity(ConnectionActivity* out) {
  // Busy first: a request seen ended has stamped its answer already.
  out->busy = m_requestsInFlight.load(std::memory_order_acquire);
  out->lastFrameMs = m_lastFrameMs.load(std::memory_order_relaxed);
  // The bytes first: the stamp read after them is theirs or a later one.
  out->frameBytes = m_frameBytes.load(std::memory_order_acquire);
  out->frameStartedMs = m_frameStartedMs.load(std::memory_order_relaxed);
  out->holds = 0;
  std::lock_guard<std::recursive_mutex> g(m_listMutex);
  if (m_list.next != &m_list) ++out->busy;
}

bool FrameReceiver::HandleRequest(const FrameHeader& header, vector_t<uint8_t>& payload, bool nested) {
  TransportConnection* connection = ReachConnection();
  if (!connection) return false;
  if (nested && header.payloadSize < 8) {
    connection->Release();
    return false;
  }
  uint64_t parent = nested ? GetU64(payload.data()) : 0;
  const bool here = !nested && IsAnsweredWhereRead(payload.data(), payload.size());
  IncomingRequest* request = nullptr;
  result_t r = sOk;
  try {
    request = NewAllocatedObject<IncomingRequest>(GetAllocator(), this, header, payload);
  } catch (...) {
    r = TraceCurrentException(GetTracer(), 300, kObjectConstructionPrefix);
  }
  if (request) {
    RequestProcessor* processor = connection->Processor();
    if (nested) {
      request->DropPayloadPrefix(8);
      if (!DeliverNestedTo(parent, request)) r = eInvalidState;
    } else if (here) {
      // Answered here, not behind the requests waiting for a thread: a new
      // peer's set-up and its releases stay quick when every thread is busy.
      r = request->Run(0);
    } else {
      // Interface queries and look-ups too, which may call another peer: on
      // the connection's own threads, where waiting holds up nobody else.
      r = processor ? processor->DispatchHolding(request, header.payloadSize) : eInvalidState;
    }
  }
  // The request counts as busy until its refusal is out.
  if (Failed(r)) connection->SendErrorReply(header.callNumber, r);
  if (request) request->Release();
  connection->Release();
  return true;
}

bool FrameReceiver::OnFrame(const FrameHeader& header, vector_t<uint8_t>& payload) {
  ++m_framesParsed;
  Touch();
  switch (header.type) {
    case FrameRequest:
      return HandleRequest(header, payload, false);
    case FrameNestedRequest:
      return HandleRequest(header, payload, true);
    case FrameReply:
      CompletePending(header.callNumber, sOk, &payload);
      return true;
    case FrameClose:
      OnClosed(4);
      return true;
    case FrameErrorReply: {
      if (header.payloadSize < 4) {
        vector_t<uint8_t> empty;
        CompletePending(header.callNumber, eRemotingFailure, &empty);
        return false;
      }
      const result_t code = PeerErrorToResult(static_cast<int32_t>(GetU32(payload.data())));
      CompletePending(header.callNumber, code, &payload);
      return true;
    }
    case FrameProtocolVersion: {
      TransportConnection* connection = ReachConnection();
      if (!connection) return false;
      const bool ok = header.payloadSize >= 4;
      if (ok) connection->SetPeerVersion(GetU32(payload.data()));
      connection->Release();
      return ok;
    }
    default:
      return false;
  }
}

result_t FrameReceiver::OnClosed(uint32_t reason) {
  // Only the stream's thread touches the parser; a local Close (3) comes from
  // another thread while the stream may still be delivering.
  if (reason != 3) m_parser.Reset();
  TransportConnection* connection = ReachConnection();
  {
    std::lock_guard<std::recursive_mutex> g(m_listMutex);
    m_closed = true;
    while (m_list.next != &m_list) {
      PendingCall* p = m_list.next;
      vector_t<uint8_t> empty;
      if (!p->Complete(eRemoteConnectionClosed, &empty)) {
        if (auto* record = dynamic_cast<AsyncCallRecord*>(p))
          record->CompleteHere(eRemoteConnectionClosed);
        else if (p->Linked())
          p->Unlink();
      }
    }
  }
  if (connection) {
    connection->OnClosedByPeer();
    connection->Release();
  }
  if (m_sink) m_sink->OnConnectionError(1);
  return sOk;
}

}  // namespace remote
}  // namespace yla
