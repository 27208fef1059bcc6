#pragma once
// An IRunnable embedded in its owner that runs one of the owner's member
// functions from the timer, with the stopped and armed marks that decide
// whether a run gets scheduled. It counts no references: the owner stops it
// (Stop waits for a run in progress) before it goes away.
#include <mutex>

#include "yla/rtl/object/objptr.h"
#include "yla/system/threads/runnable.h"
#include "yla/system/timer/timer.h"

namespace yla_helpers {

template <class Owner>
class ArmedTimerSink final : public yla::IRunnable {
 public:
  typedef yla::result_t (Owner::*Callback)();

  ArmedTimerSink() = default;
  ArmedTimerSink(const ArmedTimerSink&) = delete;
  ArmedTimerSink& operator=(const ArmedTimerSink&) = delete;

  uint32_t AddRef() override { return 1; }
  uint32_t Release() override { return 1; }
  yla::result_t QueryInterface(yla::iid_t iid, void** out) override {
    if (!out) return yla::eInvalidArgument;
    if (iid != 0 && iid != yla::IRunnable::IID) {
      *out = nullptr;
      return yla::eNoInterface;
    }
    *out = static_cast<yla::IRunnable*>(this);
    return yla::sOk;
  }
  yla::result_t Run(int32_t) override {
    Owner* owner;
    Callback callback;
    {
      std::lock_guard<std::recursive_mutex> lock(m_mutex);
      owner = m_owner;
      callback = m_callback;
    }
    return owner && callback ? (owner->*callback)() : yla::sOk;
  }

  void Bind(Owner* owner, Callback callback) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_owner = owner;
    m_callback = callback;
  }
  void SetTimer(yla::objptr_t<yla::ITimer> timer) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_timer = std::move(timer);
  }
  // Receives the locator's timer straight into the sink.
  template <class Fill>
  yla::result_t FillTimer(Fill&& fill) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return fill(m_timer);
  }

  // 0x8000006a when stopped; 1 when already armed; otherwise marks armed and
  // schedules a run after `delay` ms (0x8000006a without a timer, the mark stays).
  yla::result_t Arm(yla::duration_t delay) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (m_stopped) return yla::eInvalidState;
    if (m_armed) return yla::sFalse;
    m_armed = true;
    if (!m_timer) return yla::eInvalidState;
    return m_timer->SetUnbounded(this, delay);
  }

  // Moves the run to `delay` ms from now whether armed or not, unless stopped.
  void Reschedule(yla::duration_t delay) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (m_stopped) return;
    m_armed = true;
    if (m_timer) m_timer->SetUnbounded(this, delay);
  }

  // At the start of a run: nothing further is scheduled until armed again.
  void Disarm() {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    m_armed = false;
    if (m_timer) m_timer->Cancel(this);
  }

  // No run is scheduled after this, and a run in progress has ended when it
  // returns. The wait happens outside the sink's mutex, which the run may take.
  void Stop() {
    yla::objptr_t<yla::ITimer> timer;
    {
      std::lock_guard<std::recursive_mutex> lock(m_mutex);
      m_stopped = true;
      m_armed = false;
      timer = m_timer;
    }
    if (timer) timer->CancelAndWait(this);
  }

  bool IsArmed() {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_armed;
  }
  bool IsStopped() {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    return m_stopped;
  }

 private:
  std::recursive_mutex m_mutex;
  Owner* m_owner = nullptr;
  Callback m_callback = nullptr;
  yla::objptr_t<yla::ITimer> m_timer;
  bool m_stopped = false;
  bool m_armed = false;
};

}  // namespace yla_helpers
