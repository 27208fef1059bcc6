#pragma once
// The three transport classes: one opening code and one event loop; they differ
// in who drives the loop (an own I/O thread, or the owner).
#include <pthread.h>

#include <atomic>
#include <mutex>

#include "sockets/socket_objects.h"
#include "transports/event_loop.h"
#include "yla/remote/transport/transport.h"

namespace yla {
namespace remote {

enum TransportState : uint32_t { Idle = 0, Running = 1, Stopping = 2, ShutDown = 3 };

constexpr uint32_t kTransportLoopReserve = 32;

// What the transports share: services, the loop, the state and the openings.
class TransportCore {
 public:
  // Takes IAllocator from the locator (throws GetInterfaceException) and keeps the locator.
  explicit TransportCore(IServiceLocator* locator);
  TransportCore(const TransportCore&) = delete;
  TransportCore& operator=(const TransportCore&) = delete;
  virtual ~TransportCore();

  result_t OpenClientOn(ITransport* self, const TransportAddress* address, int32_t timeoutMs, IByteStream** out);
  result_t OpenServerOn(ITransport* self, TransportAddress* address, int32_t backlog, ISocketListener** out);
  result_t StartTimerOn(ITransport* self, ITimerSink* sink, uint32_t periodMs, IObject** timer);
  result_t InitLoop();
  result_t ShutdownLoop();

  uint32_t State() const { return m_state.load(); }
  EventLoop& Loop() { return m_loop; }

 protected:
  bool Transition(uint32_t from, uint32_t to) { return m_state.compare_exchange_strong(from, to); }
  result_t FilterProvider(IStreamFilterProvider** out);

  IAllocator* m_allocator;
  IServiceLocator* m_locator;
  EventLoop m_loop;
  std::atomic<uint32_t> m_state{Idle};
  std::mutex m_filterMutex;
  IStreamFilterProvider* m_filterProvider = nullptr;
  // Filter handshakes of accepted connections, off the loop thread.
  HandshakeRunner m_handshakes;
};

// Faces and reference count shared by both classes; Main is IIOThread or IIOService.
template <class Main>
class TransportObject : public Main, public ITransportService, public ITransportInit, public IShutdown,
                        public ITimerService, protected TransportCore {
 public:
  explicit TransportObject(IServiceLocator* locator) : TransportCore(locator) { ::yla::detail::ModuleLockIncrement(); }
  ~TransportObject() override { ::yla::detail::ModuleLockDecrement(); }

  uint32_t AddRef() override { return static_cast<uint32_t>(m_refs.fetch_add(1) + 1); }
  uint32_t Release() override {
    const int32_t left = m_refs.fetch_sub(1) - 1;
    if (left == 0) FinalRelease();
    return static_cast<uint32_t>(left);
  }
  result_t QueryInterface(iid_t iid, void** out) override {
    if (!out) return eInvalidArgument;
    IObject* face = nullptr;
    if (iid == 0 || iid == ITransport::IID || iid == Main::IID)
      face = static_cast<Main*>(this);
    else if (iid == ITransportService::IID)
      face = static_cast<ITransportService*>(this);
    else if (iid == ITransportInit::IID)
      face = static_cast<ITransportInit*>(this);
    else if (iid == IShutdown::IID)
      face = static_cast<IShutdown*>(this);
    else if (iid == ITimerService::IID)
      face = static_cast<ITimerService*>(this);
    if (!face) {
      *out = nullptr;
      return eNoInterface;
    }
    AddRef();
    *out = face;
    return sOk;
  }

  result_t Init() override { return InitLoop(); }
  result_t StartTimer(ITimerSink* sink, uint32_t periodMs, IObject** timer) override {
    return StartTimerOn(Self(), sink, periodMs, timer);
  }

  using TransportCore::Loop;
  using TransportCore::State;

 protected:
  ITransport* Self() { return static_cast<Main*>(this); }
  virtual void FinalRelease() { delete this; }

  std::atomic<int32_t> m_refs{1};
};

class CallerDrivenTransport final : public TransportObject<IIOService> {
 public:
  explicit CallerDrivenTransport(IServiceLocator* locator) : TransportObject(locator) {}
  ~CallerDrivenTransport() override;

  result_t OpenClient(const TransportAddress* address, int32_t timeoutMs, IByteStream** out) override;
  result_t OpenServer(TransportAddress* address, int32_t backlog, ISocketListener** out) override;
  result_t RunOnce(int32_t timeoutMs) override;
  result_t Run(IIOCycleObserver* observer, int32_t timeoutMs) override;
  result_t Stop() override;
  result_t Shutdown() override;
};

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

// Makes a transport of one of the three class ids without calling Init.
result_t MakeTransport(IServiceLocator* locator, clsid_t clsid, iid_t iid, void** out);

}  // namespace remote
}  // namespace yla
