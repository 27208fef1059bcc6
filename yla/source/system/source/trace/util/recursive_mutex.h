/*
 * Creates a recursive pthread mutex, throwing SystemException when initialization fails, plus a
 * non-copyable guard that locks it for one scope.
 */
#pragma once
// A plain recursive pthread mutex with a scoped guard.
#include <pthread.h>

#include "yla/rtl/exceptions/exceptions.h"

namespace yla {

inline void InitRecursiveMutex(pthread_mutex_t& mutex) {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  const int e = pthread_mutex_init(&mutex, &attr);
  pthread_mutexattr_destroy(&attr);
  // The attribute is destroyed before the throw, so a failure leaves nothing allocated.
  if (e) throw SystemException(YLA_SOURCE_FILE, __LINE__, eInsufficientResources, u"Cannot create a mutex");
}

class RecursiveMutexGuard {
 public:
  explicit RecursiveMutexGuard(pthread_mutex_t& mutex) : m_mutex(mutex) { pthread_mutex_lock(&m_mutex); }
  RecursiveMutexGuard(const RecursiveMutexGuard&) = delete;
  RecursiveMutexGuard& operator=(const RecursiveMutexGuard&) = delete;
  // Being recursive, one thread may nest guards on the same mutex; each guard unlocks once.
  ~RecursiveMutexGuard() { pthread_mutex_unlock(&m_mutex); }

 private:
  pthread_mutex_t& m_mutex;
};

}  // namespace yla
