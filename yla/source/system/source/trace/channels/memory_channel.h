#pragma once
// Keeps the newest trace lines in a process-memory ring behind a 64-byte header
// with a marker text, so the trace can be found in a memory image.
#include <pthread.h>

#include "yla/rtl/object/object.h"
#include "yla/rtl/types/vector.h"
#include "yla/system/trace/trace_interfaces.h"

namespace yla {

class MemoryTraceChannel : public ObjectRootEx<AllocatorStrategy>,
                           public ITraceChannel,
                           public IMemoryTraceChannel {
 public:
  using interfaces = InterfaceList<ITraceChannel, IMemoryTraceChannel>;
  static constexpr clsid_t CLSID = trace_clsid::kMemoryChannel;
  static constexpr uint32_t kHeaderSize = 64;
  static constexpr uint32_t kDefaultSize = 131072;
  // Larger capacities are refused as out of memory.
  static constexpr uint32_t kMaxSize = 0x7FFFFFFFu - kHeaderSize;

  explicit MemoryTraceChannel(IServiceLocator* locator);
  virtual ~MemoryTraceChannel();

  result_t Write(const TraceRecord* record) override;
  result_t SetBufferSize(uint32_t size) override;
  result_t GetBufferSize(uint32_t* out) override;
  result_t GetBuffer(void** out) override;

 private:
  uint8_t* Data() { return m_buffer.data() + kHeaderSize; }
  void WriteHeader();
  void WriteEndMarker();
  // Moves the `keep` bytes before the write offset to the start and zeroes the
  // data area from there up to `limit`.
  void Compact(uint32_t keep, uint32_t limit);

  uint32_t m_size = kDefaultSize;
  vector_t<uint8_t> m_buffer;  // header + data area, heap storage
  uint32_t m_writeOffset = 0;
  pthread_mutex_t m_mutex;
};

}  // namespace yla
