#pragma once
// Serialisable records of the scheduler: schedule kinds, the descriptor that
// crosses IScheduler, the stored entry, and the two forms of time values.
//
// Interface form: unsigned 100-ns units since 1601-01-01 UTC (0 = not set in
// optional fields, all ones = no time). Internal form: signed 100-ns units
// since 1970-01-01 UTC.
#include <cstdint>
#include <cstring>

#include "yla/rtl/serialization/descriptors.h"

namespace yla {

// ---------------------------------------------------------------------------
// Time forms

namespace schedtime {
constexpr uint64_t kEpochOffset = 116444736000000000ull;  // 0x019DB1DED53E8000
constexpr uint64_t kInterfaceNoTime = 0xFFFFFFFFFFFFFFFFull;
// 1601-01-01 00:00:00 in internal form; itself counts as not set.
constexpr int64_t kEarliest = -static_cast<int64_t>(kEpochOffset);
// What the all-ones interface value converts to.
constexpr int64_t kNoTime = kEarliest - 1;
constexpr int64_t kTicksPerSecond = 10000000;
constexpr int64_t kTicksPerDay = 864000000000;

inline bool IsSet(int64_t internal) { return internal > kEarliest; }
// Throws TimeSystemError (0x80000046) for a negative value other than all ones.
int64_t ToInternal(uint64_t interfaceTime);
inline uint64_t ToInterface(int64_t internal) { return static_cast<uint64_t>(internal) + kEpochOffset; }
}  // namespace schedtime

// ---------------------------------------------------------------------------
// Records

struct ScheduleReceiverId {
  uint8_t bytes[16];
  bool operator==(const ScheduleReceiverId& o) const { return std::memcmp(bytes, o.bytes, 16) == 0; }
  bool operator!=(const ScheduleReceiverId& o) const { return !(*this == o); }
  bool operator<(const ScheduleReceiverId& o) const { return std::memcmp(bytes, o.bytes, 16) < 0; }
};
static_assert(sizeof(ScheduleReceiverId) == 16, "a receiver id is 16 bytes");

struct ScheduleConditions {
  static constexpr uint32_t kSerializationId = 0xe3e842c7;
  uint32_t from = 0;                // window start, seconds after midnight
  uint32_t duration = 0;            // window length in seconds; 0 = no restriction
  uint8_t weekDays = 0x7F;          // bit 0 Monday ... bit 6 Sunday
  uint32_t monthDays = 0x7FFFFFFF;  // bit n = day n+1
  uint64_t scheduleFrom = 0;        // interface form, 0 = not set
  uint64_t scheduleTo = 0;          // interface form, exclusive, 0 = not set
};

// Flags of ScheduleBase::flags.
namespace schedflags {
constexpr uint32_t kCatchUp = 0x01;
constexpr uint32_t kRandomPostpone = 0x02;
constexpr uint32_t kStartDisabled = 0x04;
constexpr uint32_t kDeleteWhenFinished = 0x08;
}  // namespace schedflags

struct ScheduleBase {
  static constexpr uint32_t kSerializationId = 0xa27cc0f9;
  ScheduleBase() = default;
  ScheduleBase(const ScheduleBase&) = default;
  ScheduleBase& operator=(const ScheduleBase&) = default;
  virtual ~ScheduleBase() = default;

  uint32_t flags = 0;
  uint32_t executionCount = 0;  // deliveries left; 0 = unlimited
  uint32_t postponeTime = 0;    // ms
  ScheduleConditions conditions;
  uint32_t timeType = 0;  // 0 = calendar fields in local time, else UTC
};

struct OnStartSchedule : ScheduleBase {
  static constexpr uint32_t kSerializationId = 0x6e3fbe91;
  uint32_t delayInSeconds = 0;
};

struct ExactTimeSchedule : ScheduleBase {
  static constexpr uint32_t kSerializationId = 0x5aaf69c8;
  uint64_t exactTime = 0;  // interface form
};

struct SecondsSchedule : ScheduleBase {
  static constexpr uint32_t kSerializationId = 0x874a7faa;
  uint32_t periodInSeconds = 0;
};

struct DailySchedule : ScheduleBase {
  static constexpr uint32_t kSerializationId = 0x8afdef28;
  uint32_t periodInDays = 0;
  uint32_t timeOfDay = 0;  // seconds after midnight
};

struct WeeklySchedule : ScheduleBase {
  static constexpr uint32_t kSerializationId = 0xd6426858;
  uint8_t weekDays = 0;
  uint32_t timeOfDay = 0;
};

struct MonthlySchedule : ScheduleBase {
  static constexpr uint32_t kSerializationId = 0xa8860bae;
  uint32_t monthDays = 0;
  uint32_t timeOfDay = 0;
};

struct ScheduleDescriptor {
  static constexpr uint32_t kSerializationId = 0x141c3d6c;
  ScheduleReceiverId scheduleReceiverId{};
  uint32_t scheduleId = 0;
  anyptr_t schedule;  // a ScheduleBase or one of the six kinds
  uint64_t nextFireTime = schedtime::kInterfaceNoTime;  // interface form, not serialised
};

struct ScheduleEntry {
  static constexpr uint32_t kSerializationId = 0xd5974e38;
  ScheduleDescriptor schedule;
  int64_t calculatedTime = schedtime::kNoTime;
  int64_t nextFireTime = schedtime::kNoTime;
  int64_t lastDeliveryTime = schedtime::kNoTime;
  uint64_t lastDeliveryTimeForStorage = schedtime::kInterfaceNoTime;
  uint8_t stateFlags = 0;
  bool isDisabled = false;
};

struct SchedulerSettings {
  static constexpr uint32_t kSerializationId = 0xfa494d3a;
  bool asyncConcurrentSchedulesProcessing = false;
};

// ---------------------------------------------------------------------------
// Descriptors (one each; the static meta-information tables point at these)

extern const SerObjDescriptor kScheduleConditionsDescriptor;
extern const SerObjDescriptor kScheduleBaseDescriptor;
extern const SerObjDescriptor kOnStartScheduleDescriptor;
extern const SerObjDescriptor kExactTimeScheduleDescriptor;
extern const SerObjDescriptor kSecondsScheduleDescriptor;
extern const SerObjDescriptor kDailyScheduleDescriptor;
extern const SerObjDescriptor kWeeklyScheduleDescriptor;
extern const SerObjDescriptor kMonthlyScheduleDescriptor;
extern const SerObjDescriptor kScheduleDescriptorDescriptor;
extern const SerObjDescriptor kScheduleEntryDescriptor;
extern const SerObjDescriptor kSchedulerSettingsDescriptor;

// The descriptor of ScheduleBase or of one of the six kinds; null for other ids.
const SerObjDescriptor* FindScheduleDescriptor(uint32_t serializationId);

// ---------------------------------------------------------------------------
// Typed access to a held schedule. Throws InvalidArgumentException (0x80000046)
// when the holder carries another kind.

template <class T>
T& ScheduleAs(anyptr_t& holder);
template <class T>
const T& ScheduleAs(const anyptr_t& holder);

namespace detail {
[[noreturn]] void ThrowScheduleKindMismatch();
}  // namespace detail

template <class T>
T& ScheduleAs(anyptr_t& holder) {
  if (!holder.object || !holder.descriptor || holder.descriptor->SerializationId != T::kSerializationId)
    detail::ThrowScheduleKindMismatch();
  return *static_cast<T*>(holder.object);
}

template <class T>
const T& ScheduleAs(const anyptr_t& holder) {
  return ScheduleAs<T>(const_cast<anyptr_t&>(holder));
}

}  // namespace yla
