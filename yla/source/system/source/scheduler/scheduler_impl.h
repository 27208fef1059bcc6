#pragma once
// The scheduler engine: keeps the schedule store and the receivers table,
// arms one timer task for the nearest fire time and delivers fired schedules
// on the pumping thread or on a thread pool of its own. Clients reach it
// through the front object (scheduler_object.h).
#include <mutex>

#include "schedule_receivers.h"
#include "schedule_store.h"
#include "yla/rtl/object/object.h"
#include "yla/system/scheduler/scheduler.h"
#include "yla/system/threads/thread_interfaces.h"
#include "yla/system/timer/timer.h"

namespace yla {

class SchedulerImpl : public ObjectRootEx<FullServiceStrategy>, public IObject {
 public:
  // Answers no interface id: only the front object hands it around.
  using interfaces = InterfaceList<>;

  static constexpr int64_t kSaveInterval = 600000000;   // 60 s
  static constexpr int64_t kMinimumTimerWait = 1000000;  // 100 ms

  explicit SchedulerImpl(IServiceLocator* locator);
  // Stops scheduling and saves the schedules.
  virtual ~SchedulerImpl();
  result_t FinalConstruct();

  result_t AttachReceiver(const ScheduleReceiverId& receiverId, IScheduleReceiver* receiver);
  result_t DetachReceiver(const ScheduleReceiverId& receiverId);
  result_t GetReceivers(vector_t<ScheduleReceiverId>* out);
  result_t GetReceiver(const ScheduleReceiverId& receiverId, IScheduleReceiver** out);
  result_t SetSchedule(const ScheduleReceiverId& receiverId, uint32_t scheduleId, const anyptr_t* schedule);
  result_t RemoveSchedule(const ScheduleReceiverId& receiverId, uint32_t scheduleId);
  result_t GetSchedule(const ScheduleReceiverId& receiverId, uint32_t scheduleId, anyptr_t* out);
  result_t GetSchedules(const ScheduleReceiverId& receiverId, vector_t<ScheduleDescriptor>* out);
  result_t StartScheduling();
  result_t StopScheduling();
  result_t PumpScheduleEvents();
  result_t Construct(const SchedulerSettings* settings);
  result_t SetSettings(const SchedulerSettings* settings);
  result_t GetSettings(SchedulerSettings* out);
  result_t GetNextFireTime(const uint64_t* from, const ScheduleConditions* conditions, uint64_t* out);

  // Reached by the engine's own tasks.
  virtual void ProcessSchedule(const FiredSchedule& fired);
  void ProcessEventsByTimer();

 private:
  using Lock = std::unique_lock<std::recursive_mutex>;

  template <class F>
  result_t Guard(F&& f) noexcept;
  void CheckTrace(int line, const char* expression, result_t r, const char* message,
                  const char* check = "YLA_SUCCEEDED(_result)");
  void TraceException() noexcept;

  result_t Reschedule(bool pumpIfDue);
  result_t ArmTimer();
  result_t ProcessFiredSchedules();
  result_t PumpScheduleEventsAsync();
  result_t CreateThreadPool();
  result_t PostScheduleTask(IThreadPool1* pool, const FiredSchedule& fired);
  void DeliverSchedule(const FiredSchedule& fired);
  void SaveSchedulesIfDue();
  void SaveSchedules();
  void FinalRelease() noexcept;

  std::recursive_mutex m_stateMutex;
  std::recursive_mutex m_poolMutex;
  std::recursive_mutex m_pumpMutex;
  bool m_started = false;
  bool m_timerArmed = false;
  bool m_async = false;
  int64_t m_nearestFireTime;
  int64_t m_nextSaveTime;
  int m_pumpDepth = 0;  // under m_pumpMutex

  objptr_t<ITimer> m_timer;
  objptr_t<IRunnable> m_timerTask;
  objptr_t<IThreadPool1> m_threadPool;
  ScheduleStore m_schedules;
  ScheduleReceivers m_receivers;
};

}  // namespace yla
