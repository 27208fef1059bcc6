/*
 * Keeps a store's bytes in memory as sector-sized anonymous mappings, and the manager grants each
 * one before it is mapped. Read and Write take the mutex on the SourceLink. They reach each sector
 * through GetSectorData, which maps a new block, reuses another of the cache's own blocks, or
 * loads the sector from the store. When no block can be had they go to the store directly. The
 * manager reclaims blocks by moving them from blocksHeld into the link's duty count, and
 * ReleaseBlocks then has FreeMemoryUnsafe save and unmap that many victims. The link can outlive
 * the cache, and a late release then only settles the duty.
 */
#include "memory_cache.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <new>
#include <stdexcept>

#include "memory_cache_manager.h"
#include "trace/util/recursive_mutex.h"
#include "yla/rtl/trace/trace_stream.h"
#include "yla/util/datetime.h"

namespace yla {
namespace memory_cache {

namespace {

// An entry with either flag has content, in the store or as unsaved changes in its block. An entry
// with neither flag has no content, so its block is handed out as fresh and zeroed by the caller.
constexpr uint16_t kBothFlags = MemoryCache::kInStore | MemoryCache::kDirty;

// Source of zero bytes for direct store writes when the gap's sector has no block; written in
// chunks of at most its size.
const uint8_t kZeros[4096] = {};

// The end a store reported, kept within what was asked for.
uint64_t Delivered(const byte_range_t& asked, const uint8_t* end) {
  // Example with a 4096-byte request: an end 1000 bytes past begin gives 1000, an end past
  // asked.end gives 4096, and an end before begin gives 0.
  if (end <= asked.begin) return 0;
  if (end >= asked.end) return static_cast<uint64_t>(asked.end - asked.begin);
  return static_cast<uint64_t>(end - asked.begin);
}

}  // namespace

// --- SourceLink

SourceLink* SourceLink::Create(MemoryCacheSource* owner, uint32_t blockSize) noexcept {
  SourceLink* link = new (std::nothrow) SourceLink(owner, blockSize);
  if (!link) return nullptr;
  // If the mutex cannot be set up, the memory is freed without running the destructor, which would
  // destroy a mutex that was never initialised.
  try {
    InitRecursiveMutex(link->m_mutex);
  } catch (...) {
    ::operator delete(link);
    return nullptr;
  }
  return link;
}

SourceLink::~SourceLink() { pthread_mutex_destroy(&m_mutex); }

void SourceLink::Release() noexcept {
  // fetch_sub returns the previous count, so 1 means this call dropped the last reference.
  if (m_refs.fetch_sub(1) == 1) delete this;
}

void SourceLink::ClearOwner() noexcept {
  // Done under the link mutex, so a ReleaseBlocks on another thread either finishes with the owner
  // or finds null and does not call into the cache.
  RecursiveMutexGuard guard(m_mutex);
  m_owner = nullptr;
}

// The manager calls this after m_mutex is let go, once blocks were moved into dutyBlocks. It
// returns the bytes freed so the manager can lower its total.
uint64_t SourceLink::ReleaseBlocks(uint32_t count, int64_t olderThan) noexcept {
  RecursiveMutexGuard guard(m_mutex);
  if (m_owner) {
    uint64_t freed = 0;
    m_owner->FreeMemoryUnsafe(count, freed, olderThan);
    return freed;
  }
  // The owner is closed and has unmapped everything: what it owed is free.
  const uint32_t n = std::min(dutyBlocks.load(), count);
  // Example: duty 3, count 5, block size 4096 gives n = 3, duty drops to 0 and 12288 bytes are
  // reported.
  dutyBlocks.fetch_sub(n);
  return uint64_t(n) * blockSize;
}

// --- MemoryCache

MemoryCache::MemoryCache(IServiceLocator* locator)
    : ObjectRootEx(locator), m_sectors(Allocator<SectorEntry>(GetAllocator())) {
  // Identifies this cache in the manager's trace lines.
  traceAddress = static_cast<const void*>(this);
}

// The owner is cleared before leaving the manager's list, so a reclamation already in progress
// stops calling into this cache. Flush runs first, while the store is still referenced.
MemoryCache::~MemoryCache() {
  if (m_registered) {
    if (!(m_flags & memory_cache_flags::kNoFlushOnClose)) Flush();
    link->ClearOwner();
    m_manager->Unregister(this);
  }
  UnmapBlocks();
  // The manager may still hold references to the link from a pending release, so the link lives on
  // until those are dropped.
  if (link) link->Release();
  if (m_store) m_store->Release();
  if (m_manager) static_cast<IMemoryCacheManager*>(m_manager)->Release();
}

void MemoryCache::UnmapBlocks() noexcept {
  // Unmaps without calling the manager; Unregister in the destructor has already taken blocksHeld
  // off the manager's totals.
  for (SectorEntry& e : m_sectors) {
    if (e.block) munmap(e.block, sectorSize);
    e.block = nullptr;
  }
}

result_t MemoryCache::Init(MemoryCacheManager* manager, IMemoryCacheStore* store,
                           const MemoryCacheParams* params) noexcept {
  if (!manager || !store || !params) return eInvalidArgument;
  return CallAtBoundary(GetTracer(), "cache\tInit: ", [&] { return DoInit(manager, store, *params); });
}

result_t MemoryCache::DoInit(MemoryCacheManager* manager, IMemoryCacheStore* store,
                             const MemoryCacheParams& params) {
  // A zero sector size is refused because the sector arithmetic divides by it.
  if (params.sectorSize == 0) return eInvalidArgument;
  SourceLink* fresh = SourceLink::Create(this, params.sectorSize);
  if (!fresh) return eOutOfMemory;
  // On a repeated Init the new link becomes the owner's, and the old one only loses this
  // reference.
  if (link) link->Release();
  link = fresh;
  if (m_manager) static_cast<IMemoryCacheManager*>(m_manager)->Release();
  m_manager = manager;
  static_cast<IMemoryCacheManager*>(m_manager)->AddRef();
  // The new store is referenced before the old one is released, so passing the same store again
  // keeps it alive.
  store->AddRef();
  if (m_store) m_store->Release();
  m_store = store;
  sectorSize = params.sectorSize;
  privateSectors = params.privateSectors;
  m_flags = params.flags;

  uint64_t size = 0;
  const result_t r = m_store->GetSize(&size);
  if (Failed(r)) return r;
  m_size.store(size);
  if (size != 0) {
    // Rounds up: a size of 10000 with 4096-byte sectors gives 3 entries. Each starts marked in the
    // store with no block, so its first access loads it.
    const uint64_t count = (size - 1) / sectorSize + 1;
    if (count > vector_t<SectorEntry>::kMaxSize) return eOutOfMemory;
    m_sectors.resize(static_cast<uint32_t>(count), SectorEntry{kNeverAccessed, nullptr, 0, kInStore});
  }
  Trace(GetTracer(), 800, "Init", "@", static_cast<const void*>(this), ": sector=", sectorSize,
        ", private=", privateSectors, ", file size=", size);
  // Only a registered cache flushes and unregisters in the destructor.
  const result_t registered = m_manager->Register(this);
  m_registered = Succeeded(registered);
  return registered;
}

// --- sectors

bool MemoryCache::EnsureSector(uint64_t sector) {
  if (sector < m_sectors.size()) return true;
  // New entries have no flags, so they get a block without a load and read as zeros.
  const SectorEntry entry{kNeverAccessed, nullptr, 0, 0};
  try {
    // Counts past kMaxSize take the same path as a failed allocation.
    if (sector >= vector_t<SectorEntry>::kMaxSize) throw std::length_error("vector::reserve");
    const uint32_t needed = static_cast<uint32_t>(sector + 1);
    // Within the capacity the table grows in place; resize would always move it.
    if (needed <= m_sectors.capacity()) {
      while (m_sectors.size() < needed) m_sectors.push_back(entry);
    } else {
      m_sectors.resize(needed, entry);
    }
    return true;
  } catch (const std::exception& e) {
    Trace(GetTracer(), 300, "GetSectorEntry", "@", static_cast<const void*>(this), ": Cannot resize m_sectors - ",
          e.what());
  }
  // Once growth fails, DoRead and WriteDirect also refuse direct store access and return
  // eOutOfMemory.
  m_broken = true;
  return false;
}

// The search starts in the middle and widens both ways, so with 5 entries it tries 2, 1, 3, 0, 4.
// Only entries with a block and a lastAccess before olderThan qualify, and a table of fewer than 2
// entries yields none.
int64_t MemoryCache::FindVictim(int64_t olderThan) const {
  const int64_t n = m_sectors.size();
  if (n < 2) return -1;
  const int64_t m = n / 2;
  auto usable = [&](int64_t i) { return m_sectors[i].block && m_sectors[i].lastAccess < olderThan; };
  if (usable(m)) return m;
  for (int64_t d = 1; d <= m; ++d) {
    if (usable(m - d)) return m - d;
    if (m + d < n && usable(m + d)) return m + d;
  }
  return -1;
}

uint8_t* MemoryCache::MapBlock(bool isPrivate) {
  // The cache's lock may be let go meanwhile; callers look at the table again.
  if (Failed(m_manager->AcquireBlock(this, sectorSize, isPrivate, &link->Mutex()))) return nullptr;
  // Mapped only after the manager has granted the size.
  void* block = mmap(nullptr, sectorSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (block == MAP_FAILED) {
    // A grant that could not be mapped is handed back so the manager's totals match the blocks
    // that exist.
    m_manager->CancelGrant(this, sectorSize, isPrivate);
    return nullptr;
  }
  // The manager reads blocksHeld to decide how many blocks this cache can give up.
  blocksHeld.fetch_add(1);
  return static_cast<uint8_t*>(block);
}

uint8_t* MemoryCache::ObtainBlock(uint64_t sector) {
  // The first request counts as private while fewer than privateSectors blocks are held.
  if (uint8_t* block = MapBlock(blocksHeld.load() < privateSectors)) return block;
  // Next, one of the cache's own blocks of any age is reused. Its place in blocksHeld moves with
  // it, so no count changes.
  const int64_t victim = FindVictim(kAnyAge);
  if (victim >= 0) {
    SectorEntry& v = m_sectors[victim];
    const bool dirty = (v.flags & kDirty) != 0;
    YLA_TRACE(GetTracer(), 900, "GetSectorData", "@", static_cast<const void*>(this), ": swap ",
              uint64_t(victim) * sectorSize, "->", sector * sectorSize, dirty ? ", dirty" : "");
    if (dirty) {
      // A dirty victim that starts inside the data is saved first, and a failed save fails this
      // request. A dirty victim wholly past the end is dropped with its flags.
      if (uint64_t(victim) * sectorSize < m_size.load()) {
        if (Failed(SaveSector(victim))) return nullptr;
      } else {
        v.flags &= ~kBothFlags;
      }
    }
    uint8_t* block = v.block;
    v.block = nullptr;
    return block;
  }
  // The last attempt is a request counted as private.
  if (uint8_t* block = MapBlock(true)) return block;
  Trace(GetTracer(), 300, "GetSectorData", "@", static_cast<const void*>(this), ": Cannot allocate required sector");
  return nullptr;
}

bool MemoryCache::LoadSector(uint64_t sector, uint8_t* block) {
  const uint64_t position = sector * sectorSize;
  YLA_TRACE(GetTracer(), 900, "GetSectorData", "@", static_cast<const void*>(this), ": load ", position);
  const byte_range_t asked{block, block + sectorSize};
  byte_range_t range = asked;
  const result_t r = m_store->Read(position, &range);
  if (Failed(r)) {
    Trace(GetTracer(), 300, "GetSectorData", "@", static_cast<const void*>(this),
          ": Cannot read sector from file. error=0x", hex, static_cast<uint32_t>(r), dec);
    return false;
  }
  const uint64_t got = Delivered(asked, range.end);
  // Example: for a 4096-byte sector the store delivers 1000 bytes, and bytes 1000 to 4095 are
  // zeroed.
  if (got < sectorSize) {
    if (m_flags & memory_cache_flags::kWholeSectors)
      Trace(GetTracer(), 500, "GetSectorData", "@", static_cast<const void*>(this),
            ": Cannot read full sector from file ", got, "!=", sectorSize);
    // Never let a recycled block show another sector's bytes.
    std::memset(block + got, 0, sectorSize - got);
  }
  return true;
}

void MemoryCache::DropBlock(uint8_t* block) noexcept {
  munmap(block, sectorSize);
  // ReturnBlock lowers blocksHeld and the manager totals to match the unmap.
  m_manager->ReturnBlock(this);
}

// fresh tells the caller the block holds nothing of this sector and must be zeroed before use. The
// store is read only when the entry has a flag and no block.
uint8_t* MemoryCache::GetSectorData(uint64_t sector, bool writing, bool& fresh) {
  fresh = false;
  if (!EnsureSector(sector)) return nullptr;
  SectorEntry* e = &m_sectors[sector];
  if (e->block) {
    // A block kept on an entry with no flags holds stale bytes, so it counts as fresh.
    if (!(e->flags & kBothFlags)) fresh = true;
  } else {
    uint8_t* block = ObtainBlock(sector);
    // Read again because the table may have grown and moved while ObtainBlock let the lock go.
    e = &m_sectors[sector];
    if (e->block) {
      // Another thread gave the sector a block while the lock was let go.
      if (block) DropBlock(block);
      fresh = !(e->flags & kBothFlags);
    } else if (!block) {
      return nullptr;
    } else if (e->flags & kBothFlags) {
      if (!LoadSector(sector, block)) {
        // A block that failed to load holds no bytes of this sector: give it back.
        DropBlock(block);
        return nullptr;
      }
      // Just loaded, so the block matches the store and is clean.
      e->flags &= ~kDirty;
      e->block = block;
    } else {
      fresh = true;
      e->block = block;
    }
  }
  // The sector is marked dirty before the caller changes it. accesses and lastAccess feed victim
  // choice and aging.
  if (writing) e->flags |= kDirty;
  ++e->accesses;
  e->lastAccess = static_cast<int64_t>(RealtimeClockNow());
  return e->block;
}

result_t MemoryCache::SaveSector(uint64_t sector) {
  SectorEntry& e = m_sectors[sector];
  const uint64_t position = sector * sectorSize;
  uint64_t length = sectorSize;
  // Without kWholeSectors only bytes up to the data end are written. With size 10000 and 4096-byte
  // sectors, sector 2 at 8192 writes 1808 bytes, and a sector at or past the end writes 0.
  if (!(m_flags & memory_cache_flags::kWholeSectors)) {
    const uint64_t size = m_size.load();
    length = size > position ? std::min<uint64_t>(size - position, sectorSize) : 0;
  }
  const byte_range_t range{e.block, e.block + length};
  const result_t r = m_store->Write(position, &range);
  if (Failed(r)) {
    Trace(GetTracer(), 300, "SaveSector", "@", static_cast<const void*>(this),
          ": Cannot write sector to file. error=0x", hex, static_cast<uint32_t>(r), dec);
    return r;
  }
  // The block now matches the store, so it is clean and can be reloaded from it.
  e.flags = static_cast<uint16_t>((e.flags & ~kDirty) | kInStore);
  return sOk;
}

uint32_t MemoryCache::CountAgedBlocks(int64_t threshold) noexcept {
  // Try-lock, because the manager calls this with m_mutex held while a cache thread inside
  // AcquireBlock can hold this lock and wait for m_mutex. A busy cache counts 0 instead of
  // waiting.
  if (pthread_mutex_trylock(&link->Mutex()) != 0) return 0;
  uint32_t count = 0;
  for (const SectorEntry& e : m_sectors)
    if (e.block && e.lastAccess < threshold) ++count;
  pthread_mutex_unlock(&link->Mutex());
  return count;
}

// Runs with the link mutex held by ReleaseBlocks. Each unmapped victim settles one duty block and
// adds a sector to freedBytes.
void MemoryCache::FreeMemoryUnsafe(uint32_t count, uint64_t& freedBytes, int64_t olderThan) noexcept {
  YLA_TRACE(GetTracer(), 900, "FreeMemoryUnsafe", "@", static_cast<const void*>(this), ": sectorCount=", count,
            ", curr.blocks=", blocksHeld.load(), ", duty blocks=", link->dutyBlocks.load());
  bool stopped = false;
  while (link->dutyBlocks.load() > 0 && count > 0) {
    const int64_t victim = FindVictim(olderThan);
    if (victim < 0) {
      stopped = true;
      break;
    }
    SectorEntry& v = m_sectors[victim];
    if (v.flags & kDirty) {
      if (uint64_t(victim) * sectorSize < m_size.load()) {
        const result_t r = SaveSector(victim);
        if (Failed(r)) {
          Trace(GetTracer(), 300, "FreeMemoryUnsafe", "@", static_cast<const void*>(this),
                ": Cannot write sector to file. error=0x", hex, static_cast<uint32_t>(r), dec);
          stopped = true;
          break;
        }
      } else {
        v.flags &= ~kBothFlags;
      }
    }
    // There is no ReturnBlock here: the block left blocksHeld when it became a duty, and the
    // manager subtracts freedBytes itself.
    munmap(v.block, sectorSize);
    v.block = nullptr;
    freedBytes += sectorSize;
    --count;
    link->dutyBlocks.fetch_sub(1);
  }
  if (stopped) {
    // Duty not freed goes back to blocksHeld, so the count again matches the blocks mapped.
    // Example: duty 4 with 3 still asked moves 3 back.
    const uint32_t back = std::min(link->dutyBlocks.load(), count);
    link->dutyBlocks.fetch_sub(back);
    blocksHeld.fetch_add(back);
    Trace(GetTracer(), 800, "FreeMemoryUnsafe", "@", static_cast<const void*>(this), ": Cannot release ", back,
          " duty sectors, asked ", count);
  }
}

// --- operations

void MemoryCache::RaiseSize(uint64_t end) {
  // The size only rises. On a lost race compare_exchange_weak reloads size, and the loop stops
  // once another thread's end is at least as high.
  uint64_t size = m_size.load();
  while (end > size && !m_size.compare_exchange_weak(size, end)) {
  }
}

result_t MemoryCache::Read(uint64_t position, byte_range_t* range) {
  if (!range || range->end < range->begin) return eInvalidArgument;
  return CallAtBoundary(GetTracer(), "cache\tRead: ", [&] { return DoRead(position, *range); });
}

result_t MemoryCache::DoRead(uint64_t position, byte_range_t& range) {
  uint64_t length = static_cast<uint64_t>(range.end - range.begin);
  YLA_TRACE(GetTracer(), 900, "Read", "@", static_cast<const void*>(this), ": pos=", position, ", size=", length);
  uint8_t* const out = range.begin;
  // range.end tracks the bytes delivered, so after a failure the caller sees how much was read.
  range.end = range.begin;
  const uint64_t size = m_size.load();
  if (length == 0 || position >= size) return sOk;
  // Clamped to the data end: size 10000, position 9000 and length 4096 read 1000 bytes.
  if (length > size - position) length = size - position;

  // The lock covers the whole loop, so a block is not reclaimed while it is being copied.
  RecursiveMutexGuard guard(link->Mutex());
  uint64_t done = 0;
  while (done < length) {
    const uint64_t at = position + done;
    const uint64_t sector = at / sectorSize;
    const uint64_t offset = at % sectorSize;
    const uint64_t part = std::min<uint64_t>(sectorSize - offset, length - done);
    bool fresh = false;
    if (uint8_t* block = GetSectorData(sector, false, fresh)) {
      // A fresh block is zeroed before it is read from.
      if (fresh) std::memset(block, 0, sectorSize);
      std::memcpy(out + done, block + offset, part);
    } else {
      if (m_broken || (m_flags & memory_cache_flags::kWholeSectors)) return eOutOfMemory;
      YLA_TRACE(GetTracer(), 900, "Read", "@", static_cast<const void*>(this), ": fallback load from ", at, ", ",
                part, " bytes");
      const byte_range_t asked{out + done, out + done + part};
      byte_range_t direct = asked;
      const result_t r = m_store->Read(at, &direct);
      if (Failed(r)) {
        Trace(GetTracer(), 300, "Read", "@", static_cast<const void*>(this),
              ": Cannot read sector directly from file. error=0x", hex, static_cast<uint32_t>(r), dec);
        return r;
      }
      const uint64_t got = Delivered(asked, direct.end);
      // A short direct read is filled with zeros up to the part's length.
      std::memset(out + done + got, 0, part - got);
    }
    done += part;
    range.end = out + done;
  }
  return sOk;
}

result_t MemoryCache::Write(uint64_t position, const byte_range_t* range) {
  if (!range || range->end < range->begin) return eInvalidArgument;
  return CallAtBoundary(GetTracer(), "cache\tWrite: ", [&] {
    return DoWrite(position, range->begin, static_cast<uint64_t>(range->end - range->begin));
  });
}

result_t MemoryCache::WriteDirect(uint64_t position, const uint8_t* data, uint64_t length, uint64_t sector) {
  if (m_broken || (m_flags & memory_cache_flags::kWholeSectors)) return eOutOfMemory;
  YLA_TRACE(GetTracer(), 900, "Write", "@", static_cast<const void*>(this), ": fallback write to ", position, ", ",
            length, " bytes");
  const byte_range_t range{const_cast<uint8_t*>(data), const_cast<uint8_t*>(data) + length};
  const result_t r = m_store->Write(position, &range);
  if (Failed(r)) {
    Trace(GetTracer(), 300, "Write", "@", static_cast<const void*>(this),
          ": Cannot write sector directly to file. error=0x", hex, static_cast<uint32_t>(r), dec);
    return r;
  }
  // The sector has no block here, so the store now holds its content, and kInStore makes a later
  // block load it. The mark is skipped if the table cannot grow.
  if (EnsureSector(sector)) {
    SectorEntry& e = m_sectors[sector];
    e.flags = static_cast<uint16_t>((e.flags & ~kDirty) | kInStore);
  }
  return sOk;
}

// Example with 4096-byte sectors: end 5000 and position 10000 zero bytes 5000 to 8191 of sector 1,
// then the end moves to 10000.
result_t MemoryCache::ZeroGap(uint64_t position) {
  for (;;) {
    const uint64_t end = m_size.load();
    if (position <= end) return sOk;
    const uint64_t sector = end / sectorSize;
    const uint64_t to = std::min((sector + 1) * sectorSize, position);
    bool fresh = false;
    uint8_t* block = GetSectorData(sector, true, fresh);
    // Getting a block may let the lock go; a writer that moved the end meanwhile
    // owns the bytes up to it.
    if (m_size.load() != end) continue;
    if (block) {
      // A fresh block gets zeroed in full, since it holds no older bytes to keep.
      if (fresh)
        std::memset(block, 0, sectorSize);
      else
        std::memset(block + end % sectorSize, 0, to - end);
    } else {
      // With no block, the zeros go straight to the store in chunks.
      for (uint64_t at = end; at < to;) {
        const uint64_t part = std::min<uint64_t>(sizeof(kZeros), to - at);
        const result_t r = WriteDirect(at, kZeros, part, sector);
        if (Failed(r)) return r;
        at += part;
      }
    }
    RaiseSize(position);
    return sOk;
  }
}

result_t MemoryCache::DoWrite(uint64_t position, const uint8_t* data, uint64_t length) {
  YLA_TRACE(GetTracer(), 900, "Write", "@", static_cast<const void*>(this), ": pos=", position, ", size=", length);
  RecursiveMutexGuard guard(link->Mutex());
  if (length == 0) {
    RaiseSize(position);
    return sOk;
  }
  // The gap between the old end and the write must read as zeros. The end
  // moves only once the gap is zeroed, all under the lock, so no writer zeroes
  // bytes another has just put there.
  const result_t zeroed = ZeroGap(position);
  if (Failed(zeroed)) return zeroed;
  uint64_t done = 0;
  while (done < length) {
    const uint64_t at = position + done;
    const uint64_t sector = at / sectorSize;
    const uint64_t offset = at % sectorSize;
    const uint64_t part = std::min<uint64_t>(sectorSize - offset, length - done);
    bool fresh = false;
    if (uint8_t* block = GetSectorData(sector, true, fresh)) {
      // For a partly written fresh block, the bytes before and after the written part are zeroed.
      // A full-sector write covers the whole block.
      if (fresh && part != sectorSize) {
        std::memset(block, 0, offset);
        std::memset(block + offset + part, 0, sectorSize - offset - part);
      }
      std::memcpy(block + offset, data + done, part);
    } else {
      const result_t r = WriteDirect(at, data + done, part, sector);
      if (Failed(r)) return r;
    }
    done += part;
    // The size rises after each part, so a failure partway through leaves the size covering what
    // was written.
    RaiseSize(position + done);
  }
  return sOk;
}

result_t MemoryCache::Flush() {
  return CallAtBoundary(GetTracer(), "cache\tFlush: ", [&] { return DoFlush(); });
}

result_t MemoryCache::DoFlush() {
  {
    RecursiveMutexGuard guard(link->Mutex());
    const uint64_t size = m_size.load();
    for (uint32_t i = 0; i < m_sectors.size(); ++i) {
      SectorEntry& e = m_sectors[i];
      if (!e.block || !(e.flags & kDirty)) continue;
      // Dirty sectors starting past the end are not written. Clearing their flags makes their
      // blocks read as zeros.
      if (uint64_t(i) * sectorSize >= size) {
        e.flags &= ~kBothFlags;
        continue;
      }
      const result_t r = SaveSector(i);
      if (Failed(r)) return r;
    }
  }
  // The store is flushed after the lock is let go.
  return m_store->Flush();
}

result_t MemoryCache::GetSize(uint64_t* out) {
  if (!out) return eInvalidArgument;
  *out = m_size.load();
  return sOk;
}

result_t MemoryCache::SetSize(uint64_t size) {
  // Only the size changes; the sector table and the blocks stay as they are.
  m_size.store(size);
  return sOk;
}

}  // namespace memory_cache
}  // namespace yla
