#pragma once
// Trace lines of the statistics sender: "zd_stat", a tab, the text.
#include <cstdint>

#include "yla/rtl/exceptions/exceptions.h"
#include "yla/rtl/trace/trace_stream.h"

namespace vesk {
namespace zd_statistic {

constexpr const char* kTracePrefix = "zd_stat\t";
constexpr int32_t kTraceInfo = 700;
constexpr int32_t kTraceError = 300;

// With an exception in flight: traces "zd_stat\t<function>() " and the
// exception at level 300, and gives its result code.
yla::result_t TraceFunctionException(yla::ITracer* tracer, const char* function) noexcept;

}  // namespace zd_statistic
}  // namespace vesk

#define ZD_TRACE(tracer, ...) YLA_TRACE((tracer), ::vesk::zd_statistic::kTraceInfo, ::vesk::zd_statistic::kTracePrefix, __VA_ARGS__)
#define ZD_TRACE_ERROR(tracer, ...) \
  YLA_TRACE((tracer), ::vesk::zd_statistic::kTraceError, ::vesk::zd_statistic::kTracePrefix, __VA_ARGS__)
