#pragma once
// The tracer's record, the trace channel interfaces and the class ids of the
// tracer and its channels.
#include <cstdint>

#include "yla/rtl/object/interfaces.h"
#include "yla/rtl/types/basic_string.h"
#include "yla/rtl/types/vector.h"
#include "yla/util/byte_range.h"

namespace yla {

// What the tracer hands to its channel and channels pass on. Text ranges are
// [begin, end), not NUL-terminated; everything lives only during Write.
struct TraceRecord {
  const char* messageBegin;
  const char* messageEnd;
  const char* prefixBegin;  // filled by a formatter channel
  const char* prefixEnd;
  const char* bodyBegin;  // output channels write prefix then body
  const char* bodyEnd;
  const char* categoryBegin;
  const char* categoryEnd;
  int64_t threadId;  // kernel thread id
  int64_t extraId;
  uint64_t time;  // 100-ns units since 1601-01-01 UTC
  uint32_t level;
  uint32_t processId;
};

struct ITraceChannel : IObject {
  static constexpr iid_t IID = 0x029286c5;
  // 1 means nothing was written because there was nowhere to write.
  virtual result_t Write(const TraceRecord* record) = 0;

 protected:
  ~ITraceChannel() = default;
};

struct ITracerControl : IObject {
  static constexpr iid_t IID = 0xfa0ce748;
  virtual result_t SetChannel(ITraceChannel* channel) = 0;  // null removes it
  virtual result_t GetChannel(ITraceChannel** out) = 0;
  virtual result_t SetLevel(int32_t level) = 0;  // the highest level written
  virtual result_t GetLevel(int32_t* out) = 0;

 protected:
  ~ITracerControl() = default;
};

struct ITraceFormatter : IObject {
  static constexpr iid_t IID = 0x46295b21;
  virtual result_t GetPattern(string_t* out) = 0;
  virtual result_t SetPattern(const char* pattern) = 0;
  virtual result_t GetChannel(ITraceChannel** out) = 0;
  virtual result_t SetChannel(ITraceChannel* channel) = 0;

 protected:
  ~ITraceFormatter() = default;
};

struct ICompositeTraceChannel : IObject {
  static constexpr iid_t IID = 0x70c7905a;
  virtual result_t AddChannel(ITraceChannel* channel) = 0;
  virtual result_t RemoveChannel(ITraceChannel* channel) = 0;

 protected:
  ~ICompositeTraceChannel() = default;
};

struct IMemoryTraceChannel : IObject {
  static constexpr iid_t IID = 0xc0d69049;
  virtual result_t SetBufferSize(uint32_t size) = 0;
  virtual result_t GetBufferSize(uint32_t* out) = 0;
  // The data area, right after the 64-byte header.
  virtual result_t GetBuffer(void** out) = 0;

 protected:
  ~IMemoryTraceChannel() = default;
};

struct ISyslogTraceChannel : IObject {
  static constexpr iid_t IID = 0xffe4f9ec;
  virtual result_t SetIdent(const char* ident) = 0;
  virtual result_t GetIdent(string_t* out) = 0;
  virtual result_t SetFacility(int32_t facility) = 0;
  virtual result_t GetFacility(int32_t* out) = 0;

 protected:
  ~ISyslogTraceChannel() = default;
};

struct ITraceFileChannel : IObject {
  static constexpr iid_t IID = 0x918a05ee;
  virtual result_t SetFilePath(const char16_t* path) = 0;
  virtual result_t GetFilePath(wstring_t& out) = 0;

 protected:
  ~ITraceFileChannel() = default;
};

struct ITraceFlush : IObject {
  static constexpr iid_t IID = 0x3a7fdea9;
  virtual result_t Flush() = 0;

 protected:
  ~ITraceFlush() = default;
};

// `target`: for a plain or asynchronous channel, a const char16_t* holding the
// UTF-16 path of the file; for a rotating one, a const RotatingTraceSettings*.
// A null header text and an empty key are the defaults.
struct ITraceFileChannelFactory : IObject {
  static constexpr iid_t IID = 0x140002b4;
  virtual result_t CreateChannel(const void* target, ITraceChannel** out) = 0;
  virtual result_t CreateChannel(const void* target, const char* headerText, ITraceChannel** out) = 0;
  virtual result_t CreateChannel(const void* target, const char* headerText, const ByteRange* key,
                                 ITraceChannel** out) = 0;

 protected:
  ~ITraceFileChannelFactory() = default;
};

struct RotatingTraceSettings {
  wstring_t fileName;  // name prefix of every file of the series; not empty
  wstring_t folder;    // created with its parents when missing
  uint32_t rotationPeriod = 0;  // 0 none, 1 monthly, 2 weekly, 3 daily, 4 hourly
  uint64_t maxFileSize = 0;     // bytes; 0 = no limit
  uint32_t maxFileCount = 0;    // 0 = no limit
  uint64_t maxTotalSize = 0;    // bytes over the series; 0 = no limit
  bool continueLastFile = false;
};

struct IRotatingTraceChannel : IObject {
  static constexpr iid_t IID = 0x6c0f9b1d;
  virtual result_t SetRotationSettings(const RotatingTraceSettings* settings) = 0;
  virtual result_t GetRotationSettings(RotatingTraceSettings* out) = 0;
  virtual result_t SetHeaderText(const char* text) = 0;
  virtual result_t GetHeaderText(string_t& out) = 0;
  virtual result_t SetKey(const ByteRange* key) = 0;
  virtual result_t GetKey(vector_t<uint8_t>& out) = 0;

 protected:
  ~IRotatingTraceChannel() = default;
};

// Class ids in the system module's class switch.
namespace trace_clsid {
constexpr clsid_t kTracer = 0x16fafd30;
constexpr clsid_t kConsoleChannel = 0x45d26b24;
constexpr clsid_t kCompositeChannel = 0x9ec3658a;
constexpr clsid_t kFileChannelFactory = 0x50bcfefb;
constexpr clsid_t kAsyncFileChannelFactory = 0xb493890b;
constexpr clsid_t kRotatingFileChannelFactory = 0xc916b7e2;
constexpr clsid_t kFormatterChannel = 0x3d3c6b28;
constexpr clsid_t kMemoryChannel = 0xd175b2a3;
constexpr clsid_t kSyslogChannel = 0xe7e1f030;
}  // namespace trace_clsid

// Three-letter name of the level truncated to a multiple of 100; "UNK" past 1000.
const char* TraceLevelName(uint32_t level);

}  // namespace yla
