/*
 * Buffers outgoing bytes in fixed-size chunks, each mapped on its own, and presents the unsent
 * front as iovecs; chunks are unmapped as their bytes are consumed, and a process-wide counter
 * tracks the bytes mapped. SendBudget divides one byte limit among member streams kept in an
 * intrusive doubly linked list under a mutex. Charge adds bytes and, while the total minus bytes
 * of already-evicted members exceeds the limit, shuts down the socket of the largest member not
 * yet evicted, or refuses the charge if the caller itself is largest. Refund and Leave give bytes
 * back and may run a member's pending drained callback, always after unlocking.
 */
#include "sockets/send_queue.h"

#include <sys/mman.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <new>

namespace yla {
namespace remote {

// ---------------------------------------------------------------------------
// SendQueue

namespace {
// Summed across every queue; relaxed ordering is enough for a plain counter.
std::atomic<size_t> g_mappedBytes{0};

uint8_t* MapChunk() {
  void* p = ::mmap(nullptr, SendQueue::kChunkBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  g_mappedBytes.fetch_add(SendQueue::kChunkBytes, std::memory_order_relaxed);
  return static_cast<uint8_t*>(p);
}

void UnmapChunk(uint8_t* p) {
  ::munmap(p, SendQueue::kChunkBytes);
  g_mappedBytes.fetch_sub(SendQueue::kChunkBytes, std::memory_order_relaxed);
}
}  // namespace

size_t SendQueue::MappedBytes() { return g_mappedBytes.load(std::memory_order_relaxed); }

result_t SendQueue::Append(const uint8_t* data, size_t size) {
  while (size) {
    // Bytes are only ever written into the tail chunk; a new chunk is needed when there is none or
    // the tail is full.
    if (m_chunks.empty() || m_chunks.back().end == kChunkBytes) {
      // Pages of its own: unmapping gives them back whatever else the heap holds.
      uint8_t* p = MapChunk();
      if (!p) return eOutOfMemory;
      // If the list cannot grow, the fresh mapping is unmapped; bytes copied in earlier passes
      // stay queued.
      try {
        m_chunks.push_back(Chunk{p, 0, 0});
      } catch (const std::bad_alloc&) {
        UnmapChunk(p);
        return eOutOfMemory;
      }
    }
    Chunk& tail = m_chunks.back();
    // Example: with the tail 10 bytes short of full and size 25, this pass copies 10, the next
    // pass maps a new chunk and copies 15.
    const size_t n = std::min(size, kChunkBytes - tail.end);
    std::memcpy(tail.data + tail.end, data, n);
    tail.end += n;
    m_size += n;
    data += n;
    size -= n;
  }
  return sOk;
}

// Gives one iovec per chunk, from its unsent begin to its end, and at most max of them.
int SendQueue::Front(iovec* parts, int max) const {
  int count = 0;
  for (auto it = m_chunks.begin(); it != m_chunks.end() && count < max; ++it, ++count)
    parts[count] = iovec{it->data + it->begin, it->end - it->begin};
  return count;
}

void SendQueue::Consume(size_t n) {
  // Clamped so that consuming more than is queued empties the count instead of wrapping it.
  m_size -= std::min(n, m_size);
  while (n && !m_chunks.empty()) {
    Chunk& head = m_chunks.front();
    const size_t take = std::min(n, head.end - head.begin);
    head.begin += take;
    n -= take;
    // A fully sent chunk is unmapped even when it is also the tail; the next Append maps a fresh
    // one.
    if (head.begin == head.end) {
      UnmapChunk(head.data);
      m_chunks.pop_front();
    }
  }
}

void SendQueue::Clear() {
  for (Chunk& chunk : m_chunks) UnmapChunk(chunk.data);
  m_chunks.clear();
  m_size = 0;
}

// ---------------------------------------------------------------------------
// SendBudget

void SendBudget::Join(Member* member, int fd) {
  std::lock_guard<std::mutex> g(m_mutex);
  // A second Join is ignored; a new member is placed at the head of the list.
  if (member->joined) return;
  member->fd = fd;
  member->queued = 0;
  member->evicted = false;
  member->joined = true;
  member->prev = nullptr;
  member->next = m_first;
  if (m_first) m_first->prev = member;
  m_first = member;
}

void SendBudget::Leave(Member* member) {
  IRunnable* drained;
  {
    std::lock_guard<std::mutex> g(m_mutex);
    if (!member->joined) return;
    // An evicted member's bytes were also counted as leaving, so they come off both totals.
    if (member->evicted) m_leaving -= member->queued;
    CountLocked(member, -int64_t(member->queued));
    if (member->prev)
      member->prev->next = member->next;
    else
      m_first = member->next;
    if (member->next) member->next->prev = member->prev;
    member->prev = member->next = nullptr;
    member->joined = false;
    drained = member->drained;
    member->drained = nullptr;
  }
  // Run outside the lock, because the callback may call back into this non-recursive mutex.
  if (drained) {
    drained->Run(0);
    drained->Release();
  }
}

bool SendBudget::Charge(Member* member, size_t n) {
  std::lock_guard<std::mutex> g(m_mutex);
  // Streams that have not joined are not limited.
  if (!member->joined) return true;
  if (member->evicted) return false;
  CountLocked(member, int64_t(n));
  // Example: limit 100, B holds 60, caller A holds 30 and charges 20, making 110; B is largest, so
  // it is shut down, 60 becomes leaving, and 50 ≤ 100 ends the loop.
  while (m_total - m_leaving > m_limit) {
    Member* largest = nullptr;
    for (Member* m = m_first; m; m = m->next)
      if (!m->evicted && (!largest || m->queued > largest->queued)) largest = m;
    // Every member is already evicted; the charge is allowed.
    if (!largest) break;
    if (largest == member) {
      CountLocked(member, -int64_t(n));
      return false;
    }
    // Its loop sees the hang-up and closes the stream, which gives its bytes back.
    (void)::shutdown(largest->fd, SHUT_RDWR);
    largest->evicted = true;
    m_leaving += largest->queued;
  }
  return true;
}

void SendBudget::Refund(Member* member, size_t n) {
  IRunnable* drained;
  {
    std::lock_guard<std::mutex> g(m_mutex);
    if (!member->joined) return;
    n = std::min(n, member->queued);
    if (member->evicted) m_leaving -= n;
    CountLocked(member, -int64_t(n));
    drained = TakeDueLocked(member);
  }
  if (drained) {
    drained->Run(0);
    drained->Release();
  }
}

bool SendBudget::HoldUntilDrained(Member* member, IRunnable* drained) {
  // The lock is skipped when nothing is queued anywhere; true means the caller should wait for the
  // callback, of which one reference is held.
  if (!drained || m_anyQueued.load(std::memory_order_relaxed) == 0) return false;
  std::lock_guard<std::mutex> g(m_mutex);
  if (!member->joined || !OverShareLocked(member)) return false;
  if (member->drained != drained) {
    drained->AddRef();
    if (member->drained) member->drained->Release();
    member->drained = drained;
  }
  return true;
}

bool SendBudget::OverShareLocked(const Member* member) const {
  // Room is kept for one more stream, and for the answers already being built.
  return member->queued > m_limit / (uint64_t(m_queuing) + 1);
}

// m_queuing counts the members holding a nonzero amount; m_anyQueued copies the total so it can be
// read without the lock.
void SendBudget::CountLocked(Member* member, int64_t n) {
  const bool held = member->queued > 0;
  member->queued = size_t(int64_t(member->queued) + n);
  m_total = uint64_t(int64_t(m_total) + n);
  m_anyQueued.store(m_total, std::memory_order_relaxed);
  const bool holds = member->queued > 0;
  if (holds && !held) ++m_queuing;
  if (held && !holds) --m_queuing;
}

// The callback and its reference go to the caller only once the member is within its share.
IRunnable* SendBudget::TakeDueLocked(Member* member) {
  if (!member->drained || OverShareLocked(member)) return nullptr;
  IRunnable* drained = member->drained;
  member->drained = nullptr;
  return drained;
}

uint64_t SendBudget::Queued() {
  std::lock_guard<std::mutex> g(m_mutex);
  return m_total;
}

}  // namespace remote
}  // namespace yla
