#pragma once
// What the memory cache manager sees of a cache: its block counts, its sector
// size and the link through which the manager has it release blocks.
#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <limits>

namespace yla {
namespace memory_cache {

class MemoryCacheSource;

// A last-access bound that every block meets.
constexpr int64_t kAnyAge = std::numeric_limits<int64_t>::max();

// Node of the manager's circular source list.
struct SourceListNode {
  SourceListNode* prev = nullptr;
  SourceListNode* next = nullptr;
  MemoryCacheSource* source = nullptr;
};

// Shared by a cache and the manager; outlives the cache while the manager
// still has blocks of it to release. Its recursive mutex is the cache's lock.
class SourceLink {
 public:
  // Null when out of memory.
  static SourceLink* Create(MemoryCacheSource* owner, uint32_t blockSize) noexcept;

  void AddRef() noexcept { m_refs.fetch_add(1, std::memory_order_relaxed); }
  void Release() noexcept;

  pthread_mutex_t& Mutex() noexcept { return m_mutex; }
  // Under the lock; after it the link answers releases by itself.
  void ClearOwner() noexcept;

  // Has the owner release up to `count` of its duty blocks, taking only blocks
  // last used before `olderThan`. Returns the bytes freed.
  uint64_t ReleaseBlocks(uint32_t count, int64_t olderThan) noexcept;

  // Blocks the owner has been told to give up and has not released yet.
  std::atomic<uint32_t> dutyBlocks{0};
  const uint32_t blockSize;

 private:
  SourceLink(MemoryCacheSource* owner, uint32_t size) : blockSize(size), m_owner(owner) {}
  ~SourceLink();

  MemoryCacheSource* m_owner;
  std::atomic<int32_t> m_refs{1};
  pthread_mutex_t m_mutex;
};

class MemoryCacheSource {
 public:
  SourceListNode listNode;
  // Blocks counted against the budget; lowered only under the manager's mutex.
  std::atomic<uint32_t> blocksHeld{0};
  // Blocks granted against the private reserve, given back when the source closes.
  std::atomic<uint32_t> privateGranted{0};
  uint32_t privateSectors = 0;
  // The address traces show for this source.
  const void* traceAddress = this;
  uint32_t sectorSize = 65536;
  SourceLink* link = nullptr;

  // Blocks last used before `threshold`; 0 when the source is busy, since the
  // manager must not wait for a source while it holds its own mutex.
  virtual uint32_t CountAgedBlocks(int64_t threshold) noexcept = 0;
  // With the link's lock held: frees up to `count` duty blocks used before
  // `olderThan`, adding their bytes to `freedBytes`.
  virtual void FreeMemoryUnsafe(uint32_t count, uint64_t& freedBytes, int64_t olderThan) noexcept = 0;

 protected:
  MemoryCacheSource() { listNode.source = this; }
  ~MemoryCacheSource() = default;
};

}  // namespace memory_cache
}  // namespace yla
