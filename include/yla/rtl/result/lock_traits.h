#pragma once
// Lock and unlock helpers over POSIX mutexes and read/write locks. A busy lock
// (EBUSY) or a timed-out wait (ETIMEDOUT) answers sFalse; any other failure
// throws CheckResultFailedException with the errno-mapped code.
#include <pthread.h>

#include <cerrno>
#include <ctime>

#include "yla/rtl/exceptions/exceptions.h"
#include "yla/rtl/result/result_text.h"

namespace yla {
namespace detail {

// Source name and lines that exceptions raised here carry; traces and other
// modules quote them, so they stay fixed.
constexpr const char* kLockTraitsFile = "lock_traits";
constexpr int32_t kLockFailedLine = 58;
constexpr int32_t kUnlockFailedLine = 63;

inline result_t LockResultFromError(int error) {
  return (error == EBUSY || error == ETIMEDOUT) ? sFalse : ResultFromErrno(error);
}

inline result_t CheckLockCall(int error, int32_t line) {
  if (error == 0) return sOk;
  const result_t r = LockResultFromError(error);
  if (Failed(r)) throw CheckResultFailedException(kLockTraitsFile, line, r);
  return r;
}

}  // namespace detail

template <class Lock>
struct lock_traits;

template <>
struct lock_traits<pthread_mutex_t> {
  static result_t lock(pthread_mutex_t* m) {
    return detail::CheckLockCall(pthread_mutex_lock(m), detail::kLockFailedLine);
  }
  static result_t try_lock(pthread_mutex_t* m) {
    return detail::CheckLockCall(pthread_mutex_trylock(m), detail::kLockFailedLine);
  }
  // `deadline` is absolute, on CLOCK_REALTIME.
  static result_t timed_lock(pthread_mutex_t* m, const timespec& deadline) {
    return detail::CheckLockCall(pthread_mutex_timedlock(m, &deadline), detail::kLockFailedLine);
  }
  static result_t unlock(pthread_mutex_t* m) {
    return detail::CheckLockCall(pthread_mutex_unlock(m), detail::kUnlockFailedLine);
  }
};

template <>
struct lock_traits<pthread_rwlock_t> {
  // Exclusive (writer) side.
  static result_t lock(pthread_rwlock_t* l) {
    return detail::CheckLockCall(pthread_rwlock_wrlock(l), detail::kLockFailedLine);
  }
  static result_t try_lock(pthread_rwlock_t* l) {
    return detail::CheckLockCall(pthread_rwlock_trywrlock(l), detail::kLockFailedLine);
  }
  static result_t timed_lock(pthread_rwlock_t* l, const timespec& deadline) {
    return detail::CheckLockCall(pthread_rwlock_timedwrlock(l, &deadline), detail::kLockFailedLine);
  }
  // Shared (reader) side.
  static result_t lock_shared(pthread_rwlock_t* l) {
    return detail::CheckLockCall(pthread_rwlock_rdlock(l), detail::kLockFailedLine);
  }
  static result_t try_lock_shared(pthread_rwlock_t* l) {
    return detail::CheckLockCall(pthread_rwlock_tryrdlock(l), detail::kLockFailedLine);
  }
  static result_t timed_lock_shared(pthread_rwlock_t* l, const timespec& deadline) {
    return detail::CheckLockCall(pthread_rwlock_timedrdlock(l, &deadline), detail::kLockFailedLine);
  }
  // Releases either side.
  static result_t unlock(pthread_rwlock_t* l) {
    return detail::CheckLockCall(pthread_rwlock_unlock(l), detail::kUnlockFailedLine);
  }
};

}  // namespace yla
