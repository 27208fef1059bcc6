/*
 * Shares one byte budget among caches. m_allocated counts granted bytes against the high limit,
 * and m_private counts the part granted as private. Registered caches sit on a circular list with
 * m_sources as the sentinel. AcquireBlock grants by compare-and-swap; past the limit, under
 * m_mutex, it walks the list and moves other caches' held blocks into their link's duty count.
 * After m_mutex is let go, each link's ReleaseBlocks frees them and the freed bytes come off
 * m_allocated, and Shrink does the same for blocks older than the shrink age.
 */
#include "memory_cache_manager.h"

#include <algorithm>

#include "memory_cache.h"
#include "trace/util/recursive_mutex.h"
#include "yla/rtl/trace/trace_stream.h"
#include "yla/util/datetime.h"

namespace yla {

using memory_cache::MemoryCacheSource;
using memory_cache::SourceLink;
using memory_cache::SourceListNode;

namespace {

// lastAccess is kept in 100-ns units, so 1 ms is 10000 units and 5000 ms becomes 50,000,000.
constexpr int64_t kUnitsPerMillisecond = 10000;

// The sysinfo function used by ApplySettings3; it can be swapped through SetSysinfoSource.
std::atomic<MemoryCacheManager::SysinfoSource> g_sysinfo{&::sysinfo};

// Limits are stored as uint32_t, so any value with bits above the low 32 is refused.
bool HighWord(uint64_t value) { return (value >> 32) != 0; }

}  // namespace

MemoryCacheManager::SysinfoSource MemoryCacheManager::SetSysinfoSource(SysinfoSource source) {
  // A null source restores the system sysinfo, and the previous function is returned.
  return g_sysinfo.exchange(source ? source : &::sysinfo);
}

MemoryCacheManager::MemoryCacheManager(IServiceLocator* locator) : ObjectRootEx(locator) {
  InitRecursiveMutex(m_mutex);
  // A sentinel pointing to itself is an empty list.
  m_sources.prev = m_sources.next = &m_sources;
}

MemoryCacheManager::~MemoryCacheManager() { pthread_mutex_destroy(&m_mutex); }

// --- settings

void MemoryCacheManager::SetLimits(uint32_t low, uint32_t high) {
  Trace(GetTracer(), 600, "cache\tset limits: low=", low, ", high=", high);
  m_low.store(low);
  m_high.store(high);
  // A high limit below what is granted starts a Shrink at once, and Shrink frees only aged blocks.
  if (m_allocated.load() > high) Shrink();
}

result_t MemoryCacheManager::Construct(const MemoryCacheSettings* settings) { return SetSettings(settings); }

result_t MemoryCacheManager::SetSettings(const MemoryCacheSettings* settings) {
  if (!settings) return eInvalidArgument;
  return CallAtBoundary(GetTracer(), "cache\tSetSettings: ", [&] {
    // This form stores the age as given, without the millisecond conversion.
    m_shrinkAge.store(settings->shrinkAgeLimit);
    SetLimits(settings->minimumCacheSize, settings->maximumCacheSize);
  });
}

result_t MemoryCacheManager::GetSettings(MemoryCacheSettings* out) {
  if (!out) return eInvalidArgument;
  out->minimumCacheSize = m_low.load();
  out->maximumCacheSize = m_high.load();
  out->shrinkAgeLimit = m_shrinkAge.load();
  return sOk;
}

void MemoryCacheManager::SetSettings2(const MemoryCacheSettings2& settings) {
  m_shrinkAge.store(int64_t(settings.shrinkAgeLimit) * kUnitsPerMillisecond);
  SetLimits(static_cast<uint32_t>(settings.minimumCacheSize), static_cast<uint32_t>(settings.maximumCacheSize));
}

result_t MemoryCacheManager::Construct(const MemoryCacheSettings2* settings) { return SetSettings(settings); }

result_t MemoryCacheManager::SetSettings(const MemoryCacheSettings2* settings) {
  if (!settings) return eInvalidArgument;
  if (HighWord(settings->minimumCacheSize) || HighWord(settings->maximumCacheSize)) return eOutOfMemory;
  return CallAtBoundary(GetTracer(), "cache\tSetSettings: ", [&] { SetSettings2(*settings); });
}

result_t MemoryCacheManager::GetSettings(MemoryCacheSettings2* out) {
  if (!out) return eInvalidArgument;
  out->minimumCacheSize = m_low.load();
  out->maximumCacheSize = m_high.load();
  // Converted back to milliseconds, truncating any remainder.
  out->shrinkAgeLimit = static_cast<uint32_t>(m_shrinkAge.load() / kUnitsPerMillisecond);
  return sOk;
}

result_t MemoryCacheManager::ApplySettings3(const MemoryCacheSettings3& settings) {
  if (HighWord(settings.minimumCacheSize) || HighWord(settings.absoluteCacheLimit) ||
      settings.physicalMemoryPercentageLimit > 100)
    return eOutOfMemory;
  uint64_t limit = 0;
  // A percentage of 0 leaves the limit at 0, and with high 0 every block request fails.
  if (settings.physicalMemoryPercentageLimit != 0) {
    struct sysinfo info {};
    // A failing sysinfo call ends the call through CallAtBoundary as eFail.
    if (g_sysinfo.load()(&info) != 0) throw CheckResultFailedException(YLA_SOURCE_FILE, __LINE__, eFail);
    // 128-bit product: RAM times unit times percent can pass 64 bits on big machines.
    const unsigned __int128 bytes = static_cast<unsigned __int128>(info.totalram) * info.mem_unit;
    const unsigned __int128 share = bytes * settings.physicalMemoryPercentageLimit / 100;
    // Example: 8 GiB of RAM at 25% is 2 GiB, and an absolute limit of 1 GiB caps it at 1 GiB. The
    // limit never exceeds absoluteCacheLimit, which was checked to fit 32 bits, so the cast keeps
    // its value.
    limit = share > settings.absoluteCacheLimit ? settings.absoluteCacheLimit : static_cast<uint64_t>(share);
  }
  Trace(GetTracer(), 700, "Calculated memory cache settings: ", "{minimumCacheSize=", settings.minimumCacheSize,
        ", physicalMemoryPercentageLimit=", settings.physicalMemoryPercentageLimit,
        ", absoluteCacheLimit=", settings.absoluteCacheLimit, ", shrinkAgeLimit=", settings.shrinkAgeLimit, "}",
        " : ", limit);
  m_shrinkAge.store(int64_t(settings.shrinkAgeLimit) * kUnitsPerMillisecond);
  SetLimits(static_cast<uint32_t>(settings.minimumCacheSize), static_cast<uint32_t>(limit));
  return sOk;
}

result_t MemoryCacheManager::Construct(const MemoryCacheSettings3* settings) {
  if (!settings) return eInvalidArgument;
  return CallAtBoundary(GetTracer(), "cache\tConstruct: ", [&] { return ApplySettings3(*settings); });
}

// --- caches

result_t MemoryCacheManager::CreateCache(const MemoryCacheParams* params, IMemoryCacheStore* store,
                                         IMemoryCache** out) {
  if (!out) return eInvalidArgument;
  *out = nullptr;
  // With high 0 every block request fails, leaving reads and writes to the direct store paths.
  if (m_high.load() == 0)
    Trace(GetTracer(), 300,
          "cache\tAttempting to create cache from uninitialized MemoryCacheManager (pass correct "
          "MemoryCacheSettings2 to fix it)");
  result_t r = sOk;
  auto* cache = NewLocatorObject<memory_cache::MemoryCache>(GetLocator(), &r);
  if (!cache) return r;
  r = cache->Init(this, store, params);
  if (Succeeded(r)) r = cache->QueryInterface(IMemoryCache::IID, out_ptr(out));
  // Drops the creation reference. On success *out keeps the one QueryInterface added.
  cache->Release();
  return r;
}

result_t MemoryCacheManager::Register(MemoryCacheSource* source) noexcept {
  if (!source) return eFail;
  RecursiveMutexGuard guard(m_mutex);
  SourceListNode& node = source->listNode;
  // The source is appended at the tail, just before the sentinel.
  node.prev = m_sources.prev;
  node.next = &m_sources;
  m_sources.prev->next = &node;
  m_sources.prev = &node;
  ++m_sourceCount;
  Trace(GetTracer(), 800, "Register", ": source=", source->traceAddress, ", source count=", m_sourceCount);
  return sOk;
}

result_t MemoryCacheManager::Unregister(MemoryCacheSource* source) noexcept {
  if (!source) return eFail;
  Trace(GetTracer(), 800, "Unregister", ": source=", source->traceAddress, " - closing");
  RecursiveMutexGuard guard(m_mutex);
  SourceListNode& node = source->listNode;
  // A null next marks a node that is not on the list.
  if (!node.next) return sOk;  // never registered
  // The source's held blocks and private grants leave the totals together with it.
  m_allocated.fetch_sub(source->blocksHeld.load() * source->sectorSize);
  m_private.fetch_sub(source->privateGranted.exchange(0) * source->sectorSize);
  node.prev->next = node.next;
  node.next->prev = node.prev;
  node.prev = node.next = nullptr;
  --m_sourceCount;
  return sOk;
}

// Moves the head to the tail and returns it, so the list must not be empty. m_sourceCount calls
// visit each source once, and the next walk starts where this one stopped.
MemoryCacheSource* MemoryCacheManager::RotateHead() {
  SourceListNode* node = m_sources.next;
  node->prev->next = node->next;
  node->next->prev = node->prev;
  node->prev = m_sources.prev;
  node->next = &m_sources;
  m_sources.prev->next = node;
  m_sources.prev = node;
  return node->source;
}

uint32_t MemoryCacheManager::GiveUp(MemoryCacheSource* source, uint64_t& needed) {
  const uint32_t held = source->blocksHeld.load();
  // A source's first privateSectors blocks are never taken.
  if (needed == 0 || held <= source->privateSectors) return 0;
  const uint64_t blockSize = source->sectorSize;
  // Example: needed 10000, 4096-byte blocks, 5 held and 1 private: cover is 3, k = min(4, 3) = 3,
  // 12288 bytes are given, and needed becomes 0.
  const uint64_t cover = (needed - 1) / blockSize + 1;
  const uint32_t k = static_cast<uint32_t>(std::min<uint64_t>(held - source->privateSectors, cover));
  // Only this mutex lowers blocks held, so the count read above still covers k.
  source->blocksHeld.fetch_sub(k);
  source->link->dutyBlocks.fetch_add(k);
  const uint64_t given = uint64_t(k) * blockSize;
  needed = needed > given ? needed - given : 0;
  return k;
}

uint32_t MemoryCacheManager::GiveUpAged(MemoryCacheSource* source, int64_t threshold) {
  const uint32_t held = source->blocksHeld.load();
  if (held <= source->privateSectors) return 0;
  // A busy source counts 0 aged blocks through its try-lock, so it is skipped this round.
  const uint32_t k = std::min(source->CountAgedBlocks(threshold), held - source->privateSectors);
  if (k == 0) return 0;
  source->blocksHeld.fetch_sub(k);
  source->link->dutyBlocks.fetch_add(k);
  return k;
}

uint64_t MemoryCacheManager::ReleasePairs(Pairs& pairs, int64_t olderThan) noexcept {
  uint64_t freed = 0;
  for (auto& pair : pairs) {
    // Each link frees under its own mutex. The reference taken when it was paired keeps the link
    // alive even if its cache has closed.
    freed += pair.first->ReleaseBlocks(pair.second, olderThan);
    pair.first->Release();
  }
  pairs.clear();
  return freed;
}

result_t MemoryCacheManager::AcquireBlock(MemoryCacheSource* source, uint32_t size, bool isPrivate,
                                          pthread_mutex_t* heldLock) {
  if (!source) return eFail;
  if (size == 0) return sOk;
  YLA_TRACE(GetTracer(), 900, "AcquireBlock", ": source=", source->traceAddress, ", size=", size, ", ",
            isPrivate ? "private, " : "", "currently allocated=", m_allocated.load(), "(private=", m_private.load(),
            ")");
  const uint64_t high = m_high.load();
  // Check and grant in one step, so racing grants cannot pass the high limit.
  uint32_t current = m_allocated.load();
  bool granted = false;
  while (uint64_t(current) + size <= high) {
    if (m_allocated.compare_exchange_weak(current, current + size)) {
      granted = true;
      break;
    }
  }
  if (!granted) {
    // Private grants are never reclaimed, so if they alone leave no room the request fails at
    // once.
    if (uint64_t(m_private.load()) + size > high) return eOutOfMemory;
    Pairs pairs;
    {
      RecursiveMutexGuard guard(m_mutex);
      // Still owing blocks to another source: asking others now could deadlock.
      if (source->link->dutyBlocks.load() != 0) return eOutOfMemory;
      pairs.reserve(m_sourceCount);
      uint64_t needed = size;
      for (uint32_t i = 0, count = m_sourceCount; i < count && needed != 0; ++i) {
        MemoryCacheSource* other = RotateHead();
        if (other == source) continue;
        const uint32_t k = GiveUp(other, needed);
        if (k == 0) continue;
        other->link->AddRef();
        pairs.emplace_back(other->link, k);
      }
    }
    // The caller's cache lock is let go while other caches free blocks under their own locks.
    const bool letGo = heldLock && !pairs.empty();
    if (letGo) pthread_mutex_unlock(heldLock);
    const uint64_t freed = ReleasePairs(pairs, memory_cache::kAnyAge);
    if (letGo) pthread_mutex_lock(heldLock);
    // The request was never added to m_allocated, while the freed bytes still are. With size 4096
    // and 12288 freed, the total drops by 8192, which covers this grant. If too little was freed,
    // all of it comes off and the request fails.
    if (freed < size) {
      m_allocated.fetch_sub(static_cast<uint32_t>(freed));
      return eOutOfMemory;
    }
    m_allocated.fetch_sub(static_cast<uint32_t>(freed - size));
  }
  if (isPrivate) {
    m_private.fetch_add(size);
    source->privateGranted.fetch_add(1);
  }
  return sOk;
}

void MemoryCacheManager::CancelGrant(MemoryCacheSource* source, uint32_t size, bool isPrivate) noexcept {
  // Undoes a grant whose block could not be mapped, with the same private accounting.
  m_allocated.fetch_sub(size);
  if (isPrivate) {
    m_private.fetch_sub(size);
    source->privateGranted.fetch_sub(1);
  }
}

void MemoryCacheManager::ReturnBlock(MemoryCacheSource* source) noexcept {
  RecursiveMutexGuard guard(m_mutex);
  // All held blocks may already be promised to another source; then this block
  // settles one of those duties (the caller holds the source's lock).
  uint32_t held = source->blocksHeld.load();
  // Example: 3 held and 3 private grants: held becomes 2, privateGranted now exceeds it, so the
  // block counts as private and both private totals drop.
  if (held > 0)
    held = source->blocksHeld.fetch_sub(1) - 1;
  else if (source->link->dutyBlocks.load() > 0)
    source->link->dutyBlocks.fetch_sub(1);
  m_allocated.fetch_sub(source->sectorSize);
  if (source->privateGranted.load() > held) {
    source->privateGranted.fetch_sub(1);
    m_private.fetch_sub(source->sectorSize);
  }
}

// --- shrinking

void MemoryCacheManager::Shrink() {
  const uint32_t allocated = m_allocated.load();
  const uint32_t privateBytes = m_private.load();
  Trace(GetTracer(), 600, "cache\tshrink memory: allocated=", allocated, ", private=", privateBytes);
  // Nothing is done unless the total is above the low limit and some of it is not private.
  if (!(m_low.load() < allocated && allocated != privateBytes)) return;
  const int64_t now = static_cast<int64_t>(RealtimeClockNow());
  int64_t threshold;
  // Overflow needs an extreme age. A negative one uses kAnyAge; a huge one uses the lowest time,
  // which no block is older than.
  if (__builtin_sub_overflow(now, m_shrinkAge.load(), &threshold))
    threshold = m_shrinkAge.load() < 0 ? memory_cache::kAnyAge : std::numeric_limits<int64_t>::min();
  Pairs pairs;
  {
    RecursiveMutexGuard guard(m_mutex);
    pairs.reserve(m_sourceCount);
    for (uint32_t i = 0, count = m_sourceCount; i < count; ++i) {
      MemoryCacheSource* source = RotateHead();
      const uint32_t k = GiveUpAged(source, threshold);
      if (k == 0) continue;
      source->link->AddRef();
      pairs.emplace_back(source->link, k);
    }
  }
  // threshold is passed on so each cache frees only blocks older than it, and any shortfall goes
  // back to blocksHeld.
  m_allocated.fetch_sub(static_cast<uint32_t>(ReleasePairs(pairs, threshold)));
  Trace(GetTracer(), 800, "ShrinkUsedMemory", ": compacted to ", m_allocated.load());
}

result_t MemoryCacheManager::ShrinkUsedMemory() {
  return CallAtBoundary(GetTracer(), "cache\tShrinkUsedMemory: ", [&] { Shrink(); });
}

}  // namespace yla
