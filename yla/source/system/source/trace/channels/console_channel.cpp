#include "console_channel.h"

#include <pthread.h>

#include <iostream>

namespace yla {
namespace {

// Shared by every console channel of the process so lines never interleave;
// statically initialised, so it exists before any static object traces.
pthread_mutex_t g_consoleLock = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;

struct ConsoleLockGuard {
  ConsoleLockGuard() { pthread_mutex_lock(&g_consoleLock); }
  ~ConsoleLockGuard() { pthread_mutex_unlock(&g_consoleLock); }
};

}  // namespace

result_t ConsoleTraceChannel::Write(const TraceRecord* record) {
  if (!record) return eInvalidArgument;
  try {
    ConsoleLockGuard guard;
    std::ostream& out = std::cout;
    if (record->prefixEnd != record->prefixBegin) out.write(record->prefixBegin, record->prefixEnd - record->prefixBegin);
    if (record->bodyEnd != record->bodyBegin) out.write(record->bodyBegin, record->bodyEnd - record->bodyBegin);
    out.put('\n');
    out.flush();
    if (out.fail() || out.bad()) {
      out.clear();
      return eFail;
    }
    return sOk;
  } catch (...) {
    std::cout.clear();
    return eFail;
  }
}

}  // namespace yla
