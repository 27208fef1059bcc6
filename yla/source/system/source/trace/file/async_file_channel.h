#pragma once
// A trace file channel whose Write only copies the line into a ring; a writer
// thread of its own moves the ring to the file.
#include <pthread.h>

#include "file_channel_factory.h"
#include "trace_file_stream.h"
#include "yla/system/threads/simple_thread.h"

namespace yla {

class AsyncFileTraceChannel : public ObjectRootEx<AllocatorStrategy>,
                              public ITraceChannel,
                              public ITraceFileChannel,
                              public ITraceFlush {
 public:
  using interfaces = InterfaceList<ITraceChannel, ITraceFileChannel, ITraceFlush>;
  static constexpr uint32_t kRingSize = 131072;  // a power of two
  static constexpr uint32_t kRingMask = kRingSize - 1;

  explicit AsyncFileTraceChannel(IServiceLocator* locator);
  virtual ~AsyncFileTraceChannel();

  // The factory's creation sequence; `target` is the UTF-16 path.
  static result_t Create(IServiceLocator* locator, const void* target, const char* headerText, const ByteRange* key,
                         ITraceChannel** out);
  // Creates the events and starts the writer thread.
  result_t Start();

  result_t Write(const TraceRecord* record) override;
  result_t SetFilePath(const char16_t* path) override;
  result_t GetFilePath(wstring_t& out) override;
  result_t Flush() override;

 private:
  // Auto-reset: a waiter that finds it set clears it.
  struct Event {
    pthread_mutex_t mutex;
    pthread_cond_t cond;
    bool signalled = false;
    bool created = false;
    int Create();
    void Destroy();
    void Set();
    int Wait();
  };
  struct Region {
    uint32_t begin;
    uint32_t size;
  };

  int32_t WriterLoop();
  void WriterCycle(TraceFileStream& stream);
  void PutIntoRing(const char* data, uint32_t size);
  static void PutPieceIntoRing(void* channel, const char* data, size_t size);
  void SignalWriter(bool coalesce);
  Region ReadableRegion() const;
  // Writes all that waits in the ring; true when anything did. stateLock held.
  bool Drain(TraceFileStream& stream);
  result_t SetOptions(const char* headerText, const ByteRange* key);

  wstring_t m_path;
  string_t m_headerText;
  vector_t<uint8_t> m_key;
  vector_t<uint8_t> m_ring;
  uint32_t m_read = 0;
  uint32_t m_write = 0;
  result_t m_lastWriteResult = sOk;
  result_t m_lastOpenResult = sOk;
  bool m_wakePending = false;
  bool m_pathChanged = false;
  bool m_stopRequested = false;
  bool m_flushRequested = false;
  pthread_mutex_t m_stateLock;
  pthread_mutex_t m_pathLock;
  pthread_mutex_t m_writeLock;
  pthread_mutex_t m_flushLock;
  Event m_wakeEvent;
  Event m_pathDoneEvent;
  Event m_spaceEvent;
  Event m_flushDoneEvent;
  threads::SimpleThread m_writer;
};

using AsyncFileTraceChannelFactory =
    TraceFileChannelFactory<AsyncFileTraceChannel, trace_clsid::kAsyncFileChannelFactory>;

}  // namespace yla
