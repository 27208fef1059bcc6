#pragma once
// Next fire time of a schedule, by its kind, and the window search behind the
// scheduler's IScheduleCalculator face. Times are in internal form.
#include <cstdint>

#include "yla/system/scheduler/schedule_records.h"

namespace yla {
namespace firetime {

struct RuleInput {
  int64_t now;
  int64_t lastDelivery;  // may be not set
  int64_t storeStart;
};

// 0 and *out set; eNotFound (no next time); eAlreadyDone (an on-start schedule
// delivered in this run). A plain ScheduleBase has no rule: 0 and *out untouched.
// Throws TimeSystemError when a calendar conversion fails.
result_t NextFireTime(const anyptr_t& schedule, const RuleInput& input, int64_t* out);

// True and *out = the start of the allowed window at or after t.
bool NextAllowedWindow(const ScheduleConditions& conditions, bool local, bool rounding, int64_t t, int64_t* out);

// The calculator face, in interface form (0, 1, or eNotMatched). `local`
// chooses the zone of the window fields.
result_t GetNextFireTime(uint64_t from, const ScheduleConditions& conditions, bool local, uint64_t* out);

}  // namespace firetime
}  // namespace yla
