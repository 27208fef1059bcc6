#pragma once
// The scheduler's table of schedules: next fire times, delivery outcomes, time
// shifts, and persistence in the node "schedules" of a storage.
#include <mutex>
#include <vector>

#include "schedule_receivers.h"
#include "yla/rtl/object/objptr.h"
#include "yla/system/scheduler/scheduler.h"
#include "yla/system/serialization/serializers.h"
#include "yla/system/storage/storage.h"

namespace yla {

struct FiredSchedule {
  uint32_t index;
  ScheduleReceiverId receiverId;
  uint32_t scheduleId;
  uint64_t time;
};

// Bits of ScheduleEntry::stateFlags.
namespace entrystate {
constexpr uint8_t kDeleted = 0x01;
constexpr uint8_t kInDelivery = 0x02;
constexpr uint8_t kTemporarilyDisabled = 0x04;
constexpr uint8_t kWaitingForReceiver = 0x08;
constexpr uint8_t kChanged = 0x10;
constexpr uint8_t kChangedBySet = 0x20;
}  // namespace entrystate

class ScheduleStore {
 public:
  // Reads the clock; throws TimeSystemError when it cannot.
  ScheduleStore(ITracer* tracer, IAllocator* allocator);
  ScheduleStore(const ScheduleStore&) = delete;
  ScheduleStore& operator=(const ScheduleStore&) = delete;
  ~ScheduleStore();

  result_t SetSchedule(const ScheduleReceiverId& receiverId, uint32_t scheduleId, const anyptr_t* schedule);
  result_t RemoveSchedule(const ScheduleReceiverId& receiverId, uint32_t scheduleId);
  result_t GetSchedule(const ScheduleReceiverId& receiverId, uint32_t scheduleId, anyptr_t* out);
  result_t GetSchedules(const ScheduleReceiverId& receiverId, vector_t<ScheduleDescriptor>* out);
  int64_t GetNearestFireTime();
  result_t GetFiredSchedules(int64_t now, std::vector<FiredSchedule>* out);
  result_t ScheduleDone(uint32_t index, int64_t deliveryTime);
  result_t ScheduleFailed(uint32_t index, ScheduleReceivers& receivers);
  result_t ReEnableSchedules(const ScheduleReceiverId& receiverId);
  // 0: t (interface form) lies in an allowed window; 1: the next one starts
  // later; eNotMatched: there is none.
  result_t CheckConditionsAt(uint32_t index, uint64_t t);

  // Writes the table when it changed, rehearsed first in `scratch` (an empty
  // storage; may be null) so that a failing write leaves the stored node alone.
  result_t SaveToStorage(IStorage* storage, IStorageSerializer* serializer, IStorage* scratch);
  result_t LoadFromStorage(IStorage* storage, IStorageSerializer* serializer);

  bool IsDirty();
  int64_t StoreStart() const { return m_storeStart; }

 private:
  using Lock = std::lock_guard<std::recursive_mutex>;

  int64_t Now() const;
  bool MayFire(const ScheduleEntry& e) const;
  bool IsDeleted(const ScheduleEntry& e) const { return (e.stateFlags & entrystate::kDeleted) != 0; }
  ScheduleEntry* Find(const ScheduleReceiverId& receiverId, uint32_t scheduleId);
  const ScheduleBase& Base(const ScheduleEntry& e) const;
  ScheduleBase& Base(ScheduleEntry& e);
  void UpdateNextFireTime(uint32_t index, int64_t now);
  void Fold(int64_t time);
  void RecomputeNearest();
  void RecalculateAll(int64_t now);
  bool DetectTimeShift(int64_t now);
  result_t WriteEntries(IStorage* root, IStorageSerializer* serializer);
  void TraceCode(const char* message, result_t code);

  objptr_t<ITracer> m_tracer;
  objptr_t<IAllocator> m_allocator;
  std::recursive_mutex m_mutex;
  std::vector<ScheduleEntry> m_entries;
  int64_t m_storeStart;
  int64_t m_nearestFireTime;
  int64_t m_utcOffset = 0;
  bool m_dirty = false;
  uint32_t m_waitingForReceiver = 0;
  uint64_t m_timeShiftReference;
  uint32_t m_randomSeed;
};

}  // namespace yla
