/*
 * Runs a transport whose event loop turns on a pthread of its own, which the first client or
 * server opening starts. m_state goes from Idle to Running in Start, and to Stopping through Join
 * or a failed loop cycle. It returns to Idle when the thread leaves its loop. m_joinable, set and
 * cleared under m_threadMutex, tracks whether a created thread still has to be joined or detached.
 */
#include "transports/self_threaded_transport.h"

#include <cerrno>

#include "yla/rtl/result/result_text.h"

namespace yla {
namespace remote {

namespace {
// Set only while IOThreadLoop runs, so OnIOThread can tell whether the calling thread is this
// transport's own I/O thread.
thread_local SelfThreadedTransport* t_ioThreadOf = nullptr;

}  // namespace

SelfThreadedTransport::~SelfThreadedTransport() {
  Shutdown();
  std::lock_guard<std::mutex> lock(m_threadMutex);
  if (m_joinable.exchange(false)) pthread_join(m_thread, nullptr);
}

void SelfThreadedTransport::FinalRelease() {
  if (OnIOThread()) {
    // Deleting here would pull the loop from under the cycle that called us.
    m_destroyOnExit.store(true);
    // Moving to Stopping ends the I/O thread's loop, which then sees m_destroyOnExit and deletes
    // the object.
    Transition(Running, Stopping);
    return;
  }
  delete this;
}

bool SelfThreadedTransport::OnIOThread() { return t_ioThreadOf == this; }

result_t SelfThreadedTransport::OpenClient(const TransportAddress* address, int32_t timeoutMs, IByteStream** out) {
  const result_t r = Start();
  // eAlreadyDone only means the thread is already running, so the opening goes ahead.
  if (r != sOk && r != eAlreadyDone) return r;
  return OpenClientOn(Self(), address, timeoutMs, out);
}

result_t SelfThreadedTransport::OpenServer(TransportAddress* address, int32_t backlog, ISocketListener** out) {
  const result_t r = Start();
  if (r != sOk && r != eAlreadyDone) return r;
  return OpenServerOn(Self(), address, backlog, out);
}

void* SelfThreadedTransport::ThreadMain(void* self) {
  static_cast<SelfThreadedTransport*>(self)->IOThreadLoop();
  return nullptr;
}

void SelfThreadedTransport::IOThreadLoop() {
  t_ioThreadOf = this;
  while (m_state.load() == Running)
    if (Failed(m_loop.RunOnce(-1))) Transition(Running, Stopping);
  Transition(Stopping, Idle);
  t_ioThreadOf = nullptr;
  if (m_destroyOnExit.load()) {
    // Nobody will join this thread any more.
    {
      std::lock_guard<std::mutex> lock(m_threadMutex);
      if (m_joinable.exchange(false)) pthread_detach(m_thread);
    }
    delete this;
  }
}

result_t SelfThreadedTransport::Start() {
  std::lock_guard<std::mutex> lock(m_threadMutex);
  uint32_t expected = Idle;
  // A thread starts only from Idle; while an earlier one is still Stopping, Start gives
  // eInvalidState.
  if (!m_state.compare_exchange_strong(expected, Running)) return expected == Running ? eAlreadyDone : eInvalidState;
  // An earlier I/O thread that ended on its own has returned; collect it.
  if (m_joinable.exchange(false)) pthread_join(m_thread, nullptr);
  const int error = pthread_create(&m_thread, nullptr, &SelfThreadedTransport::ThreadMain, this);
  if (error != 0) {
    m_state.store(Idle);
    return ResultFromErrno(error);
  }
  m_joinable.store(true);
  return sOk;
}

result_t SelfThreadedTransport::Join() {
  if (!Transition(Running, Stopping)) return eInvalidState;
  (void)m_loop.Wake();
  std::lock_guard<std::mutex> lock(m_threadMutex);
  if (!m_joinable.load()) return sOk;
  // The I/O thread joining itself would block forever, so it gets EDEADLK instead.
  if (OnIOThread()) return ResultFromErrno(EDEADLK);
  const int error = pthread_join(m_thread, nullptr);
  if (error != 0) return ResultFromErrno(error);
  m_joinable.store(false);
  return sOk;
}

result_t SelfThreadedTransport::Shutdown() {
  (void)Join();
  return ShutdownLoop();
}

}  // namespace remote
}  // namespace yla
