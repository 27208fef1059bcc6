/*
 * Hands out message buffers that carry their level in a hidden four-byte header, and on commit
 * stamps the text into a TraceRecord for the current channel. BeginMessage allocates or grows a
 * buffer. CommitMessage reads the channel under the shared lock, passes the text through Deliver,
 * and frees the block. SetChannel and SetLevel change state under the exclusive lock, and
 * GetChannel and GetLevel read it under the shared lock. The tracer keeps one reference to its
 * channel and drops it when the channel is replaced or the tracer is destroyed.
 */
#include "tracer.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cstring>

#include "yla/rtl/object/objptr.h"
#include "yla/rtl/result/result_text.h"
#include "yla/util/datetime.h"

namespace yla {
namespace {

// The level lives in a header in front of the bytes the caller sees.
constexpr uint32_t kHeaderSize = 4;

// UserPart and BlockOf are inverses: callers only ever hold the UserPart pointer, so every Free or
// Realloc must first go back through BlockOf.
char* UserPart(void* block) { return static_cast<char*>(block) + kHeaderSize; }
void* BlockOf(char* buffer) { return buffer - kHeaderSize; }

const char* const kLevelNames[] = {"NON", "ALW", "CRT", "ERR", "DNG", "WRN", "IMP", "INF", "DBG", "PRN", "ANY"};

}  // namespace

const char* TraceLevelName(uint32_t level) {
  // Levels are grouped by hundreds: 350 gives index 3, "ERR"; 1000 gives index 10, "ANY"; 1100 and
  // above give "UNK".
  const uint32_t index = level / 100;
  return index < sizeof(kLevelNames) / sizeof(kLevelNames[0]) ? kLevelNames[index] : "UNK";
}

Tracer::Tracer(IServiceLocator* locator) : ObjectRootEx(locator) {}

Tracer::~Tracer() {
  if (ITraceChannel* channel = m_channel.exchange(nullptr)) channel->Release();
}

result_t Tracer::FinalConstruct() {
  // The lock must be ready before any other method runs; a nonzero errno becomes the result.
  const int e = m_lock.Init();
  return e ? ResultFromErrno(e) : sOk;
}

result_t Tracer::BeginMessage(int32_t level, char** buffer, uint32_t size) {
  if (!buffer) return eInvalidArgument;
  // Keeps size + kHeaderSize from wrapping: a size of UINT32_MAX - 2 would otherwise become 1 and
  // allocate a block too small.
  if (size > UINT32_MAX - kHeaderSize) {
    // Nothing this large can be allocated; a growing caller loses its buffer as on any failure.
    if (*buffer) GetAllocator()->Free(BlockOf(*buffer));
    *buffer = nullptr;
    return eOutOfMemory;
  }
  // A non-null buffer means an earlier message is growing; its level header moves with the block,
  // so the filter is not applied again.
  if (*buffer) {
    void* grown = GetAllocator()->Realloc(BlockOf(*buffer), size + kHeaderSize);
    // The old block is freed on failure, so the caller must neither commit nor free its old
    // pointer.
    if (!grown) {
      GetAllocator()->Free(BlockOf(*buffer));
      *buffer = nullptr;
      return eOutOfMemory;
    }
    *buffer = UserPart(grown);
    return sOk;
  }
  // Cheap pre-check; CommitMessage decides again.
  if (static_cast<uint32_t>(level) > m_maxLevel.load(std::memory_order_relaxed) ||
      !m_channel.load(std::memory_order_relaxed))
    return eNotMatched;
  void* block = GetAllocator()->Alloc(size + kHeaderSize);
  if (!block) return eOutOfMemory;
  const uint32_t stored = static_cast<uint32_t>(level);
  // memcpy writes the level without casting the raw block to a typed pointer; Deliver reads it
  // back the same way.
  std::memcpy(block, &stored, sizeof(stored));
  *buffer = UserPart(block);
  return sOk;
}

result_t Tracer::CommitMessage(char* buffer, int32_t length) {
  if (!buffer) return eInvalidArgument;
  // -1 means a NUL-terminated text, and anything lower is rejected; the buffer is still freed, so
  // the caller never owns it after a commit.
  if (length < -1) {
    GetAllocator()->Free(BlockOf(buffer));
    return eInvalidArgument;
  }
  objptr_t<ITraceChannel> channel;
  result_t r;
  try {
    {
      SharedLockGuard guard(m_lock);
      // The lock is held only for the load; Deliver then runs without it, using the channel kept
      // in objptr_t.
      channel = m_channel.load(std::memory_order_relaxed);
    }
    // With no channel the message is dropped and sFalse is returned, not an error.
    r = channel ? Deliver(buffer, length, channel.get()) : sFalse;
  } catch (...) {
    r = ResultFromCurrentException();
  }
  GetAllocator()->Free(BlockOf(buffer));
  return r;
}

result_t Tracer::Deliver(char* buffer, int32_t length, ITraceChannel* channel) {
  // With -1 the length comes from strlen, so "abc" gives 3.
  const size_t size = length == -1 ? std::strlen(buffer) : static_cast<size_t>(length);
  uint32_t level;
  std::memcpy(&level, BlockOf(buffer), sizeof(level));

  TraceRecord record{};
  record.messageBegin = buffer;
  record.messageEnd = buffer + size;
  // Body and message cover the same bytes: the tracer adds no prefix of its own.
  record.bodyBegin = buffer;
  record.bodyEnd = buffer + size;
  record.threadId = static_cast<int64_t>(static_cast<pid_t>(syscall(SYS_gettid)));
  record.extraId = 0;
  record.time = NowSince1601();
  record.level = level;
  record.processId = static_cast<uint32_t>(getpid());
  return channel->Write(&record);
}

result_t Tracer::SetChannel(ITraceChannel* channel) {
  // The new reference is taken before locking so that a failed lock can drop it again; the old
  // channel is released only after the lock is left.
  if (channel) channel->AddRef();
  ITraceChannel* old;
  try {
    ExclusiveLockGuard guard(m_lock);
    old = m_channel.exchange(channel);
  } catch (...) {
    if (channel) channel->Release();
    return ResultFromCurrentException();
  }
  if (old) old->Release();
  return sOk;
}

result_t Tracer::GetChannel(ITraceChannel** out) {
  if (!out) return eInvalidArgument;
  return CallAtBoundary(nullptr, nullptr, [&]() -> result_t {
    SharedLockGuard guard(m_lock);
    ITraceChannel* channel = m_channel.load(std::memory_order_relaxed);
    // The caller receives its own reference and must release it.
    if (channel) channel->AddRef();
    *out = channel;
    return sOk;
  });
}

result_t Tracer::SetLevel(int32_t level) {
  return CallAtBoundary(nullptr, nullptr, [&]() -> result_t {
    ExclusiveLockGuard guard(m_lock);
    // Written under the exclusive lock, although BeginMessage reads it without the lock.
    m_maxLevel.store(static_cast<uint32_t>(level), std::memory_order_relaxed);
    return sOk;
  });
}

result_t Tracer::GetLevel(int32_t* out) {
  if (!out) return eInvalidArgument;
  return CallAtBoundary(nullptr, nullptr, [&]() -> result_t {
    SharedLockGuard guard(m_lock);
    *out = static_cast<int32_t>(m_maxLevel.load(std::memory_order_relaxed));
    return sOk;
  });
}

}  // namespace yla
