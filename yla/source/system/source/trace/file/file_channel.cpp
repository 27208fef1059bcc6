/*
 * Writes each trace record as one line to a single file, with all state behind one recursive
 * mutex. Create builds the object, opens the file through Open and hands out the ITraceChannel
 * face. The local reference is always released, so a channel whose open failed is destroyed at
 * once. SetFilePath ends the current file with its footer before opening the new path, and the
 * destructor writes the footer before closing.
 */
#include "file_channel.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "trace/util/recursive_mutex.h"
#include "yla/rtl/result/result_text.h"

namespace yla {

FileTraceChannel::FileTraceChannel(IServiceLocator* locator) : ObjectRootEx(locator) {
  InitRecursiveMutex(m_mutex);
}

FileTraceChannel::~FileTraceChannel() {
  if (m_stream.IsOpen()) WriteTraceFileFooter(m_stream);
  m_stream.Close();
  pthread_mutex_destroy(&m_mutex);
}

result_t FileTraceChannel::Create(IServiceLocator* locator, const void* target, const char* headerText,
                                  const ByteRange* key, ITraceChannel** out) {
  result_t r = sOk;
  auto* channel = NewLocatorObject<FileTraceChannel>(locator, &r);
  if (!channel) return r;
  // `target` is cast to a UTF-16 path; a null path is refused by Open with eInvalidArgument.
  r = channel->Open(static_cast<const char16_t*>(target), headerText, key);
  if (Succeeded(r)) r = channel->QueryInterface(ITraceChannel::IID, reinterpret_cast<void**>(out));
  channel->Release();
  return r;
}

result_t FileTraceChannel::Open(const char16_t* path, const char* headerText, const ByteRange* key) {
  if (!path) return eInvalidArgument;
  try {
    RecursiveMutexGuard guard(m_mutex);
    m_path.assign(path);
    if (headerText) m_headerText.assign(headerText);
    m_key.clear();
    // The key is cleared first, so a null, empty or inverted range leaves the file unkeyed.
    if (key && key->end > key->begin) m_key.append(key->begin, static_cast<uint32_t>(key->end - key->begin));
    return OpenFile();
  } catch (...) {
    return ResultFromCurrentException();
  }
}

result_t FileTraceChannel::OpenFile() {
  m_stream.SetKey(m_key);
  return OpenTraceFileAt(m_stream, m_path.data(), m_path.size(), O_CREAT, m_headerText);
}

result_t FileTraceChannel::Write(const TraceRecord* record) {
  if (!record) return eInvalidArgument;
  try {
    RecursiveMutexGuard guard(m_mutex);
    // A channel whose file is not open drops the record and reports sFalse rather than an error.
    if (!m_stream.IsOpen()) return sFalse;
    string_t line;
    BuildTraceLine(*record, line);
    return m_stream.Write(reinterpret_cast<uint8_t*>(line.data()), line.size());
  } catch (...) {
    return ResultFromCurrentException();
  }
}

result_t FileTraceChannel::SetFilePath(const char16_t* path) {
  if (!path) return eInvalidArgument;
  try {
    RecursiveMutexGuard guard(m_mutex);
    // An unchanged path reopens nothing and reports sFalse.
    if (m_path == path) return sFalse;
    // The copy is made before the old file is closed, so an allocation failure leaves the current
    // file open and the path unchanged.
    wstring_t copy(path);
    if (m_stream.IsOpen()) {
      WriteTraceFileFooter(m_stream);
      m_stream.Close();
    }
    m_path.swap(copy);
    return OpenFile();
  } catch (...) {
    return ResultFromCurrentException();
  }
}

result_t FileTraceChannel::GetFilePath(wstring_t& out) {
  try {
    RecursiveMutexGuard guard(m_mutex);
    out.assign(m_path.data(), m_path.size());
    return sOk;
  } catch (...) {
    return ResultFromCurrentException();
  }
}

result_t FileTraceChannel::Flush() {
  RecursiveMutexGuard guard(m_mutex);
  if (!m_stream.IsOpen()) return eInvalidState;
  // fsync pushes the lines already written to disk; a failure is reported from errno.
  return ::fsync(m_stream.Fd()) == 0 ? sOk : ResultFromErrno(errno);
}

}  // namespace yla
