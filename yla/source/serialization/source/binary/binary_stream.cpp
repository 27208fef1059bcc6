/*
 * Implements the two byte buffers of the binary stream. BinaryOutput appends into a caller's
 * borrowed block, into blocks it grows through an allocator, or, in measure mode, only counts
 * length once the block is full. BinaryInput reads little-endian words and base-128 numbers,
 * checking every read against its current limit rather than the total size.
 */
#include "binary_stream.h"

#include <cstring>

namespace yla {

// Frees only a block this object allocated: not borrowed and not handed out by Detach.
BinaryOutput::~BinaryOutput() {
  if (m_owned && m_data && !m_borrowed && m_allocator) m_allocator->Free(m_data);
}

result_t BinaryOutput::Append(const void* bytes, uint32_t n) {
  // The sum is taken in 64 bits so a total past 0xFFFFFFFF fails instead of wrapping.
  const uint64_t needed = static_cast<uint64_t>(m_length) + n;
  if (needed > 0xFFFFFFFFu) return eOutOfMemory;
  if (needed > m_capacity) {
    uint64_t grown;
    // Doubling a capacity of 2^31 or more would pass the 32-bit range, so it jumps straight to the
    // maximum.
    if (m_capacity >= 0x80000000u) {
      grown = 0xFFFFFFFFu;
    } else {
      // Grows to the larger of double the capacity (at least 32) and needed + 1. For example,
      // capacity 40 full with n = 100 gives max(80, 141) = 141.
      const uint64_t doubled = m_capacity * 2 < 32 ? 32 : m_capacity * 2;
      grown = needed + 1 > doubled ? needed + 1 : doubled;
      if (grown > 0xFFFFFFFFu) grown = 0xFFFFFFFFu;
    }
    // Once overflowed, only the capacity and length advance; no block is held for the new bytes.
    if (m_overflowed) {
      m_capacity = static_cast<uint32_t>(grown);
    } else if (m_allocator) {
      auto* block = static_cast<uint8_t*>(m_allocator->Alloc(static_cast<uint32_t>(grown)));
      if (!block) return eOutOfMemory;
      if (m_length) std::memcpy(block, m_data, m_length);
      // A borrowed block is the caller's and is never freed here; the new block is owned, so the
      // destructor frees it.
      if (m_data && !m_borrowed) m_allocator->Free(m_data);
      m_borrowed = false;
      m_data = block;
      m_capacity = static_cast<uint32_t>(grown);
    } else if (m_measure) {
      m_capacity = static_cast<uint32_t>(grown);
      m_overflowed = true;
    } else {
      // A borrowed block with neither allocator nor measure mode is a fixed-size output.
      return eBufferTooSmall;
    }
  }
  if (!m_overflowed && n) std::memcpy(m_data + m_length, bytes, n);
  // Length advances even when overflowed, so it ends as the total size needed.
  m_length = static_cast<uint32_t>(needed);
  return sOk;
}

result_t BinaryOutput::AppendBase128(uint64_t value) {
  if (value < 0x80) return AppendByte(static_cast<uint8_t>(value));
  // Ten groups of seven bits cover 64 bits. Groups go out most significant first with 0x80 on all
  // but the last: 300 becomes 0x82 0x2C.
  uint8_t groups[10];
  int n = 0;
  uint8_t tmp[10];
  do {
    tmp[n++] = static_cast<uint8_t>(value & 0x7F);
    value >>= 7;
  } while (value);
  for (int i = 0; i < n; ++i) groups[i] = static_cast<uint8_t>(tmp[n - 1 - i] | (i + 1 < n ? 0x80 : 0));
  return Append(groups, static_cast<uint32_t>(n));
}

result_t BinaryOutput::AppendWord16(uint16_t value) {
  const uint8_t b[2] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
  return Append(b, 2);
}

result_t BinaryOutput::AppendWord32(uint32_t value) {
  const uint8_t b[4] = {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value >> 16),
                        static_cast<uint8_t>(value >> 24)};
  return Append(b, 4);
}

void BinaryOutput::PatchWord32(uint32_t offset, uint32_t value) {
  // An offset beyond the written length is ignored silently; the bytes are little-endian like
  // AppendWord32.
  if (m_overflowed || !m_data || offset + 4 > m_length) return;
  for (int i = 0; i < 4; ++i) m_data[offset + i] = static_cast<uint8_t>(value >> (8 * i));
}

result_t BinaryInput::ReadByte(uint8_t* out) {
  // The check is against the limit, not the total, so SetLimit confines reads.
  if (m_position >= m_limit) return eOutOfSpace;
  *out = m_data[m_position++];
  return sOk;
}

result_t BinaryInput::ReadBytes(void* out, uint32_t n) {
  if (n == 0) return sOk;
  if (m_position >= m_limit) return eOutOfSpace;
  // A short value moves the position to the limit, so any later read gets eOutOfSpace.
  if (n > Left()) {
    m_position = m_limit;
    return eInvalidSize;
  }
  std::memcpy(out, m_data + m_position, n);
  m_position += n;
  return sOk;
}

result_t BinaryInput::ReadWord16(uint16_t* out) {
  uint8_t b[2];
  result_t r = ReadBytes(b, 2);
  if (Failed(r)) return r;
  *out = static_cast<uint16_t>(b[0] | (b[1] << 8));
  return sOk;
}

result_t BinaryInput::ReadWord32(uint32_t* out) {
  uint8_t b[4];
  result_t r = ReadBytes(b, 4);
  if (Failed(r)) return r;
  *out = static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) | (static_cast<uint32_t>(b[2]) << 16) |
         (static_cast<uint32_t>(b[3]) << 24);
  return sOk;
}

// Reverses AppendBase128: each group is shifted in from the low side. On failure the position
// stays past the bytes already taken.
result_t BinaryInput::ReadBase128(uint64_t* out, uint32_t maxBytes) {
  uint64_t value = 0;
  for (uint32_t i = 0;; ++i) {
    if (i == maxBytes) return eFail;
    if (m_position >= m_limit) return i == 0 ? eOutOfSpace : eInvalidSize;
    const uint8_t b = m_data[m_position++];
    value = (value << 7) | (b & 0x7F);
    if (!(b & 0x80)) break;
  }
  *out = value;
  return sOk;
}

}  // namespace yla
