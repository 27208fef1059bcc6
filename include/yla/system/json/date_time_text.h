#pragma once
// Calendar text of the framework's date-time values (100-ns units since
// 1601-01-01 00:00:00 UTC), as the JSON storage writes and reads them.
#include <cstdint>

#include "yla/rtl/result/result.h"
#include "yla/rtl/types/basic_string.h"

namespace yla {

// A broken-down time in the platform's convention: month from 0, year from 1900.
struct BrokenDownTime {
  int32_t second;
  int32_t minute;
  int32_t hour;
  int32_t day;
  int32_t month;
  int32_t year;
};

// The prefix, then "yyyy-mm-dd hh:mm:ss.000" with every field printed as it is.
wstring_t FormatDateTimeText(const char16_t* prefix, const BrokenDownTime* time);

// The unset value (all ones) as the empty text; otherwise
// "year-mm-dd hh:mm:ss.uuuuuu" in UTC. Throws TimeSystemError (eInvalidArgument)
// for values of 2^63 and above.
void DateTimeToJsonText(uint64_t value, string_t& text);

// The reverse of DateTimeToJsonText; the empty text gives the unset value.
// eUnexpected for malformed text (value untouched); throws TimeSystemError
// (eInvalidArgument) for a year before 1601.
result_t JsonTextToDateTime(const char* text, uint32_t length, uint64_t* value);

}  // namespace yla
