#pragma once
// The ORPC endpoint: the client that sends calls to the peer, the object table
// that maps local objects and peer handles, and the small interfaces around them.
#include <cstdint>

#include "yla/remote/connection/connection_interfaces.h"
#include "yla/rtl/object/interfaces.h"
#include "yla/rtl/serialization/descriptors.h"
#include "yla/rtl/types/basic_string.h"
#include "yla/rtl/types/vector.h"
#include "yla/util/byte_range.h"

namespace yla {

struct IStub;  // every stub (call engines)

namespace remote {

struct IOrpcAsyncCall;

// Caller side of SendReceiveAsync.
struct IAsyncCallSink : IObject {
  virtual result_t OnCallStarted(uint32_t handleLow, uint32_t handleHigh, uint16_t methodId, const ByteRange* request,
                                 IOrpcAsyncCall* call) = 0;
  virtual result_t OnCallFinished(uint32_t handleLow, uint32_t handleHigh, uint16_t methodId, result_t result,
                                  vector_t<uint8_t>* reply, const uint64_t* callNumber) = 0;

 protected:
  ~IAsyncCallSink() = default;
};

struct IOrpcAsyncCall : IObject {
  static constexpr iid_t IID = 0xbbb58941;
  virtual result_t GetCallNumber(uint64_t** out) = 0;
  virtual result_t Cancel() = 0;

 protected:
  ~IOrpcAsyncCall() = default;
};

}  // namespace remote

// One side's endpoint for outgoing calls. Also answered for kAltIID; asking it
// for IObjectTable (or id 0) gives the endpoint's object table.
struct IOrpcClient : IObject {
  static constexpr iid_t IID = 0xadea97e7;
  static constexpr iid_t kAltIID = 0xcb53cc21;
  virtual result_t Attach(remote::ITransportConnection* connection) = 0;
  virtual result_t GetServiceLocator(IServiceLocator** out) = 0;
  virtual result_t SendReceive(uint32_t handleLow, uint32_t handleHigh, uint16_t methodId, uint32_t argumentLength,
                               const uint8_t* arguments, vector_t<uint8_t>* reply) = 0;
  virtual result_t ReleaseHandle(uint32_t handleLow, uint32_t handleHigh, uint32_t count) = 0;
  virtual result_t Close() = 0;
  virtual result_t SendReceiveAsync(uint32_t a, uint32_t b, uint32_t handleLow, uint32_t handleHigh,
                                    uint16_t methodId, const ByteRange* arguments, remote::IAsyncCallSink* sink,
                                    remote::IOrpcAsyncCall** out) = 0;

 protected:
  ~IOrpcClient() = default;
};

// Handles of local objects (stubs) and proxies of peer handles.
struct IObjectTable : IObject {
  static constexpr iid_t IID = 0x0a02577c;
  virtual result_t RegisterStub(iid_t iid, IObject* object, uint64_t* handle) = 0;
  virtual result_t FindStub(uint64_t handle, IStub** out) = 0;
  virtual result_t ReleaseStub(uint64_t handle, uint32_t count) = 0;
  virtual result_t GetProxy(uint64_t handle, IOrpcClient* client, iid_t iid, void** out) = 0;
  // Called by a proxy whose count dropped to 0: 1 when the proxy must stay alive.
  virtual result_t ReleaseProxy(uint64_t handle, IOrpcClient* client) = 0;

 protected:
  ~IObjectTable() = default;
};

namespace remote {

// The endpoint's source of call numbers and handles.
struct ISequenceCounter : IObject {
  static constexpr iid_t IID = 0x18d508ce;
  virtual result_t Next(uint64_t* out) = 0;

 protected:
  ~ISequenceCounter() = default;
};

struct IServiceExport : IObject {
  static constexpr iid_t IID = 0xd094b935;
  // null restores the endpoint's own locator.
  virtual result_t SetServiceLocator(IServiceLocator* locator) = 0;

 protected:
  ~IServiceExport() = default;
};

struct IConnectionCloseSink : IObject {
  static constexpr iid_t IID = 0x0380f8ec;
  virtual result_t OnConnectionClosed(IOrpcClient* client) = 0;

 protected:
  ~IConnectionCloseSink() = default;
};

struct IObjectTableFactory : IObject {
  static constexpr iid_t IID = 0x1bb51671;
  virtual result_t CreateObjectTable(IObjectTable** out) = 0;

 protected:
  ~IObjectTableFactory() = default;
};

// Connector settings, passed as {record, kind}.
constexpr uint32_t kUdsConnectorSettingsKind = 0x91aa1748;
constexpr uint32_t kTcpConnectorSettingsKind = 0xcb1fe1a1;
constexpr uint32_t kDefaultConnectTimeoutMs = 20000;

struct UdsConnectorSettings {
  uint32_t connectTimeoutMs;  // 0: 20000
  uint32_t processorThreads;
  uint32_t callTimeoutMs;
  bool callFlow;
  string_t path;
};

struct TcpConnectorSettings {
  uint32_t connectTimeoutMs;  // 0: 20000
  uint32_t processorThreads;
  uint32_t callTimeoutMs;
  bool callFlow;
  string_t address;
  uint16_t port;
  // Handed to the transport unchanged (stream-filter settings).
  anyptr_t filterSettings;
};

struct ConnectorSettingsRef {
  const void* settings;
  uint32_t kind;
};

struct IOrpcClientConnector : IObject {
  static constexpr iid_t IID = 0x8003a97e;
  virtual result_t Connect(const ConnectorSettingsRef* settings, IOrpcClient** out) = 0;
  virtual result_t OpenStream(const ConnectorSettingsRef* settings, IByteStream** out) = 0;

 protected:
  ~IOrpcClientConnector() = default;
};

}  // namespace remote
}  // namespace yla
