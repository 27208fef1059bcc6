#include "protocol/frame_parser.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <stdexcept>

namespace yla {
namespace remote {

void FrameParser::Reset() {
  m_headerCount = 0;
  m_payloadCount = 0;
  m_payload.clear();
}

result_t FrameParser::FrameDone(Handler& handler) {
  const bool ok = handler.OnFrame(m_current, m_payload);
  Reset();
  return ok ? sOk : eFail;
}

result_t FrameParser::Feed(const uint8_t* data, uint32_t size, Handler& handler) {
  const uint8_t* p = data;
  const uint8_t* end = data + size;
  while (p < end) {
    if (m_headerCount < kFrameHeaderSize) {
      const uint32_t take = std::min<uint32_t>(kFrameHeaderSize - m_headerCount, static_cast<uint32_t>(end - p));
      std::memcpy(m_header + m_headerCount, p, take);
      m_headerCount += take;
      p += take;
      if (m_headerCount < kFrameHeaderSize) break;
      m_current.type = GetU32(m_header);
      m_current.callNumber = GetU64(m_header + 4);
      m_current.payloadSize = GetU32(m_header + 12);
      if (m_current.type < FrameRequest || m_current.type > FrameNestedRequest) {
        Reset();
        return eFail;
      }
      if (m_current.payloadSize == 0) {
        result_t r = FrameDone(handler);
        if (Failed(r)) return r;
        continue;
      }
      try {
        m_payload.resize(m_current.payloadSize);
      } catch (const std::bad_alloc&) {
        Reset();
        return eOutOfMemory;
      } catch (const std::length_error&) {
        Reset();
        return eOutOfMemory;
      }
      m_payloadCount = 0;
    }
    const uint32_t want = m_current.payloadSize - m_payloadCount;
    const uint32_t take = std::min<uint32_t>(want, static_cast<uint32_t>(end - p));
    std::memcpy(m_payload.data() + m_payloadCount, p, take);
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
