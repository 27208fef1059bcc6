/*
 * Tests lock_traits over POSIX mutexes and read-write locks. Lock calls return sOk, a lock held
 * elsewhere makes try and timed calls return sFalse, and other failures throw
 * CheckResultFailedException carrying a file tag, a line and the errno mapped to a result.
 * Contention comes from running the attempt on a second thread while the test thread holds the
 * lock. Timed attempts use a deadline already passed, so they fail at once instead of waiting.
 */
#include <gtest/gtest.h>

#include <pthread.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <functional>

#include "yla/rtl/result/lock_traits.h"

using yla::lock_traits;

namespace {

// An error-checking mutex reports misuse instead of deadlocking.
class ErrorCheckMutex {
 public:
  // Relocking by the owner returns EDEADLK and unlocking by a non-owner returns EPERM, the two
  // failures the throw tests rely on.
  ErrorCheckMutex() {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ERRORCHECK);
    pthread_mutex_init(&m_mutex, &attr);
    pthread_mutexattr_destroy(&attr);
  }
  ~ErrorCheckMutex() { pthread_mutex_destroy(&m_mutex); }
  pthread_mutex_t* get() { return &m_mutex; }

 private:
  pthread_mutex_t m_mutex;
};

class RwLock {
 public:
  RwLock() { pthread_rwlock_init(&m_lock, nullptr); }
  ~RwLock() { pthread_rwlock_destroy(&m_lock); }
  pthread_rwlock_t* get() { return &m_lock; }

 private:
  pthread_rwlock_t m_lock;
};

// Ten seconds before now on CLOCK_REALTIME, the clock pthread timed locks measure against, so a
// timed attempt on a held lock times out at once.
timespec PastDeadline() {
  timespec t;
  clock_gettime(CLOCK_REALTIME, &t);
  t.tv_sec -= 10;
  return t;
}

// Runs f on another thread and returns its result.
yla::result_t OnOtherThread(std::function<yla::result_t()> f) {
  // Call lives in this stack frame for the thread's whole life because pthread_join waits for it;
  // result starts as eUnexpected. The lambda captures nothing, so it converts to the plain
  // function pointer pthread_create needs.
  struct Call {
    std::function<yla::result_t()> f;
    yla::result_t result;
  } call{std::move(f), yla::eUnexpected};
  pthread_t thread;
  pthread_create(
      &thread, nullptr,
      [](void* p) -> void* {
        Call* c = static_cast<Call*>(p);
        c->result = c->f();
        return nullptr;
      },
      &call);
  pthread_join(thread, nullptr);
  return call.result;
}

// Passes only when f throws CheckResultFailedException with exactly these values; any other
// exception type is not caught here.
void ExpectThrowsAt(const std::function<void()>& f, int32_t line, yla::result_t code) {
  try {
    f();
    ADD_FAILURE() << "no exception";
  } catch (const yla::CheckResultFailedException& e) {
    EXPECT_STREQ(e.File(), "lock_traits");
    EXPECT_EQ(e.Line(), line);
    EXPECT_EQ(e.Code(), code);
  }
}

}  // namespace

TEST(LockTraits, MutexLockUnlockAndBusy) {
  ErrorCheckMutex m;
  EXPECT_EQ(lock_traits<pthread_mutex_t>::lock(m.get()), yla::sOk);
  // Tried from another thread, so the result reflects a lock held elsewhere rather than the owner
  // locking again.
  EXPECT_EQ(OnOtherThread([&] { return lock_traits<pthread_mutex_t>::try_lock(m.get()); }), yla::sFalse);
  EXPECT_EQ(OnOtherThread([&] { return lock_traits<pthread_mutex_t>::timed_lock(m.get(), PastDeadline()); }),
            yla::sFalse);
  EXPECT_EQ(lock_traits<pthread_mutex_t>::unlock(m.get()), yla::sOk);
  EXPECT_EQ(lock_traits<pthread_mutex_t>::try_lock(m.get()), yla::sOk);
  EXPECT_EQ(lock_traits<pthread_mutex_t>::unlock(m.get()), yla::sOk);
}

// The expected codes match ResultFromErrno: EDEADLK is not in its switch and so is packed into the
// low bits under 0x80060000, and EPERM becomes eAccessDenied.
TEST(LockTraits, MutexFailuresThrowWithTheMappedCode) {
  ErrorCheckMutex m;
  lock_traits<pthread_mutex_t>::lock(m.get());
  // Locking again on the owning thread: EDEADLK, a raw errno code.
  ExpectThrowsAt([&] { lock_traits<pthread_mutex_t>::lock(m.get()); }, 58,
                 static_cast<yla::result_t>(0x80060000u | EDEADLK));
  // After the failed relock the mutex is still held once, so this unlock succeeds and the next one
  // comes from a thread that no longer holds it.
  lock_traits<pthread_mutex_t>::unlock(m.get());
  // Unlocking a mutex this thread does not hold: EPERM.
  ExpectThrowsAt([&] { lock_traits<pthread_mutex_t>::unlock(m.get()); }, 63, yla::eAccessDenied);
}

TEST(LockTraits, RwLockSharedAndExclusive) {
  RwLock l;
  using traits = lock_traits<pthread_rwlock_t>;
  EXPECT_EQ(traits::lock_shared(l.get()), yla::sOk);
  // The second reader unlocks its own share before returning, so it leaves only the main thread's
  // shared hold in place.
  EXPECT_EQ(OnOtherThread([&] {
              const yla::result_t r = traits::try_lock_shared(l.get());
              if (r == yla::sOk) traits::unlock(l.get());
              return r;
            }),
            yla::sOk);
  EXPECT_EQ(OnOtherThread([&] { return traits::try_lock(l.get()); }), yla::sFalse);
  EXPECT_EQ(OnOtherThread([&] { return traits::timed_lock(l.get(), PastDeadline()); }), yla::sFalse);
  EXPECT_EQ(traits::unlock(l.get()), yla::sOk);

  EXPECT_EQ(traits::lock(l.get()), yla::sOk);
  EXPECT_EQ(OnOtherThread([&] { return traits::try_lock_shared(l.get()); }), yla::sFalse);
  EXPECT_EQ(OnOtherThread([&] { return traits::timed_lock_shared(l.get(), PastDeadline()); }), yla::sFalse);
  // A writer locking again: EDEADLK.
  ExpectThrowsAt([&] { traits::lock(l.get()); }, 58, static_cast<yla::result_t>(0x80060000u | EDEADLK));
  EXPECT_EQ(traits::unlock(l.get()), yla::sOk);
}

TEST(LockTraits, BusyAndTimeoutGiveFalseOtherErrorsFollowErrno) {
  // EBUSY and ETIMEDOUT mean the lock was not free, so they give sFalse; other codes follow
  // ResultFromErrno, for example EINVAL to eInvalidArgument and EAGAIN to eInsufficientResources.
  EXPECT_EQ(yla::detail::LockResultFromError(EBUSY), yla::sFalse);
  EXPECT_EQ(yla::detail::LockResultFromError(ETIMEDOUT), yla::sFalse);
  EXPECT_EQ(yla::detail::LockResultFromError(EINVAL), yla::eInvalidArgument);
  EXPECT_EQ(yla::detail::LockResultFromError(EAGAIN), yla::eInsufficientResources);
}
