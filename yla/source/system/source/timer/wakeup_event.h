#pragma once
// Auto-reset event over a pipe, for one waiter: the timer thread sleeps on it.
#include <cstdint>
#include <mutex>

#include "yla/rtl/result/result.h"

namespace yla {
namespace timer {

class WakeupEvent {
 public:
  WakeupEvent() = default;
  WakeupEvent(const WakeupEvent&) = delete;
  WakeupEvent& operator=(const WakeupEvent&) = delete;
  ~WakeupEvent() { Destroy(); }

  result_t Create();
  void Destroy();
  // 0; a byte goes into the pipe unless the event is already set.
  result_t Signal();
  // 0 when signalled; a mapped error when the wait fails.
  result_t Wait();
  // 0 when signalled, 1 when ms ran out, or a mapped error.
  result_t WaitFor(uint32_t ms);

 private:
  result_t WaitImpl(int timeoutMs);

  int m_read = -1;
  int m_write = -1;
  bool m_created = false;
  bool m_signalled = false;
  std::recursive_mutex m_mutex;
};

}  // namespace timer
}  // namespace yla
