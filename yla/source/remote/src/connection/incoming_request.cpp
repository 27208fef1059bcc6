#include "connection/incoming_request.h"

#include "connection/call_flow_manager.h"
#include "connection/connection_trace.h"
#include "connection/frame_receiver.h"
#include "connection/transport_connection.h"
#include "yla/remote/protocol/wire_protocol.h"

namespace yla {
namespace remote {

IncomingRequest::IncomingRequest(FrameReceiver* receiver, const FrameHeader& header, vector_t<uint8_t>& payload)
    : m_receiver(receiver),
      m_type(header.type),
      m_callNumber(header.callNumber),
      m_announcedSize(header.payloadSize),
      m_payload(Allocator<uint8_t>(receiver->GetAllocator())),
      m_receivedAt(MonotonicNanoseconds()) {
  m_receiver->AddRef();
  m_receiver->CountReceived();
  m_receiver->RequestBegins();
  m_payload.swap(payload);
}

IncomingRequest::~IncomingRequest() {
  if (!m_counted) m_receiver->CountDequeued(m_receivedAt);
  EndOnce();
  m_receiver->Release();
}

void IncomingRequest::EndOnce() {
  if (m_ended) return;
  m_ended = true;
  m_receiver->RequestEnds();
}

IAllocator* IncomingRequest::GetAllocator() const { return m_receiver->GetAllocator(); }

void IncomingRequest::DropPayloadPrefix(uint32_t count) {
  if (count >= m_payload.size()) {
    m_payload.clear();
    return;
  }
  m_payload.erase(m_payload.begin(), m_payload.begin() + count);
}

result_t IncomingRequest::Run(int32_t) {
  if (!m_counted) {
    m_counted = true;
    m_receiver->CountDequeued(m_receivedAt);
  }
  TransportConnection* connection = m_receiver->ReachConnection();
  if (!connection) return sOk;
  // Also covers the release below: it may be the connection's last, and its
  // processor must then not wait for the thread running this.
  ProcessorScope processorScope(connection->Processor());
  // Its answer could go nowhere: a peer that left with requests waiting
  // costs the server no work for them.
  if (!connection->IsOpen()) {
    connection->Release();
    return sOk;
  }
  result_t result;
  vector_t<uint8_t> reply{Allocator<uint8_t>(m_receiver->GetAllocator())};
  {
    CallFlowScope scope(connection->CallFlow(), m_callNumber, connection);
    YLA_TRACE(connection->GetTracer(), kLevelCall, ConnectionTrace{connection}, ": about to start remote call #",
              m_callNumber);
    IRequestSink* sink = m_receiver->Sink();
    result = sink ? sink->ProcessRequest(nullptr, m_payload.empty() ? nullptr : m_payload.data(), m_payload.size(),
                                         &reply)
                  : eNotInitialized;
    YLA_TRACE(connection->GetTracer(), kLevelCall, ConnectionTrace{connection}, ": finished remote call #",
              m_callNumber);
  }
  result_t sent = Failed(result) ? connection->SendErrorReply(m_callNumber, result)
                                 : connection->SendFrame(FrameReply, m_callNumber, nullptr, reply.data(), reply.size());
  // Busy until the answer is out (and the activity stamped): a connection
  // whose call outlasted the idle time is not taken for idle meanwhile.
  EndOnce();
  if (Failed(sent)) {
    IRequestSink* sink = m_receiver->Sink();
    if (sink) sink->OnConnectionError(eFail);
  }
  connection->Release();
  return sOk;
}

}  // namespace remote
}  // namespace yla
