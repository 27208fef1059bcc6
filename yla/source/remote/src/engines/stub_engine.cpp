// The stub side: one request runs on the target and becomes one reply.
#include <cstring>

#include "remote_trace.h"
#include "yla/remote/engines/call_engines.h"
#include "yla/remote/orpc/orpc_interfaces.h"
#include "yla/remote/protocol/wire_protocol.h"
#include "yla/rtl/exceptions/exceptions.h"
#include "yla/rtl/trace/trace_stream.h"
#include "yla/system/serialization/binary_fields.h"

namespace yla {
namespace remote {

namespace {

// Bytes at the end of a request whose method id has the priority flag; they are left out of
// deserializing.
constexpr uint32_t kPriorityTailSize = 4;

// The two faces of the call context a call needs; released on every path.
struct CallContextFaces {
  ~CallContextFaces() {
    // Releases whatever Take obtained, including the table when Take failed on the client.
    if (client) client->Release();
    if (table) table->Release();
  }
  // Take stops at the first failure; a face that comes back null counts as eNoInterface.
  result_t Take(IObject* callContext) {
    result_t r = callContext->QueryInterface(kObjectTableIid, reinterpret_cast<void**>(&table));
    if (Failed(r)) return r;
    if (!table) return eNoInterface;
    r = callContext->QueryInterface(kCallContextClientIid, reinterpret_cast<void**>(&client));
    if (Failed(r)) return r;
    return client ? sOk : eNoInterface;
  }
  MarshalContext Marshal() const { return MarshalContext{client, table}; }

  IObjectTable* table = nullptr;
  IOrpcClient* client = nullptr;
};

void TraceMethodFailure(const StubContext* stub, const MethodCallInfo* info, const char* what, result_t code) {
  // The method id is shown here without its flag bits.
  YLA_TRACE(stub->tracer, kCallLevel, "YLA remoting, InvokeAbstractedMethod2: ", what, CodeText(code).text,
            ". methodId = ", static_cast<unsigned>(info->methodId & kMethodIndexMask),
            ", interface = ", static_cast<unsigned>(info->iid),
            ", staticAttr = ", static_cast<unsigned>(info->staticAttr));
}

// Owns a serializer buffer until it is copied into the reply.
class ReplyBuffer {
 public:
  explicit ReplyBuffer(IAllocator* allocator) : m_allocator(allocator) {}
  ~ReplyBuffer() {
    // The serializer's buffer is freed with the allocator it came from, after SetReply has copied
    // it.
    if (m_data) m_allocator->Free(m_data);
  }
  ReplyBuffer(const ReplyBuffer&) = delete;
  ReplyBuffer& operator=(const ReplyBuffer&) = delete;
  uint8_t* m_data = nullptr;
  uint32_t m_size = 0;

 private:
  IAllocator* m_allocator;
};

// Replaces the reply's bytes; false when out of memory.
bool SetReply(vector_t<uint8_t>* reply, const uint8_t* data, uint32_t size) noexcept {
  // A failed reserve or append turns into false, with the reply already cleared.
  try {
    reply->clear();
    reply->reserve(size);
    reply->append(data, size);
    return true;
  } catch (...) {
    return false;
  }
}

bool SetHandleReply(vector_t<uint8_t>* reply, result_t result, uint64_t handle) noexcept {
  // Lays out the reply the proxy reads: result in the first 4 bytes, handle in the next 8.
  uint8_t bytes[kHandleReplySize];
  PutU32(bytes, static_cast<uint32_t>(result));
  PutU64(bytes + 4, handle);
  return SetReply(reply, bytes, sizeof(bytes));
}

}  // namespace

result_t InvokeAbstractedMethod2(StubContext* stub, const MethodCallInfo* info, MethodArgsFrame* frame,
                                 const uint8_t* data, uint32_t size, vector_t<uint8_t>* reply, IObject* callContext,
                                 void* target) {
  // Without a call context there is no table or client to marshal with.
  if (!callContext) return eRemotingFailure;
  CallContextFaces faces;
  // The lower code of a missing face is not passed on; the caller sees eRemotingFailure.
  if (Failed(faces.Take(callContext))) return eRemotingFailure;
  const MarshalContext marshal = faces.Marshal();

  if (info->methodId & kMethodPriorityFlag) {
    YLA_TRACE(stub->tracer, kCallLevel, "YLA remoting, InvokeAbstractedMethod2: priority flag detected in method.",
              ". methodId = ", static_cast<unsigned>(info->methodId), ", interface = ", static_cast<unsigned>(info->iid),
              ", staticAttr = ", static_cast<unsigned>(info->staticAttr));
    // The tail that the flag announces is missing: nothing is read before the start.
    if (size < kPriorityTailSize) {
      TraceMethodFailure(stub, info, "Failed to deserialize input arguments, errCode = ", eInvalidSize);
      return eRemotingFailure;
    }
    // Only the size shrinks, so the tail is simply not read: 20 bytes with the flag deserialize
    // 16, and 3 bytes fail above.
    size -= kPriorityTailSize;
  }

  result_t r;
  try {
    const SerObjDescriptor* incoming = frame->GetIncomingDescriptor();
    // An empty request passes a null pointer with size 0.
    r = stub->serializer->DeserializeFields(size ? data : nullptr, size, frame->GetIncomingArgs(), incoming);
  } catch (...) {
    r = ResultFromCurrentException();
  }
  if (Failed(r)) {
    TraceMethodFailure(stub, info, "Failed to deserialize input arguments, errCode = ", r);
    return eRemotingFailure;
  }

  r = frame->Demarshal(&marshal);
  if (Failed(r)) {
    TraceMethodFailure(stub, info, "Failed to demarshal input arguments, errCode = ", r);
    return eRemotingFailure;
  }

  try {
    // An exception from the target fails the call without the reply being touched.
    frame->Invoke(target);
  } catch (...) {
    YLA_TRACE(stub->tracer, kCallLevel, "YLA remoting, InvokeAbstractedMethod2: Invoked method has thrown an exception",
              ". methodId = ", static_cast<unsigned>(info->methodId & kMethodIndexMask),
              ", interface = ", static_cast<unsigned>(info->iid),
              ", staticAttr = ", static_cast<unsigned>(info->staticAttr));
    return eRemotingFailure;
  }

  // Failures after the target ran answer eRemoteBadReplySize, while input failures give
  // eRemotingFailure.
  r = frame->Marshal(&marshal);
  if (Failed(r)) {
    TraceMethodFailure(stub, info, "Failed to marshal output arguments, errCode = ", r);
    return eRemoteBadReplySize;
  }

  ReplyBuffer buffer(stub->allocator);
  try {
    const SerObjDescriptor* outgoing = frame->GetOutgoingDescriptor();
    r = stub->serializer->SerializeFields(frame->GetOutgoingArgs(), outgoing, stub->allocator, &buffer.m_data,
                                          &buffer.m_size);
  } catch (...) {
    r = ResultFromCurrentException();
  }
  if (Failed(r)) {
    TraceMethodFailure(stub, info, "Failed to serialize output arguments, errCode = ", r);
    return eRemoteBadReplySize;
  }
  // The reply is copied out of the serializer buffer, which ReplyBuffer frees on return.
  if (!SetReply(reply, buffer.m_data, buffer.m_size)) return eRemoteBadReplySize;
  return r;
}

result_t InvokeSpecialMethod2(StubContext* stub, const MethodCallInfo* info, const uint8_t* data, uint32_t size,
                              vector_t<uint8_t>* reply, IObject* callContext, IObject* target) {
  if (!callContext) return eInvalidArgument;
  // Only the query-interface method is handled; every other id is eMethodNotFound.
  if (info->methodId != kQueryInterfaceMethod) {
    YLA_TRACE(stub->tracer, kCallLevel, "YLA remoting, InvokeSpecialMethod2: Unknown method id", ". methodId = ",
              static_cast<unsigned>(info->methodId), ", interface = ", static_cast<unsigned>(info->iid));
    return eMethodNotFound;
  }
  // The reply holds eRemotingFailure and handle 0 first, so each later early return leaves a reply
  // the proxy can parse; if even that cannot be written the result is eOutOfMemory.
  if (!SetHandleReply(reply, eRemotingFailure, 0)) return eOutOfMemory;
  // The request must hold at least the 4-byte interface id; extra bytes are ignored.
  if (size < 4 || !data) {
    YLA_TRACE(stub->tracer, kCallLevel, "YLA remoting, InvokeSpecialMethod2: invalid size of request data = ",
              static_cast<unsigned>(size), ". methodId = ", static_cast<unsigned>(info->methodId),
              ", interface = ", static_cast<unsigned>(info->iid));
    return eRemotingFailure;
  }
  const iid_t requested = GetU32(data);
  CallContextFaces faces;
  result_t r = faces.Take(callContext);
  // The faces are taken only after the request has passed its checks.
  if (Failed(r)) return r;

  if (!target) return eNoInterface;
  IObject* face = nullptr;
  r = target->QueryInterface(requested, reinterpret_cast<void**>(&face));
  if (Failed(r) || !face) {
    // A null face with a success result still counts as eNoInterface.
    if (Succeeded(r)) r = eNoInterface;
    YLA_TRACE(stub->tracer, kCallLevel, "YLA remoting, InvokeSpecialMethod2: QueryInterface(",
              static_cast<unsigned>(requested), ") failed with errCode = ", CodeText(r).text,
              ". methodId = ", static_cast<unsigned>(info->methodId), ", interface = ", static_cast<unsigned>(info->iid));
    return r;
  }
  uint64_t facet = 0;
  r = faces.table->RegisterStub(requested, face, &facet);
  // The face is released right after RegisterStub, on success or failure.
  face->Release();
  if (Failed(r)) {
    YLA_TRACE(stub->tracer, kCallLevel,
              "YLA remoting, InvokeSpecialMethod2: Cannot create stub handle for the requested interface ",
              static_cast<unsigned>(requested), ", errCode = ", CodeText(r).text,
              ". methodId = ", static_cast<unsigned>(info->methodId), ", interface = ", static_cast<unsigned>(info->iid));
    return r;
  }
  // On success the reply carries the registration's result and the new handle.
  if (!SetHandleReply(reply, r, facet)) return eOutOfMemory;
  return sOk;
}

result_t InvokeServiceLocatorStub(StubContext* stub, uint16_t methodId, const uint8_t* data, uint32_t size,
                                  vector_t<uint8_t>* reply, IObject* callContext) {
  if (!callContext) return eInvalidArgument;
  IObjectTable* table = nullptr;
  result_t r = callContext->QueryInterface(kObjectTableIid, reinterpret_cast<void**>(&table));
  if (Failed(r)) return r;
  if (!table) return eNoInterface;
  // TableRef releases the table on every return below, the forwarded call included.
  struct TableRef {
    IObjectTable* p;
    ~TableRef() { p->Release(); }
  } tableRef{table};

  // Other ids go to InvokeSpecialMethod2 as if on IServiceLocator, with the stub's own target.
  if (methodId != kGetInterfaceMethod) {
    const MethodCallInfo info{IServiceLocator::IID, methodId, 0};
    return InvokeSpecialMethod2(stub, &info, data, size, reply, callContext, stub->target);
  }
  // Exactly 8 bytes, interface id then class id, as RemoteLocatorGetInterface sends them.
  if (size != 8 || !data) {
    YLA_TRACE(stub->tracer, kLocatorLevel, "YLA remoting: GetInterface request length is incorrect. Received ",
              static_cast<unsigned>(size), " bytes of ", 8u, "expected.");
    return eRemoteBadReplySize;
  }
  const iid_t iid = GetU32(data);
  const clsid_t clsid = GetU32(data + 4);
  auto* locator = static_cast<IServiceLocator*>(stub->target);
  void* found = nullptr;
  // A stub without a target answers eNoInterface as a failed lookup would.
  const result_t got = locator ? locator->GetInterface(iid, clsid, &found) : eNoInterface;
  uint64_t handle = 0;
  // Only sOk registers a stub; another success code is sent back with handle 0, which the proxy
  // turns into eNoInterface.
  if (got == sOk) {
    if (!found) {
      r = eNoInterface;
    } else {
      r = table->RegisterStub(iid, static_cast<IObject*>(found), &handle);
      // The locator's reference is dropped once it has been registered.
      static_cast<IObject*>(found)->Release();
    }
    if (Failed(r)) {
      YLA_TRACE(stub->tracer, kLocatorLevel, "Failed to register stub, res = ", CodeText(r).text, ", iid = ",
                Hex8(iid).text);
      // A failed registration returns without writing a reply, the lookup's reference already
      // released.
      return r;
    }
  } else if (found) {
    // A locator that fails should leave nothing; do not leak what it left.
    static_cast<IObject*>(found)->Release();
  }
  // The reply carries the lookup's own result, not the registration's, so a failed lookup sends
  // its code with handle 0.
  if (!SetHandleReply(reply, got, got == sOk ? handle : 0)) return eOutOfMemory;
  return sOk;
}

}  // namespace remote
}  // namespace yla
