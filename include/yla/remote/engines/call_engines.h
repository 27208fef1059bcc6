#pragma once
// The proxy-side and stub-side call engines that every generated proxy method
// and stub handler runs on. They never throw; every outcome is a result code.
#include <atomic>
#include <cstdint>

#include "yla/remote/engines/stub.h"
#include "yla/remote/marshal/method_frame.h"
#include "yla/rtl/object/interfaces.h"
#include "yla/rtl/types/vector.h"

namespace yla {

struct IBinaryFieldsSerializer;

namespace remote {

// What every proxy keeps for its lifetime (one reference to each interface).
struct ProxyContext {
  IOrpcClient* client;
  IObjectTable* objectTable;
  IBinaryFieldsSerializer* serializer;  // the fields-only face of the binary serializer
  IAllocator* allocator;
  ITracer* tracer;  // may be null
  uint32_t handleLow;
  uint32_t handleHigh;
};

// What every stub keeps (one reference to each interface).
struct StubContext {
  IServiceLocator* locator = nullptr;
  IAllocator* allocator = nullptr;
  ITracer* tracer = nullptr;
  IBinaryFieldsSerializer* serializer = nullptr;
  std::atomic<int32_t> refs{1};
  IObject* target = nullptr;  // the served interface, as IObject
};

// Interface id under which a call context answers the connection's client.
constexpr iid_t kCallContextClientIid = 0xcb53cc21;
// Interface id of the endpoint's object table.
constexpr iid_t kObjectTableIid = 0x0a02577c;

// One synchronous remote call of a generated proxy method. 0 on success (the
// method then returns its result cell), else a facility-2 failure.
result_t SyncMethodProxy2(const ProxyContext* context, const MethodCallInfo* info, MethodArgsFrame* frame);

// QueryInterface of every generated proxy: asks the peer (special method 1000).
result_t InternalQueryInterface(const ProxyContext* context, iid_t iid, void** out);

// GetInterface of the service-locator proxy (special method 1001).
result_t RemoteLocatorGetInterface(const ProxyContext* context, iid_t iid, clsid_t clsid, void** out);

// Runs one request on the target of a generated stub.
result_t InvokeAbstractedMethod2(StubContext* stub, const MethodCallInfo* info, MethodArgsFrame* frame,
                                 const uint8_t* data, uint32_t size, vector_t<uint8_t>* reply, IObject* callContext,
                                 void* target);

// The default branch of every stub: QueryInterface (1000), else "method not found".
result_t InvokeSpecialMethod2(StubContext* stub, const MethodCallInfo* info, const uint8_t* data, uint32_t size,
                              vector_t<uint8_t>* reply, IObject* callContext, IObject* target);

// The Invoke of the service-locator stub: GetInterface (1001) and the special methods.
result_t InvokeServiceLocatorStub(StubContext* stub, uint16_t methodId, const uint8_t* data, uint32_t size,
                                  vector_t<uint8_t>* reply, IObject* callContext);

}  // namespace remote
}  // namespace yla
