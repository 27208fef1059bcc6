/*
 * Tests the three services against fake services. They check which allocator each flag value gives
 * and that allocators do not draw on the locator's allocator. They check that a missing
 * environment makes named lock creation fail and releases the half-made object. They also check
 * slot sharing and counting, per-thread values, and concurrent first Acquire calls.
 */
#include <gtest/gtest.h>

#include <thread>

#include "../sync_services.h"
#include "testing/fake_services.h"
#include "yla/rtl/object/objptr.h"

using namespace yla;
using yla::testing::TestServices;

namespace {

TEST(AllocatorsFactory, FlagBitZeroChoosesTheZeroedAllocator) {
  TestServices s;
  objptr_t<IAllocatorsFactory> factory;
  ASSERT_EQ(CreateObject<AllocatorsFactory>(&s.locator, IAllocatorsFactory::IID, factory.receive_void()), sOk);
  // Live-object count before any allocator exists, used to see that each allocator counts as one
  // live object.
  const int32_t live = detail::ModuleLockCount();

  const struct {
    uint32_t flags;
    bool zeroed;
  } cases[] = {{1, true}, {3, true}, {0, false}, {2, false}};
  for (auto& c : cases) {
    SCOPED_TRACE(c.flags);
    objptr_t<IAllocator> allocator;
    ASSERT_EQ(factory->CreateAllocator(c.flags, allocator.receive()), sOk);
    // The previous iteration's allocator was released when its objptr went out of scope, so only
    // one extra object is live.
    EXPECT_EQ(detail::ModuleLockCount(), live + 1);  // allocators count as live objects
    // Dirty the heap first so a plain malloc is unlikely to hand back zeros by chance.
    void* dirt = allocator->Alloc(4096);
    memset(dirt, 0xAB, 4096);
    allocator->Free(dirt);
    auto* block = static_cast<unsigned char*>(allocator->Alloc(4096));
    ASSERT_NE(block, nullptr);
    if (c.zeroed) {
      for (int i = 0; i < 4096; ++i) ASSERT_EQ(block[i], 0) << i;
    }
    void* grown = allocator->Realloc(block, 8192);
    ASSERT_NE(grown, nullptr);
    allocator->Free(grown);
  }
  objptr_t<IAllocator> plain;
  ASSERT_EQ(factory->CreateAllocator(plain.receive()), sOk);
  // Allocators come from the process heap, so the fake allocator served only the factory's one
  // allocation.
  EXPECT_EQ(s.allocator.allocs, 1);  // only the factory itself came from the locator's allocator
}

TEST(SyncObjectsFactory, NamedLockWithoutEnvironmentGivesTheLookupFailure) {
  // The lock's own tests run under a locator that serves IEnvironment.
  TestServices s;
  objptr_t<ISyncObjectsFactory> factory;
  ASSERT_EQ(CreateObject<SyncObjectsFactory>(&s.locator, 0, factory.receive_void()), sOk);
  const int32_t live = detail::ModuleLockCount();
  // Preset to a non-null value to prove the call clears *out on failure.
  INamedRWLock* lock = reinterpret_cast<INamedRWLock*>(0x1);
  // The test locator serves no IEnvironment, so Open's interface lookup fails.
  EXPECT_EQ(factory->CreateNamedRWLock(u"updates", &lock), eNotFound);
  EXPECT_EQ(lock, nullptr);
  EXPECT_EQ(detail::ModuleLockCount(), live);  // the half-made lock was released
}

class ThreadSharedContextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CreateObject<ThreadSharedContext>(&s.locator, IThreadSharedContext::IID, context.receive_void()), sOk);
  }
  TestServices s;
  objptr_t<IThreadSharedContext> context;
};

TEST_F(ThreadSharedContextTest, LastUserDestroysTheSharedSlot) {
  ThreadLocalSlot* slot = nullptr;
  ASSERT_EQ(context->Acquire(&slot), sOk);
  ThreadLocalSlot* first = slot;
  ASSERT_EQ(context->Acquire(&slot), sOk);
  EXPECT_EQ(slot, first);
  EXPECT_EQ(slot->useCount, 2);
  // Two allocations: the context and one slot, even though Acquire ran twice.
  EXPECT_EQ(s.allocator.allocs, 2);  // the context and one slot

  EXPECT_EQ(context->Release(&slot), sOk);
  EXPECT_EQ(slot, first);
  EXPECT_EQ(context->Release(&slot), sOk);
  EXPECT_EQ(slot, nullptr);
  // Only the slot was freed; the context is still held by the fixture.
  EXPECT_EQ(s.allocator.frees, 1);
}

TEST_F(ThreadSharedContextTest, EachThreadSeesOnlyItsOwnValue) {
  ThreadLocalSlot* slot = nullptr;
  ASSERT_EQ(context->Acquire(&slot), sOk);
  int mine = 1;
  ASSERT_EQ(slot->Set(&mine), sOk);

  void* seenThere = reinterpret_cast<void*>(0x1);
  std::thread other([&] { slot->Get(&seenThere); });
  other.join();
  // The other thread never set the key, so it reads null.
  EXPECT_EQ(seenThere, nullptr);

  void* seenHere = nullptr;
  slot->Get(&seenHere);
  EXPECT_EQ(seenHere, &mine);
  context->Release(&slot);
}

TEST_F(ThreadSharedContextTest, ConcurrentFirstUsersShareOneSlot) {
  ThreadLocalSlot* slot = nullptr;
  std::vector<std::thread> users;
  for (int i = 0; i < 8; ++i) users.emplace_back([&] { context->Acquire(&slot); });
  for (auto& t : users) t.join();
  ASSERT_NE(slot, nullptr);
  // One thread created the slot under the mutex, and the other seven found it set and only counted
  // up.
  EXPECT_EQ(slot->useCount, 8);
  for (int i = 0; i < 8; ++i) context->Release(&slot);
  EXPECT_EQ(slot, nullptr);
}

}  // namespace
