#pragma once
// The transport with an I/O thread of its own, started by its first opening.
#include <pthread.h>

#include <atomic>
#include <mutex>

#include "transports/transport_object.h"

namespace yla {
namespace remote {

class SelfThreadedTransport final : public TransportObject<IIOThread> {
 public:
  explicit SelfThreadedTransport(IServiceLocator* locator) : TransportObject(locator) {}
  ~SelfThreadedTransport() override;

  result_t OpenClient(const TransportAddress* address, int32_t timeoutMs, IByteStream** out) override;
  result_t OpenServer(TransportAddress* address, int32_t backlog, ISocketListener** out) override;
  result_t Start() override;
  result_t Join() override;
  result_t Shutdown() override;

 private:
  static void* ThreadMain(void* self);
  void IOThreadLoop();
  bool OnIOThread();
  void FinalRelease() override;

  std::mutex m_threadMutex;
  pthread_t m_thread{};
  std::atomic<bool> m_joinable{false};
  // The last reference went on the I/O thread: the thread deletes the transport on its way out.
  std::atomic<bool> m_destroyOnExit{false};
};

}  // namespace remote
}  // namespace yla
