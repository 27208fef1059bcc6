/*
 * Turns an incoming byte stream, fed in chunks of any size, into whole frames and passes each one
 * to a Handler. Feed keeps its position across calls in m_headerCount and m_payloadCount, so a
 * frame may start in one call and end in a later one. Each frame is checked for its type range and
 * its size cap as soon as its header is complete. FrameDone then resets the parser for the next
 * frame.
 */
#include "protocol/frame_parser.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>

namespace yla {
namespace remote {

namespace {
// A buffer kept for the next frame; a larger one goes back after its frame.
constexpr uint32_t kKeptCapacity = 256u << 10;
// A large announced size reserves at most 64 KiB at first; anything beyond that grows only as
// bytes actually arrive.
constexpr uint32_t kFirstReserve = 64u << 10;
}  // namespace

void FrameParser::Reset() {
  m_headerCount = 0;
  m_payloadCount = 0;
  m_payload.clear();
  // Swapping with an empty vector that has the same allocator frees a buffer above 256 KiB, so one
  // big frame does not pin its memory for later ones.
  if (m_payload.capacity() > kKeptCapacity) vector_t<uint8_t>(Allocator<uint8_t>(m_payload.allocator())).swap(m_payload);
}

result_t FrameParser::FrameDone(Handler& handler) {
  // The handler may swap the payload out. Reset runs after it either way, so a refused frame is
  // forgotten just like an accepted one.
  const bool ok = handler.OnFrame(m_current, m_payload);
  Reset();
  return ok ? sOk : eFail;
}

result_t FrameParser::Feed(const uint8_t* data, uint32_t size, Handler& handler) {
  const uint8_t* p = data;
  const uint8_t* end = data + size;
  while (p < end) {
    if (m_headerCount < kFrameHeaderSize) {
      // Takes only what the header still lacks. For example, with 10 header bytes already held and
      // 30 bytes available, it takes 6 and leaves 24 for the payload.
      const uint32_t take = std::min<uint32_t>(kFrameHeaderSize - m_headerCount, static_cast<uint32_t>(end - p));
      std::memcpy(m_header + m_headerCount, p, take);
      m_headerCount += take;
      p += take;
      // A partial header waits for the next Feed call, keeping the bytes already copied into
      // m_header.
      if (m_headerCount < kFrameHeaderSize) break;
      m_current.type = GetU32(m_header);
      m_current.callNumber = GetU64(m_header + 4);
      m_current.payloadSize = GetU32(m_header + 12);
      // Both checks run before any payload byte is stored, so a bad header never allocates.
      if (m_current.type < FrameRequest || m_current.type > FrameNestedRequest) {
        Reset();
        return eFail;
      }
      if (m_current.payloadSize > m_maxPayload) {
        Reset();
        return eFail;
      }
      // An empty payload completes the frame here, since no later byte would arrive to finish it.
      // The continue statement goes straight on to the next header.
      if (m_current.payloadSize == 0) {
        result_t r = FrameDone(handler);
        if (Failed(r)) return r;
        continue;
      }
      m_payloadCount = 0;
      m_payload.clear();
      try {
        m_payload.reserve(std::min(m_current.payloadSize, kFirstReserve));
      } catch (...) {
        Reset();
        return eOutOfMemory;
      }
    }
    // When the header completes exactly at the end of the chunk, take is 0 and the frame stays
    // open for the next call.
    const uint32_t want = m_current.payloadSize - m_payloadCount;
    const uint32_t take = std::min<uint32_t>(want, static_cast<uint32_t>(end - p));
    try {
      m_payload.append(p, take);  // grows by doubling, with what has arrived
    } catch (...) {
      Reset();
      return eOutOfMemory;
    }
    m_payloadCount += take;
    p += take;
    if (m_payloadCount == m_current.payloadSize) {
      result_t r = FrameDone(handler);
      if (Failed(r)) return r;
    }
  }
  return sOk;
}

}  // namespace remote
}  // namespace yla
