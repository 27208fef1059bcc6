/*
 * Tests the memory cache manager: the faces its class answers, the descriptors of its serialisable
 * settings, how the settings forms convert and refuse values, and how the byte budget is granted,
 * reclaimed and shrunk. The budget tests drive the manager directly with FakeSource objects, which
 * register, take blocks through AcquireBlock and release owed blocks when the manager asks. The
 * shrink and sharing tests use real caches over TestStore, with a ManualClock wherever block age
 * matters. Each fixture test gets a new manager whose teardown checks that every allocation was
 * freed.
 */
#include <sys/sysinfo.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "cache_test_support.h"
#include "module/class_switches.h"

namespace yla {
namespace testing {
namespace {

using memory_cache::MemoryCacheSource;
using memory_cache::SourceLink;


// --- the class and its faces

TEST(MemoryCacheManagerClass, SystemSwitchMakesItWithSixFaces) {
  // Owns the fake locator and allocator, so it outlives the inner scope in which the manager is
  // created and destroyed.
  TestServices services;
  {
    IObjectFactory* factory = nullptr;
    ASSERT_EQ(SystemGetObjectFactory(&services.locator, kMemoryCacheManagerClsid, &factory), sOk);
    IObject* first = nullptr;
    ASSERT_EQ(factory->CreateInstance(&services.locator, 0, out_ptr(&first)), sOk);
    factory->Release();

    void* face = nullptr;
    ASSERT_EQ(first->QueryInterface(IMemoryCacheManager::IID, &face), sOk);
    EXPECT_EQ(face, static_cast<void*>(first)) << "id 0 gives the manager face";
    static_cast<IObject*>(face)->Release();
    // Five more interface ids, which together with the manager face make the six the test name
    // counts; each must answer and hand back a reference to release.
    for (iid_t iid : {0xe6f54175u, 0x9b94957fu, 0x3a5cceffu, 0xdaf44635u, 0x4d5bfe69u}) {
      face = nullptr;
      EXPECT_EQ(first->QueryInterface(iid, &face), sOk) << std::hex << iid;
      ASSERT_NE(face, nullptr);
      static_cast<IObject*>(face)->Release();
    }
    // Preset to a non-null value so that the check below shows a refused query clears the out
    // pointer.
    face = reinterpret_cast<void*>(1);
    EXPECT_EQ(first->QueryInterface(IMemoryCache::IID, &face), eNoInterface);
    EXPECT_EQ(face, nullptr);
    EXPECT_EQ(first->Release(), 0u);
  }
  // After the last reference is gone, allocations and frees must match and the locator's count
  // must be back to 1.
  EXPECT_EQ(services.allocator.allocs.load(), services.allocator.frees.load());
  EXPECT_EQ(services.locator.refs.load(), 1u);
}

TEST(MemoryCacheSettingsDescriptors, NameEveryFieldInOrder) {
  struct Expected {
    const SerObjDescriptor* descriptor;
    uint32_t id;
    const char* name;
    uint32_t size;
    std::vector<std::pair<std::string, uint32_t>> fields;
  };
  const Expected all[] = {
      {&kMemoryCacheSettings2Descriptor, 0x554ba3b3, "MemoryCacheSettings2", sizeof(MemoryCacheSettings2),
       {{"minimumCacheSize", 0x13}, {"maximumCacheSize", 0x13}, {"shrinkAgeLimit", 0x12}}},
      {&kMemoryCacheSettings3Descriptor, 0x224c9325, "MemoryCacheSettings3", sizeof(MemoryCacheSettings3),
       {{"minimumCacheSize", 0x13},
        {"physicalMemoryPercentageLimit", 0x12},
        {"absoluteCacheLimit", 0x13},
        {"shrinkAgeLimit", 0x12}}},
  };
  for (const Expected& e : all) {
    SCOPED_TRACE(e.name);
    EXPECT_EQ(e.descriptor->SerializationId, e.id);
    EXPECT_STREQ(e.descriptor->name, e.name);
    EXPECT_EQ(e.descriptor->size, e.size);
    size_t i = 0;
    uint32_t lastEnd = 0;
    // Walks the table to its end marker, checking each field's name and type code in order and
    // that no field starts before the previous one ends.
    for (const SerFieldDescriptor* f = e.descriptor->fields; !f->IsEnd(); ++f, ++i) {
      ASSERT_LT(i, e.fields.size());
      EXPECT_EQ(f->name, e.fields[i].first);
      EXPECT_EQ(f->type, e.fields[i].second);
      EXPECT_EQ(f->size, f->type == 0x13 ? 8u : 4u);
      EXPECT_GE(f->offset, lastEnd) << "fields follow the layout";
      lastEnd = f->offset + f->size;
    }
    EXPECT_EQ(i, e.fields.size());
  }
  MemoryCacheSettings3 copy{};
  const MemoryCacheSettings3 source{1, 2, 3, 4};
  // Assign copies its first argument into its second; absoluteCacheLimit is the third value in
  // source's braces, so 3 must arrive.
  kMemoryCacheSettings3Descriptor.helper->Assign(&source, &copy);
  EXPECT_EQ(copy.absoluteCacheLimit, 3u);
}

// --- settings

using MemoryCacheManagerSettings = ManagerFixture;

TEST_F(MemoryCacheManagerSettings, AgeRoundTripsThroughBothForms) {
  IMemoryCacheManagerSettings* s1 = nullptr;
  IMemoryCacheManagerSettings2* s2 = nullptr;
  ASSERT_EQ(manager->QueryInterface(IMemoryCacheManagerSettings::IID, out_ptr(&s1)), sOk);
  ASSERT_EQ(manager->QueryInterface(IMemoryCacheManagerSettings2::IID, out_ptr(&s2)), sOk);

  const MemoryCacheSettings2 ms{10, 20, 1500};
  ASSERT_EQ(s2->SetSettings(&ms), sOk);
  MemoryCacheSettings2 got2{};
  ASSERT_EQ(s2->GetSettings(&got2), sOk);
  EXPECT_EQ(got2.minimumCacheSize, 10u);
  EXPECT_EQ(got2.maximumCacheSize, 20u);
  EXPECT_EQ(got2.shrinkAgeLimit, 1500u);
  EXPECT_TRUE(Traced(600, "cache\tset limits: low=10, high=20"));

  // An age of 15001 in the first form reads back through the second form as 1 with the remainder
  // dropped, while the first form still returns 15001 exactly.
  const MemoryCacheSettings units{30, 40, 15001};
  ASSERT_EQ(s1->SetSettings(&units), sOk);
  ASSERT_EQ(s2->GetSettings(&got2), sOk);
  EXPECT_EQ(got2.shrinkAgeLimit, 1u) << "whole milliseconds";
  MemoryCacheSettings got1{};
  ASSERT_EQ(s1->GetSettings(&got1), sOk);
  EXPECT_EQ(got1.minimumCacheSize, 30u);
  EXPECT_EQ(got1.maximumCacheSize, 40u);
  EXPECT_EQ(got1.shrinkAgeLimit, 15001);

  // Sizes beyond 32 bits are refused and change nothing.
  for (const MemoryCacheSettings2& bad : {MemoryCacheSettings2{1ull << 32, 50, 7}, MemoryCacheSettings2{1, 1ull << 40, 7}}) {
    // A size needing more than 32 bits makes both SetSettings and Construct return eOutOfMemory,
    // and the checks after the loop show that the earlier values are untouched.
    EXPECT_EQ(s2->SetSettings(&bad), eOutOfMemory);
    IMemoryCacheManagerConstruct2* c2 = nullptr;
    ASSERT_EQ(manager->QueryInterface(IMemoryCacheManagerConstruct2::IID, out_ptr(&c2)), sOk);
    EXPECT_EQ(c2->Construct(&bad), eOutOfMemory);
    c2->Release();
  }
  ASSERT_EQ(s1->GetSettings(&got1), sOk);
  EXPECT_EQ(got1.maximumCacheSize, 40u);
  EXPECT_EQ(got1.shrinkAgeLimit, 15001);
  s1->Release();
  s2->Release();
}

// 1000 pages of 4096 bytes.
int SmallMachine(struct sysinfo* info) {
  *info = {};
  // The percentages on this machine are taken of 4096000 bytes; every other field stays zero.
  info->totalram = 1000;
  info->mem_unit = 4096;
  return 0;
}
int BrokenSysinfo(struct sysinfo*) { return -1; }

TEST_F(MemoryCacheManagerSettings, PhysicalMemoryShareGivesTheHighLimit) {
  struct Case {
    const char* name;
    MemoryCacheManager::SysinfoSource source;  // null: the real one
    MemoryCacheSettings3 settings;
    result_t result;
    uint32_t high;  // expected, or the previous high when refused
  };
  struct sysinfo real {};
  ASSERT_EQ(sysinfo(&real), 0);
  const uint64_t realBytes = uint64_t(real.totalram) * real.mem_unit;
  // The real machine must exceed 1 MiB so that its 100 percent case is bounded by the absolute
  // limit of 1 MiB.
  ASSERT_GT(realBytes, 1u << 20);
  // Worked values: half of 4096000 is 2048000; all of it is capped at the absolute limit of
  // 1000000; zero percent gives a high limit of 0. Above 100 percent, 33-bit sizes and a failing
  // sysinfo are all refused, leaving the previous high of 777.
  const Case cases[] = {
      {"zero percent", &SmallMachine, {1, 0, 1u << 30, 5}, sOk, 0},
      {"half", &SmallMachine, {1, 50, 1u << 30, 5}, sOk, 2048000},
      {"capped", &SmallMachine, {1, 100, 1000000, 5}, sOk, 1000000},
      {"all of a real machine, capped", nullptr, {1, 100, 1u << 20, 5}, sOk, 1u << 20},
      {"above 100 percent", &SmallMachine, {1, 101, 1u << 30, 5}, eOutOfMemory, 777},
      {"wide minimum", &SmallMachine, {1ull << 32, 50, 1u << 30, 5}, eOutOfMemory, 777},
      {"wide absolute limit", &SmallMachine, {1, 50, 1ull << 32, 5}, eOutOfMemory, 777},
      {"sysinfo fails", &BrokenSysinfo, {1, 50, 1u << 30, 5}, eFail, 777},
  };
  IMemoryCacheManagerConstruct3* c3 = nullptr;
  IMemoryCacheManagerSettings* s1 = nullptr;
  ASSERT_EQ(manager->QueryInterface(IMemoryCacheManagerConstruct3::IID, out_ptr(&c3)), sOk);
  ASSERT_EQ(manager->QueryInterface(IMemoryCacheManagerSettings::IID, out_ptr(&s1)), sOk);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const MemoryCacheSettings previous{3, 777, 9};
    // Each case starts from the same first-form settings, so a refused case must leave 3, 777 and
    // 9 in place.
    ASSERT_EQ(s1->SetSettings(&previous), sOk);
    auto old = MemoryCacheManager::SetSysinfoSource(c.source);
    EXPECT_EQ(c3->Construct(&c.settings), c.result);
    // The sysinfo source is process-wide, so it is restored before the next case.
    MemoryCacheManager::SetSysinfoSource(old);
    MemoryCacheSettings got{};
    ASSERT_EQ(s1->GetSettings(&got), sOk);
    EXPECT_EQ(got.maximumCacheSize, c.high);
    EXPECT_EQ(got.minimumCacheSize, c.result == sOk ? 1u : 3u);
    // An age of 5 in the third form reads back through the first form as 50000.
    EXPECT_EQ(got.shrinkAgeLimit, c.result == sOk ? 50000 : 9);
  }
  EXPECT_TRUE(Traced(700, "Calculated memory cache settings: {minimumCacheSize=1, physicalMemoryPercentageLimit=50, "
                          "absoluteCacheLimit=1073741824, shrinkAgeLimit=5} : 2048000"));
  c3->Release();
  s1->Release();
}

// --- the budget, seen through sources of our own

// A source whose release runs a hook, for driving the manager directly.
class FakeSource final : public MemoryCacheSource {
 public:
  // The block size doubles as the sector size; privateSectors is the reserve the manager leaves
  // with this source when reclaiming.
  FakeSource(uint32_t blockSize, uint32_t reserve) {
    sectorSize = blockSize;
    privateSectors = reserve;
    link = SourceLink::Create(this, blockSize);
  }
  ~FakeSource() {
    link->ClearOwner();
    link->Release();
  }
  // The test sets the aged count directly; at its default of 0, a shrink finds nothing to take
  // from this source.
  uint32_t CountAgedBlocks(int64_t) noexcept override { return aged; }
  // Ignores the age bound and frees at most count blocks, and only while the link still records
  // owed blocks, adding one sector to freed for each; blocksHeld is left alone here.
  void FreeMemoryUnsafe(uint32_t count, uint64_t& freed, int64_t) noexcept override {
    ++releases;
    // The hook runs before the owed count drops, so code inside it sees the source still owing.
    if (onRelease) onRelease();
    while (count > 0 && link->dutyBlocks.load() > 0) {
      --count;
      link->dutyBlocks.fetch_sub(1);
      freed += sectorSize;
    }
  }
  // Takes a block as a cache would.
  result_t Take(MemoryCacheManager* manager, bool isPrivate) {
    const result_t r = manager->AcquireBlock(this, sectorSize, isPrivate);
    // The manager only grants the block; counting it in blocksHeld is the source's job, as it
    // would be a cache's.
    if (Succeeded(r)) blocksHeld.fetch_add(1);
    return r;
  }

  uint32_t aged = 0;
  int releases = 0;
  std::function<void()> onRelease;
};

using MemoryCacheManagerBudget = ManagerFixture;

TEST_F(MemoryCacheManagerBudget, ReclaimTakesOnlyBlocksAboveTheReserve) {
  // Three blocks fill the budget, and the holder's reserve is one block, so it can be made to give
  // up at most two.
  SetLimits(0, 3 * kSector);
  FakeSource holder(kSector, 1), asker(kSector, 0);
  ASSERT_EQ(Impl()->Register(&holder), sOk);
  ASSERT_EQ(Impl()->Register(&asker), sOk);
  for (int i = 0; i < 3; ++i) ASSERT_EQ(holder.Take(Impl(), i == 0), sOk);
  EXPECT_EQ(Impl()->Allocated(), 3 * kSector);

  // Each request finds the budget full and is met by the holder giving up one block, leaving it 2
  // and then 1.
  EXPECT_EQ(asker.Take(Impl(), false), sOk);
  EXPECT_EQ(asker.Take(Impl(), false), sOk);
  EXPECT_EQ(holder.blocksHeld.load(), 1u);
  EXPECT_EQ(holder.releases, 2);
  // Refused because the holder's last block is its reserve, so the total stays at 12288 bytes.
  EXPECT_EQ(asker.Take(Impl(), false), eOutOfMemory) << "the reserve block stays";
  EXPECT_EQ(holder.blocksHeld.load(), 1u);
  EXPECT_EQ(Impl()->Allocated(), 3 * kSector) << "grants never pass the high limit";
  EXPECT_TRUE(Traced(900, "AcquireBlock: source="));

  EXPECT_EQ(Impl()->Unregister(&asker), sOk);
  EXPECT_EQ(Impl()->Unregister(&holder), sOk);
  EXPECT_EQ(Impl()->Allocated(), 0u);
  EXPECT_EQ(Impl()->PrivateAllocated(), 0u);
  EXPECT_TRUE(Traced(800, "Unregister: source="));
  // A level-800 line reports the source count of 2 that both registrations produce.
  EXPECT_TRUE(Traced(800, ", source count=2"));
}

TEST_F(MemoryCacheManagerBudget, PrivateTotalBoundsEveryRequestBeyondTheLimit) {
  // Two private blocks fill the two-block limit.
  SetLimits(0, 2 * kSector);
  FakeSource a(kSector, 0), b(kSector, 0);
  ASSERT_EQ(Impl()->Register(&a), sOk);
  ASSERT_EQ(Impl()->Register(&b), sOk);
  ASSERT_EQ(a.Take(Impl(), true), sOk);
  ASSERT_EQ(a.Take(Impl(), true), sOk);
  EXPECT_EQ(Impl()->PrivateAllocated(), 2 * kSector);
  // a holds givable blocks, but the private total leaves no room: refused at once.
  EXPECT_EQ(b.Take(Impl(), true), eOutOfMemory);
  // The ordinary request is also refused, and neither refusal asks a to give anything up.
  EXPECT_EQ(b.Take(Impl(), false), eOutOfMemory);
  EXPECT_EQ(a.releases, 0);
  EXPECT_EQ(a.blocksHeld.load(), 2u);
  Impl()->Unregister(&a);
  Impl()->Unregister(&b);
  EXPECT_EQ(Impl()->PrivateAllocated(), 0u) << "private grants go back with their source";
}

TEST_F(MemoryCacheManagerBudget, SourceOwingBlocksIsRefusedWithoutAskingOthers) {
  // a and c hold the two blocks, and b's request must reach a first for the hook below to run.
  SetLimits(0, 2 * kSector);
  FakeSource a(kSector, 0), b(kSector, 0), c(kSector, 0);
  for (FakeSource* s : {&a, &b, &c}) ASSERT_EQ(Impl()->Register(s), sOk);
  ASSERT_EQ(a.Take(Impl(), false), sOk);
  ASSERT_EQ(c.Take(Impl(), false), sOk);
  result_t nested = sOk;
  // While a releases the block b asked for, a asks for one itself.
  a.onRelease = [&] {
    // a still owes the block it is releasing, so its own request is refused at once rather than
    // passed on to c.
    nested = a.Take(Impl(), false);
    // Clears itself so that the hook fires only once.
    a.onRelease = nullptr;
  };
  EXPECT_EQ(b.Take(Impl(), false), sOk);
  EXPECT_EQ(nested, eOutOfMemory);
  EXPECT_EQ(c.releases, 0) << "a's request did not reach c";
  EXPECT_EQ(c.blocksHeld.load(), 1u);
  for (FakeSource* s : {&a, &b, &c}) Impl()->Unregister(s);
  EXPECT_EQ(Impl()->Allocated(), 0u);
}

TEST_F(MemoryCacheManagerBudget, ReleaseThroughClosedLinkCountsOwedBlocksAsFreed) {
  SetLimits(0, kSector);
  // Allocated on the heap so that it can be destroyed mid-test while its link lives on.
  auto* a = new FakeSource(kSector, 0);
  FakeSource b(kSector, 0);
  ASSERT_EQ(Impl()->Register(a), sOk);
  ASSERT_EQ(Impl()->Register(&b), sOk);
  ASSERT_EQ(a->Take(Impl(), false), sOk);
  SourceLink* link = a->link;
  // The extra reference keeps the link alive after a's destructor releases its own.
  link->AddRef();
  // a closes while owing b a block: b's release meets an ownerless link.
  link->dutyBlocks.store(1);
  // Mimics a source that has been told to give up its one block: the block is owed on the link and
  // no longer counted as held.
  a->blocksHeld.store(0);
  Impl()->Unregister(a);
  delete a;
  // With no owner, the link frees only what is owed: one of the three blocks asked for, counted as
  // 4096 bytes.
  EXPECT_EQ(link->ReleaseBlocks(3, memory_cache::kAnyAge), uint64_t(kSector));
  EXPECT_EQ(link->dutyBlocks.load(), 0u);
  link->Release();
  Impl()->Unregister(&b);
}

// --- shrinking, with real caches

using MemoryCacheManagerShrink = ManagerFixture;

TEST_F(MemoryCacheManagerShrink, LoweringTheLimitFreesOnlyAgedBlocks) {
  ManualClock clock;
  // Age limit of 10000 ms: a block is aged once it was last used more than 10 seconds before now.
  SetLimits(0, 8 * kSector, 10000);
  TestStore store;
  IMemoryCache* cache = MakeCache(store, kSector);
  ASSERT_NE(cache, nullptr);
  // Sectors 0 and 1 are last used at 100 s and the other six at 200 s, filling the eight-block
  // budget with 32768 bytes.
  clock.Set(100);
  for (int s = 0; s < 2; ++s) ASSERT_EQ(WriteFill(cache, s * kSector, kSector, char('a' + s)), sOk);
  clock.Set(200);
  for (int s = 2; s < 8; ++s) ASSERT_EQ(WriteFill(cache, s * kSector, kSector, char('a' + s)), sOk);
  EXPECT_EQ(Impl()->Allocated(), 8 * kSector);
  clock.Set(205);  // the threshold is 195 s: sectors 0 and 1 are aged

  // Lowering the high limit to four blocks shrinks at once, yet only the two aged blocks go,
  // leaving 24576 bytes.
  SetLimits(0, 4 * kSector, 10000);
  EXPECT_EQ(Impl()->Allocated(), 6 * kSector) << "only aged blocks go, even above the limit";
  const auto writes = store.Writes();
  ASSERT_EQ(writes.size(), 2u) << "aged dirty blocks are saved before they are freed";
  std::vector<uint64_t> positions{writes[0].position, writes[1].position};
  // Sorted because the order in which the two blocks are saved is not checked.
  std::sort(positions.begin(), positions.end());
  EXPECT_EQ(positions, (std::vector<uint64_t>{0, kSector}));
  EXPECT_EQ(CountTraced("cache\tshrink memory: allocated=32768, private=0"), 1);
  EXPECT_TRUE(Traced(800, "ShrinkUsedMemory: compacted to 24576"));

  // Nothing is aged now; an explicit shrink frees nothing.
  EXPECT_EQ(manager->ShrinkUsedMemory(), sOk);
  // The remaining blocks were last used at 200 s, after the 195 s threshold.
  EXPECT_EQ(Impl()->Allocated(), 6 * kSector);
  // Within the low limit nothing is looked at.
  clock.Set(1000);
  // At 1000 s every block is aged, but 24576 bytes do not exceed a low limit of six blocks, so the
  // shrink frees nothing.
  SetLimits(6 * kSector, 8 * kSector, 10000);
  EXPECT_EQ(manager->ShrinkUsedMemory(), sOk);
  EXPECT_EQ(Impl()->Allocated(), 6 * kSector);
  SetLimits(0, 8 * kSector, 10000);
  EXPECT_EQ(manager->ShrinkUsedMemory(), sOk);
  // With every block freed, the reads below can only be served from the store, so each dirty block
  // must have been saved first.
  EXPECT_EQ(Impl()->Allocated(), 0u);

  // Every byte is still there, read back from the store.
  for (int s = 0; s < 8; ++s) EXPECT_EQ(ReadText(cache, s * kSector, kSector).bytes, std::string(kSector, char('a' + s)));
  cache->Release();
  EXPECT_EQ(Impl()->Allocated(), 0u);
}

TEST_F(MemoryCacheManagerShrink, ClockFailureIsReportedNotThrown) {
  SetLimits(0, 4 * kSector);
  TestStore store;
  IMemoryCache* cache = MakeCache(store, kSector);
  ASSERT_EQ(WriteFill(cache, 0, 10, 'x'), sOk);
  // A clock source that fails on every call; a lambda without captures converts to the function
  // pointer this needs.
  auto old = datetime::SetClockSource([](clockid_t, struct timespec*) { return -1; });
  // Both the shrink and a write need the time, and each reports the failure as eInvalidArgument.
  EXPECT_EQ(manager->ShrinkUsedMemory(), eInvalidArgument);
  EXPECT_EQ(WriteFill(cache, 0, 10, 'y'), eInvalidArgument);
  datetime::SetClockSource(old);
  EXPECT_TRUE(Traced(300, "Cannot get system time"));
  cache->Release();
}

// --- two caches under one small budget

using MemoryCacheManagerSharing = ManagerFixture;

TEST_F(MemoryCacheManagerSharing, SecondCacheTakesUnpinnedBlocksOfTheFirst) {
  // a fills all four blocks, and with one reserved sector it has three it can give up.
  SetLimits(0, 4 * kSector);
  TestStore storeA, storeB;
  IMemoryCache* a = MakeCache(storeA, kSector, 1);
  IMemoryCache* b = MakeCache(storeB, kSector, 0);
  for (int s = 0; s < 4; ++s) ASSERT_EQ(WriteFill(a, s * kSector, kSector, char('a' + s)), sOk);
  EXPECT_TRUE(storeA.Writes().empty());

  // b's write needs a block while the budget is full, so a gives one up and the total stays at
  // four blocks.
  ASSERT_EQ(WriteFill(b, 0, 100, 'B'), sOk);
  // a gave up one block: the middle one, saved first since it was dirty.
  const auto writes = storeA.Writes();
  ASSERT_EQ(writes.size(), 1u);
  EXPECT_EQ(writes[0].position, 2u * kSector);
  EXPECT_EQ(writes[0].length, kSector);
  EXPECT_TRUE(storeB.Writes().empty()) << "b's write stayed in memory";
  EXPECT_EQ(Impl()->Allocated(), 4 * kSector);

  // Sector 2 has to come back from a's store.
  for (int s = 0; s < 4; ++s) EXPECT_EQ(ReadText(a, s * kSector, kSector).bytes, std::string(kSector, char('a' + s)));
  EXPECT_EQ(ReadText(b, 0, 100).bytes, std::string(100, 'B'));
  a->Release();
  b->Release();
  EXPECT_EQ(Impl()->Allocated(), 0u);
  EXPECT_EQ(Impl()->PrivateAllocated(), 0u);
  // b's 100 bytes stayed in memory until its release saved them.
  EXPECT_EQ(storeB.Data(), std::vector<uint8_t>(100, 'B'));
}

TEST_F(MemoryCacheManagerSharing, PinnedBlocksStayAndTheOtherCacheGoesToItsStore) {
  SetLimits(0, 4 * kSector);
  TestStore storeA, storeB;
  // a reserves four sectors, the whole budget, so none of its blocks can be taken.
  IMemoryCache* a = MakeCache(storeA, kSector, 4);
  IMemoryCache* b = MakeCache(storeB, kSector, 0);
  for (int s = 0; s < 4; ++s) ASSERT_EQ(WriteFill(a, s * kSector, kSector, 'a'), sOk);
  // With no block available, b's write goes straight to its store, as the traces at levels 300 and
  // 900 show.
  ASSERT_EQ(WriteFill(b, 0, 100, 'B'), sOk);
  EXPECT_TRUE(storeA.Writes().empty());
  ASSERT_EQ(storeB.Writes().size(), 1u) << "written straight to the store";
  EXPECT_TRUE(Traced(300, ": Cannot allocate required sector"));
  EXPECT_TRUE(Traced(900, ": fallback write to 0, 100 bytes"));
  EXPECT_EQ(ReadText(b, 0, 100).bytes, std::string(100, 'B'));
  a->Release();
  b->Release();
  EXPECT_EQ(Impl()->Allocated(), 0u);
  EXPECT_EQ(Impl()->PrivateAllocated(), 0u);
}

}  // namespace
}  // namespace testing
}  // namespace yla
