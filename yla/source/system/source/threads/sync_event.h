#pragma once
// An event over a mutex and a condition: auto-reset (one waiter per Set) or
// latched (every waiter wakes and the event stays set).
#include <pthread.h>

#include <cstdint>

#include "yla/rtl/result/result.h"

namespace yla {
namespace threads {

class SyncEvent {
 public:
  SyncEvent() = default;
  SyncEvent(const SyncEvent&) = delete;
  SyncEvent& operator=(const SyncEvent&) = delete;
  ~SyncEvent();

  // Makes the mutex and the condition; errors mapped from errno.
  result_t Init(bool autoReset = true);
  bool IsInitialised() const { return m_initialised; }

  result_t Set();
  void Reset();
  result_t Wait();
  // 0 when set within ms; 0x80000221 on time-out.
  result_t WaitFor(uint32_t ms);

 private:
  bool TakeSignal();

  pthread_mutex_t m_mutex;
  pthread_cond_t m_cond;
  bool m_initialised = false;
  bool m_autoReset = true;
  bool m_signalled = false;
};

}  // namespace threads
}  // namespace yla
