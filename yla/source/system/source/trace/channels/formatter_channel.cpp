/*
 * Builds a text prefix for each trace record from a pattern and forwards the record downstream.
 * FormatTraceLine expands '%' directives and backslash escapes into a fixed buffer, stopping at
 * the first directive piece that does not fit. FormatterTraceChannel keeps the pattern and one
 * counted downstream channel under a read-write lock. Its Write formats into a stack buffer and
 * forwards a copy of the record whose prefix points at that buffer.
 */
#include "formatter_channel.h"

#include <unistd.h>

#include <cstring>
#include <ctime>
#include <stdexcept>

#include "yla/rtl/result/result_text.h"
#include "yla/rtl/types/text_conversion.h"
#include "yla/util/datetime.h"
#include "yla/util/fixed_buffer.h"

namespace yla {
namespace {

void PutNumber(FixedTextBuffer& out, uint64_t value, uint32_t width) {
  FixedFormatUnsigned64(out, FormatSpec::ZeroPadded(width), value, 10);
}

void PutText(FixedTextBuffer& out, const char* text, uint32_t length) {
  FixedFormatPadded(out, FormatSpec(), text, length, nullptr, 0);
}

// The host name through the locale's wide form and back, so a name that is no
// valid text in the locale shows as "unknown".
void PutHostName(FixedTextBuffer& out) {
  // The name buffer is zero-filled and gethostname may fill only sizeof - 1 bytes, so the last
  // byte is never overwritten.
  char name[65] = {};
  string_t text;
  bool ok = gethostname(name, sizeof(name) - 1) == 0;
  if (ok) {
    try {
      const wstring_t wide = MultibyteToWide(name);
      ok = Succeeded(WideToMultibyte(wide.data(), wide.size(), text));
    } catch (const std::out_of_range&) {
      // out_of_range means the output buffer is full, so it reaches the caller; any other failure
      // prints "unknown".
      throw;
    } catch (...) {
      ok = false;
    }
  }
  if (ok)
    PutText(out, text.data(), text.size());
  else
    PutText(out, "unknown", 7);
}

// For an unknown letter, known becomes false and the letter itself comes back, so the caller
// writes the backslash and the letter, as in "\q".
char Escaped(char c, bool* known) {
  *known = true;
  switch (c) {
    case '"': return '"';
    case '\'': return '\'';
    case '?': return '?';
    case '\\': return '\\';
    case 'a': return '\a';
    case 'b': return '\b';
    case 'f': return '\f';
    case 'n': return '\n';
    case 'r': return '\r';
    case 't': return '\t';
    case 'v': return '\v';
    default: *known = false; return c;
  }
}

// strchr also matches the terminating NUL, so the check for 0 keeps a NUL from counting as a
// directive.
bool IsDirective(char c) { return std::strchr("%YmdHMSiXPpNCID", c) != nullptr && c != 0; }

struct LineTime {
  struct tm local;
  uint32_t milliseconds;
};

// Appends one directive's expansion; a piece that does not fit throws out_of_range.
void PutDirective(FixedTextBuffer& out, char d, const TraceRecord& record, const LineTime& t) {
  switch (d) {
    case '%': PutText(out, "%", 1); break;
    // struct tm counts years from 1900 and months from 0, so the offsets give, for example, 2024
    // and 03.
    case 'Y': PutNumber(out, static_cast<uint32_t>(t.local.tm_year + 1900), 4); break;
    case 'm': PutNumber(out, static_cast<uint32_t>(t.local.tm_mon + 1), 2); break;
    case 'd': PutNumber(out, static_cast<uint32_t>(t.local.tm_mday), 2); break;
    case 'H': PutNumber(out, static_cast<uint32_t>(t.local.tm_hour), 2); break;
    case 'M': PutNumber(out, static_cast<uint32_t>(t.local.tm_min), 2); break;
    case 'S': PutNumber(out, static_cast<uint32_t>(t.local.tm_sec), 2); break;
    case 'i': PutNumber(out, t.milliseconds, 3); break;
    // Hour, minute, second and millisecond, for example 14:05:09.042.
    case 'X':
      PutNumber(out, static_cast<uint32_t>(t.local.tm_hour), 2);
      PutText(out, ":", 1);
      PutNumber(out, static_cast<uint32_t>(t.local.tm_min), 2);
      PutText(out, ":", 1);
      PutNumber(out, static_cast<uint32_t>(t.local.tm_sec), 2);
      PutText(out, ".", 1);
      PutNumber(out, t.milliseconds, 3);
      break;
    case 'P': PutNumber(out, record.processId, 0); break;
    case 'p': {
      const char* name = TraceLevelName(record.level);
      PutText(out, name, static_cast<uint32_t>(std::strlen(name)));
      break;
    }
    case 'N': PutHostName(out); break;
    case 'C':
      // The whole given range; the category need not be NUL-terminated.
      if (record.categoryBegin && record.categoryEnd > record.categoryBegin)
        PutText(out, record.categoryBegin, static_cast<uint32_t>(record.categoryEnd - record.categoryBegin));
      break;
    case 'I': PutNumber(out, static_cast<uint64_t>(record.threadId), 0); break;
    case 'D': PutNumber(out, static_cast<uint64_t>(record.extraId), 0); break;
  }
}

}  // namespace

uint32_t FormatTraceLine(const char* pattern, uint32_t patternLength, const TraceRecord& record, char* buffer,
                         uint32_t size) noexcept {
  if (size == 0) return 0;
  FixedTextBuffer out(buffer, buffer + size);
  LineTime t;
  try {
    const int64_t since1970 = static_cast<int64_t>(record.time - datetime::kEpochDifference);
    ToLocalTime(static_cast<uint64_t>(since1970), t.local);
    // Example: since1970 = 12,345,678,901 gives 1,234,567 after dividing by 10000 and 567 after
    // the remainder. C++ keeps the sign of a negative remainder, so the absolute value is taken.
    const int64_t ms = (since1970 / 10000) % 1000;
    t.milliseconds = static_cast<uint32_t>(ms < 0 ? -ms : ms);
  } catch (...) {
    return 0;  // a time the platform cannot show leaves the line empty
  }

  // A literal goes in only while the character, the NUL and one more byte fit.
  auto literal = [&out](char c) {
    if (out.Free() >= 3) out.Put(&c, 1);
  };
  try {
    // Examples: "%%" gives "%", "%Q" is not a directive and is copied as "%Q", "\t" gives a tab,
    // and a trailing lone '%' or '\' is copied as it stands.
    for (uint32_t i = 0; i < patternLength; ++i) {
      const char c = pattern[i];
      if (c == '%') {
        if (i + 1 == patternLength) {
          literal('%');
        } else if (IsDirective(pattern[i + 1])) {
          PutDirective(out, pattern[++i], record, t);
        } else {
          literal('%');
          literal(pattern[++i]);
        }
      } else if (c == '\\') {
        if (i + 1 == patternLength) {
          literal('\\');
        } else {
          bool known;
          const char e = Escaped(pattern[++i], &known);
          if (!known) literal('\\');
          literal(e);
        }
      } else {
        literal(c);
      }
    }
  } catch (...) {
    // The first directive piece that does not fit ends the line.
  }
  return out.Length();
}

// The default prefix is the time, the thread id and the level name, each followed by a tab.
FormatterTraceChannel::FormatterTraceChannel(IServiceLocator* locator)
    : ObjectRootEx(locator), m_pattern("%X\t%I\t%p\t") {}

FormatterTraceChannel::~FormatterTraceChannel() {
  if (m_channel) m_channel->Release();
}

result_t FormatterTraceChannel::FinalConstruct() {
  const int e = m_lock.Init();
  return e ? ResultFromErrno(e) : sOk;
}

// The shared lock lets writes run together while SetChannel and SetPattern wait. With no
// downstream channel the record is dropped with sFalse.
result_t FormatterTraceChannel::Write(const TraceRecord* record) {
  if (!record) return eInvalidArgument;
  try {
    SharedLockGuard guard(m_lock);
    if (!m_channel) return sFalse;
    char line[kLineSize];
    const uint32_t length = FormatTraceLine(m_pattern.data(), m_pattern.size(), *record, line, kLineSize);
    // The copy changes only the prefix; the body and all other fields come from the caller's
    // record.
    TraceRecord formatted = *record;
    formatted.prefixBegin = line;
    formatted.prefixEnd = line + length;
    return m_channel->Write(&formatted);
  } catch (...) {
    return ResultFromCurrentException();
  }
}

result_t FormatterTraceChannel::GetPattern(string_t* out) {
  if (!out) return eInvalidArgument;
  try {
    SharedLockGuard guard(m_lock);
    out->assign(m_pattern.data(), m_pattern.size());
    return sOk;
  } catch (...) {
    return ResultFromCurrentException();
  }
}

result_t FormatterTraceChannel::SetPattern(const char* pattern) {
  if (!pattern) return eInvalidArgument;
  try {
    // The copy is made before locking, so allocation happens outside the exclusive lock. After the
    // swap it holds the old pattern, which is freed once the guard is gone.
    string_t copy(pattern);
    ExclusiveLockGuard guard(m_lock);
    m_pattern.swap(copy);
    return sOk;
  } catch (...) {
    return ResultFromCurrentException();
  }
}

result_t FormatterTraceChannel::GetChannel(ITraceChannel** out) {
  if (!out) return eInvalidArgument;
  try {
    SharedLockGuard guard(m_lock);
    // The reference is taken under the lock, so a concurrent SetChannel cannot release the channel
    // before the caller owns it.
    if (m_channel) m_channel->AddRef();
    *out = m_channel;
    return sOk;
  } catch (...) {
    return ResultFromCurrentException();
  }
}

result_t FormatterTraceChannel::SetChannel(ITraceChannel* channel) {
  // The new channel's reference is taken before locking so the failure path can give it back. The
  // old channel is released after the lock is gone.
  if (channel) channel->AddRef();
  ITraceChannel* old;
  try {
    ExclusiveLockGuard guard(m_lock);
    old = m_channel;
    m_channel = channel;
  } catch (...) {
    if (channel) channel->Release();
    return ResultFromCurrentException();
  }
  if (old) old->Release();
  return sOk;
}

}  // namespace yla
