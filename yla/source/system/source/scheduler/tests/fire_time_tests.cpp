// Next fire times by kind, window and calendar, and the calculator face.
#include <gtest/gtest.h>

#include <functional>

#include "../fire_time.h"
#include "scheduler_test_support.h"

using namespace yla;
using namespace yla::testing;

namespace {

constexpr int64_t kSecond = schedtime::kTicksPerSecond;
constexpr int64_t kMinute = 60 * kSecond;
constexpr int64_t kHour = 60 * kMinute;
constexpr uint8_t kWednesday = 0x04;
// The bits follow the days from Monday at bit 0, so Wednesday is bit 2 and Sunday bit 6.
constexpr uint8_t kSunday = 0x40;

// 2024-03-13 is a Wednesday.
const int64_t kNow = InternalTime(2024, 3, 13, 10, 0, 0);

// A window covering the whole day makes the conditions active, since a duration of 0 turns them
// off. Weekday, month-day and validity limits then apply without narrowing the hours.
void WholeDays(ScheduleConditions& c) {
  c.from = 0;
  // 86399 seconds is one second short of a day, ending the window at 23:59:59.
  c.duration = 86399;
}

struct RuleCase {
  const char* name;
  // Writes the fire time through its pointer and returns the result code. The time is compared
  // only when the code is sOk.
  std::function<result_t(int64_t*)> run;
  result_t result;
  int64_t expected;
};

template <class T>
result_t Next(Held<T>& s, int64_t now, int64_t lastDelivery, int64_t storeStart, int64_t* out) {
  // The three times are packed in the order the rule reads them: now, last delivery (kNoTime for
  // none) and the store's start.
  return firetime::NextFireTime(s.holder, firetime::RuleInput{now, lastDelivery, storeStart}, out);
}

// Every case is evaluated in UTC (timeType 1) unless it says otherwise.
const RuleCase kRuleCases[] = {
    {"seconds: first fire is a period after a future origin",
     [](int64_t* out) {
       Held<SecondsSchedule> s;
       s->timeType = 1;
       s->periodInSeconds = 60;
       // The start lies an hour ahead, so the first boundary is one period after it, not after
       // now.
       return Next(s, kNow, schedtime::kNoTime, kNow + kHour, out);
     },
     sOk, kNow + kHour + kMinute},
    {"seconds: the next period boundary after now",
     [](int64_t* out) {
       Held<SecondsSchedule> s;
       s->timeType = 1;
       s->periodInSeconds = 60;
       // Worked example: with the start 90 s back and a 60 s period, boundaries fall at now-30 s
       // and now+30 s, so the next one is 30 s ahead.
       return Next(s, kNow, schedtime::kNoTime, kNow - 90 * kSecond, out);
     },
     sOk, kNow + 30 * kSecond},
    {"seconds: stepped into the daily window",
     [](int64_t* out) {
       Held<SecondsSchedule> s;
       s->timeType = 1;
       s->periodInSeconds = 3600;
       s->conditions.from = 13 * 3600;
       s->conditions.duration = 600;
       // Hourly boundaries from 10:00 give 11:00 and 12:00, both outside the 13:00–13:10 window,
       // then 13:00, which falls inside it.
       return Next(s, kNow, schedtime::kNoTime, kNow, out);
     },
     sOk, InternalTime(2024, 3, 13, 13)},
    {"seconds: a one-second period still finds a window days away",
     [](int64_t* out) {
       Held<SecondsSchedule> s;
       s->timeType = 1;
       s->periodInSeconds = 1;
       s->conditions.from = 3600;
       s->conditions.duration = 60;
       // 2024-03-17 is the next Sunday, and its window opens at 01:00.
       s->conditions.weekDays = kSunday;
       return Next(s, kNow, schedtime::kNoTime, kNow, out);
     },
     sOk, InternalTime(2024, 3, 17, 1)},
    {"seconds: a window past the validity end gives none",
     [](int64_t* out) {
       Held<SecondsSchedule> s;
       s->timeType = 1;
       s->periodInSeconds = 3600;
       s->conditions.from = 13 * 3600;
       s->conditions.duration = 600;
       // The only window left on the schedule's first day opens at 13:00, after validity ends at
       // 12:00.
       s->conditions.scheduleTo = InterfaceTime(2024, 3, 13, 12);
       return Next(s, kNow, schedtime::kNoTime, kNow, out);
     },
     eNotFound, 0},
    {"seconds: a huge period does not overflow",
     [](int64_t* out) {
       Held<SecondsSchedule> s;
       s->timeType = 1;
       // About 4.29e9 seconds times 1e7 ticks is about 4.3e16 ticks. That still fits in int64 when
       // added to now.
       s->periodInSeconds = 0xFFFFFFFF;
       return Next(s, kNow, schedtime::kNoTime, kNow, out);
     },
     sOk, kNow + int64_t(0xFFFFFFFF) * kSecond},
    {"daily: scheduleFrom today 10:00 first fires tomorrow at 12:00",
     [](int64_t* out) {
       Held<DailySchedule> s;
       s->timeType = 1;
       s->periodInDays = 1;
       s->timeOfDay = 12 * 3600;
       WholeDays(s->conditions);
       s->conditions.scheduleFrom = InterfaceTime(2024, 3, 13, 10);
       // Now is 11:00 with 12:00 still ahead today, yet the expected first fire is the next day's
       // 12:00.
       return Next(s, kNow + kHour, schedtime::kNoTime, kNow - kHour, out);
     },
     sOk, InternalTime(2024, 3, 14, 12)},
    {"daily: catch-up from the last delivery is due at once",
     [](int64_t* out) {
       Held<DailySchedule> s;
       s->timeType = 1;
       s->flags = schedflags::kCatchUp;
       s->periodInDays = 1;
       s->timeOfDay = 8 * 3600;
       // The day after the last delivery is 11 March 08:00. It is already past, and with catch-up
       // set it is returned as due.
       return Next(s, kNow, InternalTime(2024, 3, 10, 8), InternalTime(2024, 3, 1), out);
     },
     sOk, InternalTime(2024, 3, 11, 8)},
    {"weekly: one minute before its time fires the same day",
     [](int64_t* out) {
       Held<WeeklySchedule> s;
       s->timeType = 1;
       s->weekDays = kWednesday;
       s->timeOfDay = 10 * 3600;
       // Now is 09:59, so the same day's 10:00 is still ahead.
       return Next(s, kNow - kMinute, schedtime::kNoTime, kNow, out);
     },
     sOk, kNow},
    {"weekly: at its time exactly moves a week on",
     [](int64_t* out) {
       Held<WeeklySchedule> s;
       s->timeType = 1;
       s->weekDays = kWednesday;
       s->timeOfDay = 10 * 3600;
       // A time equal to now does not count; only a later time does, so the next Wednesday is
       // chosen.
       return Next(s, kNow, schedtime::kNoTime, kNow, out);
     },
     sOk, InternalTime(2024, 3, 20, 10)},
    {"weekly: days outside the conditions give none",
     [](int64_t* out) {
       Held<WeeklySchedule> s;
       s->timeType = 1;
       s->weekDays = kWednesday;
       WholeDays(s->conditions);
       s->conditions.weekDays = kSunday;
       // The schedule only fires on Wednesdays while the conditions only allow Sundays, so no day
       // satisfies both.
       return Next(s, kNow, schedtime::kNoTime, kNow, out);
     },
     eNotFound, 0},
    {"weekly: advanced into the window's hours on an allowed day",
     [](int64_t* out) {
       Held<WeeklySchedule> s;
       s->timeType = 1;
       s->weekDays = 0x7F;
       s->timeOfDay = 9 * 3600;
       s->conditions.from = 8 * 3600;
       s->conditions.duration = 7200;
       // Bit n stands for day n+1, so the first day that fits both the weekday rule and this mask
       // is 20 March, and 09:00 is inside the 08:00–10:00 window.
       s->conditions.monthDays = 1u << 19;  // the 20th
       return Next(s, kNow, schedtime::kNoTime, kNow, out);
     },
     sOk, InternalTime(2024, 3, 20, 9)},
    {"monthly: day 31 skips a month of 30 days",
     [](int64_t* out) {
       Held<MonthlySchedule> s;
       s->timeType = 1;
       // Bit 30 is day 31. April has 30 days, so the next match after 5 April is 31 May.
       s->monthDays = 1u << 30;
       s->timeOfDay = 0;
       return Next(s, InternalTime(2024, 4, 5), schedtime::kNoTime, kNow, out);
     },
     sOk, InternalTime(2024, 5, 31)},
    {"monthly: 29 February of a leap year",
     [](int64_t* out) {
       Held<MonthlySchedule> s;
       s->timeType = 1;
       // Bit 28 is day 29, which exists in February 2024.
       s->monthDays = 1u << 28;
       s->timeOfDay = 23 * 3600 + 59 * 60 + 59;
       return Next(s, InternalTime(2024, 2, 28, 23, 59, 59), schedtime::kNoTime, kNow, out);
     },
     sOk, InternalTime(2024, 2, 29, 23, 59, 59)},
    {"monthly: a day that never comes gives none",
     [](int64_t* out) {
       Held<MonthlySchedule> s;
       s->timeType = 1;
       // Bit 31 would be day 32, which no month has.
       s->monthDays = 0x80000000u;
       return Next(s, kNow, schedtime::kNoTime, kNow, out);
     },
     eNotFound, 0},
    {"exact: not yet delivered",
     [](int64_t* out) {
       Held<ExactTimeSchedule> s;
       s->timeType = 1;
       s->exactTime = InterfaceTime(2024, 3, 13, 9);
       return Next(s, kNow, schedtime::kNoTime, kNow, out);
     },
     sOk, InternalTime(2024, 3, 13, 9)},
    {"exact: delivered at its time has none",
     [](int64_t* out) {
       Held<ExactTimeSchedule> s;
       s->timeType = 1;
       s->exactTime = InterfaceTime(2024, 3, 13, 9);
       // One delivery at the exact time uses up the schedule.
       return Next(s, kNow, InternalTime(2024, 3, 13, 9), kNow, out);
     },
     eNotFound, 0},
    {"exact: catch-up of a past time moves into the next window",
     [](int64_t* out) {
       Held<ExactTimeSchedule> s;
       s->timeType = 1;
       s->flags = schedflags::kCatchUp;
       s->exactTime = InterfaceTime(2024, 3, 12, 9);
       s->conditions.from = 9 * 3600;
       s->conditions.duration = 3600;
       // Now is 11:00, after the 12 March time and after today's 09:00–10:00 window, so the next
       // window is 14 March 09:00.
       return Next(s, kNow + kHour, schedtime::kNoTime, kNow, out);
     },
     sOk, InternalTime(2024, 3, 14, 9)},
    {"exact: conditioned and already past has none",
     [](int64_t* out) {
       Held<ExactTimeSchedule> s;
       s->timeType = 1;
       s->exactTime = InterfaceTime(2024, 3, 13, 9);
       // Without catch-up a past exact time gives nothing once conditions are active.
       WholeDays(s->conditions);
       return Next(s, kNow, schedtime::kNoTime, kNow, out);
     },
     eNotFound, 0},
    {"on start: delay after the store was created",
     [](int64_t* out) {
       Held<OnStartSchedule> s;
       s->timeType = 1;
       s->delayInSeconds = 30;
       // The delay counts from the store's start, not from now, so the result can lie in the past.
       return Next(s, kNow, schedtime::kNoTime, kNow - kHour, out);
     },
     sOk, kNow - kHour + 30 * kSecond},
    {"on start: once per run",
     [](int64_t* out) {
       Held<OnStartSchedule> s;
       s->timeType = 1;
       s->delayInSeconds = 30;
       // A delivery already made in this run ends the schedule for the run with eAlreadyDone, not
       // eNotFound.
       return Next(s, kNow, kNow, kNow - kHour, out);
     },
     eAlreadyDone, 0},
    {"on start: waits for its window",
     [](int64_t* out) {
       Held<OnStartSchedule> s;
       s->timeType = 1;
       s->conditions.from = 22 * 3600;
       s->conditions.duration = 3600;
       // With no window the delay alone would place the fire time at the store's start. The window
       // moves it to 22:00 today.
       return Next(s, kNow, schedtime::kNoTime, kNow, out);
     },
     sOk, InternalTime(2024, 3, 13, 22)},
    {"any kind: the validity period has ended",
     [](int64_t* out) {
       Held<SecondsSchedule> s;
       s->timeType = 1;
       s->periodInSeconds = 5;
       WholeDays(s->conditions);
       // The validity end equals now, so an end that has been reached already gives no fire time.
       s->conditions.scheduleTo = InterfaceTime(2024, 3, 13, 10);
       return Next(s, kNow, schedtime::kNoTime, kNow, out);
     },
     eNotFound, 0},
};

class RuleTest : public ::testing::TestWithParam<RuleCase> {
 protected:
  void SetUp() override { UseUtc(); }
};

TEST_P(RuleTest, GivesTheNextFireTime) {
  int64_t out = 0;
  const RuleCase& c = GetParam();
  ASSERT_EQ(c.run(&out), c.result) << c.name;
  if (c.result == sOk) {
    // The difference in ticks is printed so that a failure shows how far the result is off.
    EXPECT_EQ(out, c.expected) << c.name << ": " << out - c.expected;
  }
}

INSTANTIATE_TEST_SUITE_P(Kinds, RuleTest, ::testing::ValuesIn(kRuleCases));

TEST(RuleZoneTest, LocalSchedulesUseTheZoneAcrossDaylightSaving) {
  setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  tzset();
  // timeType is left at its default here, and the schedule follows the zone; setting it to 1 below
  // switches to UTC.
  Held<WeeklySchedule> s;  // local time
  s->weekDays = kSunday;
  s->timeOfDay = 10 * 3600;
  int64_t out = 0;
  // Saturday before the change: Sunday 10:00 summer time is 08:00 UTC.
  ASSERT_EQ(Next(s, InternalTime(2024, 3, 30, 12), schedtime::kNoTime, 0, &out), sOk);
  EXPECT_EQ(out, InternalTime(2024, 3, 31, 8));
  // A week before, in winter time, it is 09:00 UTC.
  ASSERT_EQ(Next(s, InternalTime(2024, 3, 23, 12), schedtime::kNoTime, 0, &out), sOk);
  EXPECT_EQ(out, InternalTime(2024, 3, 24, 9));
  // The same schedule in UTC ignores the zone.
  s->timeType = 1;
  ASSERT_EQ(Next(s, InternalTime(2024, 3, 30, 12), schedtime::kNoTime, 0, &out), sOk);
  EXPECT_EQ(out, InternalTime(2024, 3, 31, 10));
  // The zone is reset by hand because this plain test has no fixture TearDown to do it.
  UseUtc();
}

struct CalculatorCase {
  const char* name;
  uint64_t from;
  // Fills a default conditions record for the case.
  std::function<void(ScheduleConditions&)> set;
  result_t result;
  uint64_t expected;
};

const uint64_t kFrom = InterfaceTime(2024, 3, 13, 9, 30);

const CalculatorCase kCalculatorCases[] = {
    {"no conditions returns the input", kFrom, [](ScheduleConditions& c) { c.from = 99; }, sOk, kFrom},
    {"inside today's window", kFrom,
     [](ScheduleConditions& c) {
       c.from = 9 * 3600;
       c.duration = 3600;
     },
     sOk, kFrom},
    {"before the window gives its start", InterfaceTime(2024, 3, 13, 8),
     [](ScheduleConditions& c) {
       c.from = 9 * 3600;
       c.duration = 3600;
     },
     sFalse, InterfaceTime(2024, 3, 13, 9)},
    {"after the window gives tomorrow's", InterfaceTime(2024, 3, 13, 10),
     [](ScheduleConditions& c) {
       c.from = 9 * 3600;
       c.duration = 3600;
     },
     sFalse, InterfaceTime(2024, 3, 14, 9)},
    {"a later validity start inside its day's window", kFrom,
     [](ScheduleConditions& c) {
       c.from = 9 * 3600;
       c.duration = 3600;
       // 15 March 09:45 is inside that day's 09:00–10:00 window, so the validity start itself is
       // the answer.
       c.scheduleFrom = InterfaceTime(2024, 3, 15, 9, 45);
     },
     sFalse, InterfaceTime(2024, 3, 15, 9, 45)},
    {"at the validity end", kFrom,
     [](ScheduleConditions& c) {
       WholeDays(c);
       // An end equal to the input already excludes it.
       c.scheduleTo = kFrom;
     },
     eNotMatched, 0},
    {"no allowed weekday", kFrom,
     [](ScheduleConditions& c) {
       WholeDays(c);
       c.weekDays = 0;
     },
     eNotMatched, 0},
    {"next window beyond the validity end", InterfaceTime(2024, 3, 13, 11),
     [](ScheduleConditions& c) {
       c.from = 9 * 3600;
       c.duration = 3600;
       // The next window opens 14 March 09:00, after validity ends at midnight.
       c.scheduleTo = InterfaceTime(2024, 3, 14);
     },
     eNotMatched, 0},
    {"the earliest time there is", InterfaceTime(1601, 1, 1),
     [](ScheduleConditions& c) {
       c.from = 3600;
       // Starting at the earliest date, moving forward to the window still works.
       c.duration = 60;
     },
     sFalse, InterfaceTime(1601, 1, 1, 1)},
};

class CalculatorTest : public ::testing::TestWithParam<CalculatorCase> {};

TEST_P(CalculatorTest, FindsTheWindow) {
  const CalculatorCase& c = GetParam();
  ScheduleConditions conditions;
  c.set(conditions);
  uint64_t out = 0;
  ASSERT_EQ(firetime::GetNextFireTime(c.from, conditions, false, &out), c.result) << c.name;
  // Only eNotMatched leaves the output unchecked; both sOk and sFalse return a time.
  if (c.result != eNotMatched) {
    EXPECT_EQ(out, c.expected) << c.name;
  }
}

INSTANTIATE_TEST_SUITE_P(Windows, CalculatorTest, ::testing::ValuesIn(kCalculatorCases));

}  // namespace
