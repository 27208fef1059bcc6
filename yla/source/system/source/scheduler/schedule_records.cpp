/*
 * Converts interface timestamps to internal form, throws the framework's kind-mismatch exception,
 * and maps a serialization id to the descriptor of one of the seven schedule kinds.
 */
#include "yla/system/scheduler/schedule_records.h"

#include <cstddef>

#include "yla/rtl/exceptions/exceptions.h"
#include "yla/rtl/format/format.h"
#include "yla/util/datetime.h"

namespace yla {

namespace schedtime {

int64_t ToInternal(uint64_t interfaceTime) {
  // The interface no-time marker becomes kNoTime instead of being shifted by the epoch offset.
  if (interfaceTime == kInterfaceNoTime) return kNoTime;
  // A value with the top bit set would turn negative as int64_t, so it is rejected with
  // TimeSystemError.
  if (static_cast<int64_t>(interfaceTime) < 0)
    throw datetime::TimeSystemError(datetime::kSourceName, datetime::kInvalidTimestampLine, eInvalidArgument,
                                    MessageWithNumber(u"Invalid utc timestamp for posix platform ", interfaceTime));
  return static_cast<int64_t>(interfaceTime - kEpochOffset);
}

}  // namespace schedtime

namespace detail {
void ThrowScheduleKindMismatch() {
  // Source name and line as the framework's holder helpers report them.
  throw InvalidArgumentException("anyptr_helpers", 75, eInvalidArgument,
                                 u"Containted serializable doesn`t match the requested one");
}
}  // namespace detail

// The descriptors themselves are part of the library's static tables.

const SerObjDescriptor* FindScheduleDescriptor(uint32_t serializationId) {
  static const SerObjDescriptor* const kKinds[] = {
      &kScheduleBaseDescriptor,   &kOnStartScheduleDescriptor, &kExactTimeScheduleDescriptor,
      &kSecondsScheduleDescriptor, &kDailyScheduleDescriptor,  &kWeeklyScheduleDescriptor,
      &kMonthlyScheduleDescriptor};
  // Linear search over the seven kinds; an id outside them yields nullptr, which IsKnownSchedule
  // in the store treats as unknown.
  for (const SerObjDescriptor* d : kKinds)
    if (d->SerializationId == serializationId) return d;
  return nullptr;
}

}  // namespace yla
