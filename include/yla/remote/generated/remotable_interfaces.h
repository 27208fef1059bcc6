/*
 * Declares the disk, property, item, value and action interfaces that proxies and stubs are
 * generated for. Each is an IObject with a fixed IID that tags its calls and the proxies and stubs
 * made for it. Interface results come back through I** outs, so one object hands out others: the
 * disk system yields enumerators, drives and disks, a disk yields its partitions, and a partition
 * yields its drive and sub-partitions. Every destructor is protected and non-virtual, so no caller
 * can delete through these pointers, and lifetime goes through IObject reference counting.
 */
#pragma once
// The remotable framework interfaces that no part of this system implements;
// their proxies and stubs are offered for components outside it. The
// scheduler, task handle and memory cache interfaces live with their
// implementations. Method names here are ours; ids and arguments are fixed.
#include <cstdint>

#include "yla/rtl/object/interfaces.h"
#include "yla/rtl/serialization/variant.h"
#include "yla/rtl/types/basic_string.h"
#include "yla/rtl/types/vector.h"
#include "yla/system/descriptors/static_meta_info.h"

namespace yla {

// Forward declarations let IDiskSystem and the enumerators name types declared further down, and
// let ILogicalDrive and IPhysicalDisk refer to each other.
struct ILogicalDrive;
struct IPhysicalDisk;
struct IDiskPartition;
struct IDiskPartitionEnumerator;
struct ILogicalDriveEnumerator;
struct IPhysicalDiskEnumerator;
struct IPropertyEnumerator;

struct IDiskSystem : IObject {
  static constexpr iid_t IID = 0xba90afad;
  // An interface out travels as a handle; a zero handle comes back as a null pointer, otherwise
  // the object table hands back a proxy.
  virtual result_t GetLogicalDrives(ILogicalDriveEnumerator** out) = 0;
  virtual result_t GetPhysicalDisks(IPhysicalDiskEnumerator** out) = 0;
  // The name is taken by const reference; a ProxyIn cell keeps a pointer to it rather than a copy,
  // so it must stay alive until the call returns.
  virtual result_t GetLogicalDrive(const wstring_t& name, ILogicalDrive** out) = 0;
  virtual result_t GetPhysicalDisk(const wstring_t& name, IPhysicalDisk** out) = 0;

 protected:
  ~IDiskSystem() = default;
};

// The three enumerators share the Reset/Next/Current shape and differ only in element type and
// IID.
struct ILogicalDriveEnumerator : IObject {
  static constexpr iid_t IID = 0xf3c0101d;
  virtual result_t Reset() = 0;
  virtual result_t Next(ILogicalDrive** out) = 0;
  virtual result_t Current(ILogicalDrive** out) = 0;

 protected:
  ~ILogicalDriveEnumerator() = default;
};

struct IPhysicalDiskEnumerator : IObject {
  static constexpr iid_t IID = 0xac667d1a;
  virtual result_t Reset() = 0;
  virtual result_t Next(IPhysicalDisk** out) = 0;
  virtual result_t Current(IPhysicalDisk** out) = 0;

 protected:
  ~IPhysicalDiskEnumerator() = default;
};

struct ILogicalDrive : IObject {
  static constexpr iid_t IID = 0xbccf76d2;
  virtual result_t GetMountPoints(vector_t<wstring_t>* out) = 0;
  virtual result_t GetInfo(LogicalDriveInfo* out) = 0;
  virtual result_t GetPhysicalDisk(IPhysicalDisk** out) = 0;

 protected:
  ~ILogicalDrive() = default;
};

struct IPhysicalDisk : IObject {
  static constexpr iid_t IID = 0x9890be5d;
  virtual result_t GetNumber(int32_t* out) = 0;
  virtual result_t GetName(wstring_t* out) = 0;
  virtual result_t GetGeometry(PhysicalDiskGeometry* out) = 0;
  virtual result_t IsRemovable(bool* out) = 0;
  virtual result_t GetPartitions(IDiskPartitionEnumerator** out) = 0;

 protected:
  ~IPhysicalDisk() = default;
};

struct IDiskPartitionEnumerator : IObject {
  static constexpr iid_t IID = 0x9215f5ec;
  virtual result_t Reset() = 0;
  virtual result_t Next(IDiskPartition** out) = 0;
  virtual result_t Current(IDiskPartition** out) = 0;

 protected:
  ~IDiskPartitionEnumerator() = default;
};

struct IDiskPartition : IObject {
  static constexpr iid_t IID = 0xc37cf79a;
  virtual result_t GetNumber(int32_t* out) = 0;
  virtual result_t GetLogicalDrive(ILogicalDrive** out) = 0;
  virtual result_t GetLocation(DiskPartitionLocation* out) = 0;
  // This returns the same enumerator type as IPhysicalDisk::GetPartitions, so partitions nest to
  // any depth.
  virtual result_t GetSubPartitions(IDiskPartitionEnumerator** out) = 0;

 protected:
  ~IDiskPartition() = default;
};

// The only interfaces whose parameters are declared as pointers the callee
// may be handed null for; the proxies refuse null.
struct IPropertyBag : IObject {
  static constexpr iid_t IID = 0x3a4e9ae4;
  // On the stub side, a pointer argument that did not arrive reaches the method as null.
  virtual result_t GetProperty(uint32_t id, variant_t* value) = 0;
  virtual result_t SetProperty(uint32_t id, const variant_t* value) = 0;
  virtual result_t EnumProperties(IPropertyEnumerator** out) = 0;
  virtual result_t GetCount(uint32_t* count) = 0;

 protected:
  ~IPropertyBag() = default;
};

struct IPropertyEnumerator : IObject {
  static constexpr iid_t IID = 0xd7d72096;
  virtual result_t Reset() = 0;
  virtual result_t Next(uint32_t* id, variant_t* value) = 0;
  virtual result_t Skip(uint32_t count) = 0;

 protected:
  ~IPropertyEnumerator() = default;
};

struct IItemProperties : IObject {
  static constexpr iid_t IID = 0x79e672f8;
  virtual result_t GetName(wstring_t* out) = 0;
  virtual result_t GetAttributes(uint32_t* out) = 0;
  virtual result_t GetCreationTime(uint64_t* out) = 0;
  virtual result_t GetLastAccessTime(uint64_t* out) = 0;
  virtual result_t GetLastWriteTime(uint64_t* out) = 0;
  virtual result_t GetSize(uint64_t* out) = 0;
  // Setters have no out parameter, so only the result comes back from them.
  virtual result_t SetAttributes(uint32_t value) = 0;
  virtual result_t SetCreationTime(uint64_t value) = 0;
  virtual result_t SetLastAccessTime(uint64_t value) = 0;
  virtual result_t SetLastWriteTime(uint64_t value) = 0;

 protected:
  ~IItemProperties() = default;
};

struct IValue32 : IObject {
  static constexpr iid_t IID = 0xb9a5309b;
  virtual result_t Get(uint32_t* out) = 0;
  virtual result_t Set(uint32_t value) = 0;
  virtual result_t GetDefault(uint32_t* out) = 0;

 protected:
  ~IValue32() = default;
};

// IActionA and IActionB have the same single method and differ only by IID, which is all that
// tells their calls and proxies apart.
struct IActionA : IObject {
  static constexpr iid_t IID = 0xbbdf74f6;
  virtual result_t Run() = 0;

 protected:
  ~IActionA() = default;
};

struct IActionB : IObject {
  static constexpr iid_t IID = 0xbb80b917;
  virtual result_t Run() = 0;

 protected:
  ~IActionB() = default;
};

}  // namespace yla
