#pragma once
#include <atomic>
#include <cstdint>

namespace yla {
namespace remote {

// Lock word of the remote calls: 4000 tries in a row, then one try per 1 ms sleep.
class SpinLock {
 public:
  void lock() noexcept;
  void unlock() noexcept;

 private:
  std::atomic<uint32_t> m_word{0};
};

}  // namespace remote
}  // namespace yla
