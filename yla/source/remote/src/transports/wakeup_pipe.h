#pragma once
// The pipe that wakes an event loop's wait from another thread.
#include <atomic>
#include <cstdint>

#include "transports/io_object.h"

namespace yla {
namespace remote {

class EventLoop;

class WakeupPipe final : public IOObject {
 public:
  WakeupPipe() = default;
  result_t Attach(EventLoop* loop);
  result_t Wake();
  void OnEvents(uint32_t events) override;
  void Detach();

  uint32_t WakeCount() const { return m_wakeCount.load(); }
  uint32_t DrainedBytes() const { return m_drainedBytes.load(); }

 protected:
  ~WakeupPipe() override;

 private:
  std::atomic<EventLoop*> m_loop{nullptr};
  std::atomic<int> m_writeEnd{-1};
  int m_readEnd = -1;
  std::atomic<uint32_t> m_wakeCount{0};
  std::atomic<uint32_t> m_drainedBytes{0};
};

}  // namespace remote
}  // namespace yla
