/*
 * Mutual exclusion on one atomic word, where 1 means held and 0 free.
 */
#include "yla/remote/connection/spin_lock.h"

#include <unistd.h>

namespace yla {
namespace remote {

void SpinLock::lock() noexcept {
  constexpr int kBusyTries = 4000;
  for (int i = 0; i < kBusyTries; ++i) {
    if (m_word.exchange(1, std::memory_order_acquire) == 0) return;
  }
  while (m_word.exchange(1, std::memory_order_acquire) != 0) usleep(1000);
}

void SpinLock::unlock() noexcept { m_word.store(0, std::memory_order_release); }

}  // namespace remote
}  // namespace yla
