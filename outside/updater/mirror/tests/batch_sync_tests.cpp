// A batch is durable file by file: every file added is waited for once, after
// its writeback was started, however many there are (never a sync of the
// whole filesystem, which would wait for other programs' writes too), several
// at once, with a bounded number of descriptors held, and the first failure
// reported.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "mirror/batch_sync.h"
#include "testing/temp_files.h"

namespace updater_module {
namespace testing {
namespace {

struct Log {
  std::mutex mutex;
  std::set<int> started;
  std::map<int, int> synced;  // fd -> times
  size_t mostHeld = 0;
  int failing = -1;  // the fd whose sync fails
  size_t held = 0;
  size_t syncing = 0, mostSyncing = 0;
};
Log* g_log = nullptr;

int StartWriteback(int fd) {
  std::lock_guard<std::mutex> lock(g_log->mutex);
  g_log->started.insert(fd);
  g_log->mostHeld = std::max(g_log->mostHeld, ++g_log->held);
  return 0;
}

int DataSync(int fd) {
  {
    std::lock_guard<std::mutex> lock(g_log->mutex);
    EXPECT_TRUE(g_log->started.count(fd)) << "writeback started before the wait";
    g_log->mostSyncing = std::max(g_log->mostSyncing, ++g_log->syncing);
  }
  // A disk's wait, long enough for others to start theirs meanwhile.
  std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::lock_guard<std::mutex> lock(g_log->mutex);
  --g_log->syncing;
  ++g_log->synced[fd];
  --g_log->held;
  if (fd == g_log->failing) {
    errno = EIO;
    return -1;
  }
  return 0;
}

class BatchSyncTest : public ::testing::Test {
 protected:
  void SetUp() override { g_log = &log; }
  void TearDown() override { g_log = nullptr; }

  // A descriptor of its own for each file (the batch closes it).
  std::vector<int> Open(size_t count) {
    std::vector<int> fds;
    for (size_t i = 0; i < count; ++i) {
      const int fd = ::open((temp / ("f" + std::to_string(i))).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
      EXPECT_GE(fd, 0);
      fds.push_back(fd);
    }
    return fds;
  }

  Log log;
  TempFolder temp;
};

TEST_F(BatchSyncTest, EveryFileIsWaitedForOnceWithFewDescriptorsHeld) {
  for (size_t count : {size_t(3), size_t(17), BatchSync::kOpenFiles * 3 + 5}) {
    log.started.clear();
    log.synced.clear();
    log.mostHeld = 0;
    BatchSync batch(BatchSync::Calls{&StartWriteback, &DataSync});
    const std::vector<int> fds = Open(count);
    for (int fd : fds) batch.Add(fd);
    EXPECT_EQ(batch.Finish(), 0);
    // Descriptors are reused once closed: each number's syncs match its opens.
    std::map<int, int> opened;
    for (int fd : fds) ++opened[fd];
    EXPECT_EQ(log.synced, opened) << count;
    EXPECT_EQ(log.held, 0u) << count;
    EXPECT_LE(log.mostHeld, BatchSync::kOpenFiles + 1) << count;
  }
  EXPECT_GT(log.mostSyncing, 1u) << "the waits overlap";
}

TEST_F(BatchSyncTest, TheFirstFailureIsReportedAndTheRestStillWaitedFor) {
  BatchSync batch(BatchSync::Calls{&StartWriteback, &DataSync});
  const std::vector<int> fds = Open(BatchSync::kOpenFiles + 10);
  log.failing = fds[2];
  for (int fd : fds) batch.Add(fd);
  EXPECT_EQ(batch.Finish(), EIO);
  EXPECT_EQ(log.synced.size(), fds.size());
  // A new batch starts clean.
  log.failing = -1;
  batch.Add(Open(1)[0]);
  EXPECT_EQ(batch.Finish(), 0);
}

TEST_F(BatchSyncTest, RealFilesReachTheDisk) {
  BatchSync batch;
  for (int fd : Open(BatchSync::kOpenFiles + 2)) {
    ASSERT_EQ(::write(fd, "data", 4), 4);
    batch.Add(fd);
  }
  EXPECT_EQ(batch.Finish(), 0);
}

}  // namespace
}  // namespace testing
}  // namespace updater_module
