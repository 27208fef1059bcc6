#pragma once
// The process-wide memory budget shared by memory caches.
#include <pthread.h>
#include <sys/sysinfo.h>

#include <atomic>
#include <cstdint>
#include <utility>
#include <vector>

#include "memory_cache_source.h"
#include "yla/rtl/object/object.h"
#include "yla/system/memory_cache/memory_cache_interfaces.h"

namespace yla {

class MemoryCacheManager : public ObjectRootEx<FullServiceStrategy>,
                           public IMemoryCacheManager,
                           public IMemoryCacheManagerConstruct,
                           public IMemoryCacheManagerSettings,
                           public IMemoryCacheManagerConstruct2,
                           public IMemoryCacheManagerSettings2,
                           public IMemoryCacheManagerConstruct3 {
 public:
  using interfaces = InterfaceList<IMemoryCacheManager, IMemoryCacheManagerConstruct, IMemoryCacheManagerSettings,
                                   IMemoryCacheManagerConstruct2, IMemoryCacheManagerSettings2,
                                   IMemoryCacheManagerConstruct3>;
  static constexpr clsid_t CLSID = kMemoryCacheManagerClsid;

  explicit MemoryCacheManager(IServiceLocator* locator);
  virtual ~MemoryCacheManager();
  result_t FinalConstruct() { return sOk; }

  // IMemoryCacheManager
  result_t CreateCache(const MemoryCacheParams* params, IMemoryCacheStore* store, IMemoryCache** out) override;
  result_t ShrinkUsedMemory() override;
  // Construct and settings faces
  result_t Construct(const MemoryCacheSettings* settings) override;
  result_t SetSettings(const MemoryCacheSettings* settings) override;
  result_t GetSettings(MemoryCacheSettings* out) override;
  result_t Construct(const MemoryCacheSettings2* settings) override;
  result_t SetSettings(const MemoryCacheSettings2* settings) override;
  result_t GetSettings(MemoryCacheSettings2* out) override;
  result_t Construct(const MemoryCacheSettings3* settings) override;

  // Called by the caches.
  result_t Register(memory_cache::MemoryCacheSource* source) noexcept;
  result_t Unregister(memory_cache::MemoryCacheSource* source) noexcept;
  // 0 when `size` bytes are granted, 0x80000041 when not. `heldLock`, a lock
  // the caller holds, is let go while other sources release blocks, so no
  // thread waits for a source's lock while holding another's.
  result_t AcquireBlock(memory_cache::MemoryCacheSource* source, uint32_t size, bool isPrivate,
                        pthread_mutex_t* heldLock = nullptr);
  // Undoes a grant whose block could not be mapped.
  void CancelGrant(memory_cache::MemoryCacheSource* source, uint32_t size, bool isPrivate) noexcept;
  // Takes back a mapped block (already counted in blocks held) that the source
  // dropped; the caller holds the source's lock.
  void ReturnBlock(memory_cache::MemoryCacheSource* source) noexcept;

  uint32_t Allocated() const { return m_allocated.load(); }
  uint32_t PrivateAllocated() const { return m_private.load(); }
  ITracer* Tracer() const { return GetTracer(); }

  // The sysinfo the percentage settings read; tests swap it. Returns the previous one.
  using SysinfoSource = int (*)(struct sysinfo*);
  static SysinfoSource SetSysinfoSource(SysinfoSource source);

 private:
  using Pairs = std::vector<std::pair<memory_cache::SourceLink*, uint32_t>>;

  void SetLimits(uint32_t low, uint32_t high);
  void SetSettings2(const MemoryCacheSettings2& settings);
  result_t ApplySettings3(const MemoryCacheSettings3& settings);
  void Shrink();
  // Moves the head of the source list to its end and returns it.
  memory_cache::MemoryCacheSource* RotateHead();
  // Blocks the source yields for `needed` bytes, lowering `needed`.
  uint32_t GiveUp(memory_cache::MemoryCacheSource* source, uint64_t& needed);
  uint32_t GiveUpAged(memory_cache::MemoryCacheSource* source, int64_t threshold);
  // Releases the noted blocks (the manager's mutex not held) and drops the links.
  static uint64_t ReleasePairs(Pairs& pairs, int64_t olderThan) noexcept;

  std::atomic<uint32_t> m_allocated{0};
  std::atomic<uint32_t> m_private{0};
  std::atomic<int64_t> m_shrinkAge{0};
  std::atomic<uint32_t> m_low{0};
  std::atomic<uint32_t> m_high{0};
  pthread_mutex_t m_mutex;
  memory_cache::SourceListNode m_sources;  // sentinel of the circular list
  uint32_t m_sourceCount = 0;
};

}  // namespace yla
