/*
 * Formats trace items into a byte buffer owned by an ITracer and hands the buffer back when the
 * message ends. TraceMessage asks the tracer for the first buffer at the message's level. The
 * operator<< overloads turn numbers, texts, pointers and result codes into bytes through
 * WritePadded, WriteUtf16 and WriteRaw, and every write first calls Reserve, which grows the
 * buffer by asking the same tracer again. A pending width is cleared by the item that uses it,
 * while base, adjustment, float style, precision, fill and showbase persist. Commit passes the
 * buffer and its length to CommitMessage at most once.
 */
#include "yla/rtl/trace/trace_stream.h"

#include <climits>
#include <cstdio>
#include <cstring>

#include "yla/rtl/result/result_text.h"
#include "yla/rtl/types/text_conversion.h"

namespace yla {
namespace {

// Level passed to BeginMessage for every growth request, including the one that starts a new
// message after a failed growth.
constexpr int32_t kGrowthLevel = 1000;

uint32_t TextLength(const char* text) { return static_cast<uint32_t>(std::strlen(text)); }

}  // namespace

// Makes room for n more bytes, with sums taken in 64 bits so a length near UINT32_MAX cannot wrap.
// The new size is the larger of twice the capacity and the exact need, capped at UINT32_MAX. With
// capacity 1024 and need 1700 it asks for 2048; with capacity 0 and need 4 it asks for 4. When
// m_buffer is null, BeginMessage gets a null buffer, so the tracer is asked for a new buffer
// rather than a larger one.
bool TraceStream::Reserve(uint32_t n) {
  const uint64_t needed = uint64_t(m_length) + n;
  if (needed > UINT32_MAX) return false;
  // Room alone is not enough: with no buffer there is nothing to write into.
  if (needed <= m_capacity && m_buffer) return true;
  if (!m_tracer) return false;
  uint64_t size = 2 * uint64_t(m_capacity);
  if (size < needed) size = needed;
  if (size > UINT32_MAX) size = UINT32_MAX;
  // Success needs both sOk and a non-null buffer, and the capacity changes only after both hold.
  if (m_tracer->BeginMessage(kGrowthLevel, &m_buffer, static_cast<uint32_t>(size)) == sOk && m_buffer) {
    m_capacity = static_cast<uint32_t>(size);
    return true;
  }
  // The tracer has freed the old buffer; a later write starts a new one.
  m_buffer = nullptr;
  // Clearing the length and capacity makes the next Reserve start from empty. Text written before
  // the failure is lost, as the growth test expects.
  m_length = 0;
  m_capacity = 0;
  return false;
}

// Put and PutFill do no checks; they rely on Reserve having already succeeded for the bytes they
// add.
void TraceStream::Put(const char* text, uint32_t count) {
  std::memcpy(m_buffer + m_length, text, count);
  m_length += count;
}

void TraceStream::PutFill(char c, uint32_t count) {
  std::memset(m_buffer + m_length, c, count);
  m_length += count;
}

void TraceStream::WriteRaw(const char* text, uint32_t count) {
  // An empty write returns before Reserve, so it never opens a new message after a lost buffer.
  if (count == 0 || !Reserve(count)) return;
  Put(text, count);
}

// Writes one field: the prefix, then the text, padded to the pending width with the fill
// character. Right adjustment, used when neither left nor internal is set, pads before the prefix;
// internal pads between prefix and text; left pads after. With width 6, prefix 0x and text ff,
// used is 4 and pad is 2. The width is cleared before the size checks, so even a dropped field
// consumes it.
void TraceStream::WritePadded(const char* prefix, uint32_t prefixCount, const char* text, uint32_t textCount) {
  const uint64_t used = uint64_t(prefixCount) + textCount;
  const uint32_t pad = used < m_width ? m_width - static_cast<uint32_t>(used) : 0;
  m_width = 0;
  const uint64_t total = used + pad;
  if (total == 0 || total > UINT32_MAX || !Reserve(static_cast<uint32_t>(total))) return;
  const uint32_t adjust = m_flags & kAdjustField;
  if (adjust != kLeft && adjust != kInternal) PutFill(m_fill, pad);
  Put(prefix, prefixCount);
  if (adjust == kInternal) PutFill(m_fill, pad);
  Put(text, textCount);
  if (adjust == kLeft) PutFill(m_fill, pad);
}

// Makes two passes over the units. The first sums the UTF-8 byte count so Reserve is called once,
// and the second encodes straight into the buffer. Padding counts UTF-16 units, not bytes: three
// units taking two bytes each, in width 5, get two fill characters. Internal adjustment is treated
// as right here.
void TraceStream::WriteUtf16(const char16_t* units, uint32_t count) {
  uint64_t bytes = 0;
  for (std::size_t i = 0; i < count;) bytes += Utf8Length(NextUtf16CodePoint(units, count, i));
  const uint32_t pad = count < m_width ? m_width - count : 0;
  m_width = 0;
  const uint64_t total = bytes + pad;
  if (total == 0 || total > UINT32_MAX || !Reserve(static_cast<uint32_t>(total))) return;
  const uint32_t adjust = m_flags & kAdjustField;
  if (adjust != kLeft) PutFill(m_fill, pad);
  char* out = m_buffer + m_length;
  for (std::size_t i = 0; i < count;) out = EncodeUtf8(NextUtf16CodePoint(units, count, i), out);
  m_length = static_cast<uint32_t>(out - m_buffer);
  if (adjust == kLeft) PutFill(m_fill, pad);
}

// Any base field other than hex or oct, including none set, means decimal.
uint32_t TraceStream::Base() const {
  const uint32_t base = m_flags & kBaseField;
  return base == kHex ? 16 : base == kOct ? 8 : 10;
}

// Digits are produced backwards from the end of a local buffer, and digits points at the first of
// them. A minus sign is written only in base 10. In other bases the caller has already passed the
// unsigned bit pattern, and the prefix comes from BasePrefix and the showbase flag.
void TraceStream::WriteInteger(uint64_t magnitude, bool negative) {
  const uint32_t base = Base();
  char buffer[format_detail::kMaxDigits];
  char* end = buffer + sizeof(buffer);
  const char* digits = format_detail::Digits(magnitude, base, end);
  const char* prefix = negative && base == 10 ? "-" : format_detail::BasePrefix(base, (m_flags & kShowBase) != 0);
  WritePadded(prefix, TextLength(prefix), digits, static_cast<uint32_t>(end - digits));
}

// Prints 0x through WritePadded first, so a pending setw pads the 0x itself: setw(4) puts two
// spaces before it. It then writes the value as a hex field of width 8 filled with '0', and values
// with more than eight digits keep all of them. Flags and fill are restored afterwards, so the
// forced hex and '0' fill do not carry into later items. A showbase that is already set stays in
// effect for the value.
void TraceStream::WriteHexWord(uint64_t value) {
  WritePadded("", 0, "0x", 2);
  const uint32_t savedFlags = m_flags;
  const char savedFill = m_fill;
  m_width = 8;
  m_fill = '0';
  setf(kHex, kBaseField);
  WriteInteger(value, false);
  m_flags = savedFlags;
  m_fill = savedFill;
}

// A null pointer prints as (null), padded like any other text.
TraceStream& TraceStream::operator<<(const char* text) {
  if (!text) text = "(null)";
  WritePadded("", 0, text, TextLength(text));
  return *this;
}

TraceStream& TraceStream::operator<<(char c) {
  WritePadded("", 0, &c, 1);
  return *this;
}

// Bools print as 1 or 0 through the integer path, so base and showbase apply: true in hex with
// showbase is 0x1.
TraceStream& TraceStream::operator<<(bool value) {
  WriteInteger(value ? 1 : 0, false);
  return *this;
}

// The magnitude is 0u minus the unsigned value, which stays defined for INT_MIN. In hex, -5 prints
// as fffffffb.
TraceStream& TraceStream::operator<<(int value) {
  // Outside base 10 the value is its unsigned 32-bit form.
  if (value < 0 && Base() == 10)
    WriteInteger(0u - static_cast<uint32_t>(value), true);
  else
    WriteInteger(static_cast<uint32_t>(value), false);
  return *this;
}

TraceStream& TraceStream::operator<<(unsigned value) {
  WriteInteger(value, false);
  return *this;
}

// Same scheme in 64 bits. INT64_MIN prints as -9223372036854775808 because its magnitude fits in
// uint64_t.
TraceStream& TraceStream::operator<<(long long value) {
  if (value < 0 && Base() == 10)
    WriteInteger(0u - static_cast<uint64_t>(value), true);
  else
    WriteInteger(static_cast<uint64_t>(value), false);
  return *this;
}

TraceStream& TraceStream::operator<<(unsigned long long value) {
  WriteInteger(value, false);
  return *this;
}

// long takes the int path or the long long path depending on its size, so its hex form has 8 or 16
// digits to match.
TraceStream& TraceStream::operator<<(long value) {
  if constexpr (sizeof(long) == sizeof(int)) return *this << static_cast<int>(value);
  return *this << static_cast<long long>(value);
}

TraceStream& TraceStream::operator<<(unsigned long value) {
  if constexpr (sizeof(long) == sizeof(int)) return *this << static_cast<unsigned>(value);
  return *this << static_cast<unsigned long long>(value);
}

// Width and precision go straight to snprintf, so padding is spaces on the left, and the stream's
// fill and adjustment do not apply to doubles. Output longer than 127 characters is cut to what
// fits.
TraceStream& TraceStream::operator<<(double value) {
  const int width = m_width > INT_MAX ? INT_MAX : static_cast<int>(m_width);
  m_width = 0;
  char text[128];
  const char* format = (m_flags & kFloatField) == kScientific ? "%*.*e" : "%*.*f";
  const int n = std::snprintf(text, sizeof(text), format, width, static_cast<int>(m_precision), value);
  if (n > 0) WriteRaw(text, n < static_cast<int>(sizeof(text)) ? static_cast<uint32_t>(n) : sizeof(text) - 1);
  return *this;
}

TraceStream& TraceStream::operator<<(const void* pointer) {
  WriteHexWord(reinterpret_cast<uintptr_t>(pointer));
  return *this;
}

// Counts units up to the terminating zero. A null pointer goes through the narrow text path and
// prints (null).
TraceStream& TraceStream::operator<<(const char16_t* text) {
  if (!text) return *this << static_cast<const char*>(nullptr);
  uint32_t count = 0;
  while (text[count]) ++count;
  WriteUtf16(text, count);
  return *this;
}

TraceStream& TraceStream::operator<<(const wstring_t& text) {
  WriteUtf16(text.data(), static_cast<uint32_t>(text.size()));
  return *this;
}

TraceStream& TraceStream::operator<<(const string_t& text) {
  WritePadded("", 0, text.data(), static_cast<uint32_t>(text.size()));
  return *this;
}

// Each base, adjustment or float manipulator replaces its whole field through setf, so dec after
// hex switches back. This switch only ever sets ShowBase, so once given it holds for the rest of
// the message.
TraceStream& TraceStream::operator<<(TraceManipulator m) {
  switch (m.kind) {
    case TraceManipulator::Hex: setf(kHex, kBaseField); break;
    case TraceManipulator::Oct: setf(kOct, kBaseField); break;
    case TraceManipulator::Dec: setf(kDec, kBaseField); break;
    case TraceManipulator::ShowBase: m_flags |= kShowBase; break;
    case TraceManipulator::Left: setf(kLeft, kAdjustField); break;
    case TraceManipulator::Right: setf(kRight, kAdjustField); break;
    case TraceManipulator::Internal: setf(kInternal, kAdjustField); break;
    case TraceManipulator::Fixed: setf(kFixed, kFloatField); break;
    case TraceManipulator::Scientific: setf(kScientific, kFloatField); break;
  }
  return *this;
}

// Writes the code as 0x and eight digits, then its text in parentheses, for example 0x80000041
// (Out of memory).
TraceStream& TraceStream::operator<<(ResultCode r) {
  // Result codes keep exactly eight digits.
  WriteHexWord(static_cast<uint32_t>(r.code));
  WriteRaw(" (", 2);
  const wstring_t text = ResultCodeToText(r.code);
  WriteUtf16(text.data(), static_cast<uint32_t>(text.size()));
  WriteRaw(")", 1);
  return *this;
}

// Always prefixed with 0x, whatever the showbase flag, and padded together with the prefix as one
// field. For example, 255 in width 6 gives two spaces then 0xff, and zero prints as 0x0.
TraceStream& TraceStream::operator<<(HexValue h) {
  char buffer[format_detail::kMaxDigits];
  char* end = buffer + sizeof(buffer);
  const char* digits = format_detail::Digits(h.value, 16, end);
  WritePadded("0x", 2, digits, static_cast<uint32_t>(end - digits));
  return *this;
}

// Takes base, width, fill and adjustment from the number's own spec and leaves the stream's width
// pending for the next item. An adjust above 0 pads before the prefix, 0 pads between prefix and
// digits, and below 0 pads after the digits. If NarrowFill returns false, pad is 0 and the number
// is written unpadded.
TraceStream& TraceStream::operator<<(const FormattedNumber& n) {
  const FormatSpec& spec = n.spec;
  char buffer[format_detail::kMaxDigits];
  char* end = buffer + sizeof(buffer);
  const char* digits = format_detail::Digits(n.value, spec.base, end);
  const uint32_t digitCount = static_cast<uint32_t>(end - digits);
  const char* prefix = format_detail::BasePrefix(spec.base, spec.showBase);
  const uint32_t prefixCount = TextLength(prefix);
  char fill = 0;
  const uint32_t used = digitCount + prefixCount;
  const uint32_t pad = used < spec.width && format_detail::NarrowFill(spec.fill, &fill) ? spec.width - used : 0;
  if (!Reserve(used + pad)) return *this;
  if (spec.adjust > 0) PutFill(fill, pad);
  Put(prefix, prefixCount);
  if (spec.adjust == 0) PutFill(fill, pad);
  Put(digits, digitCount);
  if (spec.adjust < 0) PutFill(fill, pad);
  return *this;
}

// A null or empty prefix writes no tab, giving just the name, () and a space. Otherwise the output
// is prefix, tab, name.
TraceStream& TraceStream::operator<<(const FunctionHeader& f) {
  const char* prefix = f.prefix ? f.prefix : "";
  *this << prefix;
  if (*prefix) WriteRaw("\t", 1);
  *this << f.name;
  WriteRaw("() ", 3);
  return *this;
}

// A null result pointer prints as 0x00000000.
TraceStream& TraceStream::operator<<(const CheckResultRecord& c) {
  *this << c.file << ':' << c.line << '(' << c.name << "),(" << c.expression << ") failed: result = ";
  WriteHexWord(static_cast<uint32_t>(c.result ? *c.result : 0));
  return *this;
}

// Asks the tracer for the first buffer at the message's own level. If the tracer refuses, as the
// fake does above its maximum level, m_buffer stays null and every later write is dropped. The
// capacity is set only when a buffer was actually returned.
TraceMessage::TraceMessage(ITracer* tracer, int32_t level) : m_tracer(tracer) {
  if (!tracer) return;
  if (tracer->BeginMessage(level, &m_buffer, kInitialSize) != sOk)
    m_buffer = nullptr;
  else if (m_buffer)
    m_capacity = kInitialSize;
}

TraceMessage::~TraceMessage() { Commit(); }

// Clears m_buffer before handing the buffer over. A second call, such as the destructor's after an
// explicit Commit, then returns sFalse instead of committing twice. The length is clamped to
// INT32_MAX to fit CommitMessage's signed parameter.
result_t TraceMessage::Commit() noexcept {
  if (!m_buffer) return sFalse;
  char* buffer = m_buffer;
  m_buffer = nullptr;
  const int32_t length = m_length > INT32_MAX ? INT32_MAX : static_cast<int32_t>(m_length);
  return m_tracer->CommitMessage(buffer, length);
}

}  // namespace yla
