/*
 * Implements the stream interface over a caller's string_t, with a cursor kept apart from the
 * string's length. The Policy base supplies the string pointer, a compile-time kWritable switch
 * and ResizeText, and MemoryIO picks these members up by name, so each tier changes behaviour
 * without virtual calls. Write checks kWritable first, then asks ResizeText to grow the string
 * and, when the policy refuses, falls back to writing only what fits. The cursor may sit past the
 * end; Read then returns nothing, and a sizeable Write pads the gap with NUL bytes.
 */
#pragma once
// IIO over a narrow string held by the caller, which must outlive the stream.
// The storage policy decides what may change:
//   MemoryIOStorageReadOnly  - read, seek, size;
//   MemoryIOStorageWritable  - also Write inside the current size;
//   MemoryIOStorageSizeable  - also SetSize, and Write grows the string.
#include <atomic>
#include <cstdint>
#include <cstring>
#include <new>

#include "yla/rtl/object/module_counter.h"
#include "yla/rtl/types/basic_string.h"
#include "yla/system/storage/io.h"

namespace yla {

class MemoryIOStorage {
 protected:
  explicit MemoryIOStorage(string_t& text) : m_text(&text) {}
  string_t* m_text;
};

class MemoryIOStorageReadOnly : public MemoryIOStorage {
 protected:
  using MemoryIOStorage::MemoryIOStorage;
  static constexpr bool kWritable = false;
  // Read-only and writable storages both answer eNotSupported here; SetSize passes that result
  // out, and Write takes it as the cue to clip the write to the current length.
  result_t ResizeText(uint64_t) { return eNotSupported; }
};

class MemoryIOStorageWritable : public MemoryIOStorageReadOnly {
 protected:
  using MemoryIOStorageReadOnly::MemoryIOStorageReadOnly;
  static constexpr bool kWritable = true;
};

class MemoryIOStorageSizeable : public MemoryIOStorageWritable {
 protected:
  using MemoryIOStorageWritable::MemoryIOStorageWritable;
  result_t ResizeText(uint64_t size) {
    // The resize takes a 32-bit size, so any size from 2^32 up fails as eOutOfMemory instead of
    // wrapping; growing pads with NUL bytes and shrinking truncates.
    if (size >= (uint64_t(1) << 32) || size > string_t::max_size()) return eOutOfMemory;
    try {
      m_text->resize(static_cast<uint32_t>(size), '\0');
    } catch (...) {
      return eOutOfMemory;
    }
    return sOk;
  }
};

template <class Policy>
class MemoryIO final : public IIO, private Policy {
 public:
  // A new stream with one reference, or null when memory runs out.
  static MemoryIO* Create(string_t& text) { return new (std::nothrow) MemoryIO(text); }

  uint32_t AddRef() override { return static_cast<uint32_t>(m_refs.fetch_add(1) + 1); }
  uint32_t Release() override {
    int32_t left = m_refs.fetch_sub(1) - 1;
    if (left == 0) delete this;
    return static_cast<uint32_t>(left);
  }
  result_t QueryInterface(iid_t iid, void** out) override {
    if (!out) return eInvalidArgument;
    // Id 0 is accepted like IIO's own id, and success hands out a new reference.
    if (iid != 0 && iid != IIO::IID) {
      *out = nullptr;
      return eNoInterface;
    }
    *out = static_cast<IIO*>(this);
    AddRef();
    return sOk;
  }

  result_t Read(void* buffer, uint32_t size, uint32_t* read) override {
    if (!read || (!buffer && size)) return eInvalidArgument;
    const uint64_t length = this->m_text->size();
    *read = 0;
    if (m_position >= length) return sOk;
    const uint64_t left = length - m_position;
    const uint32_t count = static_cast<uint32_t>(left < size ? left : size);
    if (count) std::memcpy(buffer, this->m_text->data() + m_position, count);
    m_position += count;
    *read = count;
    return sOk;
  }

  result_t Write(const void* data, uint32_t size, uint32_t* written) override {
    if (!written || (!data && size)) return eInvalidArgument;
    *written = 0;
    if constexpr (!Policy::kWritable) {
      return eNotSupported;
    } else {
      uint64_t length = this->m_text->size();
      // Below 2^32 the cursor plus a 32-bit size cannot overflow 64 bits; from 2^32 up, end is the
      // cursor itself, which the next test sends to ResizeText and so to failure.
      const uint64_t end = m_position >= (uint64_t(1) << 32) ? m_position : m_position + size;
      uint32_t count = size;
      if (end > length || end >= (uint64_t(1) << 32)) {
        result_t r = this->ResizeText(end);
        // Example with writable storage: length 10, cursor 8 and size 5 give end 13; ResizeText
        // refuses, and only 2 bytes are written, with sOk.
        if (r == eNotSupported) {
          if (m_position >= length) return eNotSupported;
          count = static_cast<uint32_t>(length - m_position);
        } else if (Failed(r)) {
          return r;
        }
      }
      if (count) std::memcpy(this->m_text->begin() + m_position, data, count);
      m_position += count;
      *written = count;
      return sOk;
    }
  }

  result_t Seek(uint32_t origin, int64_t offset, uint64_t* newPosition) override {
    uint64_t base = 0;
    if (origin == kSeekCurrent)
      base = m_position;
    else if (origin == kSeekEnd)
      base = this->m_text->size();
    if (offset < 0) {
      // Negating offset + 1 and then adding 1 back avoids overflow on INT64_MIN. Moving before the
      // start clamps to 0, moving past UINT64_MAX clamps there, and any origin other than current
      // or end counts as the beginning.
      const uint64_t back = static_cast<uint64_t>(-(offset + 1)) + 1;
      m_position = back > base ? 0 : base - back;
    } else {
      const uint64_t forward = static_cast<uint64_t>(offset);
      m_position = forward > UINT64_MAX - base ? UINT64_MAX : base + forward;
    }
    if (newPosition) *newPosition = m_position;
    return sOk;
  }

  result_t GetPosition(uint64_t* position) override {
    if (!position) return eInvalidArgument;
    *position = m_position;
    return sOk;
  }
  result_t GetSize(uint64_t* size) override {
    if (!size) return eInvalidArgument;
    *size = this->m_text->size();
    return sOk;
  }
  result_t SetSize(uint64_t size) override { return this->ResizeText(size); }
  result_t Flush() override { return sOk; }

 private:
  explicit MemoryIO(string_t& text) : Policy(text) {}
  ~MemoryIO() = default;

  detail::ObjectModuleAutoLock m_moduleLock;
  std::atomic<int32_t> m_refs{1};
  uint64_t m_position = 0;
};

using ReadOnlyMemoryIO = MemoryIO<MemoryIOStorageReadOnly>;
using WritableMemoryIO = MemoryIO<MemoryIOStorageWritable>;
using SizeableMemoryIO = MemoryIO<MemoryIOStorageSizeable>;

}  // namespace yla
