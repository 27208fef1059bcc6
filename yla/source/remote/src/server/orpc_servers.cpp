/*
 * Builds the two kinds of ORPC server on one shared base, and the factory methods that make them.
 * A factory method makes the server, hands it a transport reference, then calls Initialize, which
 * creates and configures a connection manager and opens one listener per TCP binding or one for a
 * Unix path. Listeners get the manager as their accept handler only on Start or Run. They are
 * detached before CloseAll and StopProcessing, on Stop or when Run's loop ends. A standalone
 * server drives its own transport's loop inside Run and checks its observer after each cycle; the
 * other server only attaches and detaches on the transport the locator offers.
 */
#include "server/orpc_servers.h"

#include "server/connection_manager.h"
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

// Asks the observer after every cycle of a standalone server's loop.
class StopCheck : public ObjectRootEx<AllocatorStrategy>, public IIOCycleObserver {
 public:
  using interfaces = InterfaceList<IIOCycleObserver>;
  // Keeps its own reference to the observer for as long as it lives. With a null observer this
  // check never stops the loop.
  StopCheck(IServiceLocator* locator, IOrpcServerObserver* observer) : ObjectRootEx(locator), m_observer(observer) {
    if (m_observer) m_observer->AddRef();
  }
  ~StopCheck() { ReleaseAndClear(m_observer); }
  result_t OnCycle(IIOService* service) override {
    // Only a result of exactly 1 stops the loop; any other value lets it go on to the next cycle.
    if (m_observer && m_observer->IsStopRequested() == 1) service->Stop();
    return sOk;
  }

 private:
  IOrpcServerObserver* m_observer;
};

// ---------------------------------------------------------------------------
// Servers

// What both servers share: listeners, the connection manager and the faces of
// statistics, server info, export and (while the processor offers them) settings.
class OrpcServerBase : public ObjectRootEx<AllocatorLocatorStrategy>,
                       public IServerRemotingStatistics,
                       public IOrpcServerInfo,
                       public IRequestProcessorSettings,
                       public IServiceExport {
 public:
  explicit OrpcServerBase(IServiceLocator* locator) : ObjectRootEx(locator) {}
  // Lets go of the listeners first, then closes every connection before releasing the manager, and
  // releases the transport last. A server whose Initialize failed part-way lets go only of what it
  // had got so far.
  virtual ~OrpcServerBase() {
    for (ISocketListener* listener : m_listeners) listener->Release();
    m_listeners.clear();
    if (m_manager) {
      m_manager->CloseAll();
      ReleaseAndClear(m_manager);
    }
    ReleaseAndClear(m_transport);
  }
  OrpcServerBase(const OrpcServerBase&) = delete;
  OrpcServerBase& operator=(const OrpcServerBase&) = delete;

  result_t Initialize(const TypedServerParams* params, uint32_t threads, uint32_t queueLength, bool limitPerServer,
                      ITransport* transport, const RemotingLimits& limits);

  // IServerRemotingStatistics
  result_t GetStatistics(RemotingStatistics* out) override {
    // Before Initialize there is no manager: statistics answer eNotInitialized, while the settings
    // calls below answer eNotSupported.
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

  // Any transport held before is released first. The factories call this before Initialize, so
  // when Initialize fails the transport is still released along with the server.
  void KeepTransport(ITransport* transport) {
    ReleaseAndClear(m_transport);
    m_transport = transport;  // takes the caller's reference
  }

 // The settings face is offered only while the processor answers them.
  void* OptionalFace(iid_t iid) {
    // Neither server's interface list names IRequestProcessorSettings; it is handed out here only
    // when the probe in Initialize found the manager answering GetSettings.
    if (iid == IRequestProcessorSettings::IID && m_settingsFace) return static_cast<IRequestProcessorSettings*>(this);
    return nullptr;
  }

 protected:
  result_t AttachListeners() {
    // Every listener is tried even after one fails; the result is the last failure, or sOk.
    result_t r = sOk;
    for (ISocketListener* listener : m_listeners) {
      const result_t a = listener->SetAcceptHandler(m_manager);
      if (Failed(a)) r = a;
    }
    return r;
  }
  void DetachListeners() {
    // Results are ignored, so every listener is detached whatever happens to the others.
    for (ISocketListener* listener : m_listeners) listener->SetAcceptHandler(nullptr);
  }

  ITransport* m_transport = nullptr;
  std::vector<ISocketListener*> m_listeners;
  ServerConnectionManager* m_manager = nullptr;
  // Set once by the probe in Initialize and not checked again.
  bool m_settingsFace = false;
  vector_t<TcpBindingInfo> m_bindings;
  string_t m_path;
  bool m_tcpListening = false;
  bool m_pathListening = false;
};

result_t OrpcServerBase::Initialize(const TypedServerParams* params, uint32_t threads, uint32_t queueLength,
                                    bool limitPerServer, ITransport* transport, const RemotingLimits& limits) {
  // Only the two known parameter types, with data, are accepted; the type id then decides which of
  // the two casts of data below is read.
  if (!params || (params->typeId != kTcpServerParamsType && params->typeId != kUdsServerParamsType) || !params->data)
    return eInvalidArgument;
  ServerConnectionManager* manager = nullptr;
  result_t r = CreateServerConnectionManager(GetLocator(), &manager);
  if (Failed(r)) return r;

  const bool tcp = params->typeId == kTcpServerParamsType;
  const auto* tcpParams = static_cast<const TcpServerParams*>(params->data);
  const auto* udsParams = static_cast<const UdsServerParams*>(params->data);
  const uint32_t callTimeout = tcp ? tcpParams->callTimeout : udsParams->callTimeout;
  const uint8_t useCallFlow = tcp ? tcpParams->useCallFlow : udsParams->useCallFlow;
  r = manager->Configure(transport, threads, queueLength, limitPerServer, callTimeout, useCallFlow, limits);
  // On failure only the new manager is released; a manager from an earlier call stays in place.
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
    // A TCP server needs at least one binding, though by this point the new manager is already
    // installed.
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
      // Cleared right after the call, on failure too, so data refers to the caller's settings
      // object only while OpenServer runs.
      data.filterSettings.object = nullptr;
      // Listeners opened for earlier bindings stay in m_listeners and are released by the
      // destructor.
      if (Failed(r)) return r;
      m_listeners.push_back(listener);
      m_bindings[i].address = text;
      // The port is read back from data after OpenServer, so GetServerInfo reports whatever the
      // transport left there.
      m_bindings[i].portNumber = data.port;
    }
    m_tcpListening = true;
    return sOk;
  }
  TextAddressData data{udsParams->path.data(), udsParams->path.data() + udsParams->path.size()};
  TransportAddress address{&data, kUnixPathAddress, nullptr};
  ISocketListener* listener = nullptr;
  // A Unix path gets exactly one listener, with a fixed backlog.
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
    // A TCP server answers with its bindings, a path server with its path, and one not yet
    // listening with eNotInitialized; allocation or copy failures become a result in the catch.
    if (m_tcpListening) {
      auto* info = MakeDescribed<TcpTransportServerInfo>(kTcpTransportServerInfoDescriptor, GetAllocator(), out);
      info->bindingInfo = m_bindings;
      return sOk;
    }
    if (m_pathListening) {
      auto* info = MakeDescribed<UdsTransportServerInfo>(kUdsTransportServerInfoDescriptor, GetAllocator(), out);
      info->path = m_path;
      return sOk;
    }
    return eNotInitialized;
  } catch (...) {
    return ResultFromCurrentException();
  }
}

class StandaloneOrpcServer : public IStandaloneOrpcServer, public OrpcServerBase {
 public:
  using interfaces =
      InterfaceList<IStandaloneOrpcServer, IServerRemotingStatistics, IOrpcServerInfo, IServiceExport>;
  explicit StandaloneOrpcServer(IServiceLocator* locator) : OrpcServerBase(locator) {}

  result_t Run(IOrpcServerObserver* observer, int32_t pollTimeout) override {
    // m_manager and m_transport are used without a check: the factory hands out only servers whose
    // Initialize succeeded.
    result_t r = sOk;
    auto* check = NewLocatorObject<StopCheck>(GetLocator(), &r, observer);
    if (!check) return r;
    // The observer is set before the listeners are attached, so every connection accepted
    // afterwards reports its closing to it.
    m_manager->SetObserver(observer);
    const result_t attached = AttachListeners();
    if (Succeeded(attached)) {
      void* p = nullptr;
      // A transport without IIOService skips the loop, and Run goes straight to cleanup.
      if (Succeeded(m_transport->QueryInterface(IIOService::IID, &p)) && p) {
        // Blocks until the loop stops, for instance when StopCheck sees a stop request.
        static_cast<IIOService*>(p)->Run(check, pollTimeout);
        static_cast<IIOService*>(p)->Release();
      }
    }
    // Detaching first ends new accepts; CloseAll then closes the connections, and StopProcessing
    // waits for their close tasks and requests, so Run returns only after those have ended.
    DetachListeners();
    m_manager->CloseAll();
    m_manager->StopProcessing();
    check->Release();
    // The result is that of attaching: a failed attach skips the loop but still runs the cleanup.
    return attached;
  }
};

class OrpcServer : public IOrpcServer, public OrpcServerBase {
 public:
  using interfaces = InterfaceList<IOrpcServer, IServerRemotingStatistics, IOrpcServerInfo, IServiceExport>;
  explicit OrpcServer(IServiceLocator* locator) : OrpcServerBase(locator) {}

  result_t Start(IOrpcServerObserver* observer) override {
    m_manager->SetObserver(observer);
    return AttachListeners();
  }
  result_t Stop() override {
    // Same shutdown order as the end of Run; always answers sOk.
    DetachListeners();
    m_manager->CloseAll();
    m_manager->StopProcessing();
    return sOk;
  }
};

}  // namespace

result_t ThreadBasedORPCServerFactory::CreateStandaloneServer(const TypedServerParams* params,
                                                              IStandaloneOrpcServer** out) {
  if (!out) return eInvalidArgument;
  result_t r = sOk;
  auto* server = NewLocatorObject<StandaloneOrpcServer>(GetLocator(), &r);
  if (!server) return r;
  // Settings are copied now, so a later SetSettings reaches only servers made after it.
  const ThreadBasedORPCServerFactorySettings settings = m_settings;
  void* p = nullptr;
  // Each standalone server gets a transport of its own, not the host's.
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
    // Releasing the server also lets go of the transport it keeps and of whatever Initialize had
    // opened.
    server->Release();
    return r;
  }
  *out = server;
  return sOk;
}

result_t ThreadBasedORPCServerFactory::CreateServer(const TypedServerParams* params, IOrpcServer** out) {
  if (!out) return eInvalidArgument;
  result_t r = sOk;
  auto* server = NewLocatorObject<OrpcServer>(GetLocator(), &r);
  if (!server) return r;
  const ThreadBasedORPCServerFactorySettings settings = m_settings;
  void* p = nullptr;
  // The shared transport comes from the locator; a success that yields a null pointer counts as
  // eNoInterface.
  r = GetLocator()->GetInterface(ITransportService::IID, 0, &p);
  if (Succeeded(r) && !p) r = eNoInterface;
  if (Succeeded(r)) {
    auto* service = static_cast<IObject*>(p);
    void* t = nullptr;
    r = service->QueryInterface(ITransport::IID, &t);
    // The service reference is dropped once queried; only the ITransport reference is kept, and
    // the server owns it.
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
  // A null pointer leaves the settings as they were and still succeeds.
  if (settings) m_settings = *settings;
  return sOk;
}

result_t ThreadBasedORPCServerFactory::SetLimits(const RemotingLimits* limits) {
  // Limits failing RemotingLimitsValid are refused and the earlier ones kept.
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
