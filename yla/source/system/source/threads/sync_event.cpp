/*
 * Implements a waitable event on a pthread mutex and condition variable. Set marks it signalled
 * and wakes one waiter in auto-reset mode or all waiters otherwise. Wait and WaitFor loop under
 * the mutex until TakeSignal sees the flag, and TakeSignal clears the flag only in auto-reset
 * mode. Init must succeed before Set, Reset or any wait, since they lock the mutex without
 * checking m_initialised.
 */
#include "sync_event.h"

#include <sys/time.h>

#include <cerrno>
#include <ctime>

#include "yla/rtl/result/result_text.h"

namespace yla {
namespace threads {

SyncEvent::~SyncEvent() {
  if (!m_initialised) return;
  pthread_cond_destroy(&m_cond);
  pthread_mutex_destroy(&m_mutex);
}

result_t SyncEvent::Init(bool autoReset) {
  // A second Init keeps the first mode; its autoReset argument is ignored.
  if (m_initialised) return sOk;
  int e = pthread_mutex_init(&m_mutex, nullptr);
  if (e) return ResultFromErrno(e);
  e = pthread_cond_init(&m_cond, nullptr);
  if (e) {
    // The mutex is undone when the condition cannot be made, so a failed Init leaves m_initialised
    // false and the destructor destroys nothing.
    pthread_mutex_destroy(&m_mutex);
    return ResultFromErrno(e);
  }
  m_autoReset = autoReset;
  m_signalled = false;
  m_initialised = true;
  return sOk;
}

result_t SyncEvent::Set() {
  pthread_mutex_lock(&m_mutex);
  // Raising the flag under the mutex means a waiter between its TakeSignal check and cond_wait
  // cannot miss the Set.
  m_signalled = true;
  int e = m_autoReset ? pthread_cond_signal(&m_cond) : pthread_cond_broadcast(&m_cond);
  pthread_mutex_unlock(&m_mutex);
  return ResultFromErrno(e);
}

void SyncEvent::Reset() {
  pthread_mutex_lock(&m_mutex);
  m_signalled = false;
  pthread_mutex_unlock(&m_mutex);
}

// Under the mutex.
bool SyncEvent::TakeSignal() {
  if (!m_signalled) return false;
  if (m_autoReset) m_signalled = false;
  return true;
}

result_t SyncEvent::Wait() {
  pthread_mutex_lock(&m_mutex);
  // Looping on TakeSignal absorbs spurious wake-ups, and in auto-reset mode a wake-up whose signal
  // another waiter already took.
  while (!TakeSignal()) {
    int e = pthread_cond_wait(&m_cond, &m_mutex);
    if (e) {
      pthread_mutex_unlock(&m_mutex);
      return ResultFromErrno(e);
    }
  }
  pthread_mutex_unlock(&m_mutex);
  return sOk;
}

result_t SyncEvent::WaitFor(uint32_t ms) {
  timeval now{};
  result_t pending = sOk;
  // A clock failure is held back and returned only if the event is not already signalled.
  if (gettimeofday(&now, nullptr) != 0) pending = ResultFromErrno(errno);
  timespec deadline;
  deadline.tv_sec = now.tv_sec + static_cast<time_t>(ms / 1000);
  deadline.tv_nsec = static_cast<long>(now.tv_usec) * 1000L + static_cast<long>(ms % 1000) * 1000000L;
  // Example: now at 10 s 900000 us with ms 250 gives 1150000000 ns, which is carried to 11 s
  // 150000000 ns.
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_nsec -= 1000000000L;
    ++deadline.tv_sec;
  }
  pthread_mutex_lock(&m_mutex);
  result_t r = sOk;
  for (;;) {
    if (TakeSignal()) break;
    if (Failed(pending)) {
      r = pending;
      break;
    }
    int e = pthread_cond_timedwait(&m_cond, &m_mutex, &deadline);
    if (e == ETIMEDOUT) {
      // A Set that raced the time-out still counts.
      if (!TakeSignal()) r = eTimeout;
      break;
    }
    if (e) {
      r = ResultFromErrno(e);
      break;
    }
  }
  pthread_mutex_unlock(&m_mutex);
  return r;
}

}  // namespace threads
}  // namespace yla
