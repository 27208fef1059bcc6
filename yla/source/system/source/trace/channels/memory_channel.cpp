/*
 * Keeps trace lines in a fixed data area that follows a 64-byte header. Each record is written as
 * prefix, body and newline at a running offset under a recursive mutex, and the end-of-trace text
 * is placed just past the last line. When a line would pass the end of the area, Compact slides
 * the newest half to the front and zero-fills the rest, so the area holds the most recent output.
 * WriteHeader rebuilds the header after construction and after every resize; it carries the
 * object's address, the marker text and a tag. The program stores the marker and tag XOR-scrambled
 * and unscrambles them only into the header.
 */
#include "memory_channel.h"

#include <cstring>
#include <mutex>
#include <new>

#include "trace/util/recursive_mutex.h"

namespace yla {
namespace {

// Each byte of the program's marker and tag copies is XORed with this once, and WriteHeader XORs
// again to put the plain bytes into the header.
constexpr uint8_t kScrambleMask = 0x5A;
constexpr char kEndMarker[] = "End of trace";  // with its NUL: 13 bytes

// The program's own copies; scrambled in place once, so a memory image shows the
// plain marker only inside live headers.
char g_marker[49] = "This is memory trace (yla::trace::MemoryChannel)";
uint8_t g_tag[4] = {0xD3, 0xE2, 0x97, 0xFC};

// call_once makes the in-place XOR run exactly once per process, even when several channels are
// built at the same time; a second pass would turn the copies back into plain text.
void ScrambleConstantsOnce() {
  static std::once_flag once;
  std::call_once(once, [] {
    for (int i = 0; i < 48; ++i) g_marker[i] = static_cast<char>(g_marker[i] ^ kScrambleMask);
    g_marker[48] = 0;
    for (uint8_t& b : g_tag) b ^= kScrambleMask;
  });
}

using MutexGuard = RecursiveMutexGuard;

// Gives 0 for a null begin or an empty or reversed range, so a record part with missing pointers
// counts as absent.
uint32_t RangeLength(const char* begin, const char* end) {
  return begin && end > begin ? static_cast<uint32_t>(end - begin) : 0;
}

}  // namespace

MemoryTraceChannel::MemoryTraceChannel(IServiceLocator* locator) : ObjectRootEx(locator) {
  m_buffer.resize(kHeaderSize + kDefaultSize);  // zero-filled
  InitRecursiveMutex(m_mutex);
  WriteHeader();
  // With the write offset still 0, the end marker sits at the very start of the data area, which
  // is what a new channel shows.
  WriteEndMarker();
}

MemoryTraceChannel::~MemoryTraceChannel() { pthread_mutex_destroy(&m_mutex); }

void MemoryTraceChannel::WriteHeader() {
  ScrambleConstantsOnce();
  uint8_t* h = m_buffer.data();
  // Header layout: bytes 0–7 hold this object's address, 8–55 the 48 marker characters, 56–59 zero
  // and 60–63 the tag, 64 in all.
  const int64_t self = static_cast<int64_t>(reinterpret_cast<intptr_t>(this));
  std::memcpy(h, &self, 8);
  for (int i = 0; i < 48; ++i) h[8 + i] = static_cast<uint8_t>(g_marker[i] ^ kScrambleMask);
  std::memset(h + 56, 0, 4);
  for (int i = 0; i < 4; ++i) h[60 + i] = static_cast<uint8_t>(g_tag[i] ^ kScrambleMask);
}

void MemoryTraceChannel::WriteEndMarker() {
  // The marker is not counted in the write offset, so the next Write overwrites it. Near the end
  // of the area it is cut: size 100 and offset 90 leave room for 10 of its 13 bytes, "End of tra".
  const uint32_t room = m_size - m_writeOffset;
  std::memcpy(Data() + m_writeOffset, kEndMarker, room < sizeof(kEndMarker) ? room : sizeof(kEndMarker));
}

void MemoryTraceChannel::Compact(uint32_t keep, uint32_t limit) {
  // Precondition: keep is at most the write offset. Example: offset 70 and keep 50 copy bytes
  // 20..69 to 0..49, set the offset to 50 and zero 50..limit-1. memmove is needed because the two
  // ranges overlap.
  std::memmove(Data(), Data() + m_writeOffset - keep, keep);
  m_writeOffset = keep;
  std::memset(Data() + keep, 0, limit - keep);
}

result_t MemoryTraceChannel::Write(const TraceRecord* record) {
  if (!record) return eInvalidArgument;
  const uint32_t prefix = RangeLength(record->prefixBegin, record->prefixEnd);
  const uint32_t body = RangeLength(record->bodyBegin, record->bodyEnd);
  MutexGuard guard(m_mutex);
  // Computed in 64 bits so prefix plus body plus the newline cannot wrap.
  const uint64_t total = uint64_t(prefix) + body + 1;
  // Compaction keeps half the area, so only a line that fits in the other half is accepted. With
  // size 100 a 50-byte line passes and 51 fails; sizes 0 or 1 refuse even an empty line.
  if (total > m_size / 2) return eBufferTooSmall;
  // Since total is at most half the size, reaching here means the offset is past m_size/2. The
  // newest m_size/2 bytes therefore exist to keep, and the line then fits from offset m_size/2.
  if (m_writeOffset + total > m_size) Compact(m_size / 2, m_size);
  uint8_t* p = Data() + m_writeOffset;
  if (prefix) std::memcpy(p, record->prefixBegin, prefix);
  if (body) std::memcpy(p + prefix, record->bodyBegin, body);
  p[prefix + body] = '\n';
  m_writeOffset += static_cast<uint32_t>(total);
  WriteEndMarker();
  return sOk;
}

result_t MemoryTraceChannel::SetBufferSize(uint32_t size) {
  MutexGuard guard(m_mutex);
  if (size == m_size) return sOk;
  // Clearing the header before reserve means that if the storage moves, the block left behind no
  // longer carries the marker. Every exit below writes the header again.
  std::memset(m_buffer.data(), 0, kHeaderSize);
  // kMaxSize keeps header plus area within 0x7FFFFFFF bytes; a larger request fails with the size,
  // lines and offset unchanged.
  if (size > kMaxSize) {
    WriteHeader();
    return eOutOfMemory;
  }
  try {
    // Reserving first puts the only allocation here, where failure can still be reported with
    // nothing else changed.
    m_buffer.reserve(kHeaderSize + size);
  } catch (...) {
    WriteHeader();
    return eOutOfMemory;
  }
  // Shrinking below the written data keeps the newest size/2 bytes. For example, offset 110 and
  // size 60 keep bytes 80..109 at 0..29. Compact zeroes only up to the new size, since the resize
  // below cuts off the rest.
  if (size < m_writeOffset) Compact(size / 2, size);
  m_size = size;
  // Within the reserved capacity neither way allocates; new bytes are zero.
  const uint32_t total = kHeaderSize + size;
  if (total > m_buffer.size())
    m_buffer.append(total - m_buffer.size(), uint8_t(0));
  else
    m_buffer.resize(total);
  WriteHeader();
  WriteEndMarker();
  return sOk;
}

result_t MemoryTraceChannel::GetBufferSize(uint32_t* out) {
  if (!out) return eInvalidArgument;
  *out = m_size;
  return sOk;
}

result_t MemoryTraceChannel::GetBuffer(void** out) {
  if (!out) return eInvalidArgument;
  *out = Data();
  return sOk;
}

}  // namespace yla
