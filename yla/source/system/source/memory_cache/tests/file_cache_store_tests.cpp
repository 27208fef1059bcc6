/*
 * Tests the file-backed cache store both on its own and beneath a cache. Each test gets a fresh
 * manager from ManagerFixture and a temporary folder for the store file, and OpenStore creates a
 * store on that file with the given flags. The cases cover file permissions, writing past the end,
 * short reads, truncation on reopen, the result for a missing folder, and data surviving a cache
 * that is closed and reopened.
 */
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "cache_test_support.h"
#include "yla/system/memory_cache/file_cache_store.h"
#include "testing/temp_folder.h"

namespace yla {
namespace testing {
namespace {

struct FileCacheStoreTest : ManagerFixture {
  std::string dir;
  larkspan_testing::TempFolder temp{"mcache_store_"};
  std::string path;
  std::u16string widePath;

  void SetUp() override {
    ManagerFixture::SetUp();
    ASSERT_FALSE(temp.Path().empty());
    dir = temp.Path();
    path = dir + "/cache.bin";
    // Widens byte by byte into UTF-16 code units, which reproduces the path only while it is
    // ASCII.
    widePath.assign(path.begin(), path.end());
  }
  void TearDown() override { ManagerFixture::TearDown(); }
  IMemoryCacheStore* OpenStore(uint32_t flags = 0) {
    IMemoryCacheStore* store = nullptr;
    EXPECT_EQ(CreateFileCacheStore(&services.locator, widePath.c_str(), flags, &store), sOk);
    return store;
  }
};

TEST_F(FileCacheStoreTest, ReadsWhatWasWrittenAndStopsAtTheEnd) {
  IMemoryCacheStore* store = OpenStore();
  ASSERT_NE(store, nullptr);
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // Only the permission bits are compared: the new file must be readable and writable by its owner
  // alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  std::string text = "0123456789";
  byte_range_t in{reinterpret_cast<uint8_t*>(&text[0]), reinterpret_cast<uint8_t*>(&text[0]) + text.size()};
  ASSERT_EQ(store->Write(5, &in), sOk);
  uint64_t size = 0;
  ASSERT_EQ(store->GetSize(&size), sOk);
  // Ten bytes written at offset 5 make the file 15 bytes long.
  EXPECT_EQ(size, 15u);

  std::string buffer(20, '?');
  byte_range_t out{reinterpret_cast<uint8_t*>(&buffer[0]), reinterpret_cast<uint8_t*>(&buffer[0]) + buffer.size()};
  ASSERT_EQ(store->Read(8, &out), sOk);
  // Offset 8 holds the text's fourth byte and the file ends at 15, so 7 of the 20 requested bytes
  // come back and the range shrinks to them.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out.begin), reinterpret_cast<char*>(out.end)), "3456789");
  EXPECT_EQ(store->Flush(), sOk);
  store->Release();

  store = OpenStore(file_cache_store_flags::kTruncate);
  ASSERT_EQ(store->GetSize(&size), sOk);
  EXPECT_EQ(size, 0u);
  store->Release();
}

TEST_F(FileCacheStoreTest, MissingFolderGivesTheErrnoResult) {
  const std::u16string bad = u"/nonexistent-folder-of-tests/x.bin";
  // Preset to a non-null value to show that a failed call clears it.
  IMemoryCacheStore* store = reinterpret_cast<IMemoryCacheStore*>(1);
  EXPECT_EQ(CreateFileCacheStore(&services.locator, bad.c_str(), 0, &store), eFileNotFound);
  EXPECT_EQ(store, nullptr);
}

TEST_F(FileCacheStoreTest, CacheContentSurvivesReopening) {
  SetLimits(0, 2 * 512);  // two blocks for many sectors: plenty of swaps
  std::string expected;
  {
    IMemoryCacheStore* store = OpenStore(file_cache_store_flags::kTruncate);
    const MemoryCacheParams params{512, 0, 0};
    IMemoryCache* cache = nullptr;
    ASSERT_EQ(manager->CreateCache(&params, store, &cache), sOk);
    // The cache goes on using the store after the test drops its own reference.
    store->Release();
    // Chunks of 100 to 139 bytes, 4780 bytes in all, span 10 sectors of 512 bytes, far more than
    // the two blocks the budget allows.
    for (int i = 0; i < 40; ++i) {
      const std::string chunk(100 + i, char('a' + i % 26));
      ASSERT_EQ(WriteText(cache, expected.size(), chunk), sOk);
      expected += chunk;
    }
    cache->Release();  // flushes
  }
  IMemoryCacheStore* store = OpenStore();
  const MemoryCacheParams params{512, 0, 0};
  IMemoryCache* cache = nullptr;
  ASSERT_EQ(manager->CreateCache(&params, store, &cache), sOk);
  store->Release();
  uint64_t size = 0;
  ASSERT_EQ(cache->GetSize(&size), sOk);
  EXPECT_EQ(size, expected.size());
  // Asking for 10 bytes past the end still returns exactly what was written.
  EXPECT_EQ(ReadText(cache, 0, expected.size() + 10).bytes, expected);
  cache->Release();
  EXPECT_EQ(Impl()->Allocated(), 0u);
}

}  // namespace
}  // namespace testing
}  // namespace yla
