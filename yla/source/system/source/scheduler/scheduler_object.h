/*
 * Declares the object clients create under kSchedulerClsid. It implements five interfaces, named
 * once as base classes and once in the interfaces list for the object root. All state that callers
 * share sits in three members: a shutdown flag, a count of calls in progress and the engine
 * pointer, each used by the Forward helper. m_engine stays null until FinalConstruct builds the
 * engine, so FinalConstruct has to run before any forwarded call can reach it.
 */
#pragma once
// The scheduler object that clients hold: it forwards every call to the
// engine, counting calls in progress, and after Shutdown refuses them and lets
// the engine go.
#include <atomic>

#include "scheduler_impl.h"

namespace yla {

class Scheduler : public ObjectRootEx<FullServiceStrategy>,
                  public IScheduler,
                  public ISchedulerConstruct,
                  public ISchedulerSettings,
                  public IScheduleCalculator,
                  public IShutdown {
 public:
  using interfaces =
      InterfaceList<IScheduler, ISchedulerConstruct, ISchedulerSettings, IScheduleCalculator, IShutdown>;
  static constexpr clsid_t CLSID = kSchedulerClsid;

  explicit Scheduler(IServiceLocator* locator);
  virtual ~Scheduler();
  // Builds the engine and loads the schedules.
  result_t FinalConstruct();

  result_t AttachReceiver(const ScheduleReceiverId& receiverId, IScheduleReceiver* receiver) override;
  result_t DetachReceiver(const ScheduleReceiverId& receiverId) override;
  result_t GetReceivers(vector_t<ScheduleReceiverId>* out) override;
  result_t GetReceiver(const ScheduleReceiverId& receiverId, IScheduleReceiver** out) override;
  result_t SetSchedule(const ScheduleReceiverId& receiverId, uint32_t scheduleId, const anyptr_t* schedule) override;
  result_t RemoveSchedule(const ScheduleReceiverId& receiverId, uint32_t scheduleId) override;
  result_t GetSchedule(const ScheduleReceiverId& receiverId, uint32_t scheduleId, anyptr_t* out) override;
  result_t GetSchedules(const ScheduleReceiverId& receiverId, vector_t<ScheduleDescriptor>* out) override;
  result_t StartScheduling() override;
  result_t StopScheduling() override;
  result_t PumpScheduleEvents() override;
  result_t Construct(const SchedulerSettings* settings) override;
  result_t SetSettings(const SchedulerSettings* settings) override;
  result_t GetSettings(SchedulerSettings* out) override;
  result_t GetNextFireTime(const uint64_t* from, const ScheduleConditions* conditions, uint64_t* out) override;
  // 0 the first time, 1 after that.
  result_t Shutdown() override;

 private:
  using Engine = Object<SchedulerImpl, LocatorObjectFactory>;

  // Takes the call as any callable, by forwarding reference, so that each interface method above
  // can pass its engine call through one shared path.
  template <class F>
  result_t Forward(F&& call);

  // Zero until Shutdown runs. It is atomic because forwarded calls read it while Shutdown may
  // change it on another thread.
  std::atomic<uint32_t> m_shutdown{0};
  // Counts forwarded calls still running. It is atomic because calls on different threads change
  // it at the same time.
  std::atomic<uint32_t> m_activeCalls{0};
  // Raw pointer to the engine, which has the locator factory type named in Engine. It is null
  // before FinalConstruct.
  Engine* m_engine = nullptr;
};

}  // namespace yla
