#pragma once
// Faces of the memory cache manager and of its caches, the settings records
// the manager is given, and the backing store a cache spills its sectors to.
#include <cstdint>

#include "yla/rtl/object/interfaces.h"
#include "yla/rtl/serialization/descriptors.h"

namespace yla {

constexpr clsid_t kMemoryCacheManagerClsid = 0x81ac2edf;

// Sizes in bytes, age in 100-ns units.
struct MemoryCacheSettings {
  uint32_t minimumCacheSize;
  uint32_t maximumCacheSize;
  int64_t shrinkAgeLimit;
};

// Sizes in bytes (only the low 32 bits may be used), age in milliseconds.
struct MemoryCacheSettings2 {
  static constexpr uint32_t kSerializationId = 0x554ba3b3;
  uint64_t minimumCacheSize;
  uint64_t maximumCacheSize;
  uint32_t shrinkAgeLimit;
};

// The high limit is a share of the physical memory, capped by an absolute size.
struct MemoryCacheSettings3 {
  static constexpr uint32_t kSerializationId = 0x224c9325;
  uint64_t minimumCacheSize;
  uint32_t physicalMemoryPercentageLimit;
  uint64_t absoluteCacheLimit;
  uint32_t shrinkAgeLimit;
};

// Static descriptors of the two serialisable settings records.
extern const SerObjDescriptor kMemoryCacheSettings2Descriptor;
extern const SerObjDescriptor kMemoryCacheSettings3Descriptor;

namespace memory_cache_flags {
// Closing the cache does not flush it.
constexpr uint32_t kNoFlushOnClose = 0x1;
// The store holds whole sectors: saves write whole sectors, short loads are
// reported, and reads and writes never go straight to the store.
constexpr uint32_t kWholeSectors = 0x2;
}  // namespace memory_cache_flags

struct MemoryCacheParams {
  uint32_t sectorSize;      // bytes per sector and per memory block
  uint32_t privateSectors;  // blocks of the cache's private reserve
  uint32_t flags;           // memory_cache_flags
};

// What a cache reads its sectors from and saves them to. The operations match
// the first four of IMemoryCache, so a cache can stand in for a store.
struct IMemoryCacheStore : IObject {
  static constexpr iid_t IID = 0x3f6d20b1;
  // Fills [range->begin, range->end) from `position`; range->end is moved to
  // the end of the bytes delivered.
  virtual result_t Read(uint64_t position, byte_range_t* range) = 0;
  virtual result_t Write(uint64_t position, const byte_range_t* range) = 0;
  virtual result_t Flush() = 0;
  virtual result_t GetSize(uint64_t* out) = 0;

 protected:
  ~IMemoryCacheStore() = default;
};

struct IMemoryCache : IMemoryCacheStore {
  static constexpr iid_t IID = 0xda9951fc;
  // Only moves the logical size; a later Flush drops dirty sectors past it.
  virtual result_t SetSize(uint64_t size) = 0;

 protected:
  ~IMemoryCache() = default;
};

struct IMemoryCacheManager : IObject {
  static constexpr iid_t IID = 0xa574505f;
  virtual result_t CreateCache(const MemoryCacheParams* params, IMemoryCacheStore* store, IMemoryCache** out) = 0;
  // Frees blocks unused for longer than the shrink age.
  virtual result_t ShrinkUsedMemory() = 0;

 protected:
  ~IMemoryCacheManager() = default;
};

struct IMemoryCacheManagerConstruct : IObject {
  static constexpr iid_t IID = 0xe6f54175;
  virtual result_t Construct(const MemoryCacheSettings* settings) = 0;

 protected:
  ~IMemoryCacheManagerConstruct() = default;
};

struct IMemoryCacheManagerSettings : IObject {
  static constexpr iid_t IID = 0x9b94957f;
  virtual result_t SetSettings(const MemoryCacheSettings* settings) = 0;
  virtual result_t GetSettings(MemoryCacheSettings* out) = 0;

 protected:
  ~IMemoryCacheManagerSettings() = default;
};

struct IMemoryCacheManagerConstruct2 : IObject {
  static constexpr iid_t IID = 0x3a5cceff;
  virtual result_t Construct(const MemoryCacheSettings2* settings) = 0;

 protected:
  ~IMemoryCacheManagerConstruct2() = default;
};

struct IMemoryCacheManagerSettings2 : IObject {
  static constexpr iid_t IID = 0xdaf44635;
  virtual result_t SetSettings(const MemoryCacheSettings2* settings) = 0;
  virtual result_t GetSettings(MemoryCacheSettings2* out) = 0;

 protected:
  ~IMemoryCacheManagerSettings2() = default;
};

struct IMemoryCacheManagerConstruct3 : IObject {
  static constexpr iid_t IID = 0x4d5bfe69;
  virtual result_t Construct(const MemoryCacheSettings3* settings) = 0;

 protected:
  ~IMemoryCacheManagerConstruct3() = default;
};

}  // namespace yla
