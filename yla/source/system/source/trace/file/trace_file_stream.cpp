/*
 * Holds one open trace file descriptor and a repeating byte key, and builds the header, footer and
 * line text that the file channels write. OpenTraceFileAt closes the stream, opens the path, seeks
 * to its end, attaches the descriptor and writes the header. Every write goes through Write, which
 * keys the bytes in place and hands them to WriteKeyed. The key position moves only by bytes that
 * reached the file, so keying stays in step after a short or failed write.
 */
#include "trace_file_stream.h"

#include "log_file_safety.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include "yla/rtl/format/format.h"
#include "yla/rtl/result/result_text.h"
#include "yla/util/datetime.h"
#include "yla/util/file_helpers.h"
#include "yla/util/file_replace.h"
#include "yla/util/fixed_buffer.h"

namespace yla {
namespace {

// Reads the time through RealtimeClockNow, so a clock source set with datetime::SetClockSource, as
// the tests' FakeClock does, decides the header and footer stamps.
void LocalNow(struct tm& local) { ToLocalTime(RealtimeClockNow(), local); }

}  // namespace

void TraceFileStream::Close() {
  if (m_fd != -1) ::close(m_fd);
  m_fd = -1;
}

void TraceFileStream::SetKey(const vector_t<uint8_t>& key) {
  m_key.clear();
  m_key.append(key.data(), key.size());
  m_keyPosition = 0;
}

void TraceFileStream::MoveTo(TraceFileStream& target) {
  target.Close();
  target.m_fd = m_fd;
  // Swapping leaves the target's old key in this stream, and the clear below drops it, so this
  // stream ends with no key and position 0.
  target.m_key.swap(m_key);
  target.m_keyPosition = m_keyPosition;
  m_fd = -1;
  m_key.clear();
  m_keyPosition = 0;
}

void TraceFileStream::ApplyKey(uint8_t* data, size_t size) const {
  const uint32_t n = m_key.size();
  if (n == 0) return;
  // Starts at m_keyPosition and wraps to 0 after the last key byte without storing the position:
  // with a 3-byte key at position 2, five bytes take key bytes 2, 0, 1, 2, 0.
  uint32_t position = m_keyPosition;
  for (size_t i = 0; i < size; ++i) {
    data[i] ^= m_key[position];
    if (++position == n) position = 0;
  }
}

void TraceFileStream::AdvanceKey(size_t size) {
  const uint32_t n = m_key.size();
  // Reducing size first keeps the sum small. With a key of 3 at position 2, 5 bytes give (2 + 5 %
  // 3) % 3 = 1, the same key byte ApplyKey would use next.
  if (n) m_keyPosition = static_cast<uint32_t>((m_keyPosition + size % n) % n);
}

result_t TraceFileStream::WriteKeyed(const uint8_t* data, size_t size, size_t* written) {
  size_t done = 0;
  result_t r = sOk;
  if (m_fd == -1) {
    r = ResultFromErrno(EBADF);
  } else {
    switch (WriteEach(m_fd, data, size, &done)) {
      case WriteEnd::kAll:
        break;
      // The system took no bytes; this comes back as eInvalidSize rather than an errno result, and
      // done still moves the key below.
      case WriteEnd::kNothingTaken:
        r = eInvalidSize;
        break;
      case WriteEnd::kFailed:
        r = ResultFromErrno(errno);
        break;
    }
  }
  // The key follows the file: after a failure the next line still decodes.
  AdvanceKey(done);
  if (written) *written = done;
  return r;
}

result_t TraceFileStream::Write(uint8_t* data, size_t size) {
  // The caller's buffer is changed in place and holds keyed bytes after the call.
  ApplyKey(data, size);
  return WriteKeyed(data, size);
}

result_t WriteTraceFileHeader(TraceFileStream& stream, const string_t& headerText) noexcept {
  try {
    struct tm local;
    LocalNow(local);
    string_t text;
    text.append("ZRX TRACE FILE\t Tracer version: 1.9.485.0  Time: ");
    // Day, month, hour and minute are padded to two digits and the year to four, so day 5 prints
    // as 05. tm_mon counts from 0 and tm_year from 1900, hence the corrections.
    FormatUnsigned(text, FormatSpec::ZeroPadded(2), static_cast<uint32_t>(local.tm_mday), 10, nullptr, 0);
    text.append(".");
    FormatSigned(text, FormatSpec::ZeroPadded(2), local.tm_mon + 1);
    text.append(".");
    FormatUnsigned(text, FormatSpec::ZeroPadded(4), static_cast<uint32_t>(local.tm_year + 1900), 10, nullptr, 0);
    text.append(" ");
    FormatUnsigned(text, FormatSpec::ZeroPadded(2), static_cast<uint32_t>(local.tm_hour), 10, nullptr, 0);
    text.append(":");
    FormatUnsigned(text, FormatSpec::ZeroPadded(2), static_cast<uint32_t>(local.tm_min), 10, nullptr, 0);
    const uint32_t pid = static_cast<uint32_t>(getpid());
    text.append("  PID: ");
    FormatUnsigned(text, FormatSpec(), pid, 10, nullptr, 0);
    text.append("(0x");
    FormatUnsigned(text, FormatSpec(), pid, 16, nullptr, 0);
    text.append(")\n");
    if (!headerText.empty()) {
      text.append(headerText);
      text.append("\n");
    }
    text.append("\n");
    return stream.Write(reinterpret_cast<uint8_t*>(text.data()), text.size());
  } catch (...) {
    return ResultFromCurrentException();
  }
}

result_t WriteTraceFileFooter(TraceFileStream& stream) noexcept {
  try {
    struct tm local;
    LocalNow(local);
    char storage[128];
    // The footer is built in a 128-byte stack buffer, so it needs no heap; only text.Length()
    // bytes of storage are written.
    FixedTextBuffer text(storage);
    const FormatSpec plain;
    FixedFormatText(text, plain, "End of trace file, time: ");
    FixedFormatUnsigned(text, FormatSpec::ZeroPadded(2), static_cast<uint32_t>(local.tm_mday), 10, nullptr, 0);
    FixedFormatText(text, plain, ".");
    FixedFormatSigned(text, FormatSpec::ZeroPadded(2), local.tm_mon + 1);
    FixedFormatText(text, plain, ".");
    FixedFormatUnsigned(text, FormatSpec::ZeroPadded(4), static_cast<uint32_t>(local.tm_year + 1900), 10, nullptr, 0);
    FixedFormatText(text, plain, " ");
    FixedFormatUnsigned(text, FormatSpec::ZeroPadded(2), static_cast<uint32_t>(local.tm_hour), 10, nullptr, 0);
    FixedFormatText(text, plain, ":");
    FixedFormatUnsigned(text, FormatSpec::ZeroPadded(2), static_cast<uint32_t>(local.tm_min), 10, nullptr, 0);
    FixedFormatText(text, plain, ":");
    FixedFormatUnsigned(text, FormatSpec::ZeroPadded(2), static_cast<uint32_t>(local.tm_sec), 10, nullptr, 0);
    FixedFormatText(text, plain, "\n");
    return stream.Write(reinterpret_cast<uint8_t*>(storage), text.Length());
  } catch (...) {
    return ResultFromCurrentException();
  }
}

result_t LogFileOpenResult(const logfile::OpenResult& opened) {
  switch (opened.refusal) {
    case logfile::Refusal::kSystem:
      return ResultFromErrno(opened.error);
    case logfile::Refusal::kLink:
      return ResultFromErrno(ELOOP);
    default:
      return eInvalidPathName;
  }
}

// A text can never start a line of its own in the file: controls are escaped.
void BuildTraceLine(const TraceRecord& record, string_t& line) {
  // A range whose end is not past its begin counts as empty, which covers the null prefix of a
  // record without one.
  const uint32_t prefix = record.prefixEnd > record.prefixBegin ? static_cast<uint32_t>(record.prefixEnd - record.prefixBegin) : 0;
  const uint32_t body = record.bodyEnd > record.bodyBegin ? static_cast<uint32_t>(record.bodyEnd - record.bodyBegin) : 0;
  // If either part needs escaping, both are escaped together so the line is written one way;
  // otherwise the raw bytes are copied after a single reserve. Either way the line is appended to,
  // never cleared.
  if (logfile::NeedsEscape(record.prefixBegin, prefix) || logfile::NeedsEscape(record.bodyBegin, body)) {
    std::string escaped;
    logfile::AppendEscaped(record.prefixBegin, prefix, escaped);
    logfile::AppendEscaped(record.bodyBegin, body, escaped);
    line.append(escaped.data(), static_cast<uint32_t>(escaped.size()));
    line.push_back('\n');
    return;
  }
  line.reserve(line.size() + prefix + body + 1);
  line.append(record.prefixBegin, prefix);
  line.append(record.bodyBegin, body);
  line.push_back('\n');
}

result_t OpenTraceFileAt(TraceFileStream& stream, const char16_t* path, uint32_t length, int extraFlags,
                         const string_t& headerText) noexcept {
  stream.Close();
  string_t narrow;
  result_t r = PathToUtf8(path, length, narrow);
  if (Failed(r)) return r;
  // Never through a link, and only into a regular file.
  const logfile::OpenResult opened = logfile::OpenRegular(narrow.c_str(), O_WRONLY | extraFlags);
  if (opened.fd == -1) return LogFileOpenResult(opened);
  const int fd = opened.fd;
  // Seeking to the end puts the header and later lines after whatever the file already holds.
  if (lseek64(fd, 0, SEEK_END) == -1) {
    r = ResultFromErrno(errno);
    ::close(fd);
    return r;
  }
  stream.Attach(fd);
  // Once the descriptor is attached, a header failure is returned but the file stays open in the
  // stream.
  return WriteTraceFileHeader(stream, headerText);
}

}  // namespace yla
