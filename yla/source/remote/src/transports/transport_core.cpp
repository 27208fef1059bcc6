/*
 * Carries out openings on behalf of the transport object passed in as self. Streams, listeners and
 * loop timers are all created on the one event loop this object owns, and each address kind is
 * first turned into a SocketAddress. Every opening refuses once the state is ShutDown. Each
 * created object's creation reference either goes to the caller or is released on failure.
 * ShutdownLoop sets ShutDown, shuts down the pending handshakes, drops the wake-up pipe and closes
 * what remains in the loop.
 */
#include "transports/transport_core.h"

#include <new>

#include "transports/loop_timer.h"
#include "transports/wakeup_pipe.h"
#include "yla/rtl/exceptions/exceptions.h"
#include "yla/rtl/object/objclient.h"
#include "yla/rtl/object/object.h"
#include "yla/rtl/result/result_text.h"

namespace yla {
namespace remote {

namespace {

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

// Converts the three parseable kinds into out; kAcceptedConnectionAddress, any unknown kind and
// null data all give eInvalidArgument.
result_t ParseAddress(const TransportAddress& address, SocketAddress& out) {
  if (!address.data) return eInvalidArgument;
  switch (address.kind) {
    case kUnixPathAddress: {
      const auto* text = static_cast<const TextAddressData*>(address.data);
      return out.SetUnixPath(text->begin, text->end);
    }
    case kEndpointTextAddress: {
      const auto* text = static_cast<const TextAddressData*>(address.data);
      // A null begin with a non-null end is rejected here; a null pair is left to
      // ParseEndpointText.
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

}  // namespace

result_t TransportCore::StartTimerOn(ITransport* self, ITimerSink* sink, uint32_t periodMs, IObject** timer) {
  // The out pointer is cleared first, so every later failure leaves it null.
  if (!timer) return eInvalidArgument;
  *timer = nullptr;
  if (!sink) return eInvalidArgument;
  if (m_state.load() == ShutDown) return eInvalidState;
  LoopTimer* made;
  try {
    // Create may throw; the exception is reported to the locator, and its result is returned
    // instead of the exception escaping.
    made = IOObject::Create<LoopTimer>(&m_loop, self, sink, periodMs);
  } catch (...) {
    return ReportCurrentExceptionToLocator(m_locator, kObjectConstructionPrefix);
  }
  const result_t r = made->Start();
  if (Failed(r)) {
    // Start cleared the timer's loop when Register failed, so the Stop run on destruction skips
    // Unregister and only releases the sink and transport.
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
  // The filter provider is released only if it was ever fetched; the locator and allocator are
  // released once each.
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
  // The provider is looked up once, on first need, and cached under m_filterMutex; each call adds
  // one reference for the caller.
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
  // hold keeps address->owner referenced until return, covering every read of address->data below.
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
    // An accepted address must carry its listening socket; without it there is nothing to adopt.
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
    // Any parse failure is reported as eInvalidArgument, whatever ParseAddress returned.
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
  // The local filter reference is dropped on success and failure alike.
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
  // Only an IP endpoint gets a pointer here, made writable so the bound port can be stored back
  // after Open.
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
  // A request for port 0 learns the chosen port here, as the IP test checks.
  if (ip) local.GetPort(&ip->port);
  *out = static_cast<ISocketListener*>(listener);
  return sOk;
}

result_t TransportCore::ShutdownLoop() {
  // ShutDown is set first, so openings that check the state from now on are refused while the loop
  // is torn down.
  m_state.exchange(ShutDown);
  m_handshakes.Shutdown();
  ReapProcessors();
  WakeupPipe* pipe = m_loop.TakeWakeup();
  if (pipe) {
    pipe->Detach();
    pipe->Release();
  }
  // CloseAll calls each object still registered once with kEventError, as the loop tests show.
  m_loop.CloseAll();
  return sOk;
}

}  // namespace remote
}  // namespace yla
