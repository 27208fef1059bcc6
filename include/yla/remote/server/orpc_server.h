#pragma once
// ORPC servers: accept stream connections on TCP bindings or one Unix-domain
// path and serve every accepted stream as an ORPC endpoint.
#include <cstdint>

#include "yla/remote/connection/connection_interfaces.h"
#include "yla/remote/info/remoting_info.h"
#include "yla/remote/orpc/orpc_interfaces.h"
#include "yla/rtl/serialization/descriptors.h"
#include "yla/rtl/types/types.h"

namespace yla {
namespace remote {

constexpr clsid_t kThreadBasedORPCServerFactoryClsid = 0x6549a8a5;

constexpr uint32_t kTcpServerParamsType = 0x25ef0b7a;
constexpr uint32_t kUdsServerParamsType = 0xf827a8de;
constexpr int32_t kUdsServerBacklog = 25;

// {data, typeId}: data is a TcpServerParams or a UdsServerParams.
struct TypedServerParams {
  const void* data;
  uint32_t typeId;
};

struct TcpServerParams {
  uint32_t reserved = 0;     // not read by servers
  uint32_t callTimeout = 0;  // ms, handed to every accepted connection; 0 = none
  uint8_t useCallFlow = 0;
  vector_t<TcpBindingInfo> bindings;
  uint16_t backlog = 0;
  anyptr_t filterSettings;  // empty: plain connections
};

struct UdsServerParams {
  uint32_t reserved = 0;
  uint32_t callTimeout = 0;
  uint8_t useCallFlow = 0;
  string_t path;
};

// Implemented by whoever runs or starts a server.
struct IOrpcServerObserver : IObject {
  // 1 stops a running standalone server.
  virtual int32_t IsStopRequested() = 0;
  virtual result_t OnConnectionOpened(IOrpcClient* endpoint) = 0;
  virtual result_t OnConnectionClosed(IOrpcClient* endpoint) = 0;

 protected:
  ~IOrpcServerObserver() = default;
};

// A server with a transport of its own, served on the thread that calls Run.
struct IStandaloneOrpcServer : IObject {
  static constexpr iid_t IID = 0x0f5e5099;
  virtual result_t Run(IOrpcServerObserver* observer, int32_t pollTimeout) = 0;

 protected:
  ~IStandaloneOrpcServer() = default;
};

// A server on the host's shared transport; Start and Stop attach and detach the listeners.
struct IOrpcServer : IObject {
  static constexpr iid_t IID = 0x0f4cfa50;
  virtual result_t Start(IOrpcServerObserver* observer) = 0;
  virtual result_t Stop() = 0;

 protected:
  ~IOrpcServer() = default;
};

// The statistics face of a server: that of a connection plus settings and server info.
struct IServerRemotingStatistics : IRemotingStatistics {
  virtual result_t GetSettings(RequestProcessorSettings* out) = 0;
  virtual result_t SetSettings(const RequestProcessorSettings* in) = 0;
  virtual result_t GetServerInfo(anyptr_t* out) = 0;

 protected:
  ~IServerRemotingStatistics() = default;
};

// A TcpTransportServerInfo (bindings with the ports bound) or a UdsTransportServerInfo.
struct IOrpcServerInfo : IObject {
  static constexpr iid_t IID = 0xceb5fdc2;
  virtual result_t GetServerInfo(anyptr_t* out) = 0;

 protected:
  ~IOrpcServerInfo() = default;
};

struct IOrpcServerFactory : IObject {
  static constexpr iid_t IID = 0xefb988d9;
  virtual result_t CreateStandaloneServer(const TypedServerParams* params, IStandaloneOrpcServer** out) = 0;
  virtual result_t CreateServer(const TypedServerParams* params, IOrpcServer** out) = 0;

 protected:
  ~IOrpcServerFactory() = default;
};

// Applies to servers created afterwards; null changes nothing.
struct IOrpcServerFactorySettings : IObject {
  static constexpr iid_t IID = 0xc4b24b2e;
  virtual result_t SetSettings(const ThreadBasedORPCServerFactorySettings* settings) = 0;

 protected:
  ~IOrpcServerFactorySettings() = default;
};

}  // namespace remote
}  // namespace yla
