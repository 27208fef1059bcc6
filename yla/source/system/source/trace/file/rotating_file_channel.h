#pragma once
// Writes records into a series of trace files in one folder: a new file when the
// current one is too large, a period has passed, or the name, folder or key
// change; afterwards the oldest files of the series go while a count or total
// size limit is exceeded.
#include <pthread.h>

#include <map>
#include <string_view>

#include "file_channel_factory.h"
#include "trace_file_stream.h"
#include "yla/util/datetime.h"

namespace yla {

// Full paths of a series in UTF-16 code-unit order (the creation order).
struct Utf16PathLess {
  bool operator()(const wstring_t& a, const wstring_t& b) const { return a.view() < b.view(); }
};
using TraceFileMap = std::map<wstring_t, uint64_t, Utf16PathLess>;

bool IsValidRotatingSettings(const RotatingTraceSettings& settings);
// Whether `rest`, the part of a file name after the series prefix, is
// "YYYY-MM-DDTHHMMSS", optionally "_" and a number of four or more digits,
// ".log", optionally ".enc1".
bool IsTraceFileNameTail(std::string_view rest);
// Lists the regular files of the series with their sizes. 0 or the failure
// of opendir, of a read of the folder or of lstat (the files found so far are
// kept, but they need not be all).
result_t ScanTraceFiles(const RotatingTraceSettings& settings, TraceFileMap& files, uint64_t& total);

class RotatingFileTraceChannel : public ObjectRootEx<AllocatorStrategy>,
                                 public ITraceChannel,
                                 public IRotatingTraceChannel,
                                 public ITraceFlush {
 public:
  using interfaces = InterfaceList<ITraceChannel, IRotatingTraceChannel, ITraceFlush>;

  explicit RotatingFileTraceChannel(IServiceLocator* locator);
  virtual ~RotatingFileTraceChannel();

  // `target` is a const RotatingTraceSettings*. A channel whose first file
  // could not be opened is still handed out; it retries on later writes.
  static result_t Create(IServiceLocator* locator, const void* target, const char* headerText, const ByteRange* key,
                         ITraceChannel** out);
  result_t Open(const RotatingTraceSettings* settings, const char* headerText, const ByteRange* key);

  result_t Write(const TraceRecord* record) override;
  result_t SetRotationSettings(const RotatingTraceSettings* settings) override;
  result_t GetRotationSettings(RotatingTraceSettings* out) override;
  result_t SetHeaderText(const char* text) override;
  result_t GetHeaderText(string_t& out) override;
  result_t SetKey(const ByteRange* key) override;
  result_t GetKey(vector_t<uint8_t>& out) override;
  result_t Flush() override;

 private:
  bool ShouldRotate(uint64_t now) const;
  // Ends the current file (footer) into `old`, then opens `existing` or a new
  // file of the series.
  result_t OpenTraceFile(const wstring_t* existing, TraceFileStream& old);
  result_t OpenDescriptor(int fd, uint64_t openTime);
  void BuildFileName(uint64_t now, uint32_t number, wstring_t& path) const;
  void DeleteOldTraceFiles();

  RotatingTraceSettings m_settings;
  string_t m_headerText;
  vector_t<uint8_t> m_key;
  TraceFileStream m_stream;
  wstring_t m_currentPath;  // never deleted while written
  uint64_t m_openTime = datetime::kUnsetTime;
  uint64_t m_lastFailureTime = datetime::kUnsetTime;
  uint64_t m_currentSize = 0;
  pthread_mutex_t m_mutex;
  uint32_t m_nextNumber = 0;
};

// Older clients ask this factory by the id of its own factory interface; the
// operations are those of ITraceFileChannelFactory either way.
constexpr iid_t kRotatingTraceChannelFactoryIid = 0x9aeb6639;

using RotatingFileTraceChannelFactory =
    TraceFileChannelFactory<RotatingFileTraceChannel, trace_clsid::kRotatingFileChannelFactory,
                            kRotatingTraceChannelFactoryIid>;

}  // namespace yla
