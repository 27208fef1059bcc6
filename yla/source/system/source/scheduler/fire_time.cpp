/*
 * Computes the next fire time of a schedule from the stored rule and the runtime input (now, store
 * start, last delivery). NextFireTime checks the validity end, then dispatches on the descriptor's
 * serialization id to the matching method of Rule. Rule bundles the schedule, the input, the
 * local-time choice, whether conditions are active (duration nonzero) and the catch-up flag. The
 * conditions are day masks, a daily window of duration seconds from `from`, and a validity period.
 * The calendar searches walk day by day for at most 367 days. GetNextFireTime applies the
 * conditions alone to an interface time value, reusing NextAllowedWindow.
 */
#include "fire_time.h"

#include "yla/system/scheduler/calendar.h"

namespace yla {
namespace firetime {

namespace {

using calendar::BrokenDownTime;
using calendar::Day;
using schedtime::IsSet;
using schedtime::kNoTime;
using schedtime::kTicksPerDay;
using schedtime::kTicksPerSecond;
using schedtime::ToInternal;

constexpr int kMaxDaysExamined = 367;
constexpr int64_t kSearchSpan = 367 * kTicksPerDay;  // 317088000000000
constexpr uint32_t kAllMonthDays = 0x7FFFFFFF;
constexpr uint32_t kAllWeekDays = 127;

// A bound equal to kNoTime is open, and the range is half-open as [lo, hi).
struct Period {
  int64_t lo = kNoTime;
  int64_t hi = kNoTime;
  // -1 before lo, +1 at or after hi, else 0.
  int Compare(int64_t t) const {
    if (IsSet(lo) && t < lo) return -1;
    if (IsSet(hi) && t >= hi) return 1;
    return 0;
  }
};

// The period stays fully open when conditions are off. A zero field means that side is unbounded,
// and rounding moves both bounds to the start of their day so day-based schedules count whole
// days.
Period ValidityPeriod(const ScheduleConditions& c, bool local, bool rounding) {
  Period p;
  if (c.duration == 0) return p;
  if (c.scheduleFrom != 0) p.lo = ToInternal(c.scheduleFrom);
  if (c.scheduleTo != 0) p.hi = ToInternal(c.scheduleTo);
  if (rounding) {
    if (IsSet(p.lo)) p.lo = calendar::StartOfDay(p.lo, local);
    if (IsSet(p.hi)) p.hi = calendar::StartOfDay(p.hi, local);
  }
  return p;
}

// Splits seconds into h:m:s on day d; for example, 30600 gives 8:30:00.
int64_t AtSecondOfDay(bool local, const Day& d, uint64_t seconds) {
  return calendar::FromBrokenDown(local, d.year, d.month, d.day, static_cast<int>(seconds / 3600),
                                  static_cast<int>(seconds / 60 % 60), static_cast<int>(seconds % 60));
}

bool MatchesConditions(int64_t t, const ScheduleConditions& c, bool local) {
  const BrokenDownTime b = calendar::ToBrokenDown(t, local);
  // Day 1 of the month is bit 0.
  if (!(c.monthDays & (1u << (b.day - 1)))) return false;
  if (!(c.weekDays & calendar::WeekdayBit(b.weekday))) return false;
  const uint64_t sod = calendar::SecondOfDay(b);
  // The end is computed in 64 bits so that from plus duration cannot wrap.
  return c.from <= sod && sod < uint64_t(c.from) + c.duration;
}

// Both return true on overflow; the out value is then not to be used.
bool AddOverflows(int64_t a, int64_t b, int64_t* out) { return __builtin_add_overflow(a, b, out); }
bool MulOverflows(int64_t a, int64_t b, int64_t* out) { return __builtin_mul_overflow(a, b, out); }

// Periodic step with a period of p seconds from origin o and reference r.
result_t NextPeriodicTime(int64_t p, int64_t o, int64_t r, int64_t now, int64_t* out) {
  if (p <= 0) return eNotFound;
  int64_t span;
  if (MulOverflows(p, kTicksPerSecond, &span)) return eNotFound;
  // Past the origin, the result is the next period boundary after r on the grid laid from o. For
  // example, with p=60 s and r-o=130 s, rem=10, so the result is r+50 s = o+180 s. An r exactly on
  // a boundary gives r+p.
  if (now >= o && IsSet(r)) {
    const int64_t rem = ((r - o) / kTicksPerSecond) % p;
    int64_t step;
    if (MulOverflows(p - rem, kTicksPerSecond, &step) || AddOverflows(r, step, out)) return eNotFound;
    return sOk;
  }
  // Before the origin, or without a reference, the result is one full period after the origin, not
  // the origin itself.
  return AddOverflows(o, span, out) ? eNotFound : sOk;
}

// Holds references to the schedule and to the input, so it must not outlive either of them.
struct Rule {
  const ScheduleBase& s;
  const RuleInput& in;
  bool local;
  bool conditionsSet;
  bool catchUp;

  Rule(const ScheduleBase& schedule, const RuleInput& input)
      : s(schedule),
        in(input),
        local(schedule.timeType == 0),
        conditionsSet(schedule.conditions.duration != 0),
        catchUp((schedule.flags & schedflags::kCatchUp) != 0) {}

  const ScheduleConditions& c() const { return s.conditions; }

  // The period grid starts at the validity start when conditions give one, and at the store start
  // otherwise.
  int64_t PeriodBase() const {
    return (conditionsSet && c().scheduleFrom != 0) ? ToInternal(c().scheduleFrom) : in.storeStart;
  }
  int64_t CatchUpReference() const {
    return IsSet(in.lastDelivery) ? in.lastDelivery : ToInternal(c().scheduleFrom);
  }

  // The shared end of the catch-up path.
  result_t CatchUpEnd(bool rounding, int64_t* t) const {
    // Without conditions the catch-up time stands as computed. Otherwise it is raised to now, then
    // to the next allowed window.
    if (!conditionsSet) return sOk;
    if (*t < in.now) *t = in.now;
    int64_t w;
    if (!NextAllowedWindow(c(), local, rounding, *t, &w)) return eNotFound;
    if (*t < w) *t = w;
    return sOk;
  }

  // The earliest point at or after t where a window of the conditions may
  // start matching, ignoring the validity period; kNoTime when none within the
  // search span. Only used to skip ahead, so it may answer early.
  int64_t NextWindowOpening(int64_t t) const {
    const BrokenDownTime b = calendar::ToBrokenDown(t, local);
    Day d = Day::Of(b);
    const uint64_t end = uint64_t(c().from) + c().duration;
    if (d.Matches(c().weekDays, c().monthDays) && calendar::SecondOfDay(b) < end) {
      const int64_t open = AtSecondOfDay(local, d, c().from);
      // Inside today's window the answer is t itself, because the window has already opened.
      return open > t ? open : t;
    }
    for (int i = 0; i < kMaxDaysExamined; ++i) {
      d.Next();
      if (d.Matches(c().weekDays, c().monthDays)) return AtSecondOfDay(local, d, c().from);
    }
    return kNoTime;
  }

  // Steps t by the period until it meets the conditions, before the limit.
  result_t StepIntoConditions(int64_t p, bool rounding, int64_t* t) const {
    // The search stops at now plus the span or at the validity end, whichever is earlier.
    int64_t limit = in.now + kSearchSpan;
    const Period vp = ValidityPeriod(c(), local, rounding);
    if (IsSet(vp.hi) && vp.hi < limit) limit = vp.hi;
    const int64_t step = p * kTicksPerSecond;
    // Local days may be an hour off around a daylight-saving change: skip only
    // to an hour before the computed opening.
    const int64_t margin = local ? 3600 * kTicksPerSecond : 0;
    while (*t < limit && !MatchesConditions(*t, c(), local)) {
      const int64_t open = NextWindowOpening(*t);
      if (!IsSet(open) || open - margin >= limit) return eNotFound;
      const int64_t target = open - margin;
      // Jumps by whole steps so t stays on the period grid and does not pass the target. For
      // example, with a one-hour step, t=0 and the target at 10.5 h, 10 steps bring t to 10 h.
      if (target > *t + step) {
        const int64_t steps = (target - *t) / step;
        *t += steps * step;
      } else {
        *t += step;
      }
    }
    return *t < limit ? sOk : eNotFound;
  }

  // First time of day `timeOfDay` on a day matching both masks, from reference.
  result_t NextCalendarTime(uint32_t weekMask, uint32_t monthMask, uint32_t timeOfDay, int64_t reference,
                            int64_t* out) const {
    // The search starts from the reference, or from now, but never before the day the validity
    // period starts.
    int64_t b = IsSet(reference) ? reference : in.now;
    if (conditionsSet && c().scheduleFrom != 0) {
      const int64_t start = calendar::StartOfDay(ToInternal(c().scheduleFrom), local);
      if (b < start) b = start;
    }
    const BrokenDownTime bd = calendar::ToBrokenDown(b, local);
    Day d = Day::Of(bd);
    // Today qualifies only while it is still strictly before timeOfDay, so at exactly that time
    // the search moves on to the next day.
    if (d.Matches(weekMask, monthMask) && calendar::SecondOfDay(bd) < timeOfDay) {
      *out = AtSecondOfDay(local, d, timeOfDay);
      return sOk;
    }
    for (int i = 0; i < kMaxDaysExamined; ++i) {
      d.Next();
      if (d.Matches(weekMask, monthMask)) {
        *out = AtSecondOfDay(local, d, timeOfDay);
        return sOk;
      }
    }
    return eNotFound;
  }

  // Keeps the time of day and moves to later days matching both the schedule's masks and the
  // conditions' masks. It ends on a match, when no day is found within the span, or when the limit
  // is reached.
  result_t AdvanceIntoConditions(uint32_t weekMask, uint32_t monthMask, int64_t* t) const {
    int64_t limit = *t + kSearchSpan;
    const Period vp = ValidityPeriod(c(), local, true);
    if (IsSet(vp.hi) && vp.hi < limit) limit = vp.hi;
    if (*t >= limit) return eNotFound;
    const uint32_t week = weekMask & c().weekDays;
    const uint32_t month = monthMask & c().monthDays;
    for (;;) {
      if (MatchesConditions(*t, c(), local)) return sOk;
      const BrokenDownTime b = calendar::ToBrokenDown(*t, local);
      Day d = Day::Of(b);
      bool found = false;
      for (int i = 0; i < kMaxDaysExamined && !found; ++i) {
        d.Next();
        found = d.Matches(week, month);
      }
      if (!found) return eNotFound;
      *t = calendar::FromBrokenDown(local, d.year, d.month, d.day, b.hour, b.minute, b.second);
      if (*t >= limit) return eNotFound;
    }
  }

  result_t Periodic(int64_t p, int64_t origin, bool rounding, int64_t* out) const {
    if (catchUp) {
      // Catch-up measures from the last delivery, so missed periods collapse into a single fire.
      result_t r = NextPeriodicTime(p, origin, CatchUpReference(), in.now, out);
      return Failed(r) ? r : CatchUpEnd(rounding, out);
    }
    result_t r = NextPeriodicTime(p, origin, in.now, in.now, out);
    if (Failed(r) || !conditionsSet) return r;
    return StepIntoConditions(p, rounding, out);
  }

  result_t Seconds(const SecondsSchedule& k, int64_t* out) const {
    return Periodic(k.periodInSeconds, PeriodBase(), false, out);
  }

  result_t Daily(const DailySchedule& k, int64_t* out) const {
    // The origin is timeOfDay on the base day, and the period is whole days converted to seconds.
    const int64_t origin = calendar::StartOfDay(PeriodBase(), local) + int64_t(k.timeOfDay) * kTicksPerSecond;
    return Periodic(int64_t(k.periodInDays) * 86400, origin, true, out);
  }

  result_t Calendar(uint32_t weekMask, uint32_t monthMask, uint32_t conditionWeek, uint32_t conditionMonth,
                    uint32_t timeOfDay, int64_t* out) const {
    if (catchUp) {
      result_t r = NextCalendarTime(weekMask, monthMask, timeOfDay, CatchUpReference(), out);
      return Failed(r) ? r : CatchUpEnd(true, out);
    }
    // Without catch-up, a schedule whose masks share no day with the conditions can never fire.
    if (conditionsSet && ((weekMask & conditionWeek) == 0 || (monthMask & conditionMonth) == 0)) return eNotFound;
    result_t r = NextCalendarTime(weekMask, monthMask, timeOfDay, in.now, out);
    if (Failed(r) || !conditionsSet) return r;
    return AdvanceIntoConditions(weekMask, monthMask, out);
  }

  result_t Weekly(const WeeklySchedule& k, int64_t* out) const {
    return Calendar(k.weekDays, kAllMonthDays, c().weekDays, kAllMonthDays, k.timeOfDay, out);
  }

  result_t Monthly(const MonthlySchedule& k, int64_t* out) const {
    return Calendar(kAllWeekDays, k.monthDays, kAllWeekDays, c().monthDays, k.timeOfDay, out);
  }

  result_t ExactTime(const ExactTimeSchedule& k, int64_t* out) const {
    const int64_t e = ToInternal(k.exactTime);
    // Once delivered at or after its time it has none, on every path.
    if (IsSet(in.lastDelivery) && in.lastDelivery >= e) return eNotFound;
    *out = e;
    if (catchUp) return CatchUpEnd(false, out);
    if (!conditionsSet) return sOk;
    // Without catch-up, an exact time is never moved: a past time, or one outside the period or
    // conditions, has no fire time.
    if (e < in.now) return eNotFound;
    if (ValidityPeriod(c(), local, false).Compare(e) != 0 || !MatchesConditions(e, c(), local)) return eNotFound;
    return sOk;
  }

  result_t OnStart(const OnStartSchedule& k, int64_t* out) const {
    int64_t t;
    if (AddOverflows(in.storeStart, int64_t(k.delayInSeconds) * kTicksPerSecond, &t)) return eNotFound;
    // A delivery at or after the start time means the one-shot start has already fired.
    if (IsSet(in.lastDelivery) && in.lastDelivery >= t) return eAlreadyDone;
    *out = t;
    if (catchUp) return CatchUpEnd(false, out);
    if (!conditionsSet) return sOk;
    int64_t w;
    if (!NextAllowedWindow(c(), local, false, t, &w)) return eNotFound;
    if (t < w) *out = w;
    return sOk;
  }
};

}  // namespace

// Gives the opening of the first allowed window at or after max(t, lo). The opening can lie before
// t when t is inside today's window, which is why callers only raise a time to it. The result is
// false when t is at or after hi, when no window is found within 367 days, or when the window lies
// outside the period.
bool NextAllowedWindow(const ScheduleConditions& c, bool local, bool rounding, int64_t t, int64_t* out) {
  const Period vp = ValidityPeriod(c, local, rounding);
  int64_t start;
  if (!IsSet(vp.lo) || t >= vp.lo) {
    if (IsSet(vp.hi) && t >= vp.hi) return false;
    start = t;
  } else {
    start = vp.lo;
  }
  const int64_t length = int64_t(c.duration) * kTicksPerSecond;
  const uint64_t end = uint64_t(c.from) + c.duration;
  const BrokenDownTime b = calendar::ToBrokenDown(start, local);
  Day d = Day::Of(b);
  int64_t w = kNoTime;
  if (d.Matches(c.weekDays, c.monthDays) && calendar::SecondOfDay(b) < end) {
    w = AtSecondOfDay(local, d, c.from);
    // Today's opening is dropped when it falls at or after hi, or when its window ends before lo.
    if ((IsSet(vp.hi) && w >= vp.hi) || (IsSet(vp.lo) && w + length < vp.lo)) w = kNoTime;
  }
  for (int i = 0; i < kMaxDaysExamined && !IsSet(w); ++i) {
    d.Next();
    if (d.Matches(c.weekDays, c.monthDays)) w = AtSecondOfDay(local, d, c.from);
  }
  if (!IsSet(w)) return false;
  if (IsSet(vp.lo) && w + length < vp.lo) return false;
  // A window that straddles lo is entered at lo itself.
  if (IsSet(vp.lo) && w < vp.lo) w = vp.lo;
  if (IsSet(vp.hi) && w >= vp.hi) return false;
  *out = w;
  return true;
}

result_t NextFireTime(const anyptr_t& holder, const RuleInput& input, int64_t* out) {
  if (!holder.object || !holder.descriptor) return eInvalidArgument;
  const auto& base = *static_cast<const ScheduleBase*>(holder.object);
  const Rule rule(base, input);
  // Any schedule whose validity has already ended has no fire time, whatever its kind.
  if (rule.conditionsSet && base.conditions.scheduleTo != 0 && input.now >= ToInternal(base.conditions.scheduleTo))
    return eNotFound;
  switch (holder.descriptor->SerializationId) {
    case SecondsSchedule::kSerializationId:
      return rule.Seconds(*static_cast<const SecondsSchedule*>(holder.object), out);
    case DailySchedule::kSerializationId:
      return rule.Daily(*static_cast<const DailySchedule*>(holder.object), out);
    case WeeklySchedule::kSerializationId:
      return rule.Weekly(*static_cast<const WeeklySchedule*>(holder.object), out);
    case MonthlySchedule::kSerializationId:
      return rule.Monthly(*static_cast<const MonthlySchedule*>(holder.object), out);
    case ExactTimeSchedule::kSerializationId:
      return rule.ExactTime(*static_cast<const ExactTimeSchedule*>(holder.object), out);
    case OnStartSchedule::kSerializationId:
      return rule.OnStart(*static_cast<const OnStartSchedule*>(holder.object), out);
    case ScheduleBase::kSerializationId:
      // A bare base schedule succeeds without writing out.
      return sOk;
    default:
      return eInvalidArgument;
  }
}

result_t GetNextFireTime(uint64_t from, const ScheduleConditions& conditions, bool local, uint64_t* out) {
  // With no conditions, any time is allowed as it stands.
  if (conditions.duration == 0) {
    *out = from;
    return sOk;
  }
  if (conditions.scheduleTo != 0 && from >= conditions.scheduleTo) return eNotMatched;
  int64_t w;
  if (!NextAllowedWindow(conditions, local, false, ToInternal(from), &w)) return eNotMatched;
  const uint64_t window = schedtime::ToInterface(w);
  // The result is sOk when from is already at or past the window opening, and sFalse when it had
  // to be moved later.
  if (from >= window) {
    *out = from;
    return sOk;
  }
  *out = window;
  return sFalse;
}

}  // namespace firetime
}  // namespace yla
