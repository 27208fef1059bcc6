#pragma once
// Splits an incoming byte stream into frames. Bytes arrive in arbitrary
// chunks; header bytes are collected until there are 16, then exactly the
// announced number of payload bytes. The payload buffer grows with the bytes
// that really arrive, never ahead of them to what the peer announced, and a
// payload larger than the cap is a protocol error.
#include <cstdint>

#include "yla/remote/protocol/wire_protocol.h"
#include "yla/rtl/types/vector.h"

namespace yla {
namespace remote {

struct FrameHeader {
  uint32_t type;
  uint64_t callNumber;
  uint32_t payloadSize;
};

class FrameParser {
 public:
  class Handler {
   public:
    // The payload may be taken over (swapped out). False: a protocol error.
    virtual bool OnFrame(const FrameHeader& header, vector_t<uint8_t>& payload) = 0;

   protected:
    ~Handler() = default;
  };

  static constexpr uint32_t kDefaultMaxPayload = 64u << 20;

  explicit FrameParser(IAllocator* allocator) : m_payload(Allocator<uint8_t>(allocator)) {}

  // The largest payload a frame may announce.
  void SetMaxPayload(uint32_t bytes) { m_maxPayload = bytes; }
  uint32_t MaxPayload() const { return m_maxPayload; }

  // eFail on a protocol error, eOutOfMemory when a payload cannot be held.
  result_t Feed(const uint8_t* data, uint32_t size, Handler& handler);
  // Forgets a partly received frame.
  void Reset();
  // A frame has begun and not ended yet.
  bool InFrame() const { return m_headerCount > 0; }
  // Bytes of the frame under way taken so far.
  uint64_t BytesInFrame() const { return uint64_t(m_headerCount) + m_payloadCount; }

 private:
  result_t FrameDone(Handler& handler);

  uint8_t m_header[kFrameHeaderSize];
  uint32_t m_headerCount = 0;
  vector_t<uint8_t> m_payload;
  uint32_t m_payloadCount = 0;
  FrameHeader m_current{};
  uint32_t m_maxPayload = kDefaultMaxPayload;
};

}  // namespace remote
}  // namespace yla
