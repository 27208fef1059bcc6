#pragma once
// Trace lines of the agreements library: "agr_mgr", a tab, "[file:line] ",
// then the message. Information at 700, warnings at 500, errors at 300.
#include <cstdint>

#include "yla/rtl/exceptions/exceptions.h"
#include "yla/rtl/trace/trace_stream.h"

namespace licensing {
namespace agreements {

constexpr const char* kTracePrefix = "agr_mgr\t";
constexpr int32_t kTraceInfo = 700;
constexpr int32_t kTraceWarning = 500;
constexpr int32_t kTraceError = 300;

// With an exception in flight: traces "agr_mgr\t<operation>() " and the
// exception at level 300, and returns the framework's code for it.
yla::result_t TraceOperationException(yla::ITracer* tracer, const char* operation) noexcept;

// The manager's own boundary mapping: a result-code exception's code, 0x80000041
// for lack of memory, 0x8000004b for anything else. Call inside a catch block.
yla::result_t ManagerResultFromCurrentException() noexcept;

// TraceOperationException with the manager's mapping.
yla::result_t TraceManagerException(yla::ITracer* tracer, const char* operation) noexcept;

// A message of the form "text" + narrow value, for the exceptions that carry text.
yla::wstring_t WideMessage(const char* text, const yla::string_t& value = yla::string_t());

// A CheckResultFailedException with this file and line and the given message.
[[noreturn]] void ThrowCheckResult(const char* file, int32_t line, yla::result_t result, const yla::wstring_t& message);
// A CheckFailedException with this file and line and the given message.
[[noreturn]] void ThrowCheckFailed(const char* file, int32_t line, const yla::wstring_t& message);

}  // namespace agreements
}  // namespace licensing

#define AGR_TRACE(tracer, level, ...) \
  YLA_TRACE((tracer), (level), ::licensing::agreements::kTracePrefix, "[", YLA_SOURCE_FILE, ":", __LINE__, "] ", __VA_ARGS__)

// Throws CheckResultFailedException with the message for a failed result.
#define AGR_CHECK_RESULT(expr, message)                                                      \
  do {                                                                                       \
    const ::yla::result_t agr_result_ = (expr);                                              \
    if (::yla::Failed(agr_result_))                                                          \
      ::licensing::agreements::ThrowCheckResult(YLA_SOURCE_FILE, __LINE__, agr_result_, (message)); \
  } while (0)
