// Time forms, calendar conversions, record descriptors and trace texts.
#include <gtest/gtest.h>

#include "../schedule_text.h"
#include "scheduler_test_support.h"
#include "yla/system/scheduler/calendar.h"

using namespace yla;
using namespace yla::testing;
using namespace yla::calendar;

namespace {

class ZoneTest : public ::testing::Test {
 protected:
  // Both SetUp and TearDown switch back to UTC, so a zone set with UseZone cannot leak into the
  // next test.
  void SetUp() override { UseUtc(); }
  void TearDown() override { UseUtc(); }
  static void UseZone(const char* tz) {
    // The third argument 1 overwrites any TZ already set. tzset must follow so that the C library
    // rereads the zone before the next local conversion.
    setenv("TZ", tz, 1);
    tzset();
  }
};

TEST(TimeFormTest, InterfaceAndInternalForms) {
  EXPECT_EQ(schedtime::ToInternal(schedtime::kInterfaceNoTime), schedtime::kNoTime);
  EXPECT_EQ(static_cast<uint64_t>(schedtime::kNoTime), 0xFE624E212AC17FFFull);
  // Interface time 0 maps to a negative internal value, because internal time counts from 1970
  // (see the check below). Internal time is also not "set" for that value.
  EXPECT_EQ(schedtime::ToInternal(0), -116444736000000000ll);
  EXPECT_FALSE(schedtime::IsSet(schedtime::ToInternal(0)));
  EXPECT_TRUE(schedtime::IsSet(schedtime::ToInternal(1)));
  EXPECT_EQ(schedtime::ToInternal(InterfaceTime(1970, 1, 1)), 0);
  EXPECT_EQ(schedtime::ToInterface(schedtime::kNoTime), schedtime::kInterfaceNoTime);
  try {
    // This value read as signed is negative, so the conversion throws instead of returning a time.
    schedtime::ToInternal(0xFFFFFFFFFFFFFFFEull);
    FAIL() << "a negative timestamp converted";
  } catch (const ResultCodeException& e) {
    EXPECT_EQ(e.Code(), eInvalidArgument);
    EXPECT_EQ(std::u16string(e.Message().c_str()).find(u"Invalid utc timestamp for posix platform "), 0u);
  }
}

TEST(CalendarTest, DaysInMonth) {
  struct Case {
    uint32_t month, year, days;
  } cases[] = {{1, 2000, 29}, {1, 2024, 29}, {1, 1900, 28}, {1, 2023, 28}, {0, 2023, 31},
               {3, 2023, 30}, {5, 2023, 30}, {8, 2023, 30}, {10, 2023, 30}, {11, 2023, 31}, {12, 2023, 0}};
  // Months are zero-based: 0 is January and 1 is February, which has 29 days in 2000 and 2024 but
  // 28 in 1900 and 2023. Month 12 is out of range and gives 0.
  for (const Case& c : cases) EXPECT_EQ(DaysInMonth(c.month, c.year), c.days) << c.month << "/" << c.year;
}

TEST_F(ZoneTest, UtcBreakDownAndBack) {
  struct Case {
    int year, month, day, hour, minute, second, weekday, dayOfYear;
  } cases[] = {{1970, 1, 1, 0, 0, 0, 4, 0},        {2024, 2, 29, 23, 59, 59, 4, 59}, {2000, 12, 31, 12, 0, 0, 0, 365},
               {1601, 1, 1, 0, 0, 0, 1, 0},        {1969, 12, 31, 23, 59, 59, 3, 364}, {2100, 3, 1, 6, 7, 8, 1, 59}};
  for (const Case& c : cases) {
    // The 1234567 extra ticks check sub-second handling: at 10000 ticks per millisecond they give
    // 123 ms, and the remaining 4567 ticks are cut off.
    const int64_t t = FromBrokenDownUtc(c.year, c.month - 1, c.day, c.hour, c.minute, c.second) + 1234567;
    const BrokenDownTime b = ToBrokenDownUtc(t);
    EXPECT_EQ(b.year, c.year);
    EXPECT_EQ(b.month, c.month - 1);
    EXPECT_EQ(b.day, c.day);
    EXPECT_EQ(b.hour, c.hour);
    EXPECT_EQ(b.minute, c.minute);
    EXPECT_EQ(b.second, c.second);
    EXPECT_EQ(b.millisecond, 123);
    // Weekday 0 is Sunday: 2000-12-31 gives 0 and 1970-01-01, a Thursday, gives 4.
    EXPECT_EQ(b.weekday, c.weekday) << c.year;
    // Day of year is zero-based, so 29 February is day 59.
    EXPECT_EQ(b.dayOfYear, c.dayOfYear) << c.year;
    // InternalTime takes a one-based month, unlike FromBrokenDownUtc.
    EXPECT_EQ(t, InternalTime(c.year, c.month, c.day, c.hour, c.minute, c.second) + 1234567);
  }
  // Fields past their range carry over.
  EXPECT_EQ(FromBrokenDownUtc(2023, 0, 32, 25, 0, 0), InternalTime(2023, 2, 2, 1));
  // Worked example: month 0, day 32 is 1 February, and hour 25 carries one more day, giving 2
  // February 01:00. With false, StartOfDay cuts to midnight UTC and drops the added 55 ticks.
  EXPECT_EQ(StartOfDay(InternalTime(2023, 5, 6, 17, 3, 2) + 55, false), InternalTime(2023, 5, 6));
}

TEST_F(ZoneTest, ConversionFailuresCarryTheirTexts) {
  try {
    // One day before the earliest representable time cannot be broken down.
    ToBrokenDownUtc(schedtime::kEarliest - schedtime::kTicksPerDay);
    FAIL();
  } catch (const ResultCodeException& e) {
    EXPECT_EQ(e.Code(), eInvalidArgument);
    EXPECT_EQ(e.Line(), 102);
  }
  try {
    // Month 11, day 31 of 1600 is 31 December 1600, one day before the range that the UTC case
    // above reaches.
    FromBrokenDownUtc(1600, 11, 31, 0, 0, 0);
    FAIL();
  } catch (const ResultCodeException& e) {
    EXPECT_EQ(e.Line(), 95);
    EXPECT_EQ(std::u16string(e.Message().c_str()).find(u"Cannot convert time to calendar representation "), 0u);
  }
}

TEST_F(ZoneTest, LocalTimeFollowsDaylightSaving) {
  // A POSIX zone string: one hour ahead of UTC, summer time from the last Sunday of March to the
  // last Sunday of October, switching back at 03:00.
  UseZone("CET-1CEST,M3.5.0,M10.5.0/3");
  // 2024-03-31 01:30 UTC is 03:30 summer time; an hour earlier is 01:30 winter time.
  BrokenDownTime summer = ToBrokenDownLocal(InternalTime(2024, 3, 31, 1, 30));
  EXPECT_EQ(summer.hour, 3);
  EXPECT_TRUE(summer.daylightSaving);
  BrokenDownTime winter = ToBrokenDownLocal(InternalTime(2024, 3, 31, 0, 30));
  EXPECT_EQ(winter.hour, 1);
  EXPECT_FALSE(winter.daylightSaving);
  // July (month 6) is in summer time, at UTC+2, so 12:00 local is 10:00 UTC.
  EXPECT_EQ(FromBrokenDownLocal(2024, 6, 1, 12, 0, 0), InternalTime(2024, 7, 1, 10));
  // With true, StartOfDay finds local midnight of 1 July, which is 30 June 22:00 UTC.
  EXPECT_EQ(StartOfDay(InternalTime(2024, 7, 1, 10), true), InternalTime(2024, 6, 30, 22));
}

TEST_F(ZoneTest, TraceTexts) {
  // 120000 ticks add 12 ms, which the texts below print as .012.
  const uint64_t t = InterfaceTime(2024, 3, 5, 7, 8, 9) + 120000;
  // The day is printed without a leading zero and the month with one. With true the time stays in
  // UTC and is marked GMT.
  EXPECT_EQ(schedtext::Date(t, true), "5.03.2024 07:08:09.012 GMT");
  EXPECT_EQ(schedtext::Date(0, true), "<not set>");
  UseZone("EST5");
  // EST5 is five hours behind UTC, so 07:08 becomes 02:08. A local date ends in a space where a
  // UTC one ends in GMT.
  EXPECT_EQ(schedtext::Date(t, false), "5.03.2024 02:08:09.012 ");
  EXPECT_EQ(schedtext::Internal(schedtime::kNoTime), "<not valid>");

  ScheduleReceiverId id = ReceiverIdOf(1);
  EXPECT_EQ(schedtext::ReceiverId(id), "{01020304-0506-0708-090A-0B0C0D0E0F10}");
  EXPECT_EQ(schedtext::Key(id, 7), "{01020304-0506-0708-090A-0B0C0D0E0F10}.7");
  // The storage key uses an r_ prefix and no braces, unlike Key.
  EXPECT_EQ(schedtext::StorageKey(id, 7), "r_01020304-0506-0708-090A-0B0C0D0E0F10.7");

  Held<DailySchedule> daily;
  daily->periodInDays = 2;
  daily->timeOfDay = 3600 * 13 + 5 * 60 + 7;
  daily->flags = 0x1a;
  // A set start hour does not make the conditions count; only a nonzero duration does.
  daily->conditions.from = 60;  // duration 0: no conditions, whatever else they hold
  daily->timeType = 1;
  EXPECT_EQ(schedtext::Schedule(daily.holder),
            "DailySchedule{period: 2days, time: 13:5:7 {flags: 0x1a, count: 0, postpone: 0, time type: 1, "
            "conditions: <not set>}}");
  Held<SecondsSchedule> seconds;
  seconds->periodInSeconds = 30;
  seconds->timeType = 1;
  seconds->conditions.duration = 600;
  seconds->conditions.weekDays = 0x1f;
  seconds->conditions.scheduleFrom = InterfaceTime(2024, 1, 2);
  EXPECT_EQ(schedtext::Schedule(seconds.holder),
            "SecondsSchedule{period: 30sec. {flags: 0x0, count: 0, postpone: 0, time type: 1, conditions: {from: 0, "
            "duration: 600, week days: 0x1f, month days: 0x7fffffff, from date: 2.01.2024 00:00:00.000 GMT, to date: "
            "<not set>}}}");
}

TEST(ScheduleRecordTest, TypedAccessChecksTheKind) {
  Held<WeeklySchedule> weekly;
  weekly->weekDays = 5;
  EXPECT_EQ(ScheduleAs<WeeklySchedule>(weekly.holder).weekDays, 5);
  try {
    // Reading a record as a kind it does not hold throws instead of reinterpreting it.
    ScheduleAs<MonthlySchedule>(weekly.holder);
    FAIL();
  } catch (const InvalidArgumentException& e) {
    EXPECT_EQ(e.Code(), eInvalidArgument);
    EXPECT_EQ(std::u16string(e.Message().c_str()), u"Containted serializable doesn`t match the requested one");
  }
}

TEST(ScheduleRecordTest, DescriptorsNameTheKinds) {
  struct Case {
    const SerObjDescriptor* d;
    uint32_t id;
    const char* name;
  } cases[] = {{&kScheduleConditionsDescriptor, 0xe3e842c7, "ScheduleConditions"},
               {&kScheduleBaseDescriptor, 0xa27cc0f9, "ScheduleBase"},
               {&kOnStartScheduleDescriptor, 0x6e3fbe91, "OnStartSchedule"},
               {&kExactTimeScheduleDescriptor, 0x5aaf69c8, "ExactTimeSchedule"},
               {&kSecondsScheduleDescriptor, 0x874a7faa, "SecondsSchedule"},
               {&kDailyScheduleDescriptor, 0x8afdef28, "DailySchedule"},
               {&kWeeklyScheduleDescriptor, 0xd6426858, "WeeklySchedule"},
               {&kMonthlyScheduleDescriptor, 0xa8860bae, "MonthlySchedule"},
               {&kScheduleDescriptorDescriptor, 0x141c3d6c, "ScheduleDescriptor"},
               {&kScheduleEntryDescriptor, 0xd5974e38, "ScheduleEntry"},
               {&kSchedulerSettingsDescriptor, 0xfa494d3a, "SchedulerSettings"}};
  for (const Case& c : cases) {
    // The serialization id is what a load matches stored records against, as the unknown-kind test
    // in the store tests shows, so these values must stay fixed.
    EXPECT_EQ(c.d->SerializationId, c.id);
    EXPECT_STREQ(c.d->name, c.name);
  }
  // Each kind starts with its base part.
  EXPECT_EQ(kDailyScheduleDescriptor.fields[0].type, 0xa27cc0f9u);
  EXPECT_EQ(kDailyScheduleDescriptor.fields[0].flags, 0x20040080u);
  EXPECT_EQ(kScheduleDescriptorDescriptor.fields[2].flags, 0x30000u);
  EXPECT_EQ(kScheduleEntryDescriptor.fields[0].flags, 0x20010000u);
  // The conditions record has a descriptor but is not a schedule kind, so the lookup returns null.
  EXPECT_EQ(FindScheduleDescriptor(0xe3e842c7), nullptr);
  ScheduleConditions fresh;
  // A fresh record allows all seven weekdays (127) and all 31 month days (31 low bits).
  EXPECT_EQ(fresh.weekDays, 127);
  EXPECT_EQ(fresh.monthDays, 0x7fffffffu);
}

}  // namespace
