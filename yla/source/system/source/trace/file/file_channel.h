/*
 * Declares the single-file channel: one path, header text and key, one stream, and one recursive
 * mutex that guards them all.
 */
#pragma once
// Appends every record as one line to one trace file, opened at creation.
#include <pthread.h>

#include "file_channel_factory.h"
#include "trace_file_stream.h"

namespace yla {

class FileTraceChannel : public ObjectRootEx<AllocatorStrategy>,
                         public ITraceChannel,
                         public ITraceFileChannel,
                         public ITraceFlush {
 public:
  using interfaces = InterfaceList<ITraceChannel, ITraceFileChannel, ITraceFlush>;

  explicit FileTraceChannel(IServiceLocator* locator);
  virtual ~FileTraceChannel();

  // The factory's creation sequence; `target` is the UTF-16 path.
  static result_t Create(IServiceLocator* locator, const void* target, const char* headerText, const ByteRange* key,
                         ITraceChannel** out);
  // Stores path, header and key, then opens the file with O_CREAT; a null path is refused.
  result_t Open(const char16_t* path, const char* headerText, const ByteRange* key);

  result_t Write(const TraceRecord* record) override;
  result_t SetFilePath(const char16_t* path) override;
  result_t GetFilePath(wstring_t& out) override;
  result_t Flush() override;

 private:
  // Opens m_path with the stored key and header; callers hold m_mutex.
  result_t OpenFile();

  wstring_t m_path;
  string_t m_headerText;
  vector_t<uint8_t> m_key;
  TraceFileStream m_stream;
  // Recursive, set up in the constructor and destroyed last in the destructor.
  pthread_mutex_t m_mutex;
};

using FileTraceChannelFactory = TraceFileChannelFactory<FileTraceChannel, trace_clsid::kFileChannelFactory>;

}  // namespace yla
