#pragma once
// A random-access byte cache in front of a backing store. The data is split
// into sectors; a sector lives in a memory block of its own, granted by the
// manager, or only in the store.
#include <atomic>
#include <cstdint>

#include "memory_cache_source.h"
#include "yla/rtl/object/object.h"
#include "yla/rtl/types/vector.h"
#include "yla/system/memory_cache/memory_cache_interfaces.h"
#include "yla/util/datetime.h"

namespace yla {

class MemoryCacheManager;

namespace memory_cache {

class MemoryCache : public ObjectRootEx<FullServiceStrategy>, public IMemoryCache, public MemoryCacheSource {
 public:
  using interfaces = InterfaceList<IMemoryCache>;

  // Sector flags.
  static constexpr uint16_t kInStore = 0x1;  // the store holds the sector's content
  static constexpr uint16_t kDirty = 0x2;    // the block holds changes not yet in the store
  // Last access of a sector never used: before any real time.
  static constexpr int64_t kNeverAccessed = datetime::kEarliestTime - 1;

  struct SectorEntry {
    int64_t lastAccess;  // 100-ns units since 1970-01-01
    uint8_t* block;
    uint32_t accesses;
    uint16_t flags;
  };

  explicit MemoryCache(IServiceLocator* locator);
  virtual ~MemoryCache();

  result_t Init(MemoryCacheManager* manager, IMemoryCacheStore* store, const MemoryCacheParams* params) noexcept;

  // IMemoryCache
  result_t Read(uint64_t position, byte_range_t* range) override;
  result_t Write(uint64_t position, const byte_range_t* range) override;
  result_t Flush() override;
  result_t GetSize(uint64_t* out) override;
  result_t SetSize(uint64_t size) override;

  // MemoryCacheSource
  uint32_t CountAgedBlocks(int64_t threshold) noexcept override;
  void FreeMemoryUnsafe(uint32_t count, uint64_t& freedBytes, int64_t olderThan) noexcept override;

 private:
  result_t DoInit(MemoryCacheManager* manager, IMemoryCacheStore* store, const MemoryCacheParams& params);
  result_t DoRead(uint64_t position, byte_range_t& range);
  result_t DoWrite(uint64_t position, const uint8_t* data, uint64_t length);
  result_t DoFlush();
  // Zeroes from the end of the data to `position` (at most to the end of the
  // sector holding the end) and moves the end to `position`.
  result_t ZeroGap(uint64_t position);
  // Unmaps a block the cache holds and gives it back to the manager.
  void DropBlock(uint8_t* block) noexcept;

  // The table holds `sector`; false (and the cache broken) when it cannot grow.
  bool EnsureSector(uint64_t sector);
  // The sector's block, with the lock held; null when the sector has none and
  // the operation must go to the store (or fail).
  uint8_t* GetSectorData(uint64_t sector, bool writing, bool& fresh);
  uint8_t* ObtainBlock(uint64_t sector);
  // A new block granted by the manager, or null.
  uint8_t* MapBlock(bool isPrivate);
  result_t WriteDirect(uint64_t position, const uint8_t* data, uint64_t length, uint64_t sector);
  // Reads the sector into its block; false when the store fails.
  bool LoadSector(uint64_t sector, uint8_t* block);
  result_t SaveSector(uint64_t sector);
  // Index of the entry whose block is taken next, or -1.
  int64_t FindVictim(int64_t olderThan) const;
  void UnmapBlocks() noexcept;
  void RaiseSize(uint64_t end);
  ITracer* Tracer() const { return GetTracer(); }

  MemoryCacheManager* m_manager = nullptr;  // one reference
  IMemoryCacheStore* m_store = nullptr;     // one reference
  uint32_t m_flags = 0;
  bool m_registered = false;
  bool m_broken = false;  // the sector table could not grow; no direct store access any more
  vector_t<SectorEntry> m_sectors;
  std::atomic<uint64_t> m_size{0};
};

}  // namespace memory_cache
}  // namespace yla
