// The proxy side: one method call becomes one request and its reply.
#include <cstring>

#include "remote_trace.h"
#include "yla/remote/engines/call_engines.h"
#include "yla/remote/orpc/orpc_interfaces.h"
#include "yla/remote/protocol/wire_protocol.h"
#include "yla/rtl/trace/trace_stream.h"
#include "yla/system/serialization/binary_fields.h"

namespace yla {
namespace remote {

namespace {


// Joins the context's low and high halves into the one handle value shown in trace lines.
uint64_t HandleOf(const ProxyContext* c) { return MakeHandle(c->handleLow, c->handleHigh); }

// "errCode = <code>. methodId = m, interface = i, staticAttr = a, handle = h"
void TraceCallFailure(const ProxyContext* c, const MethodCallInfo* info, const char* what, result_t code) {
  // Every failure line ends alike: method id, interface, static attribute and handle; what names
  // the step and is followed by the code in hex.
  YLA_TRACE(c->tracer, kCallLevel, "YLA remoting, SyncMethodProxy2: ", what, CodeText(code).text,
            ". methodId = ", static_cast<unsigned>(info->methodId), ", interface = ", static_cast<unsigned>(info->iid),
            ", staticAttr = ", static_cast<unsigned>(info->staticAttr),
            ", handle = ", static_cast<unsigned long long>(HandleOf(c)));
}

// Owns the serialized request until SendReceive has returned.
class RequestBuffer {
 public:
  explicit RequestBuffer(IAllocator* allocator) : m_allocator(allocator) {}
  ~RequestBuffer() { Free(); }
  RequestBuffer(const RequestBuffer&) = delete;
  RequestBuffer& operator=(const RequestBuffer&) = delete;
  // Free can run twice: it nulls m_data, so the destructor after an explicit Free does nothing.
  void Free() {
    if (m_data) m_allocator->Free(m_data);
    m_data = nullptr;
  }
  // Filled by SerializeFields through its address; m_size is the byte count sent.
  uint8_t* m_data = nullptr;
  uint32_t m_size = 0;

 private:
  IAllocator* m_allocator;
};

}  // namespace

result_t SyncMethodProxy2(const ProxyContext* context, const MethodCallInfo* info, MethodArgsFrame* frame) {
  try {
    // One marshal context serves the input arguments and, after the reply, the output ones.
    const MarshalContext marshal{context->client, context->objectTable};
    result_t r = frame->Marshal(&marshal);
    // Any failure before the send becomes eRemotingFailure; the lower code shows only in the
    // trace.
    if (Failed(r)) {
      TraceCallFailure(context, info, "Cannot marshal input arguments. errCode = ", r);
      return eRemotingFailure;
    }

    RequestBuffer request(context->allocator);
    const SerObjDescriptor* outgoing = frame->GetOutgoingDescriptor();
    r = context->serializer->SerializeFields(frame->GetOutgoingArgs(), outgoing, context->allocator,
                                             &request.m_data, &request.m_size);
    if (Failed(r)) {
      TraceCallFailure(context, info, "Serialization of input arguments failed, errCode = ", r);
      return eRemotingFailure;
    }

    vector_t<uint8_t> reply;
    // Only the method's index bits go on the wire, cut to 16 bits; flags outside kMethodIndexMask
    // stay local.
    r = context->client->SendReceive(context->handleLow, context->handleHigh,
                                     static_cast<uint16_t>(info->methodId & kMethodIndexMask), request.m_size,
                                     request.m_data, &reply);
    // The request bytes are freed as soon as the send is done, before the reply is decoded.
    request.Free();
    if (Failed(r)) {
      TraceCallFailure(context, info, "SendReceive failed, errCode = ", r);
      // A facility-2 failure from the client passes through unchanged; any other becomes
      // eRemotingFailure.
      return KeepFacility2(r, eRemotingFailure);
    }
    // A successful call must bring back at least one byte; zero is traced and answered with
    // eRemoteBadReplySize.
    if (reply.empty()) {
      YLA_TRACE(context->tracer, kCallLevel, "YLA remoting, SyncMethodProxy2: Illegal reply size = 0",
                ". methodId = ", static_cast<unsigned>(info->methodId),
                ", interface = ", static_cast<unsigned>(info->iid),
                ", staticAttr = ", static_cast<unsigned>(info->staticAttr),
                ", handle = ", static_cast<unsigned long long>(HandleOf(context)));
      return eRemoteBadReplySize;
    }

    const SerObjDescriptor* incoming = frame->GetIncomingDescriptor();
    r = context->serializer->DeserializeFields(reply.data(), reply.size(), frame->GetIncomingArgs(), incoming);
    // From here on every failure is reported as eRemoteBadReplySize, whatever the lower code.
    if (Failed(r)) {
      TraceCallFailure(context, info, "Failed to deserialize output arguments, errCode = ", r);
      return eRemoteBadReplySize;
    }
    // Output arguments are demarshalled only after all of them have been deserialized.
    r = frame->Demarshal(&marshal);
    if (Failed(r)) {
      TraceCallFailure(context, info, "Failed to demarshal output arguments, errCode = ", r);
      return eRemoteBadReplySize;
    }
    return sOk;
  } catch (...) {
    // Nothing below throws by contract; a stray exception still must not leave the proxy.
    return eRemotingFailure;
  }
}

result_t InternalQueryInterface(const ProxyContext* context, iid_t iid, void** out) {
  if (!out) return eInvalidArgument;
  *out = nullptr;
  try {
    const unsigned long long handle = HandleOf(context);
    // The request is just the 4-byte interface id, sent as the query-interface method on the same
    // handle.
    uint8_t request[4];
    PutU32(request, iid);
    vector_t<uint8_t> reply;
    result_t r = context->client->SendReceive(context->handleLow, context->handleHigh, kQueryInterfaceMethod,
                                              sizeof(request), request, &reply);
    if (Failed(r)) {
      YLA_TRACE(context->tracer, kCallLevel,
                "YLA remoting, InternalQueryInterface: Cannot send a request to remote party, errCode = ",
                CodeText(r).text, ", handle = ", handle, ", queried interface = ", static_cast<unsigned>(iid));
      return KeepFacility2(r, eRemotingFailure);
    }
    // The reply carries a result in its first 4 bytes and a handle in the next 8; a shorter one is
    // rejected before either is read.
    if (reply.size() < kHandleReplySize) {
      YLA_TRACE(context->tracer, kCallLevel, "YLA remoting, InternalQueryInterface: QueryInterface reply is too short: ",
                static_cast<unsigned>(reply.size()), " of ", static_cast<unsigned>(kHandleReplySize),
                " expected bytes.", ", handle = ", handle, ", queried interface = ", static_cast<unsigned>(iid));
      return eRemoteBadReplySize;
    }
    const result_t remote = static_cast<result_t>(GetU32(reply.data()));
    const uint64_t facet = GetU64(reply.data() + 4);
    if (Failed(remote)) {
      // A remote eNotFound is an expected answer and gets no trace line.
      if (remote != eNotFound)
        YLA_TRACE(context->tracer, kCallLevel,
                  "YLA remoting, InternalQueryInterface: QueryInterface failed on remote side, errCode = ",
                  CodeText(remote).text, ", handle = ", handle, ", queried interface = ", static_cast<unsigned>(iid));
      // The peer's failure code is returned unchanged.
      return remote;
    }
    if (facet == 0) return eNoInterface;  // no object: nothing to make a proxy of
    // The proxy is made for the queried interface on the returned handle, over the same client.
    r = context->objectTable->GetProxy(facet, context->client, iid, out);
    if (Failed(r)) {
      YLA_TRACE(context->tracer, kCallLevel,
                "YLA remoting, InternalQueryInterface: Cannot create a proxy for a queried interface, errCode = ",
                CodeText(r).text, ", handle = ", handle, ", queried interface = ", static_cast<unsigned>(iid),
                ", facet handle = ", static_cast<unsigned long long>(facet));
      // A proxy that cannot be made is reported as a bad reply, not with the table's own code.
      return eRemoteBadReplySize;
    }
    return sOk;
  } catch (...) {
    return eRemotingFailure;
  }
}

result_t RemoteLocatorGetInterface(const ProxyContext* context, iid_t iid, clsid_t clsid, void** out) {
  if (!out) return eInvalidArgument;
  *out = nullptr;
  try {
    // The request is 8 bytes: the interface id, then the class id.
    uint8_t request[8];
    PutU32(request, iid);
    PutU32(request + 4, clsid);
    vector_t<uint8_t> reply;
    IOrpcClient* client = context->client;
    // A context without a client fails as a failed send would.
    result_t r = client ? client->SendReceive(context->handleLow, context->handleHigh, kGetInterfaceMethod,
                                              sizeof(request), request, &reply)
                        : eRemotingFailure;
    if (Failed(r)) return KeepFacility2(r, eRemotingFailure);
    if (reply.size() < kHandleReplySize) {
      YLA_TRACE(context->tracer, kLocatorLevel, "YLA remoting: GetInterface reply is too short. Received ",
                static_cast<unsigned>(reply.size()), " bytes of ", static_cast<unsigned>(kHandleReplySize),
                "expected.");
      return eRemoteBadReplySize;
    }
    const result_t remote = static_cast<result_t>(GetU32(reply.data()));
    // A failed lookup returns the peer's code, and no handle is taken.
    if (Failed(remote)) return remote;
    const uint64_t handle = GetU64(reply.data() + 4);
    // A locator that found nothing (a positive result) gives no object.
    if (handle == 0) return eNoInterface;

    IObjectTable* table = nullptr;
    // Once a handle is known, every later failure hands it back through ReleaseHandle before
    // returning.
    if (Failed(client->QueryInterface(kObjectTableIid, reinterpret_cast<void**>(&table))) || !table) {
      client->ReleaseHandle(HandleLow(handle), HandleHigh(handle), 1);
      return eRemoteBadReplySize;
    }
    r = table->GetProxy(handle, client, iid, out);
    // The table reference is dropped right after GetProxy, on success and on failure.
    table->Release();
    if (Failed(r)) {
      YLA_TRACE(context->tracer, kLocatorLevel,
                "YLA remoting: GetInterface method of a remote service locator cannot create a proxy object for the "
                "requested interface. iid = ",
                Hex8(iid).text, ", res = ", CodeText(r).text, ", handle = ", static_cast<unsigned long long>(handle));
      client->ReleaseHandle(HandleLow(handle), HandleHigh(handle), 1);
      return eRemoteBadReplySize;
    }
    // remote is a success here and is returned as is, so a positive success code from the peer
    // reaches the caller.
    return remote;
  } catch (...) {
    return eRemotingFailure;
  }
}

}  // namespace remote
}  // namespace yla
