// Descriptors of the schedules and the scheduler's settings, part of the
// library's static tables.
#include <new>

#include "field_macros.h"
#include "yla/system/scheduler/schedule_records.h"

// The schedule types have a type pointer, which makes offsetof conditionally
// supported; GCC and Clang give the member offsets these tables need.
#pragma GCC diagnostic ignored "-Winvalid-offsetof"

namespace yla {

using namespace descriptors;

namespace {

// Default construction sets the stored delivery time to 0 rather than "no time".
class ScheduleEntryOps final : public SerObjDescriptorHelper {
 public:
  // Nothing to set up at compile time, so the single kEntryOps object can be a constant built
  // before any dynamic initialization runs.
  constexpr ScheduleEntryOps() = default;
  // Builds in place in storage the caller provides, which must fit and be aligned for a
  // ScheduleEntry; with a source it copies it, without one it default-constructs and then zeroes
  // lastDeliveryTimeForStorage.
  void Construct(void* place, const void* source) const override {
    if (source) {
      new (place) ScheduleEntry(*static_cast<const ScheduleEntry*>(source));
    } else {
      ScheduleEntry* entry = new (place) ScheduleEntry();
      entry->lastDeliveryTimeForStorage = 0;
    }
  }
  // Sizes the block from ScheduleEntry, the same size kScheduleEntryDescriptor records, and passes
  // the optional source on unchanged.
  void* Create(const void* source, IAllocator* allocator) const override {
    return CreateBlock(static_cast<uint32_t>(sizeof(ScheduleEntry)), source, allocator);
  }
  // Runs only the destructor; the memory stays with whoever provided it.
  void Destroy(void* object) const override { static_cast<ScheduleEntry*>(object)->~ScheduleEntry(); }
  // Plain copy assignment, so target must already hold a constructed entry.
  void Assign(const void* source, void* target) const override {
    *static_cast<ScheduleEntry*>(target) = *static_cast<const ScheduleEntry*>(source);
  }
  uint32_t Reserved() const override { return 0; }
};

// The records below take the address of these pointers, not of the descriptors, so each pointer
// needs static storage of its own; the descriptors they point to are defined by the macro at the
// bottom of the file.
const SerObjDescriptor* const kConditionsRef = &kScheduleConditionsDescriptor;
const SerObjDescriptor* const kBaseRef = &kScheduleBaseDescriptor;
const SerObjDescriptor* const kDescriptorRef = &kScheduleDescriptorDescriptor;

// The three embedded types use the generic ops; ScheduleEntry alone uses ScheduleEntryOps.
const SerObjDescriptorImpl<ScheduleConditions> kConditionsOps;
const SerObjDescriptorImpl<ScheduleBase> kBaseOps;
const SerObjDescriptorImpl<ScheduleDescriptor> kDescriptorOps;
const ScheduleEntryOps kEntryOps;

// Records for types embedded in another: each holds the embedded type's size, its descriptor
// pointer and its ops; the base record differs only in its kBaseEntry flags.
const SerTypeInfo kConditionsRecord{2, kByValue, 0, uint32_t(sizeof(ScheduleConditions)), nullptr, &kConditionsRef,
                                    &kConditionsOps};
const SerTypeInfo kBaseRecord{2, kBaseEntry, 0, uint32_t(sizeof(ScheduleBase)), nullptr, &kBaseRef, &kBaseOps};
const SerTypeInfo kDescriptorRecord{2, kByValue, 0, uint32_t(sizeof(ScheduleDescriptor)), nullptr, &kDescriptorRef,
                                    &kDescriptorOps};
// Element type and count of scheduleReceiverId; its field entry takes its size from
// sizeof(ScheduleReceiverId).
const SerArrayHelperImpl<uint8_t, 16> kReceiverIdArray;

// The entry for a derived schedule's ScheduleBase part: no name, offset 0 and size 0, typed by
// ScheduleBase's id and led to kBaseFields through kBaseRecord.
constexpr SerFieldDescriptor BaseEntry() {
  return SerFieldDescriptor{ScheduleBase::kSerializationId, nullptr, kBaseEntry, 0, 0, nullptr, nullptr,
                            &kBaseRecord, 0};
}

// Every table ends with SerFieldEnd(); entries are listed in member order.
const SerFieldDescriptor kConditionsFields[] = {
    YLA_STATIC_FIELD(ScheduleConditions, from, kInt32, 0, nullptr),
    YLA_STATIC_FIELD(ScheduleConditions, duration, kInt32, 0, nullptr),
    YLA_STATIC_FIELD(ScheduleConditions, weekDays, kChar8, 0, nullptr),
    YLA_STATIC_FIELD(ScheduleConditions, monthDays, kInt32, 0, nullptr),
    YLA_STATIC_FIELD(ScheduleConditions, scheduleFrom, kDateTime, 0, nullptr),
    YLA_STATIC_FIELD(ScheduleConditions, scheduleTo, kDateTime, 0, nullptr),
    SerFieldEnd(),
};

// conditions is embedded by value, so its own members come through kConditionsRecord and
// kConditionsFields.
const SerFieldDescriptor kBaseFields[] = {
    YLA_STATIC_FIELD(ScheduleBase, flags, kInt32, 0, nullptr),
    YLA_STATIC_FIELD(ScheduleBase, executionCount, kInt32, 0, nullptr),
    YLA_STATIC_FIELD(ScheduleBase, postponeTime, kInt32, 0, nullptr),
    YLA_STATIC_FIELD(ScheduleBase, conditions, ScheduleConditions::kSerializationId, kByValue, &kConditionsRecord),
    YLA_STATIC_FIELD(ScheduleBase, timeType, kInt32, 0, nullptr),
    SerFieldEnd(),
};

// Each derived schedule table starts with BaseEntry(), putting the ScheduleBase fields ahead of
// the type's own.
const SerObjDescriptorImpl<DailySchedule> kDailyOps;
const SerFieldDescriptor kDailyFields[] = {
    BaseEntry(),
    YLA_STATIC_FIELD(DailySchedule, periodInDays, kInt32, 0, nullptr),
    YLA_STATIC_FIELD(DailySchedule, timeOfDay, kInt32, 0, nullptr),
    SerFieldEnd(),
};

const SerObjDescriptorImpl<ExactTimeSchedule> kExactOps;
const SerFieldDescriptor kExactFields[] = {
    BaseEntry(),
    YLA_STATIC_FIELD(ExactTimeSchedule, exactTime, kDateTime, 0, nullptr),
    SerFieldEnd(),
};

const SerObjDescriptorImpl<MonthlySchedule> kMonthlyOps;
const SerFieldDescriptor kMonthlyFields[] = {
    BaseEntry(),
    YLA_STATIC_FIELD(MonthlySchedule, monthDays, kInt32, 0, nullptr),
    YLA_STATIC_FIELD(MonthlySchedule, timeOfDay, kInt32, 0, nullptr),
    SerFieldEnd(),
};

const SerObjDescriptorImpl<OnStartSchedule> kOnStartOps;
const SerFieldDescriptor kOnStartFields[] = {
    BaseEntry(),
    YLA_STATIC_FIELD(OnStartSchedule, delayInSeconds, kInt32, 0, nullptr),
    SerFieldEnd(),
};

const SerObjDescriptorImpl<SecondsSchedule> kSecondsOps;
const SerFieldDescriptor kSecondsFields[] = {
    BaseEntry(),
    YLA_STATIC_FIELD(SecondsSchedule, periodInSeconds, kInt32, 0, nullptr),
    SerFieldEnd(),
};

const SerObjDescriptorImpl<WeeklySchedule> kWeeklyOps;
const SerFieldDescriptor kWeeklyFields[] = {
    BaseEntry(),
    YLA_STATIC_FIELD(WeeklySchedule, weekDays, kChar8, 0, nullptr),
    YLA_STATIC_FIELD(WeeklySchedule, timeOfDay, kInt32, 0, nullptr),
    SerFieldEnd(),
};

// scheduleReceiverId is written out by hand because it is an array: kArray flag, kChar8 elements
// and kReceiverIdArray in the type slot; schedule is a pointer marked kAnyPtr with no record,
// typed only by ScheduleBase's id.
const SerFieldDescriptor kDescriptorFields[] = {
    {kChar8, "scheduleReceiverId", serflags::kArray, uint32_t(offsetof(ScheduleDescriptor, scheduleReceiverId)),
     uint32_t(sizeof(ScheduleReceiverId)), nullptr, nullptr, &kReceiverIdArray, 0},
    YLA_STATIC_FIELD(ScheduleDescriptor, scheduleId, kInt32, 0, nullptr),
    YLA_STATIC_FIELD(ScheduleDescriptor, schedule, ScheduleBase::kSerializationId, serflags::kAnyPtr, nullptr),
    SerFieldEnd(),
};

// The descriptor is embedded by value through kDescriptorRecord, so an entry carries its schedule
// pointer inside it.
const SerFieldDescriptor kEntryFields[] = {
    YLA_STATIC_FIELD(ScheduleEntry, schedule, ScheduleDescriptor::kSerializationId, kByValue, &kDescriptorRecord),
    YLA_STATIC_FIELD(ScheduleEntry, lastDeliveryTimeForStorage, kDateTime, 0, nullptr),
    YLA_STATIC_FIELD(ScheduleEntry, isDisabled, kBool, 0, nullptr),
    SerFieldEnd(),
};

// Settings have a single flag.
const SerObjDescriptorImpl<SchedulerSettings> kSettingsOps;
const SerFieldDescriptor kSettingsFields[] = {
    YLA_STATIC_FIELD(SchedulerSettings, asyncConcurrentSchedulesProcessing, kBool, 0, nullptr),
    SerFieldEnd(),
};

}  // namespace

// extern gives each const descriptor external linkage, which a namespace-scope const would
// otherwise lack, so other files can reach it.
#define YLA_SCHEDULE_DESCRIPTOR(Var, T, Fields, Ops) \
  extern const SerObjDescriptor Var = {T::kSerializationId, #T, uint32_t(sizeof(T)), Fields, &Ops};

// Each line pairs a type's id, name and size with its field table and ops; the three referenced at
// the top must keep these names.
YLA_SCHEDULE_DESCRIPTOR(kScheduleConditionsDescriptor, ScheduleConditions, kConditionsFields, kConditionsOps)
YLA_SCHEDULE_DESCRIPTOR(kScheduleBaseDescriptor, ScheduleBase, kBaseFields, kBaseOps)
YLA_SCHEDULE_DESCRIPTOR(kDailyScheduleDescriptor, DailySchedule, kDailyFields, kDailyOps)
YLA_SCHEDULE_DESCRIPTOR(kExactTimeScheduleDescriptor, ExactTimeSchedule, kExactFields, kExactOps)
YLA_SCHEDULE_DESCRIPTOR(kMonthlyScheduleDescriptor, MonthlySchedule, kMonthlyFields, kMonthlyOps)
YLA_SCHEDULE_DESCRIPTOR(kOnStartScheduleDescriptor, OnStartSchedule, kOnStartFields, kOnStartOps)
YLA_SCHEDULE_DESCRIPTOR(kSecondsScheduleDescriptor, SecondsSchedule, kSecondsFields, kSecondsOps)
YLA_SCHEDULE_DESCRIPTOR(kWeeklyScheduleDescriptor, WeeklySchedule, kWeeklyFields, kWeeklyOps)
YLA_SCHEDULE_DESCRIPTOR(kScheduleDescriptorDescriptor, ScheduleDescriptor, kDescriptorFields, kDescriptorOps)
YLA_SCHEDULE_DESCRIPTOR(kScheduleEntryDescriptor, ScheduleEntry, kEntryFields, kEntryOps)
YLA_SCHEDULE_DESCRIPTOR(kSchedulerSettingsDescriptor, SchedulerSettings, kSettingsFields, kSettingsOps)

#undef YLA_SCHEDULE_DESCRIPTOR

}  // namespace yla
