#pragma once
// What a stream has to send and the socket has not taken yet, and the bound
// on such bytes for all streams of one server together.
#include <sys/uio.h>

#include <atomic>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

#include "yla/rtl/result/result.h"
#include "yla/system/threads/runnable.h"

namespace yla {
namespace remote {

// Bytes in chunks of their own memory pages, each given back to the system as
// soon as it has been written: a queue that has drained, or a stream that has
// closed, holds nothing, however much once waited in it.
class SendQueue {
 public:
  static constexpr size_t kChunkBytes = 64 * 1024;

  SendQueue() = default;
  SendQueue(const SendQueue&) = delete;
  SendQueue& operator=(const SendQueue&) = delete;
  ~SendQueue() { Clear(); }

  // Bytes of chunks mapped by all queues of the process now.
  static size_t MappedBytes();

  size_t Size() const { return m_size; }
  bool Empty() const { return m_size == 0; }
  // eOutOfMemory when no chunk can be had; what was appended before stays.
  result_t Append(const uint8_t* data, size_t size);
  // The first bytes, in at most `max` pieces; the number of pieces.
  int Front(iovec* parts, int max) const;
  // Drops the first n bytes (n <= Size()).
  void Consume(size_t n);
  void Clear();

 private:
  struct Chunk {
    uint8_t* data;
    size_t begin;
    size_t end;
  };
  std::deque<Chunk> m_chunks;
  size_t m_size = 0;
};

// The bytes that the streams of one server have queued, together. When a
// stream's bytes would pass the bound, the stream with the most queued gives
// way: its connection is shut, and its bytes go when the stream closes.
class SendBudget {
 public:
  // One stream's share; the stream keeps it and leaves before its descriptor closes.
  struct Member {
    int fd = -1;
    size_t queued = 0;
    bool evicted = false;
    bool joined = false;
    IRunnable* drained = nullptr;  // one reference, run once back within the share
    Member* prev = nullptr;
    Member* next = nullptr;
  };

  explicit SendBudget(uint64_t limit) : m_limit(limit) {}
  SendBudget(const SendBudget&) = delete;
  SendBudget& operator=(const SendBudget&) = delete;

  void Join(Member* member, int fd);
  // Gives back what the member still holds.
  void Leave(Member* member);
  // Counts n more bytes of the member. false: the member itself has the most
  // queued and gives way; nothing was counted.
  bool Charge(Member* member, size_t n);
  void Refund(Member* member, size_t n);
  // The member's bytes are over its share (the bound divided among the
  // members with bytes queued and one more): keeps `drained` to run once
  // they are not.
  bool HoldUntilDrained(Member* member, IRunnable* drained);

  uint64_t Queued();

 private:
  std::mutex m_mutex;
  const uint64_t m_limit;
  uint64_t m_total = 0;
  uint64_t m_leaving = 0;  // bytes of members shut and not yet closed
  uint32_t m_queuing = 0;  // members with bytes queued
  // m_total, for a look without the mutex.
  std::atomic<uint64_t> m_anyQueued{0};
  Member* m_first = nullptr;

  bool OverShareLocked(const Member* member) const;
  // Counts n bytes more (positive) or fewer for the member.
  void CountLocked(Member* member, int64_t n);
  // The member's watch when it is due to run; the caller runs it unlocked.
  IRunnable* TakeDueLocked(Member* member);
};

}  // namespace remote
}  // namespace yla
