// Descriptors of the disk records, thread settings and address values.
#include "field_macros.h"
#include "yla/rtl/net/ip_address.h"
#include "yla/system/descriptors/static_meta_info.h"
#include "yla/system/threads/thread_interfaces.h"

namespace yla {

using namespace descriptors;

namespace {

// Disk information

const SerObjDescriptorImpl<PhysicalDiskGeometry> kGeometryOps;
// Each row names a member with its type code and flags. SerFieldEnd is the marker that field
// walkers stop at, so it must stay last.
const SerFieldDescriptor kGeometryFields[] = {
    YLA_STATIC_FIELD(PhysicalDiskGeometry, Cylinders, kInt64, 0, nullptr),
    YLA_STATIC_FIELD(PhysicalDiskGeometry, TracksPerCylinder, kInt32, 0, nullptr),
    YLA_STATIC_FIELD(PhysicalDiskGeometry, SectorsPerTrack, kInt32, 0, nullptr),
    YLA_STATIC_FIELD(PhysicalDiskGeometry, BytesPerSector, kInt32, 0, nullptr),
    SerFieldEnd(),
};

// The Ops object becomes the descriptor's helper, which constructs, assigns, creates and destroys
// values of this type.
const SerObjDescriptorImpl<DiskPartitionLocation> kPartitionOps;
const SerFieldDescriptor kPartitionFields[] = {
    YLA_STATIC_FIELD(DiskPartitionLocation, FirstSector, kInt64, 0, nullptr),
    YLA_STATIC_FIELD(DiskPartitionLocation, LastSector, kInt64, 0, nullptr),
    SerFieldEnd(),
};

// The tests expect exactly these seven fields in this order, so reordering or retyping them
// changes what consumers and tests see.
const SerObjDescriptorImpl<LogicalDriveInfo> kDriveOps;
const SerFieldDescriptor kDriveFields[] = {
    YLA_STATIC_FIELD(LogicalDriveInfo, DeviceType, kInt32, 0, nullptr),
    YLA_STATIC_FIELD(LogicalDriveInfo, SerialNumber, kInt32, 0, nullptr),
    YLA_STATIC_FIELD(LogicalDriveInfo, FileSystemType, kInt32, 0, nullptr),
    YLA_STATIC_FIELD(LogicalDriveInfo, Clusters, kInt32, 0, nullptr),
    YLA_STATIC_FIELD(LogicalDriveInfo, BytesPerCluster, kInt32, 0, nullptr),
    YLA_STATIC_FIELD(LogicalDriveInfo, Bootable, kBool, 0, nullptr),
    YLA_STATIC_FIELD(LogicalDriveInfo, Removable, kBool, 0, nullptr),
    SerFieldEnd(),
};

// Thread settings

const SerObjDescriptorImpl<ThreadPoolSettings> kPoolSettingsOps;
// Pool settings, manager settings and pool params are separate structures with their own field
// tables, so a change to one does not carry over to the others.
const SerFieldDescriptor kPoolSettingsFields[] = {
    YLA_STATIC_FIELD(ThreadPoolSettings, minimumThreads, kInt32, 0, nullptr),
    YLA_STATIC_FIELD(ThreadPoolSettings, maximumThreads, kInt32, 0, nullptr),
    YLA_STATIC_FIELD(ThreadPoolSettings, taskQueueMaxLength, kInt32, 0, nullptr),
    YLA_STATIC_FIELD(ThreadPoolSettings, idleTimeout, kInt32, 0, nullptr),
    YLA_STATIC_FIELD(ThreadPoolSettings, asyncReservation, kBool, 0, nullptr),
    SerFieldEnd(),
};

const SerObjDescriptorImpl<ThreadManagerSettings> kManagerSettingsOps;
const SerFieldDescriptor kManagerSettingsFields[] = {
    YLA_STATIC_FIELD(ThreadManagerSettings, maximumThreads, kInt32, 0, nullptr),
    YLA_STATIC_FIELD(ThreadManagerSettings, idleTimeout, kInt32, 0, nullptr),
    SerFieldEnd(),
};

// The tests fix this structure's size at 32 and its eight fields in this order.
const SerObjDescriptorImpl<ThreadPoolParams> kPoolParamsOps;
const SerFieldDescriptor kPoolParamsFields[] = {
    YLA_STATIC_FIELD(ThreadPoolParams, MinimumThreads, kInt32, 0, nullptr),
    YLA_STATIC_FIELD(ThreadPoolParams, MaximumThreads, kInt32, 0, nullptr),
    YLA_STATIC_FIELD(ThreadPoolParams, DefaultThreadPriority, kInt32, 0, nullptr),
    YLA_STATIC_FIELD(ThreadPoolParams, AllowTerminating, kBool, 0, nullptr),
    YLA_STATIC_FIELD(ThreadPoolParams, TerminateTimeout, kInt32, 0, nullptr),
    YLA_STATIC_FIELD(ThreadPoolParams, YieldTimeout, kInt32, 0, nullptr),
    YLA_STATIC_FIELD(ThreadPoolParams, TasksQueueMaxLen, kInt32, 0, nullptr),
    YLA_STATIC_FIELD(ThreadPoolParams, MaxIdleTimeout, kInt32, 0, nullptr),
    SerFieldEnd(),
};

// Address values: one unnamed field whose custom handler takes the whole value.

#define YLA_IP_VALUE(Name, T, helper)                                                                     \
  const SerObjDescriptorImpl<T> k##Name##Ops;                                                             \
  const SerTypeInfo k##Name##Record{2, kCustomValue, 0, uint32_t(sizeof(T)), nullptr, nullptr, &k##Name##Ops}; \
  const SerFieldDescriptor k##Name##Fields[] = {                                                          \
      {T::SerializationId, "", kCustomValue, 0, uint32_t(sizeof(T)), &(helper), nullptr, &k##Name##Record, 0}, \
      SerFieldEnd(),                                                                                      \
  };

// Each expansion defines an ops object, a record that points at it without any nested descriptor,
// and a one-field table. That field has an empty name, spans sizeof(T) bytes, uses the given
// custom helper and has the value's own SerializationId as its type, so the whole value is handed
// to the helper.
YLA_IP_VALUE(Ipv4, ipv4_t, net::kIpv4CustomHelper)
YLA_IP_VALUE(Ipv6, ipv6_t, net::kIpv6CustomHelper)
YLA_IP_VALUE(Ip, ip_t, net::kIpCustomHelper)
YLA_IP_VALUE(Ipv4Endpoint, ipv4_endpoint_t, net::kIpv4EndpointCustomHelper)
YLA_IP_VALUE(Ipv6Endpoint, ipv6_endpoint_t, net::kIpv6EndpointCustomHelper)
YLA_IP_VALUE(IpEndpoint, ip_endpoint_t, net::kIpEndpointCustomHelper)

#undef YLA_IP_VALUE

// MAC addresses: a fixed byte array inside a value structure.

const SerArrayHelperImpl<uint8_t, 6> kMac48Array;
// Fixed-length byte array helpers. The length is part of the type, so resizing to any other length
// is refused, and each item is one byte, as the tests show.
const SerArrayHelperImpl<uint8_t, 8> kMac64Array;

// Each value type exposes its raw bytes as a single array field of one-byte chars, driven by the
// matching array helper.
const SerObjDescriptorImpl<mac48_value_type> kMac48ValueOps;
const SerFieldDescriptor kMac48ValueFields[] = {
    YLA_STATIC_FIELD(mac48_value_type, addr, kChar8, serflags::kArray, &kMac48Array),
    SerFieldEnd(),
};
const SerObjDescriptorImpl<mac64_value_type> kMac64ValueOps;
const SerFieldDescriptor kMac64ValueFields[] = {
    YLA_STATIC_FIELD(mac64_value_type, addr, kChar8, serflags::kArray, &kMac64Array),
    SerFieldEnd(),
};

// Pointer variables are needed because the records take the address of a descriptor pointer. They
// refer to the value descriptors defined further down in this file.
const SerObjDescriptor* const kMac48ValueRef = &kMac48ValueTypeDescriptor;
const SerObjDescriptor* const kMac64ValueRef = &kMac64ValueTypeDescriptor;
// By-value records tie each address structure's nested field to the value type's descriptor and
// ops, so the inner value is handled as an embedded record.
const SerTypeInfo kMac48ValueRecord{2, kByValue, 0, uint32_t(sizeof(mac48_value_type)), nullptr, &kMac48ValueRef,
                                    &kMac48ValueOps};
const SerTypeInfo kMac64ValueRecord{2, kByValue, 0, uint32_t(sizeof(mac64_value_type)), nullptr, &kMac64ValueRef,
                                    &kMac64ValueOps};

const SerObjDescriptorImpl<mac48_address_t> kMac48Ops;
// The address structure's single field is its inner value, embedded by value, with the value
// type's SerializationId as its type code.
const SerFieldDescriptor kMac48Fields[] = {
    YLA_STATIC_FIELD(mac48_address_t, address, mac48_value_type::SerializationId, kByValue, &kMac48ValueRecord),
    SerFieldEnd(),
};
const SerObjDescriptorImpl<mac64_address_t> kMac64Ops;
const SerFieldDescriptor kMac64Fields[] = {
    YLA_STATIC_FIELD(mac64_address_t, address, mac64_value_type::SerializationId, kByValue, &kMac64ValueRecord),
    SerFieldEnd(),
};

}  // namespace

// Named records take their id from T::kSerializationId and an explicit name string. The value
// descriptors below differ: they use T::SerializationId and the stringised type name.
#define YLA_DESCRIPTOR(Var, T, Name, Fields, Ops) \
  const SerObjDescriptor Var{T::kSerializationId, Name, uint32_t(sizeof(T)), Fields, &Ops};

// Each descriptor bundles the id, name, size, field table and helper. The providers' tables point
// at these objects, so every lookup shares them rather than copying them.
YLA_DESCRIPTOR(kPhysicalDiskGeometryDescriptor, PhysicalDiskGeometry, "PhysicalDiskGeometry", kGeometryFields,
               kGeometryOps)
YLA_DESCRIPTOR(kDiskPartitionLocationDescriptor, DiskPartitionLocation, "DiskPartitionLocation", kPartitionFields,
               kPartitionOps)
YLA_DESCRIPTOR(kLogicalDriveInfoDescriptor, LogicalDriveInfo, "LogicalDriveInfo", kDriveFields, kDriveOps)
YLA_DESCRIPTOR(kThreadPoolSettingsDescriptor, ThreadPoolSettings, "ThreadPoolSettings", kPoolSettingsFields,
               kPoolSettingsOps)
YLA_DESCRIPTOR(kThreadManagerSettingsDescriptor, ThreadManagerSettings, "ThreadManagerSettings",
               kManagerSettingsFields, kManagerSettingsOps)
YLA_DESCRIPTOR(kThreadPoolParamsDescriptor, ThreadPoolParams, "ThreadPoolParams", kPoolParamsFields, kPoolParamsOps)

#undef YLA_DESCRIPTOR

#define YLA_VALUE_DESCRIPTOR(Var, T, Fields, Ops) \
  const SerObjDescriptor Var{T::SerializationId, #T, uint32_t(sizeof(T)), Fields, &Ops};

YLA_VALUE_DESCRIPTOR(kIpv4Descriptor, ipv4_t, kIpv4Fields, kIpv4Ops)
YLA_VALUE_DESCRIPTOR(kIpv6Descriptor, ipv6_t, kIpv6Fields, kIpv6Ops)
YLA_VALUE_DESCRIPTOR(kIpDescriptor, ip_t, kIpFields, kIpOps)
YLA_VALUE_DESCRIPTOR(kIpv4EndpointDescriptor, ipv4_endpoint_t, kIpv4EndpointFields, kIpv4EndpointOps)
YLA_VALUE_DESCRIPTOR(kIpv6EndpointDescriptor, ipv6_endpoint_t, kIpv6EndpointFields, kIpv6EndpointOps)
YLA_VALUE_DESCRIPTOR(kIpEndpointDescriptor, ip_endpoint_t, kIpEndpointFields, kIpEndpointOps)
YLA_VALUE_DESCRIPTOR(kMac48AddressDescriptor, mac48_address_t, kMac48Fields, kMac48Ops)
YLA_VALUE_DESCRIPTOR(kMac64AddressDescriptor, mac64_address_t, kMac64Fields, kMac64Ops)
YLA_VALUE_DESCRIPTOR(kMac48ValueTypeDescriptor, mac48_value_type, kMac48ValueFields, kMac48ValueOps)
YLA_VALUE_DESCRIPTOR(kMac64ValueTypeDescriptor, mac64_value_type, kMac64ValueFields, kMac64ValueOps)

#undef YLA_VALUE_DESCRIPTOR

}  // namespace yla
