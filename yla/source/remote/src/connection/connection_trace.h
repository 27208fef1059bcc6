#pragma once
// How the connection's traces name it, and their levels.
#include <cstdint>

#include "yla/rtl/trace/trace_stream.h"

namespace yla {
namespace remote {

constexpr int32_t kLevelConnection = 700;
constexpr int32_t kLevelCall = 800;

struct ConnectionTrace {
  const void* connection;
};

inline TraceStream& operator<<(TraceStream& s, ConnectionTrace c) {
  return s << "Transport connection " << c.connection;
}

}  // namespace remote
}  // namespace yla
