/*
 * Provides the framework's exceptions and maps any exception in flight to a result code at call
 * boundaries. Each Exception owns a chain of nested exceptions, which copies and Clone duplicate
 * in full. TraceText and WriteOne render one exception for a TraceStream, and operator<< walks the
 * chain. Classify rethrows the current exception, picks a code by its type and lets its caller
 * trace it on the way. The Result, Trace and Report functions are thin wrappers over Classify.
 */
#include "yla/rtl/exceptions/exceptions.h"

#include <cstdio>
#include <new>
#include <stdexcept>
#include <typeinfo>

#include "yla/rtl/format/format.h"
#include "yla/rtl/result/result_text.h"
#include "yla/rtl/trace/trace_stream.h"
#include "yla/rtl/types/text_conversion.h"

namespace yla {

// The level both Report functions trace at.
constexpr int32_t kReportLevel = 300;

Exception::Exception(const char* file, int32_t line) : m_file(file), m_line(line), m_nested(nullptr) {}

Exception::Exception(const char* file, int32_t line, const char16_t* message)
    : m_file(file), m_line(line), m_message(message), m_nested(nullptr) {}

Exception::Exception(const char* file, int32_t line, const wstring_t& message)
    : m_file(file), m_line(line), m_message(message), m_nested(nullptr) {}

// Deep copy: each copy owns its own nested chain, because the destructor deletes m_nested.
Exception::Exception(const Exception& other)
    : std::exception(other),
      m_file(other.m_file),
      m_line(other.m_line),
      m_message(other.m_message),
      m_nested(other.m_nested ? other.m_nested->Clone() : nullptr) {}

Exception& Exception::operator=(const Exception& other) {
  if (this == &other) return *this;
  // The clone is made before any field changes, so a throwing Clone leaves *this as it was.
  Exception* nested = other.m_nested ? other.m_nested->Clone() : nullptr;
  try {
    // If copying the message throws, the fresh clone is freed and *this keeps its old fields.
    m_message = other.m_message;
  } catch (...) {
    delete nested;
    throw;
  }
  m_file = other.m_file;
  m_line = other.m_line;
  delete m_nested;
  m_nested = nested;
  return *this;
}

Exception::~Exception() { delete m_nested; }

const char* Exception::what() const noexcept { return "Exception"; }

wstring_t Exception::GetDescription() const { return m_message; }

void Exception::Throw() const { throw *this; }

// Copies the object as a plain Exception; the copy constructor duplicates the nested chain.
Exception* Exception::Clone() const { return new Exception(*this); }

// The new text keeps the allocator of the current message.
void Exception::SetMessage(const char16_t* message) { m_message = wstring_t(message, m_message.get_allocator()); }

void Exception::SetNested(Exception* nested) {
  // Takes ownership of nested. Setting the pointer already held must not delete the chain being
  // kept.
  if (nested == m_nested) return;
  delete m_nested;
  m_nested = nested;
}

wstring_t ResultCodeException::GetDescription() const {
  wstring_t text(Message());
  // Example: the message "Can't open" with eFileNotFound gives "Can't open: 0x80010102 (File not
  // found)". An empty message drops the ": " and starts at "0x".
  if (!text.empty()) text.append(u": ", 2);
  text.append(u"0x", 2);
  FormatSignedWide(text, FormatSpec::Hex8(), m_code);
  text.append(u" (", 2);
  text.append(ResultCodeToText(m_code));
  text.append(u")", 1);
  return text;
}

wstring_t GetInterfaceException::GetDescription() const {
  wstring_t text = ResultCodeException::GetDescription();
  // The iid text follows the code text, as in "0x80000001 (Interface not supported): iid =
  // 0x9cca5603".
  AppendIidText(m_iid, text);
  return text;
}

wstring_t BadQueryInterfaceException::GetDescription() const {
  wstring_t text(Message());
  AppendIidText(m_iid, text);
  return text;
}

namespace {

const char kConversionError[] = "<Exception display text conversion error>";

// The UTF-16 trace text of one exception, without its nested ones. Out of
// memory gives an empty text; a bad_cast from a conversion goes to the caller.
wstring_t TraceText(const Exception& e) {
  try {
    wstring_t text = MultibyteToWide(e.what());
    text.append(u" - ", 3);
    text.append(e.GetDescription());
    text.append(u". At ", 5);
    text.append(MultibyteToWide(e.File()));
    text.append(u"(", 1);
    char line[16];
    const int n = std::snprintf(line, sizeof(line), "%d", static_cast<int>(e.Line()));
    // The digits and the sign are ASCII, so each char widens to its own code point. A line of -3
    // gives "-3".
    for (int i = 0; i < n; ++i) text.append(1u, static_cast<uint32_t>(line[i]));
    text.append(u") ", 2);
    return text;
  } catch (const std::bad_alloc&) {
    return wstring_t();
  }
}

void WriteOne(TraceStream& stream, const Exception& e) {
  // A bad_cast from TraceText is not caught here and leaves WriteOne.
  const wstring_t wide = TraceText(e);
  string_t narrow;
  try {
    narrow = WideToMultibyte(wide);
  } catch (const std::bad_cast&) {
    // Text that will not convert to multibyte is replaced by a fixed marker, without its
    // terminating zero.
    stream.WritePadded("", 0, kConversionError, sizeof(kConversionError) - 1);
    return;
  }
  stream.WritePadded("", 0, narrow.data(), narrow.size());
}

// Rethrows the exception being handled and maps it; `onYla` and `onStd` see the
// framework and standard exceptions on the way and must not throw.
template <class OnYla, class OnStd>
result_t Classify(OnYla&& onYla, OnStd&& onStd) noexcept {
  try {
    throw;
  } catch (const contract::RequireViolation& e) {
    onYla(e);
    return eRequireViolation;
  } catch (const contract::InvariantViolation& e) {
    onYla(e);
    return eInvariantViolation;
  } catch (const contract::EnsureViolation& e) {
    onYla(e);
    return eEnsureViolation;
  } catch (const ResultCodeException& e) {
    onYla(e);
    // A code of 0 becomes eUnexpected. Any other code, even 1, is returned as it is.
    return e.Code() != 0 ? e.Code() : eUnexpected;
  } catch (const Exception& e) {
    onYla(e);
    return eUnknownException;
  } catch (const std::bad_alloc& e) {
    onStd(e);
    return eOutOfMemory;
  } catch (const std::length_error& e) {
    // length_error maps to out of memory, the same as bad_alloc.
    onStd(e);
    return eOutOfMemory;
  } catch (const std::exception& e) {
    onStd(e);
    return eUnknownException;
  } catch (...) {
    // Exceptions of unknown type are mapped but never traced.
    return eUnknownException;
  }
}

}  // namespace

TraceStream& operator<<(TraceStream& stream, const Exception& e) {
  WriteOne(stream, e);
  for (const Exception* nested = e.Nested(); nested; nested = nested->Nested()) {
    // Entries of the chain are joined by ";" with nothing else between them.
    stream.WriteRaw(";", 1);
    WriteOne(stream, *nested);
  }
  return stream;
}

result_t ResultFromCurrentException() noexcept {
  return Classify([](const Exception&) {}, [](const std::exception&) {});
}

result_t TraceCurrentException(ITracer* tracer, int32_t level, const char* prefix) noexcept {
  // A null prefix traces as no prefix.
  if (!prefix) prefix = "";
  return Classify([&](const Exception& e) { Trace(tracer, level, prefix, e); },
                  [&](const std::exception& e) { Trace(tracer, level, prefix, e.what()); });
}

result_t ReportCurrentExceptionToTracer(ITracer* tracer, const char* prefix) noexcept {
  return TraceCurrentException(tracer, kReportLevel, prefix);
}

result_t ReportCurrentExceptionToLocator(IServiceLocator* locator, const char* prefix) noexcept {
  void* face = nullptr;
  // Without a locator or a tracer, the exception is still mapped, just not traced.
  if (!locator || Failed(locator->GetInterface(ITracer::IID, 0, &face)) || !face)
    return ResultFromCurrentException();
  ITracer* tracer = static_cast<ITracer*>(face);
  const result_t result = TraceCurrentException(tracer, kReportLevel, prefix);
  // Releases the reference that GetInterface gave.
  tracer->Release();
  return result;
}

}  // namespace yla
