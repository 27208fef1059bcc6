/*
 * Acts as the front object clients hold, owning one engine that FinalConstruct creates and fully
 * constructs. Every interface method goes through Forward, which counts the call as active and
 * refuses it with eInvalidState once Shutdown has started. Shutdown lets only its first caller
 * proceed, waits until the active-call count drops to zero, and then releases the engine. The
 * destructor releases the engine when Shutdown has not already done so.
 */
#include "scheduler_object.h"

#include <unistd.h>

namespace yla {

Scheduler::Scheduler(IServiceLocator* locator) : ObjectRootEx<FullServiceStrategy>(locator) {}

Scheduler::~Scheduler() {
  // Releases the reference taken in FinalConstruct when Shutdown has not already dropped it.
  if (m_engine) m_engine->Release();
}

result_t Scheduler::FinalConstruct() {
  result_t r = sOk;
  Engine* engine = NewLocatorObject<SchedulerImpl>(GetLocator(), &r);
  // A null engine returns the creation result as it stands.
  if (!engine) return r;
  r = engine->FinalConstruct();
  if (Failed(r)) {
    // A failed engine construct is released here, so m_engine stays null.
    engine->Release();
    return r;
  }
  m_engine = engine;
  return sOk;
}

template <class F>
result_t Scheduler::Forward(F&& call) {
  // Counted before the shutdown check, so Shutdown never lets the engine go
  // under a call that passed it.
  m_activeCalls.fetch_add(1);
  // After shutdown the engine is not touched at all.
  const result_t r = m_shutdown.load() != 0 ? eInvalidState : call(*m_engine);
  m_activeCalls.fetch_sub(1);
  return r;
}

result_t Scheduler::AttachReceiver(const ScheduleReceiverId& receiverId, IScheduleReceiver* receiver) {
  return Forward([&](SchedulerImpl& e) { return e.AttachReceiver(receiverId, receiver); });
}

result_t Scheduler::DetachReceiver(const ScheduleReceiverId& receiverId) {
  return Forward([&](SchedulerImpl& e) { return e.DetachReceiver(receiverId); });
}

result_t Scheduler::GetReceivers(vector_t<ScheduleReceiverId>* out) {
  return Forward([&](SchedulerImpl& e) { return e.GetReceivers(out); });
}

result_t Scheduler::GetReceiver(const ScheduleReceiverId& receiverId, IScheduleReceiver** out) {
  return Forward([&](SchedulerImpl& e) { return e.GetReceiver(receiverId, out); });
}

result_t Scheduler::SetSchedule(const ScheduleReceiverId& receiverId, uint32_t scheduleId, const anyptr_t* schedule) {
  return Forward([&](SchedulerImpl& e) { return e.SetSchedule(receiverId, scheduleId, schedule); });
}

result_t Scheduler::RemoveSchedule(const ScheduleReceiverId& receiverId, uint32_t scheduleId) {
  return Forward([&](SchedulerImpl& e) { return e.RemoveSchedule(receiverId, scheduleId); });
}

result_t Scheduler::GetSchedule(const ScheduleReceiverId& receiverId, uint32_t scheduleId, anyptr_t* out) {
  return Forward([&](SchedulerImpl& e) { return e.GetSchedule(receiverId, scheduleId, out); });
}

result_t Scheduler::GetSchedules(const ScheduleReceiverId& receiverId, vector_t<ScheduleDescriptor>* out) {
  return Forward([&](SchedulerImpl& e) { return e.GetSchedules(receiverId, out); });
}

result_t Scheduler::StartScheduling() {
  return Forward([&](SchedulerImpl& e) { return e.StartScheduling(); });
}

result_t Scheduler::StopScheduling() {
  return Forward([&](SchedulerImpl& e) { return e.StopScheduling(); });
}

result_t Scheduler::PumpScheduleEvents() {
  return Forward([&](SchedulerImpl& e) { return e.PumpScheduleEvents(); });
}

result_t Scheduler::Construct(const SchedulerSettings* settings) {
  return Forward([&](SchedulerImpl& e) { return e.Construct(settings); });
}

result_t Scheduler::SetSettings(const SchedulerSettings* settings) {
  return Forward([&](SchedulerImpl& e) { return e.SetSettings(settings); });
}

result_t Scheduler::GetSettings(SchedulerSettings* out) {
  return Forward([&](SchedulerImpl& e) { return e.GetSettings(out); });
}

result_t Scheduler::GetNextFireTime(const uint64_t* from, const ScheduleConditions* conditions, uint64_t* out) {
  return Forward([&](SchedulerImpl& e) { return e.GetNextFireTime(from, conditions, out); });
}

result_t Scheduler::Shutdown() {
  // fetch_add returns the old count, so only the first caller sees 0 + 1 = 1 and goes on; later
  // callers get sFalse at once.
  if (m_shutdown.fetch_add(1) + 1 > 1) return sFalse;
  for (;;) {
    bool idle = false;
    // Polls the count up to 1000 times, then sleeps 1 ms before the next round.
    for (int i = 0; i < 1000 && !idle; ++i) idle = m_activeCalls.load() == 0;
    if (idle) break;
    usleep(1000);
  }
  Engine* engine = m_engine;
  // m_engine is cleared before the release, so the destructor cannot release the engine a second
  // time.
  m_engine = nullptr;
  if (engine) engine->Release();
  return sOk;
}

result_t MakeSchedulerClassFactory(IServiceLocator* locator, IObjectFactory** out) {
  return MakeClassFactory<Scheduler>(locator, out);
}

}  // namespace yla
