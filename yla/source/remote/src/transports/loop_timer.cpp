/*
 * Runs a periodic callback on an event loop. Start registers the timer with a deadline one period
 * ahead. When the loop dispatches it with no error, read or write bit, it calls the sink outside
 * the mutex and then moves the deadline one period on. Any of those bits makes it Stop. Stop
 * clears the loop, transport and sink pointers under the mutex and releases them outside it.
 */
#include "transports/loop_timer.h"

namespace yla {
namespace remote {

LoopTimer::LoopTimer(EventLoop* loop, ITransport* transport, ITimerSink* sink, uint32_t periodMs)
    : m_loop(loop), m_transport(transport), m_sink(sink), m_periodMs(periodMs ? periodMs : 1) {
  m_transport->AddRef();
  m_sink->AddRef();
}

result_t LoopTimer::Start() {
  std::lock_guard<std::mutex> lock(m_mutex);
  deadline = MonotonicMs() + m_periodMs;
  const result_t r = m_loop->Register(this);
  if (Failed(r)) m_loop = nullptr;
  return r;
}

void LoopTimer::OnEvents(uint32_t events) {
  if (events & (kEventError | kEventRead | kEventWrite)) {
    Stop();  // the transport shuts down
    return;
  }
  ITimerSink* sink;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    sink = m_sink;
    if (!sink || !m_loop) return;
    sink->AddRef();
  }
  sink->OnTimer();
  sink->Release();
  std::lock_guard<std::mutex> lock(m_mutex);
  if (m_loop) (void)m_loop->SetDeadline(this, MonotonicMs() + m_periodMs);
}

void LoopTimer::Stop() {
  EventLoop* loop;
  ITransport* transport;
  ITimerSink* sink;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    loop = m_loop;
    m_loop = nullptr;
    transport = m_transport;
    m_transport = nullptr;
    sink = m_sink;
    m_sink = nullptr;
  }
  if (loop) loop->Unregister(this);
  if (sink) sink->Release();
  if (transport) transport->Release();
}

}  // namespace remote
}  // namespace yla
