/*
 * Maps and traces exceptions at the agreements library's boundary, and builds the text and the
 * exceptions its checks throw. The trace and mapping helpers rethrow the exception in flight, so
 * they work only inside a catch block. TraceManagerException traces first, then applies the
 * manager's own mapping.
 */
#include "common/agr_trace.h"

#include <cstdio>
#include <new>
#include <stdexcept>
#include <typeinfo>

#include "yla/rtl/types/text_conversion.h"

namespace licensing {
namespace agreements {

yla::result_t TraceOperationException(yla::ITracer* tracer, const char* operation) noexcept {
  char prefix[128];
  // snprintf cuts the prefix to 127 characters; a null operation gives "agr_mgr\t() ".
  std::snprintf(prefix, sizeof prefix, "%s%s() ", kTracePrefix, operation ? operation : "");
  return yla::TraceCurrentException(tracer, kTraceError, prefix);
}

yla::result_t ManagerResultFromCurrentException() noexcept {
  try {
    throw;
  } catch (const yla::ResultCodeException& e) {
    // A code of 0 would read as success, so it becomes eUnexpected.
    return e.Code() != 0 ? e.Code() : yla::eUnexpected;
  } catch (const std::bad_alloc&) {
    return yla::eOutOfMemory;
  } catch (const std::length_error&) {
    return yla::eOutOfMemory;
  } catch (...) {
    return yla::eFail;
  }
}

yla::result_t TraceManagerException(yla::ITracer* tracer, const char* operation) noexcept {
  // The framework's code returned here is dropped in favour of the manager's mapping.
  TraceOperationException(tracer, operation);
  return ManagerResultFromCurrentException();
}

yla::wstring_t WideMessage(const char* text, const yla::string_t& value) {
  yla::string_t narrow(text);
  narrow.append(value);
  try {
    return yla::MultibyteToWide(narrow);
  } catch (const std::bad_cast&) {
    // Ids from outside may not be valid text in the locale; keep the bytes readable.
    yla::wstring_t wide;
    // Each byte widens to its own value, so byte 0xE9 becomes U+00E9.
    for (char c : narrow) wide.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
    return wide;
  }
}

void ThrowCheckResult(const char* file, int32_t line, yla::result_t result, const yla::wstring_t& message) {
  yla::CheckResultFailedException e(file, line, result);
  e.SetMessage(message);
  throw e;
}

void ThrowCheckFailed(const char* file, int32_t line, const yla::wstring_t& message) {
  yla::CheckFailedException e(file, line);
  e.SetMessage(message);
  throw e;
}

}  // namespace agreements
}  // namespace licensing
