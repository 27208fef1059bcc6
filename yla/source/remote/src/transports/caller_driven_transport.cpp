/*
 * Lets the owner drive the transport's event loop, one cycle per RunOnce or a loop in Run that
 * Stop ends, while opening clients and servers goes to the base with this object.
 */
#include "transports/caller_driven_transport.h"

namespace yla {
namespace remote {

CallerDrivenTransport::~CallerDrivenTransport() { Shutdown(); }

result_t CallerDrivenTransport::OpenClient(const TransportAddress* address, int32_t timeoutMs, IByteStream** out) {
  return OpenClientOn(Self(), address, timeoutMs, out);
}

result_t CallerDrivenTransport::OpenServer(TransportAddress* address, int32_t backlog, ISocketListener** out) {
  return OpenServerOn(Self(), address, backlog, out);
}

result_t CallerDrivenTransport::RunOnce(int32_t timeoutMs) { return m_loop.RunOnce(timeoutMs); }

result_t CallerDrivenTransport::Run(IIOCycleObserver* observer, int32_t timeoutMs) {
  // A second Run, or a Run after Stop, fails here because the state is not Idle.
  if (!Transition(Idle, Running)) return eInvalidState;
  if (observer) {
    observer->AddRef();
    observer->OnCycle(this);
  } else {
    // With no observer to look at each cycle, the wait has no time-out and only an event or Stop's
    // wake-up ends it.
    timeoutMs = -1;
  }
  while (m_state.load() == Running) {
    // A failed cycle moves the state to Stopping, which ends the loop just as Stop would.
    if (Failed(m_loop.RunOnce(timeoutMs))) Transition(Running, Stopping);
    if (observer) observer->OnCycle(this);
  }
  if (observer) observer->Release();
  Transition(Stopping, Idle);
  return sOk;
}

result_t CallerDrivenTransport::Stop() {
  if (!Transition(Running, Stopping)) return eInvalidState;
  // The wake-up cuts short a wait that may have no time-out, so the loop sees Stopping.
  return m_loop.Wake();
}

result_t CallerDrivenTransport::Shutdown() { return ShutdownLoop(); }

}  // namespace remote
}  // namespace yla
