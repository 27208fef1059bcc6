#pragma once
// Puts a line prefix built from a '%' pattern (time, thread, level, ...) in
// front of each record and passes it on to one downstream channel.
#include "yla/rtl/object/object.h"
#include "yla/rtl/sync/rw_lock.h"
#include "yla/system/trace/trace_interfaces.h"

namespace yla {

// Formats the record's prefix into buffer (NUL-terminated, at most size - 1
// characters); returns the line's length. Never throws.
uint32_t FormatTraceLine(const char* pattern, uint32_t patternLength, const TraceRecord& record, char* buffer,
                         uint32_t size) noexcept;

class FormatterTraceChannel : public ObjectRootEx<AllocatorStrategy>, public ITraceChannel, public ITraceFormatter {
 public:
  using interfaces = InterfaceList<ITraceChannel, ITraceFormatter>;
  static constexpr clsid_t CLSID = trace_clsid::kFormatterChannel;
  static constexpr uint32_t kLineSize = 1024;

  explicit FormatterTraceChannel(IServiceLocator* locator);
  virtual ~FormatterTraceChannel();
  result_t FinalConstruct();

  result_t Write(const TraceRecord* record) override;
  result_t GetPattern(string_t* out) override;
  result_t SetPattern(const char* pattern) override;
  result_t GetChannel(ITraceChannel** out) override;
  result_t SetChannel(ITraceChannel* channel) override;

 private:
  RWLock m_lock;
  string_t m_pattern;
  ITraceChannel* m_channel = nullptr;
};

}  // namespace yla
