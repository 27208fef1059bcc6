#pragma once
// Serialisable settings and info structures of the remote calls, with their
// static descriptors (registered by the remoting meta-information provider).
#include <cstdint>

#include "yla/rtl/serialization/descriptors.h"
#include "yla/rtl/types/types.h"

namespace yla {
namespace remote {

struct TransportProviderSettings {
  static constexpr uint32_t kSerializationId = 0xdfa803ee;
};

struct ThreadBasedORPCServerFactorySettings {
  static constexpr uint32_t kSerializationId = 0xac96e8fa;
  uint32_t maxProcessorThreads = 8;
  uint32_t maxRequestQueueLength = 10000;
  bool limitPerServer = false;
};

struct TransportServerInfo {
  static constexpr uint32_t kSerializationId = 0x5c125650;
};

struct TcpBindingInfo {
  static constexpr uint32_t kSerializationId = 0x358c7833;
  string_t address;  // the IP address as text
  uint16_t portNumber = 0;
};

struct TcpTransportServerInfo : TransportServerInfo {
  static constexpr uint32_t kSerializationId = 0xc8c7eac8;
  vector_t<TcpBindingInfo> bindingInfo;
};

struct UdsTransportServerInfo : TransportServerInfo {
  static constexpr uint32_t kSerializationId = 0x19a1459a;
  string_t path;
};

struct TransportConnectionInfo {
  static constexpr uint32_t kSerializationId = 0xe9df2714;
};

struct TcpTransportConnectionInfo : TransportConnectionInfo {
  static constexpr uint32_t kSerializationId = 0x56428f2c;
  string_t localAddress;
  uint16_t localPort = 0;
  string_t remoteAddress;
  uint16_t remotePort = 0;
};

struct UdsTransportConnectionInfo : TransportConnectionInfo {
  static constexpr uint32_t kSerializationId = 0x27117c3b;
  string_t path;
};

extern const SerObjDescriptor kTransportProviderSettingsDescriptor;
extern const SerObjDescriptor kThreadBasedORPCServerFactorySettingsDescriptor;
extern const SerObjDescriptor kTransportServerInfoDescriptor;
extern const SerObjDescriptor kTcpBindingInfoDescriptor;
extern const SerObjDescriptor kTcpTransportServerInfoDescriptor;
extern const SerObjDescriptor kUdsTransportServerInfoDescriptor;
extern const SerObjDescriptor kTransportConnectionInfoDescriptor;
extern const SerObjDescriptor kTcpTransportConnectionInfoDescriptor;
extern const SerObjDescriptor kUdsTransportConnectionInfoDescriptor;

// The nine descriptors in the meta-information provider's order.
constexpr uint32_t kRemotingDescriptorCount = 9;
extern const SerObjDescriptor* const kRemotingDescriptors[kRemotingDescriptorCount];
// One of the nine by serialization id; null for an unknown id.
const SerObjDescriptor* FindRemotingDescriptor(uint32_t serializationId);

// Makes a T through its descriptor with `allocator` into `out` (whatever it held
// is released). Returns the new object, or throws std::bad_alloc.
template <class T>
T* MakeDescribed(const SerObjDescriptor& descriptor, IAllocator* allocator, anyptr_t* out) {
  void* object = descriptor.helper->Create(nullptr, allocator);
  if (!object) throw std::bad_alloc();
  anyptr_t made(object, &descriptor, allocator);
  out->swap(made);
  return static_cast<T*>(object);
}

}  // namespace remote
}  // namespace yla
