#pragma once
// The open trace file with its optional key, and the trace file's header and
// footer writers shared by the plain, asynchronous and rotating channels.
#include <cstddef>
#include <cstdint>

#include "yla/rtl/result/result.h"
#include "yla/rtl/types/basic_string.h"
#include "yla/rtl/types/vector.h"
#include "yla/system/trace/trace_interfaces.h"

namespace yla {

namespace logfile {
struct OpenResult;
}

// The result code for a refused log file open: the errno result, ELOOP's for a
// link, eInvalidPathName for anything but a regular file.
result_t LogFileOpenResult(const logfile::OpenResult& opened);

// The keyed output is an obfuscation: each byte is exclusive-ored with the key
// byte at the current position, which restarts at every opening.
class TraceFileStream {
 public:
  TraceFileStream() = default;
  TraceFileStream(const TraceFileStream&) = delete;
  TraceFileStream& operator=(const TraceFileStream&) = delete;
  ~TraceFileStream() { Close(); }

  bool IsOpen() const { return m_fd != -1; }
  int Fd() const { return m_fd; }
  void Attach(int fd) { m_fd = fd; }
  void Close();
  // Copies the key and puts the position at its first byte.
  void SetKey(const vector_t<uint8_t>& key);
  void ClearKey() { m_key.clear(); m_keyPosition = 0; }
  const vector_t<uint8_t>& Key() const { return m_key; }
  // Hands descriptor, key and position over; this stream is left closed.
  void MoveTo(TraceFileStream& target);

  // Applies the key to data in place, from the current position, without moving it.
  void ApplyKey(uint8_t* data, size_t size) const;
  // Moves the key position over bytes that reached the file.
  void AdvanceKey(size_t size);

  // Writes a whole buffer already keyed by ApplyKey, looping over short writes,
  // and keeps the key position in step with the bytes in the file. 0, the errno
  // result, or 0x8000005c when the system accepts no more bytes.
  result_t WriteKeyed(const uint8_t* data, size_t size, size_t* written = nullptr);
  // ApplyKey then WriteKeyed.
  result_t Write(uint8_t* data, size_t size);

 private:
  int m_fd = -1;
  vector_t<uint8_t> m_key;
  uint32_t m_keyPosition = 0;
};

// The header of a file section: fixed text, local date-time, process id, the
// optional header text line and an empty line. 0 or a failure result.
result_t WriteTraceFileHeader(TraceFileStream& stream, const string_t& headerText) noexcept;
// "End of trace file, time: " and the local date-time with seconds.
result_t WriteTraceFileFooter(TraceFileStream& stream) noexcept;

// Appends prefix, body and "\n" of the record, controls in them escaped.
void BuildTraceLine(const TraceRecord& record, string_t& line);

// Opens the UTF-16 path write-only, never through a link and only as a regular
// file (mode 0600 when O_CREAT is among the flags; O_EXCL comes in
// `extraFlags`), seeks to its end and writes the header. When open or seek fail nothing stays open; a header failure keeps the file.
result_t OpenTraceFileAt(TraceFileStream& stream, const char16_t* path, uint32_t length, int extraFlags,
                         const string_t& headerText) noexcept;

}  // namespace yla
