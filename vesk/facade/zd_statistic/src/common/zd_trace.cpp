/*
 * Traces the exception in flight at error level, prefixed by the trace prefix and the function
 * name. snprintf truncates a long name to fit 96 bytes.
 */
#include "common/zd_trace.h"

#include <cstdio>

namespace vesk {
namespace zd_statistic {

yla::result_t TraceFunctionException(yla::ITracer* tracer, const char* function) noexcept {
  char prefix[96];
  std::snprintf(prefix, sizeof prefix, "%s%s() ", kTracePrefix, function ? function : "");
  return yla::TraceCurrentException(tracer, kTraceError, prefix);
}

}  // namespace zd_statistic
}  // namespace vesk
