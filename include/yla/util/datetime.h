#pragma once
// Real-time clock and local-time helpers. Times are 100-ns units since
// 1970-01-01 00:00 UTC, taken as signed where compared.
#include <time.h>

#include <cstdint>

#include "yla/rtl/exceptions/exceptions.h"

namespace yla {
namespace datetime {

// 100-ns units between 1601-01-01 and 1970-01-01.
constexpr uint64_t kEpochDifference = 116444736000000000ull;
// 1601-01-01 00:00:00 UTC, the earliest valid time.
constexpr int64_t kEarliestTime = -static_cast<int64_t>(kEpochDifference);
// One unit before the earliest time: marks an unset time.
constexpr uint64_t kUnsetTime = 0xFE624E212AC17FFFull;
constexpr uint64_t kUnitsPerSecond = 10000000ull;
constexpr uint64_t kUnitsPerDay = 864000000000ull;

// Source name and lines that the exceptions raised here carry; traces quote them.
constexpr const char* kSourceName = "datetime";
constexpr int32_t kLocalTimeFailedLine = 84;
constexpr int32_t kClockFailedLine = 124;
constexpr int32_t kInvalidTimestampLine = 134;

// The current real time. Throws TimeSystemError "Cannot get system time".
uint64_t RealtimeClockNow();
// The current real time in 100-ns units since 1601-01-01 UTC, the form the
// interfaces, records and settings carry. Throws like RealtimeClockNow.
uint64_t NowSince1601();

// Local broken-down time of time / 10^7 seconds (truncated toward zero).
// Throws TimeSystemError when the C library cannot convert it.
void ToLocalTime(uint64_t time, struct tm& out);

// A checked UTC time value.
struct UtcTimestamp {
  int64_t value;
};
// Throws TimeSystemError for a value before 1601-01-01.
UtcTimestamp CheckUtcTimestamp(uint64_t value);

// The clock RealtimeClockNow reads; tests swap it. Returns the previous one.
using ClockSource = int (*)(clockid_t, struct timespec*);
ClockSource SetClockSource(ClockSource source);

}  // namespace datetime

using datetime::CheckUtcTimestamp;
using datetime::NowSince1601;
using datetime::RealtimeClockNow;
using datetime::ToLocalTime;

}  // namespace yla
