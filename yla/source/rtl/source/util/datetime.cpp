/*
 * Reads the realtime clock through a replaceable clock function and turns the result into a count
 * of 100-nanosecond units since the Unix epoch, or, with kEpochDifference added, since a
 * later-shifted origin. It also breaks such a count down into local calendar time and checks a raw
 * value before it becomes a UtcTimestamp. The clock function sits in an atomic, so SetClockSource
 * can swap it while other threads read it. Failures throw TimeSystemError.
 */
#include "yla/util/datetime.h"

#include <atomic>

#include "yla/rtl/format/format.h"

namespace yla {
namespace datetime {
namespace {

std::atomic<ClockSource> g_clock{&::clock_gettime};

}  // namespace

ClockSource SetClockSource(ClockSource source) {
  // A null source puts clock_gettime back. The previous function is returned, so a caller can
  // restore it later.
  return g_clock.exchange(source ? source : &::clock_gettime);
}

uint64_t RealtimeClockNow() {
  struct timespec ts;
  if (g_clock.load(std::memory_order_relaxed)(CLOCK_REALTIME, &ts) != 0)
    throw TimeSystemError(kSourceName, kClockFailedLine, eInvalidArgument, u"Cannot get system time");
  // Example: 2 s and 500 ns give 2 * kUnitsPerSecond + 5. Nanoseconds below 100 are dropped.
  return static_cast<uint64_t>(static_cast<int64_t>(ts.tv_sec) * static_cast<int64_t>(kUnitsPerSecond) +
                               ts.tv_nsec / 100);
}

uint64_t NowSince1601() { return RealtimeClockNow() + kEpochDifference; }

void ToLocalTime(uint64_t time, struct tm& out) {
  // Only whole seconds reach localtime_r; the sub-second part is cut off.
  const time_t seconds = static_cast<time_t>(static_cast<int64_t>(time) / static_cast<int64_t>(kUnitsPerSecond));
  if (!localtime_r(&seconds, &out))
    throw TimeSystemError(kSourceName, kLocalTimeFailedLine, eInvalidArgument,
                          MessageWithNumber(u"Cannot represent time in broken down format ", time));
}

UtcTimestamp CheckUtcTimestamp(uint64_t value) {
  // The value is compared as signed, so one with the top bit set counts as negative.
  if (static_cast<int64_t>(value) < kEarliestTime)
    throw TimeSystemError(kSourceName, kInvalidTimestampLine, eInvalidArgument,
                          MessageWithNumber(u"Invalid utc timestamp for posix platform ", value));
  return UtcTimestamp{static_cast<int64_t>(value)};
}

}  // namespace datetime
}  // namespace yla
