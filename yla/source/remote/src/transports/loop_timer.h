#pragma once
#include <cstdint>
#include <mutex>

#include "transports/event_loop.h"
#include "yla/remote/transport/transport.h"

namespace yla {
namespace remote {

// A timer of the loop: an object without descriptor, called at its deadline.
class LoopTimer final : public IOObject {
 public:
  LoopTimer(EventLoop* loop, ITransport* transport, ITimerSink* sink, uint32_t periodMs);

  result_t Start();

  void OnEvents(uint32_t events) override;

 protected:
  ~LoopTimer() override { Stop(); }

 private:
  void Stop();

  std::mutex m_mutex;
  EventLoop* m_loop;
  ITransport* m_transport;
  ITimerSink* m_sink;
  const uint32_t m_periodMs;
};

}  // namespace remote
}  // namespace yla
