#pragma once
// Calendar conversions of internal-form times (signed 100-ns units since
// 1970-01-01 UTC), in UTC or in the process's local time zone. Failures throw
// datetime::TimeSystemError with 0x80000046.
#include <cstdint>

namespace yla {
namespace calendar {

struct BrokenDownTime {
  uint16_t year;         // full year
  uint16_t month;        // 0-11
  uint16_t day;          // 1-31
  uint16_t hour;
  uint16_t minute;
  uint16_t second;
  uint16_t millisecond;
  uint16_t dayOfYear;    // 0-365
  uint16_t weekday;      // 0 Sunday ... 6 Saturday
  bool daylightSaving;
};

BrokenDownTime ToBrokenDownUtc(int64_t time);
BrokenDownTime ToBrokenDownLocal(int64_t time);
inline BrokenDownTime ToBrokenDown(int64_t time, bool local) {
  return local ? ToBrokenDownLocal(time) : ToBrokenDownUtc(time);
}

// Fields may run past their range (hour 25, day 32): they carry over.
int64_t FromBrokenDownUtc(int year, int month, int day, int hour, int minute, int second);
// mktime with tm_isdst -1.
int64_t FromBrokenDownLocal(int year, int month, int day, int hour, int minute, int second);
inline int64_t FromBrokenDown(bool local, int year, int month, int day, int hour, int minute, int second) {
  return local ? FromBrokenDownLocal(year, month, day, hour, minute, second)
               : FromBrokenDownUtc(year, month, day, hour, minute, second);
}

// 0 for a month above 11.
uint32_t DaysInMonth(uint32_t month, uint32_t year);

int64_t StartOfDay(int64_t time, bool local);

// Seconds after midnight of a broken-down time.
inline uint32_t SecondOfDay(const BrokenDownTime& t) { return t.hour * 3600u + t.minute * 60u + t.second; }

// Weekday bit of the schedule masks: bit 0 Monday ... bit 6 Sunday.
inline uint32_t WeekdayBit(uint32_t weekday) { return weekday == 0 ? 0x40u : (1u << (weekday - 1)); }

// A calendar day walked forward one at a time.
struct Day {
  int year;
  int month;  // 0-11
  int day;    // 1-31
  int weekday;
  void Next() {
    weekday = (weekday + 1) % 7;
    if (++day > static_cast<int>(DaysInMonth(static_cast<uint32_t>(month), static_cast<uint32_t>(year)))) {
      day = 1;
      if (++month > 11) {
        month = 0;
        ++year;
      }
    }
  }
  bool Matches(uint32_t weekMask, uint32_t monthMask) const {
    return (monthMask & (1u << (day - 1))) != 0 && (weekMask & WeekdayBit(static_cast<uint32_t>(weekday))) != 0;
  }
  static Day Of(const BrokenDownTime& t) { return Day{t.year, t.month, t.day, t.weekday}; }
};

}  // namespace calendar
}  // namespace yla
