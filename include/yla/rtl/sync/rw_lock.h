#pragma once
// Writer-preferring, non-recursive read/write lock of the registries. A failed
// lock or unlock throws CheckResultFailedException from lock_traits.
#include <pthread.h>

#include <exception>

#include "yla/rtl/result/lock_traits.h"

namespace yla {

class RWLock {
 public:
  RWLock() = default;
  RWLock(const RWLock&) = delete;
  RWLock& operator=(const RWLock&) = delete;
  ~RWLock() {
    if (m_initialised) pthread_rwlock_destroy(&m_lock);
  }

  // Creates the lock; returns 0 or the error number.
  int Init() {
    pthread_rwlockattr_t attr;
    int e = pthread_rwlockattr_init(&attr);
    if (e) return e;
    pthread_rwlockattr_setkind_np(&attr, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
    e = pthread_rwlock_init(&m_lock, &attr);
    pthread_rwlockattr_destroy(&attr);
    m_initialised = (e == 0);
    return e;
  }
  bool IsInitialised() const { return m_initialised; }

  void LockShared() { lock_traits<pthread_rwlock_t>::lock_shared(&m_lock); }
  void LockExclusive() { lock_traits<pthread_rwlock_t>::lock(&m_lock); }
  void Unlock() { lock_traits<pthread_rwlock_t>::unlock(&m_lock); }

 private:
  pthread_rwlock_t m_lock;
  bool m_initialised = false;
};

class SharedLockGuard {
 public:
  explicit SharedLockGuard(RWLock& lock) : m_lock(lock) { m_lock.LockShared(); }
  SharedLockGuard(const SharedLockGuard&) = delete;
  SharedLockGuard& operator=(const SharedLockGuard&) = delete;
  // An unlock failure during unwinding must not terminate; outside it, it is reported.
  ~SharedLockGuard() noexcept(false) { Unlock(m_lock); }

  static void Unlock(RWLock& lock) {
    if (std::uncaught_exceptions())
      try {
        lock.Unlock();
      } catch (...) {
        // Already unwinding: a second exception would terminate the program.
      }
    else
      lock.Unlock();
  }

 private:
  RWLock& m_lock;
};

class ExclusiveLockGuard {
 public:
  explicit ExclusiveLockGuard(RWLock& lock) : m_lock(lock) { m_lock.LockExclusive(); }
  ExclusiveLockGuard(const ExclusiveLockGuard&) = delete;
  ExclusiveLockGuard& operator=(const ExclusiveLockGuard&) = delete;
  ~ExclusiveLockGuard() noexcept(false) { SharedLockGuard::Unlock(m_lock); }

 private:
  RWLock& m_lock;
};

}  // namespace yla
