#include "server/orpc_servers.h"

#include "server/connection_manager.h"
#include "connection/request_scheduler.h"
#include "sockets/send_queue.h"
#include "transports/event_loop.h"

#include <algorithm>
#include <utility>
#include <atomic>
#include <memory>
#include <mutex>
#include <new>
#include <vector>

#include "yla/remote/connection/request_processor.h"
#include "yla/rtl/object/objptr.h"
#include "yla/remote/orpc/endpoint.h"
#include "yla/remote/transport/transport.h"
#include "yla/rtl/exceptions/exceptions.h"
#include "yla/rtl/object/objclient.h"
#include "yla/system/threads/runnable.h"
#include "yla/system/threads/thread_interfaces.h"

namespace yla {
namespace remote {

namespace {

constexpr const char* kDefaultTcpBindAddress = "127.0.0.1";

using server_detail::ConnectionCloseSink;
using server_detail::ServerConnectionManager;

// Asks the observer after every cycle of a standalone server's loop.
class StopCheck : public ObjectRootEx<AllocatorStrategy>, public IIOCycleObserver {
 public:
  using interfaces = InterfaceList<IIOCycleObserver>;
  StopCheck(IServiceLocator* locator, IOrpcServerObserver* observer) : ObjectRootEx(locator), m_observer(observer) {
    if (m_observer) m_observer->AddRef();
  }
  ~StopCheck() { ReleaseAndClear(m_observer); }
  result_t OnCycle(IIOService* service) override {
    if (m_observer && m_observer->IsStopRequested() == 1) service->Stop();
    return sOk;
  }

 private:
  IOrpcServerObserver* m_observer;
};

// ---------------------------------------------------------------------------
// Servers

class OrpcServerBase : public IServerRemotingStatistics,
                       public IOrpcServerInfo,
                       public IRequestProcessorSettings,
                       public IServiceExport {
 public:
  explicit OrpcServerBase(IServiceLocator* locator)
      : m_allocator(objclient::GetInterface<IAllocator>(locator)), m_locator(locator) {
    m_locator->AddRef();
    detail::ModuleLockIncrement();
  }
  virtual ~OrpcServerBase() {
    for (ISocketListener* listener : m_listeners) listener->Release();
    m_listeners.clear();
    if (m_manager) {
      m_manager->CloseAll();
      ReleaseAndClear(m_manager);
    }
    ReleaseAndClear(m_transport);
    m_locator->Release();
    m_allocator->Release();
    detail::ModuleLockDecrement();
  }
  OrpcServerBase(const OrpcServerBase&) = delete;
  OrpcServerBase& operator=(const OrpcServerBase&) = delete;

  result_t Initialize(const TypedServerParams* params, uint32_t threads, uint32_t queueLength, bool limitPerServer,
                      ITransport* transport, const RemotingLimits& limits);

  // IServerRemotingStatistics
  result_t GetStatistics(RemotingStatistics* out) override {
    return m_manager ? m_manager->GetStatistics(out) : eNotInitialized;
  }
  result_t GetSettings(RequestProcessorSettings* out) override {
    if (!out) return eInvalidArgument;
    return m_manager ? m_manager->GetSettings(out) : eNotSupported;
  }
  result_t SetSettings(const RequestProcessorSettings* in) override {
    if (!in) return eInvalidArgument;
    return m_manager ? m_manager->SetSettings(in) : eNotSupported;
  }
  result_t GetServerInfo(anyptr_t* out) override;
  // IServiceExport: what the peers of every connection get; null: nothing.
  result_t SetServiceLocator(IServiceLocator* locator) override {
    if (!m_manager) return eNotInitialized;
    m_manager->SetExported(locator);
    return sOk;
  }

  void KeepTransport(ITransport* transport) {
    ReleaseAndClear(m_transport);
    m_transport = transport;  // takes the caller's reference
  }

 protected:
  void* FindBaseFace(iid_t iid) {
    if (iid == IRemotingStatistics::IID) return static_cast<IServerRemotingStatistics*>(this);
    if (iid == IOrpcServerInfo::IID) return static_cast<IOrpcServerInfo*>(this);
    if (iid == IServiceExport::IID) return static_cast<IServiceExport*>(this);
    if (iid == IRequestProcessorSettings::IID && m_settingsFace) return static_cast<IRequestProcessorSettings*>(this);
    return nullptr;
  }
  uint32_t DoAddRef() { return static_cast<uint32_t>(m_refs.fetch_add(1) + 1); }
  template <class Self>
  uint32_t DoRelease(Self* self) {
    const int32_t left = m_refs.fetch_sub(1) - 1;
    if (left == 0) {
      IAllocator* allocator = m_allocator;
      allocator->AddRef();
      self->~Self();
      allocator->Free(self);
      allocator->Release();
    }
    return static_cast<uint32_t>(left);
  }
  template <class Primary>
  result_t DoQueryInterface(Primary* primary, iid_t iid, void** out) {
    if (!out) return eInvalidArgument;
    void* face = (iid == 0 || iid == Primary::IID) ? static_cast<void*>(primary) : FindBaseFace(iid);
    if (!face) return eNoInterface;
    DoAddRef();
    *out = face;
    return sOk;
  }

  result_t AttachListeners() {
    result_t r = sOk;
    for (ISocketListener* listener : m_listeners) {
      const result_t a = listener->SetAcceptHandler(m_manager);
      if (Failed(a)) r = a;
    }
    return r;
  }
  void DetachListeners() {
    for (ISocketListener* listener : m_listeners) listener->SetAcceptHandler(nullptr);
  }

  IAllocator* m_allocator;
  IServiceLocator* m_locator;
  ITransport* m_transport = nullptr;
  std::vector<ISocketListener*> m_listeners;
  ServerConnectionManager* m_manager = nullptr;
  bool m_settingsFace = false;
  vector_t<TcpBindingInfo> m_bindings;
  string_t m_path;
  bool m_tcpListening = false;
  bool m_pathListening = false;
  std::atomic<int32_t> m_refs{1};
};

result_t OrpcServerBase::Initialize(const TypedServerParams* params, uint32_t threads, uint32_t queueLength,
                                    bool limitPerServer, ITransport* transport, const RemotingLimits& limits) {
  if (!params || (params->typeId != kTcpServerParamsType && params->typeId != kUdsServerParamsType) || !params->data)
    return eInvalidArgument;
  ConnectionCloseSink* sink;
  ServerConnectionManager* manager;
  try {
    sink = new ConnectionCloseSink(m_locator);
    sink->AddRef();
  } catch (...) {
    return ReportCurrentExceptionToLocator(m_locator, kObjectConstructionPrefix);
  }
  try {
    manager = new ServerConnectionManager(m_locator);
  } catch (...) {
    sink->Release();
    return ReportCurrentExceptionToLocator(m_locator, kObjectConstructionPrefix);
  }
  manager->Link(sink);  // the manager keeps the sink's creation reference

  const bool tcp = params->typeId == kTcpServerParamsType;
  const auto* tcpParams = static_cast<const TcpServerParams*>(params->data);
  const auto* udsParams = static_cast<const UdsServerParams*>(params->data);
  const uint32_t callTimeout = tcp ? tcpParams->callTimeout : udsParams->callTimeout;
  const uint8_t useCallFlow = tcp ? tcpParams->useCallFlow : udsParams->useCallFlow;
  result_t r = manager->Configure(transport, threads, queueLength, limitPerServer, callTimeout, useCallFlow, limits);
  if (Failed(r)) {
    manager->Release();
    return r;
  }
  ReleaseAndClear(m_manager);
  m_manager = manager;
  RequestProcessorSettings probe;
  m_settingsFace = Succeeded(m_manager->GetSettings(&probe));

  if (tcp) {
    const uint32_t count = tcpParams->bindings.size();
    if (count == 0) return eInvalidArgument;
    m_bindings.resize(count);
    for (uint32_t i = 0; i < count; ++i) {
      const TcpBindingInfo& binding = tcpParams->bindings[i];
      // Without an address only this host can connect.
      const string_t text = binding.address.empty() ? string_t(kDefaultTcpBindAddress) : binding.address;
      IpEndpointAddressData data{text.data(), text.data() + text.size(), binding.portNumber, anyptr_t()};
      // The settings object stays the caller's; only the allocator is shared.
      data.filterSettings.object = tcpParams->filterSettings.object;
      data.filterSettings.descriptor = tcpParams->filterSettings.descriptor;
      data.filterSettings.SetAllocator(tcpParams->filterSettings.allocator);
      TransportAddress address{&data, kIpEndpointAddress, nullptr};
      ISocketListener* listener = nullptr;
      r = transport->OpenServer(&address, tcpParams->backlog, &listener);
      data.filterSettings.object = nullptr;
      if (Failed(r)) return r;
      m_listeners.push_back(listener);
      m_bindings[i].address = text;
      m_bindings[i].portNumber = data.port;
    }
    m_tcpListening = true;
    return sOk;
  }
  TextAddressData data{udsParams->path.data(), udsParams->path.data() + udsParams->path.size()};
  TransportAddress address{&data, kUnixPathAddress, nullptr};
  ISocketListener* listener = nullptr;
  r = transport->OpenServer(&address, kUdsServerBacklog, &listener);
  if (Failed(r)) return r;
  m_listeners.push_back(listener);
  m_path = udsParams->path;
  m_pathListening = true;
  return sOk;
}

result_t OrpcServerBase::GetServerInfo(anyptr_t* out) {
  if (!out) return eInvalidArgument;
  try {
    if (m_tcpListening) {
      auto* info = MakeDescribed<TcpTransportServerInfo>(kTcpTransportServerInfoDescriptor, m_allocator, out);
      info->bindingInfo = m_bindings;
      return sOk;
    }
    if (m_pathListening) {
      auto* info = MakeDescribed<UdsTransportServerInfo>(kUdsTransportServerInfoDescriptor, m_allocator, out);
      info->path = m_path;
      return sOk;
    }
    return eNotInitialized;
  } catch (...) {
    return ResultFromCurrentException();
  }
}

class StandaloneOrpcServer final : public IStandaloneOrpcServer, public OrpcServerBase {
 public:
  explicit StandaloneOrpcServer(IServiceLocator* locator) : OrpcServerBase(locator) {}

  uint32_t AddRef() override { return DoAddRef(); }
  uint32_t Release() override { return DoRelease(this); }
  result_t QueryInterface(iid_t iid, void** out) override {
    return DoQueryInterface(static_cast<IStandaloneOrpcServer*>(this), iid, out);
  }

  result_t Run(IOrpcServerObserver* observer, int32_t pollTimeout) override {
    result_t r = sOk;
    auto* check = NewLocatorObject<StopCheck>(m_locator, &r, observer);
    if (!check) return r;
    m_manager->SetObserver(observer);
    const result_t attached = AttachListeners();
    if (Succeeded(attached)) {
      void* p = nullptr;
      if (Succeeded(m_transport->QueryInterface(IIOService::IID, &p)) && p) {
        static_cast<IIOService*>(p)->Run(check, pollTimeout);
        static_cast<IIOService*>(p)->Release();
      }
    }
    DetachListeners();
    m_manager->CloseAll();
    m_manager->StopProcessing();
    check->Release();
    return attached;
  }
};

class OrpcServer final : public IOrpcServer, public OrpcServerBase {
 public:
  explicit OrpcServer(IServiceLocator* locator) : OrpcServerBase(locator) {}

  uint32_t AddRef() override { return DoAddRef(); }
  uint32_t Release() override { return DoRelease(this); }
  result_t QueryInterface(iid_t iid, void** out) override {
    return DoQueryInterface(static_cast<IOrpcServer*>(this), iid, out);
  }

  result_t Start(IOrpcServerObserver* observer) override {
    m_manager->SetObserver(observer);
    return AttachListeners();
  }
  result_t Stop() override {
    DetachListeners();
    m_manager->CloseAll();
    m_manager->StopProcessing();
    return sOk;
  }
};

// Memory from the locator's allocator, as the framework's objects.
template <class T>
T* NewServer(IServiceLocator* locator, result_t* result) {
  void* p = nullptr;
  *result = locator ? locator->GetInterface(IAllocator::IID, 0, &p) : eInvalidArgument;
  if (Failed(*result)) return nullptr;
  auto* allocator = static_cast<IAllocator*>(p);
  try {
    void* mem = allocator->Alloc(static_cast<uint32_t>(sizeof(T)));
    if (!mem) throw std::bad_alloc();
    T* server;
    try {
      server = new (mem) T(locator);
    } catch (...) {
      allocator->Free(mem);
      throw;
    }
    allocator->Release();
    return server;
  } catch (...) {
    allocator->Release();
    *result = ReportCurrentExceptionToLocator(locator, kObjectConstructionPrefix);
    return nullptr;
  }
}

}  // namespace

result_t ThreadBasedORPCServerFactory::CreateStandaloneServer(const TypedServerParams* params,
                                                              IStandaloneOrpcServer** out) {
  if (!out) return eInvalidArgument;
  result_t r = sOk;
  StandaloneOrpcServer* server = NewServer<StandaloneOrpcServer>(GetLocator(), &r);
  if (!server) return r;
  const ThreadBasedORPCServerFactorySettings settings = m_settings;
  void* p = nullptr;
  r = CreateTransport(GetLocator(), kCallerDrivenTransportClsid, ITransport::IID, &p);
  if (Succeeded(r)) {
    server->KeepTransport(static_cast<ITransport*>(p));
    try {
      r = server->Initialize(params, settings.maxProcessorThreads, settings.maxRequestQueueLength,
                             settings.limitPerServer, static_cast<ITransport*>(p), m_limits);
    } catch (...) {
      r = ResultFromCurrentException();
    }
  }
  if (Failed(r)) {
    server->Release();
    return r;
  }
  *out = server;
  return sOk;
}

result_t ThreadBasedORPCServerFactory::CreateServer(const TypedServerParams* params, IOrpcServer** out) {
  if (!out) return eInvalidArgument;
  result_t r = sOk;
  OrpcServer* server = NewServer<OrpcServer>(GetLocator(), &r);
  if (!server) return r;
  const ThreadBasedORPCServerFactorySettings settings = m_settings;
  void* p = nullptr;
  r = GetLocator()->GetInterface(ITransportService::IID, 0, &p);
  if (Succeeded(r) && !p) r = eNoInterface;
  if (Succeeded(r)) {
    auto* service = static_cast<IObject*>(p);
    void* t = nullptr;
    r = service->QueryInterface(ITransport::IID, &t);
    service->Release();
    if (Succeeded(r) && !t) r = eNoInterface;
    if (Succeeded(r)) {
      server->KeepTransport(static_cast<ITransport*>(t));
      try {
        r = server->Initialize(params, settings.maxProcessorThreads, settings.maxRequestQueueLength,
                               settings.limitPerServer, static_cast<ITransport*>(t), m_limits);
      } catch (...) {
        r = ResultFromCurrentException();
      }
    }
  }
  if (Failed(r)) {
    server->Release();
    return r;
  }
  *out = server;
  return sOk;
}

result_t ThreadBasedORPCServerFactory::SetSettings(const ThreadBasedORPCServerFactorySettings* settings) {
  if (settings) m_settings = *settings;
  return sOk;
}

result_t ThreadBasedORPCServerFactory::SetLimits(const RemotingLimits* limits) {
  if (!limits || !RemotingLimitsValid(*limits)) return eInvalidArgument;
  m_limits = *limits;
  return sOk;
}

result_t ThreadBasedORPCServerFactory::GetLimits(RemotingLimits* out) {
  if (!out) return eInvalidArgument;
  *out = m_limits;
  return sOk;
}

}  // namespace remote
}  // namespace yla
