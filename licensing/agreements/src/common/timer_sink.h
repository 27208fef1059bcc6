#pragma once
// An IRunnable embedded in its owner that calls one of the owner's member
// functions. It counts no references: it lives exactly as long as its owner.
#include "yla/rtl/object/objptr.h"
#include "yla/system/threads/runnable.h"
#include "yla/system/timer/timer.h"

namespace yla_helpers {

template <class Owner>
class CallbackTimerSink final : public yla::IRunnable {
 public:
  typedef yla::result_t (Owner::*Callback)(int32_t);

  CallbackTimerSink(Owner* owner, Callback callback) : m_owner(owner), m_callback(callback) {}
  CallbackTimerSink(const CallbackTimerSink&) = delete;
  CallbackTimerSink& operator=(const CallbackTimerSink&) = delete;

  uint32_t AddRef() override { return 0; }
  uint32_t Release() override { return 0; }
  yla::result_t QueryInterface(yla::iid_t iid, void** out) override {
    if (!out) return yla::eInvalidArgument;
    if (iid != 0 && iid != yla::IRunnable::IID) {
      *out = nullptr;
      return yla::eNoInterface;
    }
    *out = static_cast<yla::IRunnable*>(this);
    return yla::sOk;
  }
  yla::result_t Run(int32_t context) override { return (m_owner->*m_callback)(context); }

  yla::ITimer* Timer() const { return m_timer.get(); }
  void SetTimer(yla::objptr_t<yla::ITimer> timer) { m_timer = std::move(timer); }

 private:
  Owner* m_owner;
  Callback m_callback;
  yla::objptr_t<yla::ITimer> m_timer;
};

}  // namespace yla_helpers
