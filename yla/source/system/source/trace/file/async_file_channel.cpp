/*
 * Lets callers append trace lines to a file without waiting on disk I/O. Write escapes prefix and
 * body into a byte ring under writeLock and stateLock, and a writer thread started by Start drains
 * the ring into a TraceFileStream. Four Event objects, each a mutex, condition and auto-reset
 * flag, link the two sides. They cover waking the writer, freeing a producer blocked on a full
 * ring, and completing SetFilePath and Flush, which wait until the writer has opened or synced the
 * file. The ring indices, path, key, options and request flags are guarded by stateLock. Create
 * runs Start before SetFilePath, because a path change needs the running writer thread.
 */
#include "async_file_channel.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "log_file_safety.h"
#include "trace/util/recursive_mutex.h"
#include "yla/rtl/result/result_text.h"

namespace yla {

int AsyncFileTraceChannel::Event::Create() {
  int e = pthread_mutex_init(&mutex, nullptr);
  // On failure nothing is left initialised and created stays false.
  if (e) return e;
  e = pthread_cond_init(&cond, nullptr);
  if (e) {
    // The mutex is destroyed so a failed Create leaves nothing for Destroy.
    pthread_mutex_destroy(&mutex);
    return e;
  }
  created = true;
  return 0;
}

void AsyncFileTraceChannel::Event::Destroy() {
  // Only events whose Create succeeded are torn down, and only once.
  if (!created) return;
  pthread_cond_destroy(&cond);
  pthread_mutex_destroy(&mutex);
  created = false;
}

void AsyncFileTraceChannel::Event::Set() {
  pthread_mutex_lock(&mutex);
  // The flag keeps a Set made before Wait from being lost; several Sets before one Wait wake it
  // once.
  signalled = true;
  pthread_cond_signal(&cond);
  pthread_mutex_unlock(&mutex);
}

int AsyncFileTraceChannel::Event::Wait() {
  int e = pthread_mutex_lock(&mutex);
  if (e) return e;
  while (!signalled && e == 0) e = pthread_cond_wait(&cond, &mutex);
  // Auto-reset: each Wait consumes the signal.
  signalled = false;
  pthread_mutex_unlock(&mutex);
  return e;
}

AsyncFileTraceChannel::AsyncFileTraceChannel(IServiceLocator* locator) : ObjectRootEx(locator) {
  m_ring.resize(kRingSize);  // zero-filled
  InitRecursiveMutex(m_stateLock);
  InitRecursiveMutex(m_pathLock);
  InitRecursiveMutex(m_writeLock);
  // The events are not created here but in Start, which Create calls next.
  InitRecursiveMutex(m_flushLock);
}

AsyncFileTraceChannel::~AsyncFileTraceChannel() {
  if (m_writer.IsStarted()) {
    {
      RecursiveMutexGuard guard(m_stateLock);
      // Set under stateLock, so WriterLoop sees it at its check after the cycle this wake
      // triggers.
      m_stopRequested = true;
    }
    m_wakeEvent.Set();
    m_writer.Release();  // the thread writes what is queued and the footer first
  }
  // Events are destroyed only after the writer is released, because the writer waits on them and
  // sets them.
  for (Event* e : {&m_wakeEvent, &m_pathDoneEvent, &m_spaceEvent, &m_flushDoneEvent}) e->Destroy();
  for (pthread_mutex_t* m : {&m_stateLock, &m_pathLock, &m_writeLock, &m_flushLock}) pthread_mutex_destroy(m);
}

result_t AsyncFileTraceChannel::Create(IServiceLocator* locator, const void* target, const char* headerText,
                                       const ByteRange* key, ITraceChannel** out) {
  result_t r = sOk;
  auto* channel = NewLocatorObject<AsyncFileTraceChannel>(locator, &r);
  if (!channel) return r;
  // Start must come first, because SetFilePath waits for the writer thread to open the file.
  r = channel->Start();
  if (Succeeded(r)) r = channel->SetOptions(headerText, key);
  if (Succeeded(r)) r = channel->SetFilePath(static_cast<const char16_t*>(target));
  if (Succeeded(r)) r = channel->QueryInterface(ITraceChannel::IID, reinterpret_cast<void**>(out));
  // Drops the creation reference; on success *out holds the channel through the reference
  // QueryInterface added.
  channel->Release();
  // Any success code is reported as sOk.
  return Failed(r) ? r : sOk;
}

result_t AsyncFileTraceChannel::Start() {
  for (Event* e : {&m_wakeEvent, &m_pathDoneEvent, &m_spaceEvent, &m_flushDoneEvent}) {
    const int error = e->Create();
    // Events created before a failure are left for the destructor's Destroy calls.
    if (error) return ResultFromErrno(error);
  }
  return m_writer.Start(this, &AsyncFileTraceChannel::WriterLoop);
}

result_t AsyncFileTraceChannel::SetOptions(const char* headerText, const ByteRange* key) {
  try {
    RecursiveMutexGuard guard(m_stateLock);
    // A null header text keeps the current one. The key is replaced on every call, and a null or
    // empty range leaves no key.
    if (headerText) m_headerText.assign(headerText);
    m_key.clear();
    if (key && key->begin && key->end > key->begin)
      m_key.append(key->begin, static_cast<uint32_t>(key->end - key->begin));
    return sOk;
  } catch (...) {
    return ResultFromCurrentException();
  }
}

void AsyncFileTraceChannel::SignalWriter(bool coalesce) {
  // With coalescing, a wake that is set and not yet taken by WriterCycle is not set again, so a
  // run of records costs one Set. Callers hold stateLock.
  if (coalesce && m_wakePending) return;
  m_wakeEvent.Set();
  m_wakePending = true;
}

void AsyncFileTraceChannel::PutPieceIntoRing(void* channel, const char* data, size_t size) {
  static_cast<AsyncFileTraceChannel*>(channel)->PutIntoRing(data, static_cast<uint32_t>(size));
}

void AsyncFileTraceChannel::PutIntoRing(const char* data, uint32_t size) {
  while (size > 0) {
    uint32_t room;
    // One slot stays empty, so equal indices mean an empty ring. When write is before read, room
    // ends one short of read. Otherwise it runs to the array end, or to one short of it when read
    // is 0, so write never wraps onto read.
    if (m_write < m_read)
      room = m_read - m_write - 1;
    else
      room = m_read != 0 ? kRingSize - m_write : kRingSize - 1 - m_write;
    if (room == 0) {
      // Full: wait for the writer thread, keeping writeLock so the record stays whole.
      SignalWriter(false);
      // Releasing stateLock lets the writer thread advance m_read; it is relocked before
      // continuing so the caller's guard stays balanced.
      pthread_mutex_unlock(&m_stateLock);
      m_spaceEvent.Wait();
      pthread_mutex_lock(&m_stateLock);
      continue;
    }
    const uint32_t n = size < room ? size : room;
    std::memcpy(m_ring.data() + m_write, data, n);
    // kRingMask wraps an index that reaches the array end back to 0.
    m_write = (m_write + n) & kRingMask;
    data += n;
    size -= n;
  }
}

result_t AsyncFileTraceChannel::Write(const TraceRecord* record) {
  if (!record) return eInvalidArgument;
  RecursiveMutexGuard writeGuard(m_writeLock);
  RecursiveMutexGuard stateGuard(m_stateLock);
  // Escaped as the other file channels do, so no text starts a line of its own.
  if (record->prefixEnd > record->prefixBegin)
    logfile::ForEachEscapedPiece(record->prefixBegin, static_cast<size_t>(record->prefixEnd - record->prefixBegin),
                                 &AsyncFileTraceChannel::PutPieceIntoRing, this);
  if (record->bodyEnd > record->bodyBegin)
    logfile::ForEachEscapedPiece(record->bodyBegin, static_cast<size_t>(record->bodyEnd - record->bodyBegin),
                                 &AsyncFileTraceChannel::PutPieceIntoRing, this);
  // The newline is added unescaped and ends the record.
  PutIntoRing("\n", 1);
  // Coalesced, so a burst of records wakes the writer once.
  SignalWriter(true);
  // This is the result of the writer's latest file write, not of this record, which may still be
  // in the ring.
  return m_lastWriteResult;
}

result_t AsyncFileTraceChannel::SetFilePath(const char16_t* path) {
  if (!path) return eInvalidArgument;
  try {
    // pathLock lets path changes run one at a time, so each caller waits for the path-done signal
    // of its own change.
    RecursiveMutexGuard pathGuard(m_pathLock);
    {
      RecursiveMutexGuard stateGuard(m_stateLock);
      // The same path returns at once without involving the writer.
      if (m_path == path) return sOk;
      m_path.assign(path);
      m_pathChanged = true;
      SignalWriter(false);
    }
    // Waits outside stateLock, which the writer needs in order to open the file.
    const int e = m_pathDoneEvent.Wait();
    if (e) return ResultFromErrno(e);
    RecursiveMutexGuard stateGuard(m_stateLock);
    // The writer's open result for this path.
    return m_lastOpenResult;
  } catch (...) {
    return ResultFromCurrentException();
  }
}

result_t AsyncFileTraceChannel::GetFilePath(wstring_t& out) {
  try {
    RecursiveMutexGuard guard(m_stateLock);
    out.assign(m_path.data(), m_path.size());
    return sOk;
  } catch (...) {
    return ResultFromCurrentException();
  }
}

result_t AsyncFileTraceChannel::Flush() {
  // Serialises flushes, pairing each request with one flush-done signal.
  RecursiveMutexGuard flushGuard(m_flushLock);
  {
    RecursiveMutexGuard stateGuard(m_stateLock);
    m_flushRequested = true;
    SignalWriter(false);
  }
  // Returns once the writer has written the queued bytes and synced the file, or has found no file
  // open.
  const int e = m_flushDoneEvent.Wait();
  return e ? ResultFromErrno(e) : sOk;
}

AsyncFileTraceChannel::Region AsyncFileTraceChannel::ReadableRegion() const {
  // Gives one contiguous span only. When the data wraps, for example read 10 and write 4, this
  // first gives 10 to the array end; the next call, after m_read wraps to 0, gives 0..3.
  if (m_write >= m_read) return {m_read, m_write - m_read};
  return {m_read, kRingSize - m_read};
}

bool AsyncFileTraceChannel::Drain(TraceFileStream& stream) {
  bool any = false;
  // Write results are ignored here, and the bytes are consumed either way. Callers hold stateLock.
  for (Region region = ReadableRegion(); region.size != 0; region = ReadableRegion()) {
    uint8_t* bytes = m_ring.data() + region.begin;
    stream.Write(bytes, region.size);
    m_read = (m_read + region.size) & kRingMask;
    any = true;
  }
  return any;
}

int32_t AsyncFileTraceChannel::WriterLoop() {
  TraceFileStream stream;
  for (;;) {
    // Each wake runs one cycle, and the stop flag is checked afterwards under stateLock. The
    // destructor's wake therefore leads to a final drain, footer and close.
    m_wakeEvent.Wait();
    WriterCycle(stream);
    RecursiveMutexGuard guard(m_stateLock);
    if (m_stopRequested) {
      Drain(stream);
      if (stream.IsOpen()) WriteTraceFileFooter(stream);
      stream.Close();
      return 0;
    }
  }
}

void AsyncFileTraceChannel::WriterCycle(TraceFileStream& stream) {
  bool flush = false;
  try {
    Region region;
    {
      RecursiveMutexGuard guard(m_stateLock);
      // Flush and wake requests are taken and cleared together, so any request made after this
      // point triggers another cycle.
      flush = m_flushRequested;
      m_flushRequested = false;
      m_wakePending = false;
      if (m_pathChanged) {
        // Lines queued so far belong to the old file, before its footer; with
        // no file open they go nowhere rather than into the next file.
        if (Drain(stream)) m_spaceEvent.Set();
        if (stream.IsOpen()) {
          WriteTraceFileFooter(stream);
          // The old key is cleared before close and the current one is set before the next open,
          // so each file uses the key current at its opening.
          stream.ClearKey();
          stream.Close();
        }
        // A copy, so the open reads a stable path.
        const wstring_t path(m_path);
        stream.SetKey(m_key);
        m_lastOpenResult = OpenTraceFileAt(stream, path.data(), path.size(), O_CREAT, m_headerText);
        m_pathChanged = false;
        // Wakes the SetFilePath caller, which then reads m_lastOpenResult.
        m_pathDoneEvent.Set();
      }
      // Only this span is written in this pass; bytes that producers add meanwhile are picked up
      // by the loop's next ReadableRegion.
      region = ReadableRegion();
    }
    while (region.size != 0) {
      // The ring bytes are keyed in place; the writer is their only reader.
      const result_t r = stream.Write(m_ring.data() + region.begin, region.size);
      RecursiveMutexGuard guard(m_stateLock);
      m_read = (m_read + region.size) & kRingMask;  // what was not written is dropped
      region = ReadableRegion();
      m_lastWriteResult = r;
      // Frees any producer waiting in PutIntoRing after each chunk.
      m_spaceEvent.Set();
    }
    if (flush) {
      // fsync runs after the queued bytes are written, so a returning Flush covers records written
      // before it.
      if (stream.IsOpen()) ::fsync(stream.Fd());
      m_flushDoneEvent.Set();
    }
  } catch (...) {
    // Abandon the cycle without leaving a caller waiting.
    const result_t r = ResultFromCurrentException();
    RecursiveMutexGuard guard(m_stateLock);
    // A pending path change is completed with the error, so SetFilePath returns it instead of
    // blocking.
    if (m_pathChanged) {
      m_lastOpenResult = r;
      m_pathChanged = false;
      m_pathDoneEvent.Set();
    }
    if (flush) m_flushDoneEvent.Set();
  }
}

}  // namespace yla
