#pragma once
// The library's own described structures and the three read-only
// meta-information providers that offer their descriptors.
#include <cstdint>

#include "yla/rtl/object/interfaces.h"
#include "yla/rtl/serialization/descriptors.h"

namespace yla {

// Class ids of the providers: schedules and disk records; thread settings;
// address values, schedules, thread and memory-cache settings.
constexpr clsid_t kScheduleMetaInfoProviderClsid = 0x525425f5;
constexpr clsid_t kThreadMetaInfoProviderClsid = 0xe8a0f48b;
constexpr clsid_t kSystemMetaInfoProviderClsid = 0xca52fe06;

struct PhysicalDiskGeometry {
  static constexpr uint32_t kSerializationId = 0xa263242d;
  int64_t Cylinders;
  int32_t TracksPerCylinder;
  int32_t SectorsPerTrack;
  int32_t BytesPerSector;
};

struct DiskPartitionLocation {
  static constexpr uint32_t kSerializationId = 0xb2a50d78;
  int64_t FirstSector;
  int64_t LastSector;
};

struct LogicalDriveInfo {
  static constexpr uint32_t kSerializationId = 0xe29cd1eb;
  int32_t DeviceType;
  int32_t SerialNumber;
  int32_t FileSystemType;
  int32_t Clusters;
  int32_t BytesPerCluster;
  bool Bootable;
  bool Removable;
};

extern const SerObjDescriptor kPhysicalDiskGeometryDescriptor;
extern const SerObjDescriptor kDiskPartitionLocationDescriptor;
extern const SerObjDescriptor kLogicalDriveInfoDescriptor;
extern const SerObjDescriptor kThreadPoolSettingsDescriptor;
extern const SerObjDescriptor kThreadManagerSettingsDescriptor;
extern const SerObjDescriptor kThreadPoolParamsDescriptor;
extern const SerObjDescriptor kIpv4Descriptor;
extern const SerObjDescriptor kIpv6Descriptor;
extern const SerObjDescriptor kIpDescriptor;
extern const SerObjDescriptor kIpv4EndpointDescriptor;
extern const SerObjDescriptor kIpv6EndpointDescriptor;
extern const SerObjDescriptor kIpEndpointDescriptor;
extern const SerObjDescriptor kMac48AddressDescriptor;
extern const SerObjDescriptor kMac64AddressDescriptor;
extern const SerObjDescriptor kMac48ValueTypeDescriptor;
extern const SerObjDescriptor kMac64ValueTypeDescriptor;

// Class factories of the three providers, for the module's class switch.
result_t MakeScheduleMetaInfoProviderClass(IServiceLocator* locator, IObjectFactory** out);
result_t MakeThreadMetaInfoProviderClass(IServiceLocator* locator, IObjectFactory** out);
result_t MakeSystemMetaInfoProviderClass(IServiceLocator* locator, IObjectFactory** out);

}  // namespace yla
