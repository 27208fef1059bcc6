#include "transports/transports.h"

#include <new>

#include "sockets/socket_objects.h"
#include "transports/wakeup_pipe.h"
#include "yla/rtl/exceptions/exceptions.h"
#include "yla/rtl/object/objclient.h"
#include "yla/rtl/object/object.h"
#include "yla/rtl/result/result_text.h"

namespace yla {
namespace remote {

namespace {

thread_local SelfThreadedTransport* t_ioThreadOf = nullptr;

// Holds the address owner's reference while its data is read.
class OwnerHold {
 public:
  explicit OwnerHold(IObject* owner) : m_owner(owner) {
    if (m_owner) m_owner->AddRef();
  }
  ~OwnerHold() {
    if (m_owner) m_owner->Release();
  }
  OwnerHold(const OwnerHold&) = delete;
  OwnerHold& operator=(const OwnerHold&) = delete;

 private:
  IObject* m_owner;
};

result_t ParseAddress(const TransportAddress& address, SocketAddress& out) {
  if (!address.data) return eInvalidArgument;
  switch (address.kind) {
    case kUnixPathAddress: {
      const auto* text = static_cast<const TextAddressData*>(address.data);
      return out.SetUnixPath(text->begin, text->end);
    }
    case kEndpointTextAddress: {
      const auto* text = static_cast<const TextAddressData*>(address.data);
      if (!text->begin && text->end) return eInvalidArgument;
      return out.ParseEndpointText(text->begin, text->end);
    }
    case kIpEndpointAddress: {
      const auto* ip = static_cast<const IpEndpointAddressData*>(address.data);
      return out.ParseIp(ip->begin, ip->end, ip->port);
    }
    default:
      return eInvalidArgument;
  }
}

// A timer of the loop: an object without descriptor, called at its deadline.
class LoopTimer final : public IOObject {
 public:
  LoopTimer(EventLoop* loop, ITransport* transport, ITimerSink* sink, uint32_t periodMs)
      : m_loop(loop), m_transport(transport), m_sink(sink), m_periodMs(periodMs ? periodMs : 1) {
    m_transport->AddRef();
    m_sink->AddRef();
  }

  result_t Start() {
    std::lock_guard<std::mutex> lock(m_mutex);
    deadline = MonotonicMs() + m_periodMs;
    const result_t r = m_loop->Register(this);
    if (Failed(r)) m_loop = nullptr;
    return r;
  }

  void OnEvents(uint32_t events) override {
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

 protected:
  ~LoopTimer() override { Stop(); }

 private:
  void Stop() {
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

  std::mutex m_mutex;
  EventLoop* m_loop;
  ITransport* m_transport;
  ITimerSink* m_sink;
  const uint32_t m_periodMs;
};

}  // namespace

// ---------------------------------------------------------------------------
// TransportCore

result_t TransportCore::StartTimerOn(ITransport* self, ITimerSink* sink, uint32_t periodMs, IObject** timer) {
  if (!timer) return eInvalidArgument;
  *timer = nullptr;
  if (!sink) return eInvalidArgument;
  if (m_state.load() == ShutDown) return eInvalidState;
  LoopTimer* made;
  try {
    made = IOObject::Create<LoopTimer>(&m_loop, self, sink, periodMs);
  } catch (...) {
    return ReportCurrentExceptionToLocator(m_locator, kObjectConstructionPrefix);
  }
  const result_t r = made->Start();
  if (Failed(r)) {
    made->Release();
    return r;
  }
  *timer = static_cast<IIOEventHandler*>(made);
  return sOk;
}

TransportCore::TransportCore(IServiceLocator* locator)
    : m_allocator(objclient::GetInterface<IAllocator>(locator)), m_locator(locator) {
  m_locator->AddRef();
}

TransportCore::~TransportCore() {
  if (m_filterProvider) m_filterProvider->Release();
  m_locator->Release();
  m_allocator->Release();
}

result_t TransportCore::InitLoop() {
  const result_t r = m_loop.Init(kTransportLoopReserve);
  return Failed(r) ? r : sOk;
}

result_t TransportCore::FilterProvider(IStreamFilterProvider** out) {
  std::lock_guard<std::mutex> lock(m_filterMutex);
  if (!m_filterProvider) {
    void* p = nullptr;
    const result_t r = m_locator->GetInterface(IStreamFilterProvider::IID, 0, &p);
    if (Failed(r)) return r;
    if (!p) return eNoInterface;
    m_filterProvider = static_cast<IStreamFilterProvider*>(p);
  }
  m_filterProvider->AddRef();
  *out = m_filterProvider;
  return sOk;
}

result_t TransportCore::OpenClientOn(ITransport* self, const TransportAddress* address, int32_t timeoutMs,
                                     IByteStream** out) {
  if (m_state.load() == ShutDown) return eInvalidState;
  if (!out) return eInvalidArgument;
  if (!address) return eInvalidArgument;
  OwnerHold hold(address->owner);
  SocketStream* stream;
  try {
    stream = IOObject::Create<SocketStream>(m_locator);
  } catch (...) {
    return ReportCurrentExceptionToLocator(m_locator, kObjectConstructionPrefix);
  }
  result_t r;
  IStreamFilter* filter = nullptr;
  if (address->kind == kAcceptedConnectionAddress) {
    const auto* accepted = static_cast<const AcceptedConnectionAddressData*>(address->data);
    if (!accepted || !accepted->listening) {
      r = eInvalidState;
    } else {
      r = accepted->filterFactory ? accepted->filterFactory->CreateFilter(&filter) : sOk;
      // For an accepted connection the time is that of its filter handshake.
      if (Succeeded(r)) r = stream->Adopt(&m_loop, self, *accepted->listening, filter, &m_handshakes, timeoutMs);
    }
  } else {
    SocketAddress remote;
    r = ParseAddress(*address, remote);
    if (Failed(r)) r = eInvalidArgument;
    if (Succeeded(r) && address->kind == kIpEndpointAddress) {
      const auto* ip = static_cast<const IpEndpointAddressData*>(address->data);
      if (ip->filterSettings.object) {
        IStreamFilterProvider* provider = nullptr;
        r = FilterProvider(&provider);
        if (Succeeded(r)) {
          r = provider->CreateClientFilter(&ip->filterSettings, &filter);
          provider->Release();
        }
      }
    }
    if (Succeeded(r)) r = stream->Connect(&m_loop, self, remote, timeoutMs, filter);
  }
  if (filter) filter->Release();
  if (Failed(r)) {
    stream->Release();
    return r;
  }
  *out = static_cast<IByteStream*>(stream);  // the creation reference goes to the caller
  return sOk;
}

result_t TransportCore::OpenServerOn(ITransport* self, TransportAddress* address, int32_t backlog,
                                     ISocketListener** out) {
  if (m_state.load() == ShutDown) return eInvalidState;
  if (!out) return eInvalidArgument;
  if (!address) return eInvalidArgument;
  OwnerHold hold(address->owner);
  SocketAddress local;
  if (address->kind == kAcceptedConnectionAddress || Failed(ParseAddress(*address, local))) return eInvalidArgument;
  SocketListener* listener;
  try {
    listener = IOObject::Create<SocketListener>();
  } catch (...) {
    return ReportCurrentExceptionToLocator(m_locator, kObjectConstructionPrefix);
  }
  result_t r = sOk;
  IStreamFilterFactory* factory = nullptr;
  auto* ip = address->kind == kIpEndpointAddress
                 ? static_cast<IpEndpointAddressData*>(const_cast<void*>(address->data))
                 : nullptr;
  if (ip && ip->filterSettings.object) {
    IStreamFilterProvider* provider = nullptr;
    r = FilterProvider(&provider);
    if (Succeeded(r)) {
      r = provider->CreateServerFilterFactory(&ip->filterSettings, &factory);
      provider->Release();
    }
  }
  if (Succeeded(r)) r = listener->Open(&m_loop, self, local, backlog, factory);
  if (factory) factory->Release();
  if (Failed(r)) {
    listener->Release();
    return r;
  }
  if (ip) local.GetPort(&ip->port);
  *out = static_cast<ISocketListener*>(listener);
  return sOk;
}

result_t TransportCore::ShutdownLoop() {
  m_state.exchange(ShutDown);
  m_handshakes.Shutdown();
  ReapProcessors();
  WakeupPipe* pipe = m_loop.TakeWakeup();
  if (pipe) {
    pipe->Detach();
    pipe->Release();
  }
  m_loop.CloseAll();
  return sOk;
}

// ---------------------------------------------------------------------------
// CallerDrivenTransport

CallerDrivenTransport::~CallerDrivenTransport() { Shutdown(); }

result_t CallerDrivenTransport::OpenClient(const TransportAddress* address, int32_t timeoutMs, IByteStream** out) {
  return OpenClientOn(Self(), address, timeoutMs, out);
}

result_t CallerDrivenTransport::OpenServer(TransportAddress* address, int32_t backlog, ISocketListener** out) {
  return OpenServerOn(Self(), address, backlog, out);
}

result_t CallerDrivenTransport::RunOnce(int32_t timeoutMs) { return m_loop.RunOnce(timeoutMs); }

result_t CallerDrivenTransport::Run(IIOCycleObserver* observer, int32_t timeoutMs) {
  if (!Transition(Idle, Running)) return eInvalidState;
  if (observer) {
    observer->AddRef();
    observer->OnCycle(this);
  } else {
    timeoutMs = -1;
  }
  while (m_state.load() == Running) {
    if (Failed(m_loop.RunOnce(timeoutMs))) Transition(Running, Stopping);
    if (observer) observer->OnCycle(this);
  }
  if (observer) observer->Release();
  Transition(Stopping, Idle);
  return sOk;
}

result_t CallerDrivenTransport::Stop() {
  if (!Transition(Running, Stopping)) return eInvalidState;
  return m_loop.Wake();
}

result_t CallerDrivenTransport::Shutdown() { return ShutdownLoop(); }

// ---------------------------------------------------------------------------
// SelfThreadedTransport

SelfThreadedTransport::~SelfThreadedTransport() {
  Shutdown();
  std::lock_guard<std::mutex> lock(m_threadMutex);
  if (m_joinable.exchange(false)) pthread_join(m_thread, nullptr);
}

void SelfThreadedTransport::FinalRelease() {
  if (OnIOThread()) {
    // Deleting here would pull the loop from under the cycle that called us.
    m_destroyOnExit.store(true);
    Transition(Running, Stopping);
    return;
  }
  delete this;
}

bool SelfThreadedTransport::OnIOThread() { return t_ioThreadOf == this; }

result_t SelfThreadedTransport::OpenClient(const TransportAddress* address, int32_t timeoutMs, IByteStream** out) {
  const result_t r = Start();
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

// ---------------------------------------------------------------------------

result_t MakeTransport(IServiceLocator* locator, clsid_t clsid, iid_t iid, void** out) {
  if (!out) return eInvalidArgument;
  *out = nullptr;
  IObject* made = nullptr;
  try {
    switch (clsid) {
      case kSelfThreadedTransportClsid:
        made = static_cast<IIOThread*>(new SelfThreadedTransport(locator));
        break;
      case kCallerDrivenTransportClsid:
      case kCallerDrivenTransport2Clsid:
        made = static_cast<IIOService*>(new CallerDrivenTransport(locator));
        break;
      default:
        return eNotImplemented;
    }
  } catch (...) {
    return ReportCurrentExceptionToLocator(locator, kObjectConstructionPrefix);
  }
  const result_t r = made->QueryInterface(iid, out);
  made->Release();
  return r;
}

result_t CreateTransport(IServiceLocator* locator, clsid_t clsid, iid_t iid, void** out) {
  void* p = nullptr;
  result_t r = MakeTransport(locator, clsid, ITransportInit::IID, &p);
  if (Failed(r)) return r;
  auto* init = static_cast<ITransportInit*>(p);
  r = init->Init();
  if (Succeeded(r)) r = init->QueryInterface(iid, out);
  init->Release();
  return r;
}

}  // namespace remote
}  // namespace yla
