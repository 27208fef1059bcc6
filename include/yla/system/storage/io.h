/*
 * Declares the abstract stream contract that FileIO and MemoryIO implement: each Read or Write
 * moves at most 2^32-1 bytes and reports its count through an out-parameter, while positions and
 * sizes are 64-bit.
 */
#pragma once
// IIO: a seekable, sizeable byte stream.
#include <cstdint>

#include "yla/rtl/object/interfaces.h"

namespace yla {

struct IIO : IObject {
  static constexpr iid_t IID = 0x0000000a;
  enum : uint32_t { kSeekBegin = 0, kSeekCurrent = 1, kSeekEnd = 2 };
  virtual result_t Read(void* buffer, uint32_t size, uint32_t* read) = 0;
  virtual result_t Write(const void* data, uint32_t size, uint32_t* written) = 0;
  // newPosition may be null.
  virtual result_t Seek(uint32_t origin, int64_t offset, uint64_t* newPosition) = 0;
  virtual result_t GetPosition(uint64_t* position) = 0;
  virtual result_t GetSize(uint64_t* size) = 0;
  virtual result_t SetSize(uint64_t size) = 0;
  virtual result_t Flush() = 0;

 protected:
  ~IIO() = default;
};

}  // namespace yla
