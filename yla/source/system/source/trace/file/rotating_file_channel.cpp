/*
 * Implements the rotating channel and the helpers that list the files of a series. ScanTraceFiles
 * keeps folder entries named as the prefix plus a timestamp tail that are regular files, each with
 * its size, in a map ordered by path. Under a recursive mutex, Write asks ShouldRotate each time;
 * OpenTraceFile ends the current file into a caller-held stream that is closed after the lock is
 * released, then creates a new uniquely numbered file or continues an existing one. After a
 * successful rotation DeleteOldTraceFiles removes the oldest files while a count or total size
 * limit is exceeded, sparing the newest and the current one.
 */
#include "rotating_file_channel.h"

#include "log_file_safety.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <vector>

#include "trace/util/recursive_mutex.h"
#include "yla/rtl/result/result_text.h"
#include "yla/util/file_helpers.h"
#include "yla/util/file_replace.h"

namespace yla {
namespace {

// Also true for an empty view; callers pass substrings of fixed length.
bool IsDigits(std::string_view text) {
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

// Any time before datetime::kEarliestTime counts as no time at all.
bool IsUnset(uint64_t time) { return static_cast<int64_t>(time) < datetime::kEarliestTime; }

// A null range, a null begin or an empty range leaves `out` empty.
void CopyKey(const ByteRange* key, vector_t<uint8_t>& out) {
  out.clear();
  if (key && key->begin && key->end > key->begin) out.append(key->begin, static_cast<uint32_t>(key->end - key->begin));
}

// Widens each byte unchanged, which matches UTF-16 only for ASCII text such as the validated tail
// or the snprintf name.
void AppendAscii(wstring_t& target, const char* text, size_t length) {
  for (size_t i = 0; i < length; ++i) target.push_back(static_cast<char16_t>(static_cast<unsigned char>(text[i])));
}

}  // namespace

bool IsValidRotatingSettings(const RotatingTraceSettings& s) {
  if (s.fileName.empty()) return false;
  // With maxTotalSize 0 any file size is accepted; otherwise maxFileSize must be nonzero and at
  // most maxTotalSize: 10 MB total with 4 MB files passes, 10 MB total with maxFileSize 0 does
  // not.
  return s.maxTotalSize == 0 || (s.maxFileSize != 0 && s.maxTotalSize >= s.maxFileSize);
}

bool IsTraceFileNameTail(std::string_view rest) {
  // YYYY-MM-DDTHHMMSS
  if (rest.size() < 17) return false;
  if (!IsDigits(rest.substr(0, 4)) || rest[4] != '-' || !IsDigits(rest.substr(5, 2)) || rest[7] != '-' ||
      !IsDigits(rest.substr(8, 2)) || rest[10] != 'T' || !IsDigits(rest.substr(11, 6)))
    return false;
  rest.remove_prefix(17);
  // The sequence number: "_0001" passes, while "_12" has only two digits and rejects the name.
  if (!rest.empty() && rest[0] == '_') {
    size_t digits = 1;
    while (digits < rest.size() && rest[digits] >= '0' && rest[digits] <= '9') ++digits;
    if (digits - 1 < 4) return false;
    rest.remove_prefix(digits);
  }
  // Anything after the extension, such as ".log.bak", rejects the name.
  return rest == ".log" || rest == ".log.enc1";
}

result_t ScanTraceFiles(const RotatingTraceSettings& settings, TraceFileMap& files, uint64_t& total) {
  files.clear();
  total = 0;
  string_t folder;
  string_t prefix;
  result_t r = PathToUtf8(settings.folder, folder);
  if (Succeeded(r)) r = PathToUtf8(settings.fileName, prefix);
  if (Failed(r)) return r;
  // An empty folder setting lists the current directory; errno is saved below before close can
  // change it.
  const int dir = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return ResultFromErrno(errno);
  std::vector<FolderName> entries;
  const bool whole = ReadFolder(dir, &entries);
  const int error = errno;
  ::close(dir);
  // A listing cut short still hands over what it read, with its failure.
  r = whole ? sOk : ResultFromErrno(error);
  try {
    for (const FolderName& entry : entries) {
      const std::string_view name(entry.name);
      // Only names of the series' exact form; the tail is ASCII, so the UTF-16
      // name is the prefix followed by the widened tail.
      if (name.size() <= prefix.size() || name.compare(0, prefix.size(), prefix.view()) != 0) continue;
      const std::string_view tail = name.substr(prefix.size());
      if (!IsTraceFileNameTail(tail)) continue;
      wstring_t path(settings.folder);
      wstring_t leaf(settings.fileName);
      AppendAscii(leaf, tail.data(), tail.size());
      JoinPath(path, leaf);
      // This UTF-8 path serves only lstat; the map key is the UTF-16 path built above.
      string_t narrow(folder);
      if (!narrow.empty() && narrow.back() != '/') narrow.push_back('/');
      narrow.append(name.data(), static_cast<uint32_t>(name.size()));
      struct stat64 st;
      // A failed lstat ends the listing; files already added stay in the map, returned with that
      // error.
      if (lstat64(narrow.c_str(), &st) != 0) {
        r = ResultFromErrno(errno);
        break;
      }
      if (!S_ISREG(st.st_mode)) continue;  // links and folders are never ours
      total += static_cast<uint64_t>(st.st_size);
      files.emplace(std::move(path), static_cast<uint64_t>(st.st_size));
    }
  } catch (...) {
    r = ResultFromCurrentException();
  }
  return r;
}

RotatingFileTraceChannel::RotatingFileTraceChannel(IServiceLocator* locator) : ObjectRootEx(locator) {
  InitRecursiveMutex(m_mutex);
}

RotatingFileTraceChannel::~RotatingFileTraceChannel() {
  if (m_stream.IsOpen()) WriteTraceFileFooter(m_stream);
  m_stream.Close();
  pthread_mutex_destroy(&m_mutex);
}

result_t RotatingFileTraceChannel::Create(IServiceLocator* locator, const void* target, const char* headerText,
                                          const ByteRange* key, ITraceChannel** out) {
  result_t r = sOk;
  auto* channel = NewLocatorObject<RotatingFileTraceChannel>(locator, &r);
  if (!channel) return r;
  // Open's sFalse counts as success here, so a channel without an open file is still handed out.
  r = channel->Open(static_cast<const RotatingTraceSettings*>(target), headerText, key);
  if (Succeeded(r)) r = channel->QueryInterface(ITraceChannel::IID, reinterpret_cast<void**>(out));
  channel->Release();
  return r;
}

result_t RotatingFileTraceChannel::Open(const RotatingTraceSettings* settings, const char* headerText,
                                        const ByteRange* key) {
  if (!settings || !IsValidRotatingSettings(*settings)) return eInvalidArgument;
  try {
    {
      RecursiveMutexGuard guard(m_mutex);
      // Only the storing and the opening steps take the lock; the scan and DeleteOldTraceFiles run
      // outside it.
      m_settings = *settings;
      if (headerText) m_headerText.assign(headerText);
      CopyKey(key, m_key);
    }
    TraceFileStream old;
    // The newest file of the series, last in path order, is kept only if it needs no rotation
    // right away; otherwise a new file is started below and the continued stream moves into `old`.
    if (settings->continueLastFile) {
      DeleteOldTraceFiles();
      TraceFileMap files;
      uint64_t total = 0;
      // A failed scan may lack the newest file: an older one is never continued.
      if (Succeeded(ScanTraceFiles(*settings, files, total)) && !files.empty()) {
        RecursiveMutexGuard guard(m_mutex);
        const wstring_t newest = files.rbegin()->first;
        if (Succeeded(OpenTraceFile(&newest, old)) && !ShouldRotate(RealtimeClockNow())) return sOk;
      }
    }
    result_t r;
    {
      RecursiveMutexGuard guard(m_mutex);
      r = OpenTraceFile(nullptr, old);
    }
    old.Close();
    // A failed first open is reported as sFalse; later Writes retry through ShouldRotate.
    if (Failed(r)) return sFalse;
    DeleteOldTraceFiles();
    return sOk;
  } catch (...) {
    return ResultFromCurrentException();
  }
}

bool RotatingFileTraceChannel::ShouldRotate(uint64_t now) const {
  struct tm current;
  struct tm other;
  // No open file: the first attempt rotates, and after a failure a retry waits for a different
  // tm_sec, e.g. a failure at 10:15:05 is retried by a write at 10:15:06 but not by one at
  // 10:15:05.
  if (!m_stream.IsOpen()) {
    if (IsUnset(m_lastFailureTime)) return true;
    // Failed opens are retried at most once in a clock second.
    ToLocalTime(now, current);
    ToLocalTime(m_lastFailureTime, other);
    if (current.tm_sec != other.tm_sec) return true;
  }
  // Checked before each write, so a file can pass the limit by one line: with limit 1000, size 990
  // and a 50-byte line it reaches 1040, and the next Write rotates.
  if (m_settings.maxFileSize != 0 && m_currentSize > m_settings.maxFileSize) return true;
  // Periods: 1 monthly, 2 weekly, 3 daily, 4 hourly; 0 or any value above 4 turns time rotation
  // off.
  if (m_settings.rotationPeriod == 0 || m_settings.rotationPeriod > 4) return false;
  // With no recorded open time, a file never rotates by period.
  if (IsUnset(m_openTime)) return false;
  ToLocalTime(now, current);
  ToLocalTime(m_openTime, other);
  switch (m_settings.rotationPeriod) {
    case 1:
      return current.tm_year != other.tm_year || current.tm_mon != other.tm_mon;
    case 2: {
      // Weekly: more than seven whole days have passed, or this is a Monday (tm_wday 1) and the
      // file was opened on another weekday.
      const int64_t days =
          (static_cast<int64_t>(now) - static_cast<int64_t>(m_openTime)) / static_cast<int64_t>(datetime::kUnitsPerDay);
      if (days > 7) return true;
      return current.tm_wday == 1 && other.tm_wday != 1;
    }
    case 3:
      return current.tm_year != other.tm_year || current.tm_mon != other.tm_mon || current.tm_mday != other.tm_mday;
    case 4:
      return current.tm_year != other.tm_year || current.tm_mon != other.tm_mon ||
             current.tm_mday != other.tm_mday || current.tm_hour != other.tm_hour;
  }
  return false;
}

void RotatingFileTraceChannel::BuildFileName(uint64_t now, uint32_t number, wstring_t& path) const {
  struct tm local;
  ToLocalTime(now, local);
  // Builds the tail "YYYY-MM-DDTHHMMSS", then "_NNNN" for a nonzero number, then ".log", or
  // ".log.enc1" with a key; this is the form IsTraceFileNameTail accepts, so ScanTraceFiles finds
  // these files.
  char text[64];
  int n = std::snprintf(text, sizeof(text), "%04d-%02d-%02dT%02d%02d%02d", local.tm_year + 1900, local.tm_mon + 1,
                        local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  if (number != 0) n += std::snprintf(text + n, sizeof(text) - n, "_%04u", number);
  n += std::snprintf(text + n, sizeof(text) - n, "%s", m_key.empty() ? ".log" : ".log.enc1");
  path.assign(m_settings.folder.data(), m_settings.folder.size());
  wstring_t leaf(m_settings.fileName);
  AppendAscii(leaf, text, static_cast<size_t>(n));
  JoinPath(path, leaf);
}

result_t RotatingFileTraceChannel::OpenTraceFile(const wstring_t* existing, TraceFileStream& old) {
  // The footer goes into the file before its stream moves to `old`; callers close `old` once the
  // mutex is released.
  if (m_stream.IsOpen()) {
    WriteTraceFileFooter(m_stream);
    m_stream.MoveTo(old);
  }
  // From here until success the channel has no current file and no size.
  m_currentPath.clear();
  m_currentSize = 0;
  const uint64_t now = RealtimeClockNow();

  // An empty folder means the current directory, as for the listing.
  if (!m_settings.folder.empty()) {
    const result_t r = MakeDirectories(m_settings.folder);
    if (Failed(r)) {
      m_lastFailureTime = now;
      return r;
    }
  }

  string_t narrow;
  wstring_t path;
  int fd = -1;
  if (existing) {
    m_stream.SetKey(m_key);
    result_t r = PathToUtf8(*existing, narrow);
    if (Failed(r)) return r;
    // Never through a link: only the series' own regular files are continued.
    const logfile::OpenResult opened = logfile::OpenRegular(narrow.c_str(), O_WRONLY);
    if (opened.fd == -1) return LogFileOpenResult(opened);
    fd = opened.fd;
    path = *existing;
  } else {
    // A new file within the same clock second continues the previous numbering: the first file of
    // a second has no suffix, later ones get _0001, _0002 and so on.
    const bool sameSecond = !IsUnset(m_openTime) &&
                            static_cast<int64_t>(m_openTime) / static_cast<int64_t>(datetime::kUnitsPerSecond) ==
                                static_cast<int64_t>(now) / static_cast<int64_t>(datetime::kUnitsPerSecond);
    uint32_t number = sameSecond ? m_nextNumber : 0;
    // At most 1000 numbers are tried; only eAlreadyExists from O_EXCL moves on to the next number,
    // and any other failure ends the attempt at once.
    const uint64_t limit = uint64_t(number) + 1000;
    for (;;) {
      m_nextNumber = number + 1;
      BuildFileName(now, number, path);
      m_stream.SetKey(m_key);
      result_t r = PathToUtf8(path, narrow);
      if (Succeeded(r)) {
        const logfile::OpenResult opened = logfile::OpenRegular(narrow.c_str(), O_WRONLY | O_CREAT | O_EXCL);
        fd = opened.fd;
        if (fd != -1) break;
        r = LogFileOpenResult(opened);
      }
      if (r == eAlreadyExists && number + 1 < limit) {
        ++number;
        continue;
      }
      m_lastFailureTime = now;
      return r;
    }
  }
  // A continued file is as old as its last change before this opening.
  uint64_t openTime = now;
  if (existing) {
    struct stat64 st;
    // st_mtime seconds scaled to clock units; if fstat fails, the open time is now.
    if (fstat64(fd, &st) == 0)
      openTime = static_cast<uint64_t>(static_cast<int64_t>(st.st_mtime) * static_cast<int64_t>(datetime::kUnitsPerSecond));
  }
  m_stream.Attach(fd);
  m_currentPath.swap(path);
  const result_t r = OpenDescriptor(fd, openTime);
  if (Failed(r)) m_lastFailureTime = now;
  return r;
}

result_t RotatingFileTraceChannel::OpenDescriptor(int fd, uint64_t openTime) {
  // A continued file is appended at its end; the size is read after the header is written, so it
  // counts the earlier content and the new header.
  if (lseek64(fd, 0, SEEK_END) == -1) return ResultFromErrno(errno);
  result_t r = WriteTraceFileHeader(m_stream, m_headerText);
  if (Failed(r)) return r;
  struct stat64 st;
  if (fstat64(fd, &st) != 0) return ResultFromErrno(errno);
  m_currentSize = static_cast<uint64_t>(st.st_size);
  m_openTime = static_cast<uint64_t>(CheckUtcTimestamp(openTime).value);
  return sOk;
}

void RotatingFileTraceChannel::DeleteOldTraceFiles() {
  // Settings and the current path are copied under the lock; the scan and the unlinks run without
  // it.
  RotatingTraceSettings settings;
  wstring_t current;
  {
    RecursiveMutexGuard guard(m_mutex);
    settings = m_settings;
    current = m_currentPath;
  }
  TraceFileMap files;
  uint64_t total = 0;
  // A scan cut short counts too: what it did list beyond the kept newest
  // files is surplus all the same.
  ScanTraceFiles(settings, files, total);
  // At least one file always remains: with maxFileCount 3 and five files, the two oldest go, and
  // total drops by each one's listed size.
  while (files.size() > 1) {
    const bool tooMany = settings.maxFileCount != 0 && files.size() > settings.maxFileCount;
    const bool tooLarge = settings.maxTotalSize != 0 && total > settings.maxTotalSize;
    if (!tooMany && !tooLarge) break;
    // The oldest file, but never the newest nor the one being written.
    auto victim = files.begin();
    const auto newest = std::prev(files.end());
    while (victim != newest && victim->first == current) ++victim;
    if (victim == newest) break;
    string_t narrow;
    // The entry leaves the map and its size leaves the total whether or not unlink succeeds, so
    // every pass shrinks the map.
    if (Succeeded(PathToUtf8(victim->first, narrow))) ::unlink(narrow.c_str());
    total -= victim->second;
    files.erase(victim);
  }
}

result_t RotatingFileTraceChannel::Write(const TraceRecord* record) {
  if (!record) return eInvalidArgument;
  TraceFileStream old;
  bool rotated = false;
  result_t r;
  try {
    RecursiveMutexGuard guard(m_mutex);
    // Rotation, including retries after failed opens, happens inside Write before the line is
    // built.
    if (ShouldRotate(RealtimeClockNow())) {
      rotated = true;
      r = OpenTraceFile(nullptr, old);
      if (Failed(r)) return r;  // `old` closes after the lock is released
    }
    if (!m_stream.IsOpen()) return sFalse;
    string_t line;
    BuildTraceLine(*record, line);
    r = m_stream.Write(reinterpret_cast<uint8_t*>(line.data()), line.size());
    // Only lines that were written are counted; the next ShouldRotate compares this total with
    // maxFileSize.
    if (Succeeded(r)) m_currentSize += line.size();
  } catch (...) {
    r = ResultFromCurrentException();
  }
  // The old file is closed after the lock is released, and old files are pruned only after a
  // successful write.
  if (rotated) {
    old.Close();
    if (Succeeded(r)) DeleteOldTraceFiles();
  }
  return r;
}

result_t RotatingFileTraceChannel::SetRotationSettings(const RotatingTraceSettings* settings) {
  if (!settings || !IsValidRotatingSettings(*settings)) return eInvalidArgument;
  TraceFileStream old;
  try {
    RecursiveMutexGuard guard(m_mutex);
    // Same name and folder: the limits change in place and the current file stays open; a
    // different series starts a new file at once.
    if (settings->fileName == m_settings.fileName && settings->folder == m_settings.folder) {
      m_settings.rotationPeriod = settings->rotationPeriod;
      m_settings.maxFileSize = settings->maxFileSize;
      m_settings.maxFileCount = settings->maxFileCount;
      m_settings.maxTotalSize = settings->maxTotalSize;
      m_settings.continueLastFile = settings->continueLastFile;
    } else {
      RotatingTraceSettings copy(*settings);
      std::swap(m_settings, copy);
      // If the new file cannot be opened, the new settings stay and sFalse is returned; later
      // Writes retry.
      if (Failed(OpenTraceFile(nullptr, old))) return sFalse;
    }
  } catch (...) {
    return ResultFromCurrentException();
  }
  old.Close();
  DeleteOldTraceFiles();
  return sOk;
}

result_t RotatingFileTraceChannel::GetRotationSettings(RotatingTraceSettings* out) {
  if (!out) return eInvalidArgument;
  try {
    RecursiveMutexGuard guard(m_mutex);
    *out = m_settings;
    return sOk;
  } catch (...) {
    return ResultFromCurrentException();
  }
}

result_t RotatingFileTraceChannel::SetHeaderText(const char* text) {
  try {
    RecursiveMutexGuard guard(m_mutex);
    // Used from the next file's header on, since the header is written only when a file is opened.
    m_headerText.assign(text);
    return sOk;
  } catch (...) {
    return ResultFromCurrentException();
  }
}

result_t RotatingFileTraceChannel::GetHeaderText(string_t& out) {
  try {
    RecursiveMutexGuard guard(m_mutex);
    out.assign(m_headerText.data(), m_headerText.size());
    return sOk;
  } catch (...) {
    return ResultFromCurrentException();
  }
}

result_t RotatingFileTraceChannel::SetKey(const ByteRange* key) {
  TraceFileStream old;
  try {
    RecursiveMutexGuard guard(m_mutex);
    CopyKey(key, m_key);
    // Every key change starts a new file, even a change to the same key, so each file holds one
    // key; an empty key gives a ".log" name and any other key gives ".log.enc1".
    if (Failed(OpenTraceFile(nullptr, old))) return sFalse;
  } catch (...) {
    return ResultFromCurrentException();
  }
  old.Close();
  DeleteOldTraceFiles();
  return sOk;
}

result_t RotatingFileTraceChannel::GetKey(vector_t<uint8_t>& out) {
  try {
    RecursiveMutexGuard guard(m_mutex);
    out.clear();
    out.append(m_key.data(), m_key.size());
    return sOk;
  } catch (...) {
    return ResultFromCurrentException();
  }
}

result_t RotatingFileTraceChannel::Flush() {
  RecursiveMutexGuard guard(m_mutex);
  // eInvalidState while no file is open, for example after a failed rotation.
  if (!m_stream.IsOpen()) return eInvalidState;
  return ::fsync(m_stream.Fd()) == 0 ? sOk : ResultFromErrno(errno);
}

}  // namespace yla
