/*
 * Gives the cache tests a manager built fresh for each test over fake services, helpers that move
 * text through a cache's byte ranges, and a clock that reads a settable number of seconds.
 * ManagerFixture creates the manager in SetUp, then releases it in TearDown and checks that the
 * fake allocator saw as many frees as allocations. Tests reach the settings and cache-creation
 * faces through the fixture and the budget internals through Impl(). A ManualClock replaces the
 * process clock only while it lives.
 */
#pragma once
// A manager over the test services, cache helpers and a settable clock.
#include <time.h>

#include <atomic>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "memory_cache/memory_cache_manager.h"
#include "test_store.h"
#include "testing/fake_services.h"
#include "yla/util/datetime.h"

namespace yla {
namespace testing {

// The sector size most cache tests use.
constexpr uint32_t kSector = 4096;

// The real-time clock, in whole seconds, while a ManualClock lives.
class ManualClock {
 public:
  // Keeps whatever clock source was installed so that the destructor can put it back.
  ManualClock() { m_previous = datetime::SetClockSource(&Now); }
  ~ManualClock() { datetime::SetClockSource(m_previous); }
  void Set(int64_t seconds) { s_seconds.store(seconds); }

 private:
  static int Now(clockid_t, struct timespec* ts) {
    ts->tv_sec = static_cast<time_t>(s_seconds.load());
    ts->tv_nsec = 0;
    return 0;
  }
  // Shared by every ManualClock and not reset on destruction, so a later clock starts at the last
  // value set, or at 1000 if none was set.
  static inline std::atomic<int64_t> s_seconds{1000};
  datetime::ClockSource m_previous;
};

struct ManagerFixture : ::testing::Test {
  TestServices services;
  IMemoryCacheManager* manager = nullptr;

  void SetUp() override {
    // If this fails the test stops with manager still null, which TearDown allows for.
    ASSERT_EQ(CreateObject<MemoryCacheManager>(&services.locator, IMemoryCacheManager::IID, out_ptr(&manager)), sOk);
  }
  void TearDown() override {
    if (manager) manager->Release();
    EXPECT_EQ(services.allocator.allocs.load(), services.allocator.frees.load()) << "leaked blocks";
  }

  MemoryCacheManager* Impl() { return static_cast<MemoryCacheManager*>(manager); }

  // Budget in bytes; age in milliseconds.
  void SetLimits(uint64_t low, uint64_t high, uint32_t ageMs = 0) {
    IMemoryCacheManagerSettings2* settings = nullptr;
    ASSERT_EQ(manager->QueryInterface(IMemoryCacheManagerSettings2::IID, out_ptr(&settings)), sOk);
    // Both limits go through the 64-bit settings form, where the manager refuses values that need
    // more than 32 bits.
    const MemoryCacheSettings2 s{low, high, ageMs};
    EXPECT_EQ(settings->SetSettings(&s), sOk);
    settings->Release();
  }

  IMemoryCache* MakeCache(TestStore& store, uint32_t sectorSize, uint32_t privateSectors = 0, uint32_t flags = 0) {
    const MemoryCacheParams params{sectorSize, privateSectors, flags};
    IMemoryCache* cache = nullptr;
    EXPECT_EQ(manager->CreateCache(&params, &store, &cache), sOk);
    return cache;
  }

  bool Traced(int32_t level, const std::string& part) {
    for (const auto& line : services.tracer.Lines())
      if (line.level == level && line.text.find(part) != std::string::npos) return true;
    return false;
  }
  int CountTraced(const std::string& part) {
    int n = 0;
    for (const auto& line : services.tracer.Lines())
      if (line.text.find(part) != std::string::npos) ++n;
    return n;
  }
};

inline result_t WriteText(IMemoryCache* cache, uint64_t position, const std::string& text) {
  // byte_range_t holds non-const pointers, hence the casts; the range spans exactly the text's
  // bytes.
  byte_range_t range{reinterpret_cast<uint8_t*>(const_cast<char*>(text.data())),
                     reinterpret_cast<uint8_t*>(const_cast<char*>(text.data())) + text.size()};
  return cache->Write(position, &range);
}

inline result_t WriteFill(IMemoryCache* cache, uint64_t position, size_t count, char fill) {
  return WriteText(cache, position, std::string(count, fill));
}

struct ReadResult {
  result_t result;
  std::string bytes;
};

inline ReadResult ReadText(IMemoryCache* cache, uint64_t position, size_t count) {
  std::string buffer(count, '?');
  byte_range_t range{reinterpret_cast<uint8_t*>(&buffer[0]), reinterpret_cast<uint8_t*>(&buffer[0]) + count};
  const result_t r = cache->Read(position, &range);
  // Read narrows the range to the bytes it delivered, so reading past the end yields a shorter
  // string rather than the '?' filler.
  buffer.resize(static_cast<size_t>(range.end - range.begin));
  return {r, buffer};
}

}  // namespace testing
}  // namespace yla
