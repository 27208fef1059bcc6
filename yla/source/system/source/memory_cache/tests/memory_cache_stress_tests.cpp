// Several threads read and write two caches that share a tiny budget, each
// thread in a range of its own that crosses sector bounds; every read is
// checked against a plain copy kept by the thread.
#include <random>
#include <thread>
#include <vector>

#include "cache_test_support.h"

namespace yla {
namespace testing {
namespace {

constexpr uint32_t kSmallSector = 512;
constexpr uint64_t kRegion = 5000;  // not a multiple of the sector size
constexpr int kThreadsPerCache = 3;
constexpr int kOps = 1500;

struct Worker {
  IMemoryCache* cache;
  uint64_t base;
  uint32_t seed;
  std::vector<uint8_t> model = std::vector<uint8_t>(kRegion, 0);
  uint64_t written = 0;  // end of what this worker has written, relative to base
  std::string failure;

  void Run() {
    std::mt19937 rng(seed);
    std::vector<uint8_t> buffer;
    for (int op = 0; op < kOps && failure.empty(); ++op) {
      const uint64_t offset = rng() % kRegion;
      const uint64_t length = 1 + rng() % std::min<uint64_t>(1500, kRegion - offset);
      buffer.resize(length);
      if (rng() % 2) {
        for (auto& b : buffer) b = static_cast<uint8_t>(rng());
        byte_range_t range{buffer.data(), buffer.data() + length};
        const result_t r = cache->Write(base + offset, &range);
        if (r != sOk) {
          failure = "write failed";
          break;
        }
        std::copy(buffer.begin(), buffer.end(), model.begin() + offset);
        written = std::max(written, offset + length);
      } else {
        byte_range_t range{buffer.data(), buffer.data() + length};
        const result_t r = cache->Read(base + offset, &range);
        const uint64_t got = static_cast<uint64_t>(range.end - range.begin);
        if (r != sOk) failure = "read failed";
        // Others may have moved the end further, never below what we wrote.
        if (offset < written && got < std::min(length, written - offset)) failure = "short read";
        for (uint64_t i = 0; i < got && failure.empty(); ++i)
          if (buffer[i] != model[offset + i]) failure = "byte mismatch at " + std::to_string(base + offset + i);
      }
      if (op % 100 == 0 && cache->Flush() != sOk) failure = "flush failed";
    }
  }
};

using MemoryCacheStress = ManagerFixture;

TEST_F(MemoryCacheStress, RandomReadsAndWritesAgreeWithACopyUnderSwaps) {
  services.tracer.maxLevel = 300;
  SetLimits(0, 6 * kSmallSector, 0);
  TestStore stores[2];
  IMemoryCache* caches[2] = {MakeCache(stores[0], kSmallSector, 1), MakeCache(stores[1], kSmallSector, 0)};
  ASSERT_NE(caches[0], nullptr);
  ASSERT_NE(caches[1], nullptr);

  std::vector<Worker> workers;
  for (int c = 0; c < 2; ++c)
    for (int t = 0; t < kThreadsPerCache; ++t)
      workers.push_back(Worker{caches[c], t * kRegion, uint32_t(1 + c * 10 + t), std::vector<uint8_t>(kRegion, 0), 0, ""});
  std::atomic<bool> done{false};
  std::thread shrinker([&] {
    while (!done.load()) {
      EXPECT_EQ(manager->ShrinkUsedMemory(), sOk);
      std::this_thread::yield();
    }
  });
  std::vector<std::thread> threads;
  for (Worker& w : workers) threads.emplace_back([&w] { w.Run(); });
  for (auto& t : threads) t.join();
  done.store(true);
  shrinker.join();

  for (const Worker& w : workers) EXPECT_EQ(w.failure, "") << "worker at " << w.base;
  // The budget is far below the data: sectors kept coming back from the stores.
  EXPECT_GT(stores[0].reads.load() + stores[1].reads.load(), 200);
  EXPECT_LE(Impl()->Allocated(), 6u * kSmallSector);
  for (IMemoryCache* cache : caches) cache->Release();
  EXPECT_EQ(Impl()->Allocated(), 0u);
  EXPECT_EQ(Impl()->PrivateAllocated(), 0u);

  // After closing, each store holds exactly the copies.
  for (int c = 0; c < 2; ++c) {
    const auto data = stores[c].Data();
    for (int t = 0; t < kThreadsPerCache; ++t) {
      const Worker& w = workers[c * kThreadsPerCache + t];
      for (uint64_t i = 0; i < kRegion; ++i) {
        const uint8_t stored = w.base + i < data.size() ? data[w.base + i] : 0;
        if (stored != w.model[i]) {
          ADD_FAILURE() << "store " << c << " differs at " << w.base + i;
          break;
        }
      }
    }
  }
  // Running out of blocks is expected here; failures of the store or the table are not.
  for (const auto& line : services.tracer.Lines())
    for (const char* bad : {"Cannot read", "Cannot write", "Cannot resize", "Exception", "system time"})
      if (line.text.find(bad) != std::string::npos) ADD_FAILURE() << "unexpected trace: " << line.text;
}

}  // namespace
}  // namespace testing
}  // namespace yla
