#pragma once
// The scheduler of persistent schedules: its faces, the receiver face that
// clients implement, and its class id.
#include <cstdint>

#include "yla/rtl/object/interfaces.h"
#include "yla/rtl/types/vector.h"
#include "yla/system/scheduler/schedule_records.h"

namespace yla {

constexpr clsid_t kSchedulerClsid = 0xa762e747;

// Implemented by clients; called when one of their schedules fires.
struct IScheduleReceiver : IObject {
  static constexpr iid_t IID = 0x34fb3221;
  virtual result_t OnSchedule(uint32_t scheduleId) = 0;

 protected:
  ~IScheduleReceiver() = default;
};

struct IScheduler : IObject {
  static constexpr iid_t IID = 0x1daa4e9a;
  virtual result_t AttachReceiver(const ScheduleReceiverId& receiverId, IScheduleReceiver* receiver) = 0;
  virtual result_t DetachReceiver(const ScheduleReceiverId& receiverId) = 0;
  virtual result_t GetReceivers(vector_t<ScheduleReceiverId>* out) = 0;
  virtual result_t GetReceiver(const ScheduleReceiverId& receiverId, IScheduleReceiver** out) = 0;
  virtual result_t SetSchedule(const ScheduleReceiverId& receiverId, uint32_t scheduleId, const anyptr_t* schedule) = 0;
  virtual result_t RemoveSchedule(const ScheduleReceiverId& receiverId, uint32_t scheduleId) = 0;
  virtual result_t GetSchedule(const ScheduleReceiverId& receiverId, uint32_t scheduleId, anyptr_t* out) = 0;
  virtual result_t GetSchedules(const ScheduleReceiverId& receiverId, vector_t<ScheduleDescriptor>* out) = 0;
  virtual result_t StartScheduling() = 0;
  virtual result_t StopScheduling() = 0;
  virtual result_t PumpScheduleEvents() = 0;

 protected:
  ~IScheduler() = default;
};

struct ISchedulerConstruct : IObject {
  static constexpr iid_t IID = 0xd70a98e2;
  virtual result_t Construct(const SchedulerSettings* settings) = 0;

 protected:
  ~ISchedulerConstruct() = default;
};

struct ISchedulerSettings : IObject {
  static constexpr iid_t IID = 0x128a5ada;
  virtual result_t SetSettings(const SchedulerSettings* settings) = 0;
  virtual result_t GetSettings(SchedulerSettings* out) = 0;

 protected:
  ~ISchedulerSettings() = default;
};

// Times in interface form. 0: `from` lies in an allowed window (out = from);
// 1: the next window starts later (out = its start); 0x8000004a: no window.
struct IScheduleCalculator : IObject {
  static constexpr iid_t IID = 0xcdf64fdf;
  virtual result_t GetNextFireTime(const uint64_t* from, const ScheduleConditions* conditions, uint64_t* out) = 0;

 protected:
  ~IScheduleCalculator() = default;
};

// A fresh factory of the scheduler class, for the module's class switch.
result_t MakeSchedulerClassFactory(IServiceLocator* locator, IObjectFactory** out);

}  // namespace yla
