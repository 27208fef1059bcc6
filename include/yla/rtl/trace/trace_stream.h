#pragma once
// Writing one trace message into the buffer an ITracer lends:
//
//   yla::Trace(tracer, 300, "LaSp\t", "open failed: ", yla::ResultCode(r), " at ", yla::hex, offset);
//   YLA_TRACE(tracer, 300, "LaSp\t", e);   // items are not evaluated when the level is off
//
// or by hand:
//   yla::TraceMessage msg(tracer, 300);
//   if (msg) { msg.Write("x = ", x); msg.Commit(); }
#include <cstddef>
#include <cstdint>

#include "yla/rtl/format/format.h"
#include "yla/rtl/object/interfaces.h"
#include "yla/rtl/result/result.h"
#include "yla/rtl/types/basic_string.h"

namespace yla {

// Flag manipulators; they write nothing.
struct TraceManipulator {
  enum Kind : uint32_t { Hex, Oct, Dec, ShowBase, Left, Right, Internal, Fixed, Scientific };
  Kind kind;
};
inline constexpr TraceManipulator hex{TraceManipulator::Hex};
inline constexpr TraceManipulator oct{TraceManipulator::Oct};
inline constexpr TraceManipulator dec{TraceManipulator::Dec};
inline constexpr TraceManipulator showbase{TraceManipulator::ShowBase};
inline constexpr TraceManipulator left{TraceManipulator::Left};
inline constexpr TraceManipulator right{TraceManipulator::Right};
inline constexpr TraceManipulator internal{TraceManipulator::Internal};
inline constexpr TraceManipulator fixed{TraceManipulator::Fixed};
inline constexpr TraceManipulator scientific{TraceManipulator::Scientific};

// Width of the next item, fill and double precision, as with the standard streams.
struct TraceWidth {
  uint32_t width;
};
struct TraceFill {
  char fill;
};
struct TracePrecision {
  int32_t precision;
};
inline TraceWidth setw(uint32_t width) { return TraceWidth{width}; }
inline TraceFill setfill(char fill) { return TraceFill{fill}; }
inline TracePrecision setprecision(int32_t precision) { return TracePrecision{precision}; }

// "0x", eight hex digits, " (", the code's text, ")".
struct ResultCode {
  explicit ResultCode(result_t c) : code(c) {}
  result_t code;
};

// "0x" and the hex digits without leading zeros, padded as one field.
struct HexValue {
  explicit HexValue(uint64_t v) : value(v) {}
  uint64_t value;
};

// A number under its own FormatSpec; the stream's flags and width stay as they are.
struct FormattedNumber {
  FormattedNumber(uint32_t v, const FormatSpec& s) : value(v), spec(s) {}
  uint32_t value;
  FormatSpec spec;
};

// The prefix, a tab when the prefix is not empty, the name and "() ".
struct FunctionHeader {
  const char* prefix;
  const char* name;
};

// file:line(name),(expression) failed: result = 0x........
struct CheckResultRecord {
  const char* file;
  int line;
  const char* name;
  const char* expression;
  const result_t* result;
};

// The formatting state over one message. Writers never report errors.
class TraceStream {
 public:
  // Flag values of the standard streams.
  static constexpr uint32_t kDec = 0x2, kFixed = 0x4, kHex = 0x8, kInternal = 0x10, kLeft = 0x20, kOct = 0x40,
                            kRight = 0x80, kScientific = 0x100, kShowBase = 0x200, kSkipWs = 0x1000;
  static constexpr uint32_t kBaseField = kDec | kOct | kHex;
  static constexpr uint32_t kAdjustField = kLeft | kRight | kInternal;
  static constexpr uint32_t kFloatField = kScientific | kFixed;

  TraceStream(ITracer* tracer, char* buffer, uint32_t capacity)
      : m_tracer(tracer), m_buffer(buffer), m_capacity(buffer ? capacity : 0) {}
  TraceStream(const TraceStream&) = delete;
  TraceStream& operator=(const TraceStream&) = delete;

  char* Buffer() const { return m_buffer; }
  uint32_t Length() const { return m_length; }
  uint32_t Capacity() const { return m_capacity; }

  uint32_t flags() const { return m_flags; }
  void flags(uint32_t f) { m_flags = f; }
  // Replaces the bits of `mask` with those of `f`.
  void setf(uint32_t f, uint32_t mask) { m_flags = (m_flags & ~mask) | (f & mask); }
  uint32_t width() const { return m_width; }
  void width(uint32_t w) { m_width = w; }
  int32_t precision() const { return m_precision; }
  void precision(int32_t p) { m_precision = p; }
  char fill() const { return m_fill; }
  void fill(char c) { m_fill = c; }

  // Bytes as they are, no padding; the width stays.
  void WriteRaw(const char* text, uint32_t count);
  // Prefix and text padded to the width by the adjust flags; clears the width.
  void WritePadded(const char* prefix, uint32_t prefixCount, const char* text, uint32_t textCount);
  // UTF-8 of UTF-16 units, padded by the unit count; clears the width.
  void WriteUtf16(const char16_t* units, uint32_t count);

  TraceStream& operator<<(const char* text);
  TraceStream& operator<<(char c);
  TraceStream& operator<<(bool value);
  TraceStream& operator<<(int value);
  TraceStream& operator<<(unsigned value);
  TraceStream& operator<<(long value);
  TraceStream& operator<<(unsigned long value);
  TraceStream& operator<<(long long value);
  TraceStream& operator<<(unsigned long long value);
  TraceStream& operator<<(double value);
  TraceStream& operator<<(const void* pointer);
  TraceStream& operator<<(std::nullptr_t) { return *this << static_cast<const void*>(nullptr); }
  TraceStream& operator<<(const char16_t* text);
  TraceStream& operator<<(const wstring_t& text);
  TraceStream& operator<<(const string_t& text);
  TraceStream& operator<<(TraceManipulator m);
  TraceStream& operator<<(TraceWidth w) { m_width = w.width; return *this; }
  TraceStream& operator<<(TraceFill f) { m_fill = f.fill; return *this; }
  TraceStream& operator<<(TracePrecision p) { m_precision = p.precision; return *this; }
  TraceStream& operator<<(ResultCode r);
  TraceStream& operator<<(HexValue h);
  TraceStream& operator<<(const FormattedNumber& n);
  TraceStream& operator<<(const FunctionHeader& f);
  TraceStream& operator<<(const CheckResultRecord& c);

 private:
  bool Reserve(uint32_t n);
  void Put(const char* text, uint32_t count);
  void PutFill(char c, uint32_t count);
  uint32_t Base() const;
  void WriteInteger(uint64_t magnitude, bool negative);
  // "0x" padded, then at least eight '0'-filled hex digits of `value`.
  void WriteHexWord(uint64_t value);

  ITracer* m_tracer;
  char* m_buffer;
  uint32_t m_capacity;
  uint32_t m_length = 0;
  uint32_t m_flags = kDec | kSkipWs;
  int32_t m_precision = 6;
  uint32_t m_width = 0;
  char m_fill = ' ';
};

// A message opened at construction and sent by Commit. One still held at
// destruction is committed then, since only CommitMessage frees the buffer.
class TraceMessage {
 public:
  static constexpr uint32_t kInitialSize = 512;

  TraceMessage(ITracer* tracer, int32_t level);
  ~TraceMessage();
  TraceMessage(const TraceMessage&) = delete;
  TraceMessage& operator=(const TraceMessage&) = delete;

  bool IsOpen() const { return m_buffer != nullptr; }
  explicit operator bool() const { return IsOpen(); }

  // Runs the item writers in order; an exception ends the writing and what was
  // written before it is kept.
  template <class... Items>
  void Write(const Items&... items) noexcept {
    if (!m_buffer) return;
    TraceStream stream(m_tracer, m_buffer, m_capacity);
    try {
      (void)(stream << ... << items);
    } catch (...) {
      // Documented above: what was written before the throw is kept.
    }
    m_buffer = stream.Buffer();
    m_length = stream.Length();
    m_capacity = stream.Capacity();
  }

  // Sends the message; sFalse when nothing was held (refused, or lost in a growth).
  result_t Commit() noexcept;

 private:
  ITracer* m_tracer;
  char* m_buffer = nullptr;
  uint32_t m_length = 0;
  uint32_t m_capacity = 0;
};

// One trace statement: open, write the items, commit.
template <class... Items>
result_t Trace(ITracer* tracer, int32_t level, const Items&... items) noexcept {
  TraceMessage message(tracer, level);
  if (!message) return sFalse;
  message.Write(items...);
  return message.Commit();
}

}  // namespace yla

// Like yla::Trace, but the items are evaluated only when the message opens.
#define YLA_TRACE(tracer, level, ...)                     \
  do {                                                    \
    ::yla::TraceMessage yla_trace_msg_((tracer), (level)); \
    if (yla_trace_msg_) {                                 \
      yla_trace_msg_.Write(__VA_ARGS__);                  \
      yla_trace_msg_.Commit();                            \
    }                                                     \
  } while (0)
