/*
 * Builds the text forms the scheduler traces print: result codes and bit masks in bare hex,
 * interface-form dates through the calendar, schedule conditions, schedule records and receiver
 * ids. The pieces nest: Schedule picks the record type by serialization id and appends Base, Base
 * appends Conditions, and Conditions appends two Dates. Date catches any exception from the time
 * conversion and returns a marker text instead.
 */
#include "schedule_text.h"

#include <cstdio>

#include "yla/system/scheduler/calendar.h"

namespace yla {
namespace schedtext {

std::string HexCode(result_t code) {
  char text[16];
  std::snprintf(text, sizeof(text), "%x", static_cast<uint32_t>(code));
  return text;
}

namespace {

std::string Hex(uint32_t v) {
  char b[16];
  std::snprintf(b, sizeof(b), "%x", v);
  return b;
}

std::string Num(uint64_t v) { return std::to_string(v); }

// Fields are not zero-padded, e.g. 3725 seconds gives 3725/3600 = 1, 3725/60 % 60 = 2, 3725 % 60 =
// 5, so "1:2:5".
std::string ClockTime(uint32_t seconds) {
  return Num(seconds / 3600) + ":" + Num(seconds / 60 % 60) + ":" + Num(seconds % 60);
}

// Any nonzero time type makes dates print in UTC with "GMT"; zero prints them in local time.
bool IsUtc(const ScheduleBase& s) { return s.timeType != 0; }

}  // namespace

std::string Date(uint64_t interfaceTime, bool utc) {
  // Zero is the not-set value, so it is caught before conversion; anything the conversion or
  // calendar throws becomes "<not valid>".
  if (interfaceTime == 0) return "<not set>";
  try {
    const int64_t t = schedtime::ToInternal(interfaceTime);
    const calendar::BrokenDownTime b = utc ? calendar::ToBrokenDownUtc(t) : calendar::ToBrokenDownLocal(t);
    char text[64];
    // The broken-down month is zero-based, hence the +1. In local time the text ends in the
    // trailing space before the empty zone.
    std::snprintf(text, sizeof(text), "%u.%02u.%u %02u:%02u:%02u.%03u %s", b.day, b.month + 1u, b.year, b.hour,
                  b.minute, b.second, b.millisecond, utc ? "GMT" : "");
    return text;
  } catch (...) {
    return "<not valid>";
  }
}

std::string Internal(int64_t internalTime) {
  // Unlike Date, an unset time here reads "<not valid>" rather than "<not set>".
  if (!schedtime::IsSet(internalTime)) return "<not valid>";
  return Date(schedtime::ToInterface(internalTime), true);
}

std::string Conditions(const ScheduleConditions& c, bool utc) {
  // A zero duration marks conditions as unused, so none of the other fields are printed.
  if (c.duration == 0) return "<not set>";
  return "{from: " + Num(c.from) + ", duration: " + Num(c.duration) + ", week days: 0x" + Hex(c.weekDays) +
         ", month days: 0x" + Hex(c.monthDays) + ", from date: " + Date(c.scheduleFrom, utc) +
         ", to date: " + Date(c.scheduleTo, utc) + "}";
}

std::string Base(const ScheduleBase& s) {
  return "{flags: 0x" + Hex(s.flags) + ", count: " + Num(s.executionCount) + ", postpone: " + Num(s.postponeTime) +
         ", time type: " + Num(s.timeType) + ", conditions: " + Conditions(s.conditions, IsUtc(s)) + "}";
}

std::string Schedule(const anyptr_t& holder) {
  if (!holder.object || !holder.descriptor) return "<unknown schedule type>";
  // Only the default branch uses this cast; it reads the common fields from a record whose type is
  // not known here.
  const auto* base = static_cast<const ScheduleBase*>(holder.object);
  switch (holder.descriptor->SerializationId) {
    case OnStartSchedule::kSerializationId: {
      const auto& s = *static_cast<const OnStartSchedule*>(holder.object);
      return "OnStartSchedule{delay: " + Num(s.delayInSeconds) + "sec. " + Base(s) + "}";
    }
    case SecondsSchedule::kSerializationId: {
      const auto& s = *static_cast<const SecondsSchedule*>(holder.object);
      return "SecondsSchedule{period: " + Num(s.periodInSeconds) + "sec. " + Base(s) + "}";
    }
    case DailySchedule::kSerializationId: {
      const auto& s = *static_cast<const DailySchedule*>(holder.object);
      return "DailySchedule{period: " + Num(s.periodInDays) + "days, time: " + ClockTime(s.timeOfDay) + " " +
             Base(s) + "}";
    }
    case WeeklySchedule::kSerializationId: {
      const auto& s = *static_cast<const WeeklySchedule*>(holder.object);
      return "WeeklySchedule{week days: 0x" + Hex(s.weekDays) + "days, time: " + ClockTime(s.timeOfDay) + " " +
             Base(s) + "}";
    }
    case MonthlySchedule::kSerializationId: {
      const auto& s = *static_cast<const MonthlySchedule*>(holder.object);
      return "MonthlySchedule{month days: 0x" + Hex(s.monthDays) + "days, time: " + ClockTime(s.timeOfDay) + " " +
             Base(s) + "}";
    }
    case ExactTimeSchedule::kSerializationId: {
      const auto& s = *static_cast<const ExactTimeSchedule*>(holder.object);
      return "ExactTimeSchedule{exact time: " + Date(s.exactTime, IsUtc(s)) + " " + Base(s) + "}";
    }
    default:
      // The common fields follow the marker directly, with no separator.
      return "<unknown schedule type>" + Base(*base);
  }
}

std::string ReceiverId(const ScheduleReceiverId& id) {
  std::string text = "{";
  char pair[3];
  // The 16 bytes print as upper-case hex in groups of 4-2-2-2-6, with a dash placed before bytes
  // 4, 6, 8 and 10.
  for (int i = 0; i < 16; ++i) {
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    std::snprintf(pair, sizeof(pair), "%02X", id.bytes[i]);
    text += pair;
  }
  return text + "}";
}

std::string Key(const ScheduleReceiverId& id, uint32_t scheduleId) { return ReceiverId(id) + "." + Num(scheduleId); }

std::string StorageKey(const ScheduleReceiverId& id, uint32_t scheduleId) {
  const std::string braced = ReceiverId(id);
  // The outer braces are cut from the receiver text, e.g. "{0102...}" with schedule 7 becomes
  // "r_0102....7".
  return "r_" + braced.substr(1, braced.size() - 2) + "." + Num(scheduleId);
}

}  // namespace schedtext
}  // namespace yla
