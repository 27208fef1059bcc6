#pragma once
// Text forms of schedules, times and receiver ids for the scheduler's traces.
// None of them throws: a value that cannot be shown gives a marker text.
#include <cstdint>
#include <string>

#include "yla/system/scheduler/schedule_records.h"

namespace yla {
namespace schedtext {

// Every scheduler trace line starts with it.
inline constexpr const char* kPrefix = "sched\t";
// A result code in bare lower-case hex, as the traces print it.
std::string HexCode(result_t code);

// An interface-form date: "<not set>" for 0, else "d.MM.yyyy hh:mm:ss.mmm "
// followed by "GMT" when utc.
std::string Date(uint64_t interfaceTime, bool utc);
// An internal-form time in UTC, or "<not valid>" when it is not set.
std::string Internal(int64_t internalTime);
std::string Conditions(const ScheduleConditions& c, bool utc);
std::string Base(const ScheduleBase& s);
// By the holder's serialization id.
std::string Schedule(const anyptr_t& holder);
// "{01020304-0506-0708-090A-0B0C0D0E0F10}".
std::string ReceiverId(const ScheduleReceiverId& id);
// Receiver id text, ".", schedule id.
std::string Key(const ScheduleReceiverId& id, uint32_t scheduleId);
// "r_01020304-..." and the schedule id, as the load reports duplicates.
std::string StorageKey(const ScheduleReceiverId& id, uint32_t scheduleId);

}  // namespace schedtext
}  // namespace yla
