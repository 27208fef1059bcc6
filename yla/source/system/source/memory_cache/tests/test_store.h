/*
 * An in-memory IMemoryCacheStore for tests. Read and Write copy to and from `data` under one
 * mutex, and Write logs the position and length of each write it accepts. The public fields
 * failRead, failWrite, flushResult and shortReadLimit let a test make calls fail or come back
 * short. AddRef and Release only count and never free, so the store can live on a test's stack and
 * tests can check that `refs` returns to 1.
 */
#pragma once
// An in-memory backing store for cache tests, with failures on demand and a
// log of what reached it.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <vector>

#include "yla/system/memory_cache/memory_cache_interfaces.h"

namespace yla {
namespace testing {

class TestStore : public IMemoryCacheStore {
 public:
  struct WriteRecord {
    uint64_t position;
    uint64_t length;
  };

  uint32_t AddRef() override { return ++refs; }
  uint32_t Release() override { return --refs; }
  result_t QueryInterface(iid_t iid, void** out) override {
    // Id 0 and the store's own id both give this object and add a reference.
    if (iid == 0 || iid == IMemoryCacheStore::IID) {
      *out = static_cast<IMemoryCacheStore*>(this);
      AddRef();
      return sOk;
    }
    *out = nullptr;
    return eNoInterface;
  }

  // The read count goes up even for calls that fail. Bytes past `data` are not delivered: at
  // position 10 with 8 bytes stored, n is 0 and range->end is left equal to begin.
  result_t Read(uint64_t position, byte_range_t* range) override {
    std::lock_guard<std::mutex> g(mutex);
    ++reads;
    const uint64_t asked = static_cast<uint64_t>(range->end - range->begin);
    if (failRead && failRead(position, asked)) {
      range->end = range->begin;
      return readError;
    }
    uint64_t n = position < data.size() ? std::min<uint64_t>(asked, data.size() - position) : 0;
    // A nonzero limit caps every read, so with a limit of 100 a 4096-byte request returns 100
    // bytes.
    if (shortReadLimit && n > shortReadLimit) n = shortReadLimit;
    if (n) std::memcpy(range->begin, data.data() + position, n);
    range->end = range->begin + n;
    return sOk;
  }

  // A refused write leaves `data` and the log untouched. An accepted write past the end zero-fills
  // the gap, so 2 bytes at 5 into 3 stored bytes give 7 bytes, with bytes 3 and 4 zero.
  result_t Write(uint64_t position, const byte_range_t* range) override {
    std::lock_guard<std::mutex> g(mutex);
    const uint64_t n = static_cast<uint64_t>(range->end - range->begin);
    if (failWrite && failWrite(position, n)) return writeError;
    writes.push_back({position, n});
    if (data.size() < position + n) data.resize(position + n, 0);
    if (n) std::memcpy(data.data() + position, range->begin, n);
    return sOk;
  }

  // No lock is taken; both the counter and the returned field are read as they stand.
  result_t Flush() override {
    ++flushes;
    return flushResult;
  }

  result_t GetSize(uint64_t* out) override {
    std::lock_guard<std::mutex> g(mutex);
    *out = data.size();
    return sOk;
  }

  // Writes and Data return copies taken under the lock, so a test can inspect them while other
  // threads keep writing.
  std::vector<WriteRecord> Writes() {
    std::lock_guard<std::mutex> g(mutex);
    return writes;
  }
  std::vector<uint8_t> Data() {
    std::lock_guard<std::mutex> g(mutex);
    return data;
  }
  void ClearLog() {
    std::lock_guard<std::mutex> g(mutex);
    writes.clear();
  }

  // Starts at 1, the reference held by the test itself.
  std::atomic<uint32_t> refs{1};
  std::atomic<int> reads{0};
  std::atomic<int> flushes{0};
  std::vector<uint8_t> data;
  // Set before the store is shared between threads.
  std::function<bool(uint64_t position, uint64_t length)> failRead;
  std::function<bool(uint64_t position, uint64_t length)> failWrite;
  result_t readError = static_cast<result_t>(0x80000059u);
  result_t writeError = static_cast<result_t>(0x80000062u);
  result_t flushResult = sOk;
  uint64_t shortReadLimit = 0;  // 0: no limit

 private:
  std::mutex mutex;
  std::vector<WriteRecord> writes;
};

}  // namespace testing
}  // namespace yla
