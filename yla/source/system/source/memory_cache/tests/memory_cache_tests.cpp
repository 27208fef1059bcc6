/*
 * Tests one memory cache over an in-memory TestStore through the manager fixture. Each test sets a
 * block budget with SetLimits, opens a cache with Open, then drives Read, Write, SetSize and
 * Flush. It checks the bytes that come back, the store's log of reads, writes and flushes, and the
 * trace lines. TearDown releases the cache and then requires that no block, shared or private, is
 * still allocated and that the store's reference count is back at 1. Tests that never call
 * SetLimits run with no blocks granted, where data either goes straight to the store or the call
 * fails.
 */
#include "cache_test_support.h"

namespace yla {
namespace testing {
namespace {


// One TestStore and one cache per test. Open fills `cache`, and a test that releases the cache
// itself must set it back to null so that TearDown does not release it a second time.
struct MemoryCacheTest : ManagerFixture {
  TestStore store;
  IMemoryCache* cache = nullptr;

  // A failed ASSERT_NE only returns from Open, not from the calling test.
  void Open(uint32_t sectorSize, uint32_t privateSectors = 0, uint32_t flags = 0) {
    cache = MakeCache(store, sectorSize, privateSectors, flags);
    ASSERT_NE(cache, nullptr);
  }
  // The release has to come first, because the checks that follow expect every block back with the
  // manager and the store held only by the test's own reference, which starts at 1.
  void TearDown() override {
    if (cache) cache->Release();
    EXPECT_EQ(Impl()->Allocated(), 0u);
    EXPECT_EQ(Impl()->PrivateAllocated(), 0u);
    EXPECT_EQ(store.refs.load(), 1u);
    ManagerFixture::TearDown();
  }
  // A GetSize that does not return sOk records a failure without stopping the test, and the helper
  // then returns 0.
  uint64_t Size() {
    uint64_t size = 0;
    EXPECT_EQ(cache->GetSize(&size), sOk);
    return size;
  }
};

// Interface id 0 gives back the cache itself with an added reference, which is dropped at once.
// For the store's id the result is eNoInterface, and the output, preset to a non-null value, must
// come back null.
TEST_F(MemoryCacheTest, AnswersOnlyItsOwnFace) {
  SetLimits(0, 1 << 20);
  Open(kSector);
  void* face = nullptr;
  ASSERT_EQ(cache->QueryInterface(0, &face), sOk);
  EXPECT_EQ(face, static_cast<void*>(cache));
  static_cast<IObject*>(face)->Release();
  face = reinterpret_cast<void*>(1);
  EXPECT_EQ(cache->QueryInterface(IMemoryCacheStore::IID, &face), eNoInterface);
  EXPECT_EQ(face, nullptr);
  EXPECT_TRUE(Traced(800, "Init@0x"));
  EXPECT_TRUE(Traced(800, ": sector=4096, private=0, file size=0"));
}

// The three calls pass a zero sector size, a null store and null parameters in turn. `out` starts
// non-null so that the first call is seen to clear it.
TEST_F(MemoryCacheTest, InvalidParametersMakeNoCache) {
  const MemoryCacheParams zero{0, 0, 0}, good{kSector, 0, 0};
  IMemoryCache* out = reinterpret_cast<IMemoryCache*>(1);
  EXPECT_EQ(manager->CreateCache(&zero, &store, &out), eInvalidArgument);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(manager->CreateCache(&good, nullptr, &out), eInvalidArgument);
  EXPECT_EQ(manager->CreateCache(nullptr, &store, &out), eInvalidArgument);
}

// The store already holds 4106 bytes, so the size comes from the store. A read of 100 bytes at
// 4101 stops at the size and gives four 'x' and the final 'y'. The second read falls in the same
// sector, so the store's read count must not move.
TEST_F(MemoryCacheTest, ExistingStoreContentIsReadThroughTheCache) {
  SetLimits(0, 1 << 20);
  store.data.assign(kSector + 10, 'x');
  store.data[kSector + 9] = 'y';
  Open(kSector);
  EXPECT_EQ(Size(), kSector + 10u);
  EXPECT_EQ(ReadText(cache, kSector + 5, 100).bytes, "xxxxy") << "cut at the size";
  const int reads = store.reads.load();
  EXPECT_EQ(ReadText(cache, kSector, 3).bytes, "xxx");
  EXPECT_EQ(store.reads.load(), reads) << "the loaded sector stays in memory";
  EXPECT_TRUE(Traced(900, ": load 4096"));
}

// Position 3 is exactly the end of the three written bytes. Positions past it, even 2^40, give sOk
// with no bytes, and so does a zero-length read.
TEST_F(MemoryCacheTest, ReadAtOrPastTheEndDeliversNothing) {
  SetLimits(0, 1 << 20);
  Open(kSector);
  ASSERT_EQ(WriteText(cache, 0, "abc"), sOk);
  for (uint64_t position : {3ull, 4ull, 1ull << 40}) {
    const ReadResult r = ReadText(cache, position, 10);
    EXPECT_EQ(r.result, sOk);
    EXPECT_TRUE(r.bytes.empty()) << position;
  }
  EXPECT_EQ(ReadText(cache, 1, 0).bytes, "");
}

// One byte at 10,000,000 falls in sector 152 of 64 KiB sectors and grows the size to 10,000,001.
// Every byte before it reads as zero, whether it lies near the byte or at the start.
TEST_F(MemoryCacheTest, WriteFarPastTheEndOfAnEmptyStore) {
  SetLimits(0, 1 << 20);
  Open(65536);
  ASSERT_EQ(WriteText(cache, 10000000, "\xab"), sOk);
  EXPECT_EQ(Size(), 10000001u);
  EXPECT_EQ(ReadText(cache, 9999990, 20).bytes, std::string(10, '\0') + "\xab");
  EXPECT_EQ(ReadText(cache, 0, 300).bytes, std::string(300, '\0'));
  ASSERT_EQ(cache->Flush(), sOk);
  EXPECT_EQ(store.flushes.load(), 1);
  const auto data = store.Data();
  ASSERT_EQ(data.size(), 10000001u);
  EXPECT_EQ(data.back(), 0xab);
  // Sector 0 held the old end, so it was zeroed and saved whole.
  bool savedSectorZero = false;
  // The scan looks through the write log for one full 65536-byte write at position 0.
  for (const auto& w : store.Writes()) savedSectorZero |= (w.position == 0 && w.length == 65536);
  EXPECT_TRUE(savedSectorZero);
}

// Shrinking to 3 leaves the old 'Q' bytes in the block past the size. Writing at 10 must make
// bytes 3 to 9 read as zeros, not as 'Q'.
TEST_F(MemoryCacheTest, GapAfterAShrunkSizeReadsAsZeros) {
  SetLimits(0, 1 << 20);
  Open(kSector);
  ASSERT_EQ(WriteFill(cache, 0, kSector, 'Q'), sOk);
  ASSERT_EQ(cache->SetSize(3), sOk);
  ASSERT_EQ(WriteText(cache, 10, "xyz"), sOk);
  EXPECT_EQ(Size(), 13u);
  EXPECT_EQ(ReadText(cache, 0, 100).bytes, std::string("QQQ") + std::string(7, '\0') + "xyz");
}

// Three dirty sectors, then the size is cut to 100, which lies inside sector 0. The flush may save
// only sector 0, and only its first 100 bytes.
TEST_F(MemoryCacheTest, FlushSkipsDirtySectorsPastAShrunkSize) {
  SetLimits(0, 1 << 20);
  Open(kSector);
  for (int s = 0; s < 3; ++s) ASSERT_EQ(WriteFill(cache, s * kSector, kSector, 'a'), sOk);
  ASSERT_EQ(cache->SetSize(100), sOk);
  ASSERT_EQ(cache->Flush(), sOk);
  auto writes = store.Writes();
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].position, 0u);
  EXPECT_EQ(writes[0].length, 100u) << "the sector holding the size is cut at it";
  // The dropped sectors stay clean: closing writes nothing more.
  store.ClearLog();
  // The cache is released here so that the close can be checked, and `cache` is nulled so that
  // TearDown skips it.
  cache->Release();
  cache = nullptr;
  EXPECT_TRUE(store.Writes().empty());
}

// Each flag value gets its own store. With kNoFlushOnClose, release neither flushes nor saves the
// dirty sector, so the store stays empty.
TEST_F(MemoryCacheTest, ClosingFlushesUnlessTold) {
  SetLimits(0, 1 << 20);
  for (uint32_t flags : {0u, memory_cache_flags::kNoFlushOnClose}) {
    SCOPED_TRACE(flags);
    TestStore local;
    IMemoryCache* c = MakeCache(local, kSector, 0, flags);
    ASSERT_EQ(WriteText(c, 0, "hello"), sOk);
    c->Release();
    EXPECT_EQ(local.flushes.load(), flags ? 0 : 1);
    EXPECT_EQ(local.Data().size(), flags ? 0u : 5u);
  }
}

// The store holds 4096 'A' and then 100 'z'. Sector 1 loads only 100 bytes, which is traced as a
// short read. After the size grows to 8192, the rest of sector 1 must be zeros, not the 'A' left
// by sector 0 in the shared block. A one-byte write is still saved as a full sector.
TEST_F(MemoryCacheTest, WholeSectorStoreReportsShortLoadAndZeroesTheRest) {
  SetLimits(0, kSector);  // one block, recycled between the two sectors
  store.data.assign(kSector, 'A');
  store.data.resize(kSector + 100, 'z');
  Open(kSector, 0, memory_cache_flags::kWholeSectors);
  EXPECT_EQ(ReadText(cache, 0, 4).bytes, "AAAA");
  EXPECT_EQ(ReadText(cache, kSector, 10).bytes, std::string(10, 'z'));
  EXPECT_TRUE(Traced(500, ": Cannot read full sector from file 100!=4096"));
  ASSERT_EQ(cache->SetSize(2 * kSector), sOk);
  EXPECT_EQ(ReadText(cache, kSector, kSector).bytes, std::string(100, 'z') + std::string(kSector - 100, '\0'))
      << "no bytes of the other sector";
  ASSERT_EQ(WriteText(cache, kSector, "A"), sOk);
  ASSERT_EQ(cache->Flush(), sOk);
  ASSERT_EQ(store.Writes().size(), 1u);
  EXPECT_EQ(store.Writes()[0].length, kSector) << "whole sectors are saved";
}

// No settings: every block is refused, so a one-sector cache has no victim.
TEST_F(MemoryCacheTest, UninitializedManagerSendsEverythingToTheStore) {
  // No SetLimits here: the trace at level 300 reports the uninitialized manager, and both the
  // write and the read use the fallback path with exactly 6 bytes, leaving no block allocated.
  Open(kSector);
  EXPECT_TRUE(Traced(300, "cache\tAttempting to create cache from uninitialized MemoryCacheManager (pass correct "
                          "MemoryCacheSettings2 to fix it)"));
  ASSERT_EQ(WriteText(cache, 0, "direct"), sOk);
  EXPECT_TRUE(Traced(300, "GetSectorData@"));
  EXPECT_TRUE(Traced(300, ": Cannot allocate required sector"));
  EXPECT_TRUE(Traced(900, ": fallback write to 0, 6 bytes"));
  EXPECT_EQ(ReadText(cache, 0, 6).bytes, "direct");
  EXPECT_TRUE(Traced(900, ": fallback load from 0, 6 bytes"));
  EXPECT_EQ(store.Data(), std::vector<uint8_t>({'d', 'i', 'r', 'e', 'c', 't'}));
  EXPECT_EQ(Impl()->Allocated(), 0u);
}

// With whole sectors and no blocks there is no fallback. The write fails with eOutOfMemory before
// it reaches the store. SetSize still succeeds, but the read then fails the same way.
TEST_F(MemoryCacheTest, WholeSectorCacheWithoutBlocksFails) {
  Open(kSector, 0, memory_cache_flags::kWholeSectors);
  EXPECT_EQ(WriteText(cache, 0, "x"), eOutOfMemory);
  EXPECT_TRUE(store.Writes().empty());
  ASSERT_EQ(cache->SetSize(10), sOk);
  EXPECT_EQ(ReadText(cache, 0, 5).result, eOutOfMemory);
}

// On the direct path the store's own error code comes back unchanged, for writes and reads alike.
// A failed read delivers no bytes.
TEST_F(MemoryCacheTest, StoreFailuresOnTheDirectPathEndTheOperation) {
  Open(kSector);  // no blocks at all
  store.failWrite = [](uint64_t, uint64_t) { return true; };
  EXPECT_EQ(WriteText(cache, 0, "abc"), store.writeError);
  EXPECT_TRUE(Traced(300, ": Cannot write sector directly to file. error=0x80000062"));
  store.failWrite = nullptr;
  ASSERT_EQ(WriteText(cache, 0, "abc"), sOk);
  store.failRead = [](uint64_t, uint64_t) { return true; };
  const ReadResult r = ReadText(cache, 0, 3);
  EXPECT_EQ(r.result, store.readError);
  EXPECT_EQ(r.bytes, "");
  EXPECT_TRUE(Traced(300, ": Cannot read sector directly from file. error=0x80000059"));
}

// One block for a two-sector store: every switch of sector recycles it.
struct OneBlockCache : MemoryCacheTest {
  // The base SetUp runs first so that the fixture is ready before SetLimits. The budget is one
  // sector, and the store holds 4096 'A' followed by 4096 'B'.
  void SetUp() override {
    MemoryCacheTest::SetUp();
    SetLimits(0, kSector);
    store.data.assign(kSector, 'A');
    store.data.resize(2 * kSector, 'B');
    Open(kSector);
  }
};

// The write dirties sector 0 in the only block. Reading sector 1 needs that block, so sector 0 is
// saved first, giving one store write at 0. Reading bytes 8 to 13 swaps back and gives "AA",
// "new", "A".
TEST_F(OneBlockCache, SwapSavesTheDirtyVictimFirst) {
  ASSERT_EQ(WriteText(cache, 10, "new"), sOk);
  EXPECT_EQ(ReadText(cache, kSector, 4).bytes, "BBBB");
  ASSERT_EQ(store.Writes().size(), 1u);
  EXPECT_EQ(store.Writes()[0].position, 0u);
  EXPECT_TRUE(Traced(900, ": swap 0->4096, dirty"));
  EXPECT_EQ(ReadText(cache, 8, 6).bytes, "AAnewA");
}

// Sector 0's block is taken for sector 1 and the load fails. The read must return the store's
// error with no bytes, and the block goes back to the manager.
TEST_F(OneBlockCache, FailedLoadNeverShowsTheRecycledBlock) {
  EXPECT_EQ(ReadText(cache, 0, 4).bytes, "AAAA");
  store.failRead = [](uint64_t position, uint64_t) { return position >= kSector; };
  const ReadResult r = ReadText(cache, kSector, 4);
  EXPECT_EQ(r.result, store.readError);
  EXPECT_EQ(r.bytes, "") << "no bytes of sector 0 come back as sector 1";
  EXPECT_TRUE(Traced(300, ": Cannot read sector from file. error=0x80000059"));
  EXPECT_EQ(Impl()->Allocated(), 0u) << "the block went back to the manager";

  // A write to the failing sector goes straight to the store.
  ASSERT_EQ(WriteText(cache, kSector + 1, "xy"), sOk);
  store.failRead = nullptr;
  EXPECT_EQ(ReadText(cache, kSector, 4).bytes, "BxyB");
  EXPECT_EQ(ReadText(cache, 0, 4).bytes, "AAAA");
  ASSERT_EQ(cache->Flush(), sOk);
  const auto data = store.Data();
  EXPECT_EQ(std::string(data.begin(), data.begin() + kSector), std::string(kSector, 'A'));
}

// The swap has to save the dirty "keep" first, and that fails. The direct write fails as well, so
// the write returns the store's error. Flush fails too because sector 0 is still dirty. After the
// store recovers, bytes 0 to 4 read "keepA" and the flush stores the 'k'.
TEST_F(OneBlockCache, FailedVictimSaveKeepsItsDataAndFailsTheWrite) {
  ASSERT_EQ(WriteText(cache, 0, "keep"), sOk);
  store.failWrite = [](uint64_t, uint64_t) { return true; };
  EXPECT_EQ(WriteText(cache, kSector, "zz"), store.writeError) << "the swap failed, then the direct write";
  EXPECT_TRUE(Traced(300, "SaveSector@"));
  EXPECT_EQ(cache->Flush(), store.writeError);
  store.failWrite = nullptr;
  EXPECT_EQ(ReadText(cache, 0, 5).bytes, "keepA");
  EXPECT_EQ(ReadText(cache, kSector, 2).bytes, "BB");
  ASSERT_EQ(cache->Flush(), sOk);
  EXPECT_EQ(store.Data()[0], 'k');
}

// Sector 0 is all 'A' and sector 1 was never written. The write at 4106 puts sector 1 into sector
// 0's block, so after the size grows to 8192 sector 1 must read 10 zeros, 'x' and 4085 zeros, and
// sector 0 must reload as 'A'.
TEST_F(MemoryCacheTest, FreshSectorInARecycledBlockHoldsOnlyZeros) {
  SetLimits(0, kSector);
  Open(kSector);
  ASSERT_EQ(WriteFill(cache, 0, kSector, 'A'), sOk);
  // Sector 1 has never been written; it takes sector 0's block.
  ASSERT_EQ(cache->SetSize(kSector + 11), sOk);
  ASSERT_EQ(WriteText(cache, kSector + 10, "x"), sOk);
  ASSERT_EQ(cache->SetSize(2 * kSector), sOk);
  EXPECT_EQ(ReadText(cache, kSector, kSector).bytes, std::string(10, '\0') + "x" + std::string(kSector - 11, '\0'));
  EXPECT_EQ(ReadText(cache, 0, kSector).bytes, std::string(kSector, 'A'));
}

// A write at sector 100 needs the sector table to grow, and with allocation failing it returns
// eOutOfMemory without going to the store. Sectors already held stay readable. Once allocation
// works again, sector 5 can be written.
TEST_F(MemoryCacheTest, TableThatCannotGrowBreaksTheCache) {
  SetLimits(0, 1 << 20);
  Open(kSector);
  ASSERT_EQ(WriteText(cache, 0, "ok"), sOk);
  services.allocator.failAlloc = true;
  EXPECT_EQ(WriteText(cache, 100 * kSector, "x"), eOutOfMemory);
  services.allocator.failAlloc = false;
  EXPECT_TRUE(Traced(300, "GetSectorEntry@"));
  EXPECT_TRUE(Traced(300, ": Cannot resize m_sectors - "));
  EXPECT_TRUE(store.Writes().empty()) << "a broken cache never goes to the store directly";
  EXPECT_EQ(ReadText(cache, 0, 2).bytes, "ok");
  ASSERT_EQ(WriteText(cache, 5 * kSector, "later"), sOk) << "blocks still work once the table can grow";
  EXPECT_EQ(ReadText(cache, 5 * kSector, 5).bytes, "later");
}

// The flush returns the store's flush result even though the dirty sector was saved. The result is
// reset to sOk before TearDown, whose release flushes on close.
TEST_F(MemoryCacheTest, FlushReturnsTheStoreResult) {
  SetLimits(0, 1 << 20);
  Open(kSector);
  store.flushResult = static_cast<result_t>(0x80000059u);
  ASSERT_EQ(WriteText(cache, 0, "x"), sOk);
  EXPECT_EQ(cache->Flush(), store.flushResult);
  store.flushResult = sOk;
}

// A null range or a null size pointer is refused with eInvalidArgument.
TEST_F(MemoryCacheTest, NullArgumentsAreRefused) {
  SetLimits(0, 1 << 20);
  Open(kSector);
  EXPECT_EQ(cache->Read(0, nullptr), eInvalidArgument);
  EXPECT_EQ(cache->Write(0, nullptr), eInvalidArgument);
  EXPECT_EQ(cache->GetSize(nullptr), eInvalidArgument);
}

}  // namespace
}  // namespace testing
}  // namespace yla
