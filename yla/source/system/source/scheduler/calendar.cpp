/*
 * Converts between tick counts (10,000,000 per second, counted from 1970-01-01) and broken-down
 * calendar fields. UTC conversion uses pure day arithmetic, while local conversion goes through
 * localtime_r and mktime. Months are zero-based throughout, matching tm_mon. Years up to 1600
 * cannot be represented, and failures throw TimeSystemError carrying one of the line constants.
 * StartOfDay round-trips through ToBrokenDown and FromBrokenDown to reach midnight in the chosen
 * zone.
 */
#include "yla/system/scheduler/calendar.h"

#include <time.h>

#include "yla/rtl/format/format.h"
#include "yla/util/datetime.h"

namespace yla {
namespace calendar {

namespace {

// Source lines the conversion failures carry; other components quote them.
constexpr int32_t kFromLocalLine = 71;
constexpr int32_t kToLocalLine = 84;
constexpr int32_t kFromUtcLine = 95;
constexpr int32_t kToUtcLine = 102;

constexpr int64_t kTicksPerSecond = 10000000;
constexpr int64_t kSecondsPerDay = 86400;

// Rounds toward negative infinity, so FloorDiv(-1, 10) gives q=0, which is decremented to -1
// because the remainder is nonzero and the signs differ.
int64_t FloorDiv(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

// Days since 1970-01-01 of a proleptic Gregorian date (month 1-12).
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  // Shifting the year to start in March puts any leap day at the end of the year. A 400-year era
  // is 146097 days, and the final offset makes 1970-01-01 equal 0. For example, (1970,1,1) gives
  // era 4, yoe 369, doy 306, doe 135080, and 584388+135080-719468 = 0.
  y -= m <= 2;
  const int64_t era = FloorDiv(y, 400);
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

// Inverse of DaysFromCivil, using the same March-based year and 400-year eras; z=0 yields
// 1970-01-01.
void CivilFromDays(int64_t z, int64_t* y, int64_t* m, int64_t* d) {
  z += 719468;
  const int64_t era = FloorDiv(z, 146097);
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  *d = doy - (153 * mp + 2) / 5 + 1;
  *m = mp < 10 ? mp + 3 : mp - 9;
  *y = yoe + era * 400 + (*m <= 2);
}

bool IsLeap(int64_t y) { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

// Ticks divided by 10000 give milliseconds, and floor division keeps times before 1970 in range;
// for example, time -1 becomes -1 ms, which wraps to 999.
uint16_t Millisecond(int64_t time) {
  int64_t ms = FloorDiv(time, 10000) % 1000;
  if (ms < 0) ms += 1000;
  return static_cast<uint16_t>(ms);
}

[[noreturn]] void ThrowCannotRepresent(int32_t line, int64_t time) {
  throw datetime::TimeSystemError(datetime::kSourceName, line, eInvalidArgument,
                                  MessageWithNumber(u"Cannot represent time in broken down format ",
                                                    static_cast<uint64_t>(time)));
}

[[noreturn]] void ThrowCannotConvert(int32_t line, int year, int month, int day, int hour, int minute, int second) {
  wstring_t text(u"Cannot convert time to calendar representation ");
  const int fields[] = {year, month, day, hour, minute, second};
  for (size_t i = 0; i < 6; ++i) {
    if (i) text.append(u" ");
    if (fields[i] < 0) text.append(u"-");
    // MessageWithNumber takes an unsigned value, so a negative field is written as a minus sign
    // followed by its magnitude.
    text = MessageWithNumber(text, static_cast<uint64_t>(fields[i] < 0 ? -static_cast<int64_t>(fields[i]) : fields[i]));
  }
  throw datetime::TimeSystemError(datetime::kSourceName, line, eInvalidArgument, text);
}

}  // namespace

BrokenDownTime ToBrokenDownUtc(int64_t time) {
  // Floor division keeps sod within 0..86399 for negative times as well.
  const int64_t seconds = FloorDiv(time, kTicksPerSecond);
  const int64_t days = FloorDiv(seconds, kSecondsPerDay);
  const int64_t sod = seconds - days * kSecondsPerDay;
  int64_t y, m, d;
  CivilFromDays(days, &y, &m, &d);
  if (y <= 1600) ThrowCannotRepresent(kToUtcLine, time);
  BrokenDownTime t{};
  t.year = static_cast<uint16_t>(y);
  // The month is stored zero-based, while CivilFromDays gives 1-12.
  t.month = static_cast<uint16_t>(m - 1);
  t.day = static_cast<uint16_t>(d);
  t.hour = static_cast<uint16_t>(sod / 3600);
  t.minute = static_cast<uint16_t>(sod / 60 % 60);
  t.second = static_cast<uint16_t>(sod % 60);
  t.millisecond = Millisecond(time);
  // Zero-based day of the year, so January 1 is 0.
  t.dayOfYear = static_cast<uint16_t>(days - DaysFromCivil(y, 1, 1));
  // Day 0 maps to 4, which makes Sunday 0, as tm_wday does.
  int64_t wd = (days + 4) % 7;  // 1970-01-01 was a Thursday
  if (wd < 0) wd += 7;
  t.weekday = static_cast<uint16_t>(wd);
  t.daylightSaving = false;
  return t;
}

BrokenDownTime ToBrokenDownLocal(int64_t time) {
  const time_t seconds = static_cast<time_t>(time / kTicksPerSecond);
  struct tm tm {};
  // localtime_r failing and a year up to 1600 are both reported as unrepresentable.
  if (!localtime_r(&seconds, &tm) || tm.tm_year + 1900 <= 1600) ThrowCannotRepresent(kToLocalLine, time);
  BrokenDownTime t{};
  t.year = static_cast<uint16_t>(tm.tm_year + 1900);
  t.month = static_cast<uint16_t>(tm.tm_mon);
  t.day = static_cast<uint16_t>(tm.tm_mday);
  t.hour = static_cast<uint16_t>(tm.tm_hour);
  t.minute = static_cast<uint16_t>(tm.tm_min);
  t.second = static_cast<uint16_t>(tm.tm_sec);
  t.millisecond = Millisecond(time);
  t.dayOfYear = static_cast<uint16_t>(tm.tm_yday);
  t.weekday = static_cast<uint16_t>(tm.tm_wday);
  // tm_isdst is negative when unknown, and that case counts as no daylight saving.
  t.daylightSaving = tm.tm_isdst > 0;
  return t;
}

int64_t FromBrokenDownUtc(int year, int month, int day, int hour, int minute, int second) {
  if (year < 1601) ThrowCannotConvert(kFromUtcLine, year, month, day, hour, minute, second);
  // Months past 11 carry into the year, as mktime does.
  int64_t y = year + FloorDiv(month, 12);
  int64_t m = month - FloorDiv(month, 12) * 12;
  // Day, hour, minute and second are not normalised but added linearly, so day 0 means the last
  // day of the previous month and hour 25 spills into the next day. A month of 13 first becomes
  // February of year+1.
  const int64_t days = DaysFromCivil(y, m + 1, 1) + (day - 1);
  const int64_t seconds = days * kSecondsPerDay + int64_t(hour) * 3600 + int64_t(minute) * 60 + second;
  return seconds * kTicksPerSecond;
}

int64_t FromBrokenDownLocal(int year, int month, int day, int hour, int minute, int second) {
  struct tm tm {};
  tm.tm_year = year - 1900;
  tm.tm_mon = month;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  // A value of -1 lets mktime decide whether daylight saving applies, and mktime also normalises
  // out-of-range fields.
  tm.tm_isdst = -1;
  const time_t t = mktime(&tm);
  // A result of -1 is taken as failure.
  if (t == static_cast<time_t>(-1)) ThrowCannotConvert(kFromLocalLine, year, month, day, hour, minute, second);
  return static_cast<int64_t>(t) * kTicksPerSecond;
}

// Month is zero-based, and any month past 11 gives 0; for example, (1, 2000) gives 29 and (1,
// 1900) gives 28.
uint32_t DaysInMonth(uint32_t month, uint32_t year) {
  static const uint8_t kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month > 11) return 0;
  if (month == 1 && IsLeap(year)) return 29;
  return kDays[month];
}

int64_t StartOfDay(int64_t time, bool local) {
  const BrokenDownTime t = ToBrokenDown(time, local);
  return FromBrokenDown(local, t.year, t.month, t.day, 0, 0, 0);
}

}  // namespace calendar
}  // namespace yla
