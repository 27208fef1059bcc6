/*
 * Builds the serialization descriptors for the remoting settings and the transport server and
 * connection info structs. Each descriptor pairs a struct's id, name and size with a field table,
 * written with two macros and closed by SerFieldEnd. Derived info structs open their tables with a
 * base entry pointing at their base's type info, and the TCP server info's bindings go through a
 * vector helper. All nine descriptors are gathered into one array that FindRemotingDescriptor
 * searches by serialization id.
 */
#include "yla/remote/info/remoting_info.h"

#include <cstddef>

namespace yla {
namespace remote {

namespace {

// Type codes for the field entries below; they must match the codes the serializer expects for
// each kind of field.
constexpr uint32_t kNarrowString = 33;
constexpr uint32_t kUInt16 = 17;
constexpr uint32_t kUInt32 = 18;
constexpr uint32_t kBool = 38;
// Marks an entry that stands for a struct's base rather than a field of its own.
constexpr uint32_t kBaseEntryFlags = serflags::kTypedByRecord | serflags::kBase | serflags::kBaseMark;
// A field holding a vector of nested structs, as bindingInfo does.
constexpr uint32_t kStructVectorFlags = serflags::kNested | serflags::kVector;

// Takes the field's name by stringizing, and its offset and size from the struct itself, so
// entries follow the struct's layout when fields move.
#define REMOTING_FIELD(T, member, type, flags, typeInfo) \
  SerFieldDescriptor { (type), #member, (flags), uint32_t(offsetof(T, member)), uint32_t(sizeof(T::member)), nullptr, nullptr, (typeInfo), 0 }

// A base entry has no name, offset or size of its own; it reaches the base through the record it
// points at.
#define REMOTING_BASE(id, record) \
  SerFieldDescriptor { (id), nullptr, kBaseEntryFlags, 0, 0, nullptr, nullptr, &(record), 0 }

const SerObjDescriptorImpl<TransportProviderSettings> kTransportProviderSettingsOps;
const SerObjDescriptorImpl<ThreadBasedORPCServerFactorySettings> kFactorySettingsOps;
const SerObjDescriptorImpl<TransportServerInfo> kTransportServerInfoOps;
const SerObjDescriptorImpl<TcpBindingInfo> kTcpBindingInfoOps;
const SerObjDescriptorImpl<TcpTransportServerInfo> kTcpTransportServerInfoOps;
const SerObjDescriptorImpl<UdsTransportServerInfo> kUdsTransportServerInfoOps;
const SerObjDescriptorImpl<TransportConnectionInfo> kTransportConnectionInfoOps;
const SerObjDescriptorImpl<TcpTransportConnectionInfo> kTcpTransportConnectionInfoOps;
const SerObjDescriptorImpl<UdsTransportConnectionInfo> kUdsTransportConnectionInfoOps;

// These pointer objects exist because the type info and vector helper take the address of a
// descriptor pointer, not of the descriptor.
const SerObjDescriptor* const kTransportServerInfoRef = &kTransportServerInfoDescriptor;
const SerObjDescriptor* const kTransportConnectionInfoRef = &kTransportConnectionInfoDescriptor;
const SerObjDescriptor* const kTcpBindingInfoRef = &kTcpBindingInfoDescriptor;

// The base entries of the derived info structs point here; its size and ops are those of the base
// struct.
const SerTypeInfo kServerInfoBase{2,       kBaseEntryFlags, 0, sizeof(TransportServerInfo), nullptr,
                                  &kTransportServerInfoRef, &kTransportServerInfoOps};
const SerTypeInfo kConnectionInfoBase{2,       kBaseEntryFlags, 0, sizeof(TransportConnectionInfo), nullptr,
                                      &kTransportConnectionInfoRef, &kTransportConnectionInfoOps};
// Handles the vector of TcpBindingInfo, reaching each element's layout through kTcpBindingInfoRef.
const SerVectorHelperImpl<TcpBindingInfo> kBindingVector(&kTcpBindingInfoRef);

// Shared by structs that have no fields of their own; it holds only the end marker.
const SerFieldDescriptor kEmptyFields[] = {SerFieldEnd()};

const SerFieldDescriptor kFactorySettingsFields[] = {
    REMOTING_FIELD(ThreadBasedORPCServerFactorySettings, maxProcessorThreads, kUInt32, 0, nullptr),
    REMOTING_FIELD(ThreadBasedORPCServerFactorySettings, maxRequestQueueLength, kUInt32, 0, nullptr),
    REMOTING_FIELD(ThreadBasedORPCServerFactorySettings, limitPerServer, kBool, 0, nullptr),
    SerFieldEnd(),
};

const SerFieldDescriptor kTcpBindingInfoFields[] = {
    REMOTING_FIELD(TcpBindingInfo, address, kNarrowString, 0, nullptr),
    REMOTING_FIELD(TcpBindingInfo, portNumber, kUInt16, 0, nullptr),
    SerFieldEnd(),
};

// The base entry comes first, ahead of the struct's own fields.
const SerFieldDescriptor kTcpTransportServerInfoFields[] = {
    REMOTING_BASE(TransportServerInfo::kSerializationId, kServerInfoBase),
    REMOTING_FIELD(TcpTransportServerInfo, bindingInfo, TcpBindingInfo::kSerializationId, kStructVectorFlags,
                   &kBindingVector),
    SerFieldEnd(),
};

const SerFieldDescriptor kUdsTransportServerInfoFields[] = {
    REMOTING_BASE(TransportServerInfo::kSerializationId, kServerInfoBase),
    REMOTING_FIELD(UdsTransportServerInfo, path, kNarrowString, 0, nullptr),
    SerFieldEnd(),
};

// The same base entry layout as the server info, here over the connection info base.
const SerFieldDescriptor kTcpTransportConnectionInfoFields[] = {
    REMOTING_BASE(TransportConnectionInfo::kSerializationId, kConnectionInfoBase),
    REMOTING_FIELD(TcpTransportConnectionInfo, localAddress, kNarrowString, 0, nullptr),
    REMOTING_FIELD(TcpTransportConnectionInfo, localPort, kUInt16, 0, nullptr),
    REMOTING_FIELD(TcpTransportConnectionInfo, remoteAddress, kNarrowString, 0, nullptr),
    REMOTING_FIELD(TcpTransportConnectionInfo, remotePort, kUInt16, 0, nullptr),
    SerFieldEnd(),
};

const SerFieldDescriptor kUdsTransportConnectionInfoFields[] = {
    REMOTING_BASE(TransportConnectionInfo::kSerializationId, kConnectionInfoBase),
    REMOTING_FIELD(UdsTransportConnectionInfo, path, kNarrowString, 0, nullptr),
    SerFieldEnd(),
};

#undef REMOTING_FIELD
#undef REMOTING_BASE

}  // namespace

// These descriptors are seen outside this file; their ops objects and field tables stay private to
// it.
const SerObjDescriptor kTransportProviderSettingsDescriptor{TransportProviderSettings::kSerializationId,
                                                             "TransportProviderSettings",
                                                             sizeof(TransportProviderSettings), kEmptyFields,
                                                             &kTransportProviderSettingsOps};
const SerObjDescriptor kThreadBasedORPCServerFactorySettingsDescriptor{
    ThreadBasedORPCServerFactorySettings::kSerializationId, "ThreadBasedORPCServerFactorySettings",
    sizeof(ThreadBasedORPCServerFactorySettings), kFactorySettingsFields, &kFactorySettingsOps};
const SerObjDescriptor kTransportServerInfoDescriptor{TransportServerInfo::kSerializationId, "TransportServerInfo",
                                                       sizeof(TransportServerInfo), kEmptyFields,
                                                       &kTransportServerInfoOps};
const SerObjDescriptor kTcpBindingInfoDescriptor{TcpBindingInfo::kSerializationId, "TcpBindingInfo",
                                                  sizeof(TcpBindingInfo), kTcpBindingInfoFields, &kTcpBindingInfoOps};
const SerObjDescriptor kTcpTransportServerInfoDescriptor{TcpTransportServerInfo::kSerializationId,
                                                          "TcpTransportServerInfo", sizeof(TcpTransportServerInfo),
                                                          kTcpTransportServerInfoFields, &kTcpTransportServerInfoOps};
const SerObjDescriptor kUdsTransportServerInfoDescriptor{UdsTransportServerInfo::kSerializationId,
                                                          "UdsTransportServerInfo", sizeof(UdsTransportServerInfo),
                                                          kUdsTransportServerInfoFields, &kUdsTransportServerInfoOps};
const SerObjDescriptor kTransportConnectionInfoDescriptor{TransportConnectionInfo::kSerializationId,
                                                           "TransportConnectionInfo", sizeof(TransportConnectionInfo),
                                                           kEmptyFields, &kTransportConnectionInfoOps};
const SerObjDescriptor kTcpTransportConnectionInfoDescriptor{
    TcpTransportConnectionInfo::kSerializationId, "TcpTransportConnectionInfo", sizeof(TcpTransportConnectionInfo),
    kTcpTransportConnectionInfoFields, &kTcpTransportConnectionInfoOps};
const SerObjDescriptor kUdsTransportConnectionInfoDescriptor{
    UdsTransportConnectionInfo::kSerializationId, "UdsTransportConnectionInfo", sizeof(UdsTransportConnectionInfo),
    kUdsTransportConnectionInfoFields, &kUdsTransportConnectionInfoOps};

// A descriptor not listed here cannot be found by FindRemotingDescriptor.
const SerObjDescriptor* const kRemotingDescriptors[kRemotingDescriptorCount] = {
      &kTransportProviderSettingsDescriptor, &kThreadBasedORPCServerFactorySettingsDescriptor,
      &kTransportConnectionInfoDescriptor,   &kTcpTransportConnectionInfoDescriptor,
      &kUdsTransportConnectionInfoDescriptor, &kTransportServerInfoDescriptor,
      &kTcpBindingInfoDescriptor,            &kTcpTransportServerInfoDescriptor,
      &kUdsTransportServerInfoDescriptor,
};

// Searches the array in order and returns the first descriptor with a matching id, or null when
// none matches.
const SerObjDescriptor* FindRemotingDescriptor(uint32_t serializationId) {
  for (const SerObjDescriptor* d : kRemotingDescriptors)
    if (d->SerializationId == serializationId) return d;
  return nullptr;
}

}  // namespace remote
}  // namespace yla
