#pragma once
// Output and input buffers of the binary stream: base-128 numbers, little-endian
// words, and a reader that checks every read against its current limit.
#include <cstdint>

#include "yla/rtl/object/interfaces.h"

namespace yla {

class BinaryOutput {
 public:
  // `block` of `capacity` bytes is the caller's (borrowed); may be null.
  BinaryOutput(uint8_t* block, uint32_t capacity, IAllocator* allocator, bool measure)
      : m_data(block), m_capacity(block ? capacity : 0), m_allocator(allocator), m_borrowed(block != nullptr),
        m_measure(measure) {}
  BinaryOutput(const BinaryOutput&) = delete;
  BinaryOutput& operator=(const BinaryOutput&) = delete;
  // Frees a block this buffer allocated and did not hand out.
  ~BinaryOutput();

  result_t Append(const void* bytes, uint32_t n);
  result_t AppendByte(uint8_t b) { return Append(&b, 1); }
  result_t AppendBase128(uint64_t value);
  result_t AppendWord16(uint16_t value);
  result_t AppendWord32(uint32_t value);
  // Fills a word reserved earlier; nothing once the output only measures.
  void PatchWord32(uint32_t offset, uint32_t value);

  uint8_t* Data() const { return m_data; }
  uint32_t Length() const { return m_length; }
  bool Overflowed() const { return m_overflowed; }
  bool Borrowed() const { return m_borrowed; }
  // The caller takes the block: it is no longer freed here.
  uint8_t* Detach() {
    m_owned = false;
    return m_data;
  }

 private:
  uint8_t* m_data;
  uint32_t m_capacity;
  uint32_t m_length = 0;
  IAllocator* m_allocator;
  bool m_borrowed;
  bool m_measure;
  bool m_overflowed = false;
  bool m_owned = true;
};

class BinaryInput {
 public:
  BinaryInput(const uint8_t* data, uint32_t size) : m_data(data), m_total(size), m_limit(size) {}

  uint32_t Position() const { return m_position; }
  uint32_t Limit() const { return m_limit; }
  uint32_t Total() const { return m_total; }
  uint32_t Left() const { return m_position < m_limit ? m_limit - m_position : 0; }
  const uint8_t* Cursor() const { return m_data + m_position; }
  void SetLimit(uint32_t limit) { m_limit = limit; }
  // Moves within [0, limit].
  void Seek(uint32_t position) { m_position = position < m_limit ? position : m_limit; }
  void Skip(uint32_t n) { Seek(m_position + (n < Left() ? n : Left())); }

  // eOutOfSpace at the limit.
  result_t ReadByte(uint8_t* out);
  // eOutOfSpace before the first byte, eInvalidSize inside the value.
  result_t ReadBytes(void* out, uint32_t n);
  result_t ReadWord16(uint16_t* out);
  result_t ReadWord32(uint32_t* out);
  // At most maxBytes groups; one more fails with eFail.
  result_t ReadBase128(uint64_t* out, uint32_t maxBytes);
  result_t ReadBase128(uint32_t* out) {
    uint64_t v = 0;
    result_t r = ReadBase128(&v, 5);
    *out = static_cast<uint32_t>(v);
    return r;
  }
  // A count of what follows; more than is left fails with eFail.
  result_t ReadLength(uint32_t* out) {
    result_t r = ReadBase128(out);
    if (Failed(r)) return r;
    return *out > Left() ? eFail : sOk;
  }

 private:
  const uint8_t* m_data;
  uint32_t m_total;
  uint32_t m_limit;
  uint32_t m_position = 0;
};

}  // namespace yla
