#include "server/orpc_servers.h"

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

constexpr uint32_t kCloseProcessorThreads = 2;
constexpr const char* kDefaultTcpBindAddress = "127.0.0.1";
constexpr uint32_t kCloseProcessorQueue = 10000;
// Bounds of the period at which a server looks at its connections' deadlines.
constexpr uint32_t kLeastSweepMs = 10;
constexpr uint32_t kMostSweepMs = 1000;

class ServerConnectionManager;

// Where accepted endpoints report their closing. Holds the manager's reference
// count, so a report that races with the manager's destruction is refused.
class ConnectionCloseSink final : public IConnectionCloseSink, public ITimerSink {
 public:
  explicit ConnectionCloseSink(IServiceLocator* locator) : m_allocator(objclient::GetInterface<IAllocator>(locator)) {
    detail::ModuleLockIncrement();
  }
  ~ConnectionCloseSink() {
    m_allocator->Release();
    detail::ModuleLockDecrement();
  }
  ConnectionCloseSink(const ConnectionCloseSink&) = delete;
  ConnectionCloseSink& operator=(const ConnectionCloseSink&) = delete;

  uint32_t AddRef() override { return m_refs.fetch_add(1) + 1; }
  uint32_t Release() override {
    const uint32_t left = m_refs.fetch_sub(1) - 1;
    if (left == 0) delete this;
    return left;
  }
  result_t QueryInterface(iid_t iid, void** out) override {
    if (!out) return eInvalidArgument;
    if (iid != 0 && iid != IConnectionCloseSink::IID) {
      *out = nullptr;
      return eNoInterface;
    }
    AddRef();
    *out = static_cast<IConnectionCloseSink*>(this);
    return sOk;
  }
  result_t OnConnectionClosed(IOrpcClient* client) override;
  // The manager's look at its connections' deadlines.
  void OnTimer() override;

  // Raises the manager's count only while it is not 0.
  bool TryHoldManager() {
    uint32_t count = managerRefs.load();
    do {
      if (count == 0) return false;
    } while (!managerRefs.compare_exchange_weak(count, count + 1));
    return true;
  }

  ServerConnectionManager* manager = nullptr;
  std::atomic<uint32_t> managerRefs{1};

 private:
  IAllocator* m_allocator;
  std::atomic<uint32_t> m_refs{1};
};

// Closes one reported connection and tells the observer, on the close processor.
class CloseTask final : public IRunnable {
 public:
  CloseTask(IOrpcClient* connection, IOrpcServerObserver* observer) : m_connection(connection), m_observer(observer) {
    m_connection->AddRef();
    if (m_observer) m_observer->AddRef();
    detail::ModuleLockIncrement();
  }
  ~CloseTask() {
    ReleaseAndClear(m_connection);
    ReleaseAndClear(m_observer);
    detail::ModuleLockDecrement();
  }
  CloseTask(const CloseTask&) = delete;
  CloseTask& operator=(const CloseTask&) = delete;

  uint32_t AddRef() override { return m_refs.fetch_add(1) + 1; }
  uint32_t Release() override {
    const uint32_t left = m_refs.fetch_sub(1) - 1;
    if (left == 0) delete this;
    return left;
  }
  result_t QueryInterface(iid_t iid, void** out) override { return QueryRunnable(this, iid, out); }
  result_t Run(int32_t) override {
    IOrpcClient* connection = m_connection;
    IOrpcServerObserver* observer = m_observer;
    m_connection = nullptr;
    m_observer = nullptr;
    if (connection) {
      connection->Close();
      if (observer) observer->OnConnectionClosed(connection);
      connection->Release();
    }
    if (observer) observer->Release();
    return sOk;
  }

 private:
  IOrpcClient* m_connection;
  IOrpcServerObserver* m_observer;
  std::atomic<uint32_t> m_refs{1};
};

// Accepts, counts, limits and closes the connections of one server.
class ServerConnectionManager final : public IAcceptHandler, public IRequestProcessorSettings {
 public:
  explicit ServerConnectionManager(IServiceLocator* locator)
      : m_allocator(objclient::GetInterface<IAllocator>(locator)), m_locator(locator) {
    m_locator->AddRef();
    StatisticsInit(&m_closed);
    detail::ModuleLockIncrement();
  }
  ~ServerConnectionManager() {
    ReleaseAndClear(m_timer);
    CloseAll();
    if (m_closeProcessor) m_closeProcessor->Stop();
    // Its threads may be tasks of the pool: they leave before the pool goes.
    m_scheduler.reset();
    if (m_pool) {
      m_pool->WaitForAllTasks();
      void* p = nullptr;
      if (Succeeded(m_pool->QueryInterface(IShutdown::IID, &p)) && p) {
        static_cast<IShutdown*>(p)->Shutdown();
        static_cast<IShutdown*>(p)->Release();
      }
      ReleaseAndClear(m_pool);
    }
    ReleaseAndClear(m_observer);
    ReleaseAndClear(m_exported);
    delete m_closeProcessor;
    ReleaseAndClear(m_sink);
    ReleaseAndClear(m_transport);
    m_locator->Release();
    m_allocator->Release();
    detail::ModuleLockDecrement();
  }
  ServerConnectionManager(const ServerConnectionManager&) = delete;
  ServerConnectionManager& operator=(const ServerConnectionManager&) = delete;

  uint32_t AddRef() override { return m_sink->managerRefs.fetch_add(1) + 1; }
  uint32_t Release() override {
    const uint32_t left = m_sink->managerRefs.fetch_sub(1) - 1;
    if (left == 0) delete this;
    return left;
  }
  result_t QueryInterface(iid_t iid, void** out) override {
    if (!out) return eInvalidArgument;
    IObject* face = nullptr;
    if (iid == 0 || iid == IAcceptHandler::IID)
      face = static_cast<IAcceptHandler*>(this);
    else if (iid == IRequestProcessorSettings::IID)
      face = static_cast<IRequestProcessorSettings*>(this);
    if (!face) {
      *out = nullptr;
      return eNoInterface;
    }
    AddRef();
    *out = face;
    return sOk;
  }

  void Link(ConnectionCloseSink* sink) {
    m_sink = sink;
    sink->manager = this;
  }
  ConnectionCloseSink* Sink() const { return m_sink; }

  result_t Configure(ITransport* transport, uint32_t threads, uint32_t queueLength, bool limitPerServer,
                     uint32_t callTimeout, uint8_t useCallFlow, const RemotingLimits& limits) {
    if (!transport || threads == 0) return eInvalidArgument;
    m_limits = limits;
    try {
      m_budget = std::make_shared<SendBudget>(limits.maxServerQueuedBytes);
    } catch (const std::bad_alloc&) {
      return eOutOfMemory;
    }
    result_t r = CreateRequestProcessor(m_locator, nullptr, threads > 1 ? kCloseProcessorThreads : 0,
                                        threads > 1 ? kCloseProcessorQueue : 0, &m_closeProcessor);
    if (Failed(r)) return r;
    transport->AddRef();
    ReleaseAndClear(m_transport);
    m_transport = transport;
    m_maxThreads = threads;
    m_maxQueue = queueLength;
    m_callTimeout = callTimeout;
    m_useCallFlow = useCallFlow;
    if (limitPerServer) {
      void* p = nullptr;
      r = m_locator->GetInterface(IThreadPoolFactory::IID, 0, &p);
      if (Failed(r)) return r;
      if (!p) return eNoInterface;
      auto* factory = static_cast<IThreadPoolFactory*>(p);
      const ThreadPoolSettings settings{0, threads, queueLength, 0, false};
      r = factory->CreateThreadPool(&settings, nullptr, &m_pool);
      factory->Release();
      if (Failed(r)) return r;
    }
    // Every connection's requests run on the server's threads, taken
    // connection after connection: on the pool when the server has one,
    // else on threads of the scheduler's own, at most maxRequestThreads.
    r = RequestScheduler::Create(m_locator, m_pool, m_pool ? threads : limits.maxRequestThreads,
                                 limits.maxServerQueuedBytes, &m_scheduler);
    if (Failed(r)) return r;
    // The deadlines of frames and of idle connections are looked at a few
    // times within the shorter of the two.
    objptr_t<ITimerService> timers;
    if (Succeeded(transport->QueryInterface(ITimerService::IID, timers.receive_void())) && timers) {
      const uint32_t shorter = std::min(limits.frameTimeoutMs, limits.idleTimeoutMs);
      const uint32_t period = std::min(std::max(shorter / 4, kLeastSweepMs), kMostSweepMs);
      r = timers->StartTimer(m_sink, period, &m_timer);
    }
    return r;
  }

  void SetObserver(IOrpcServerObserver* observer) {
    if (observer) observer->AddRef();
    IOrpcServerObserver* old;
    {
      std::lock_guard<std::recursive_mutex> lock(m_mutex);
      old = m_observer;
      m_observer = observer;
    }
    if (old) old->Release();
  }

  IOrpcServerObserver* TakeObserverRef() {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (m_observer) m_observer->AddRef();
    return m_observer;
  }

  // What every connection hands to its peer: nothing until a locator is set.
  void SetExported(IServiceLocator* locator) {
    std::vector<IOrpcClient*> connections;
    {
      std::lock_guard<std::recursive_mutex> lock(m_mutex);
      if (locator) locator->AddRef();
      ReleaseAndClear(m_exported);
      m_exported = locator;
      for (IOrpcClient* connection : m_connections) SetExportOn(connection, locator);
    }
  }

  result_t OnAccept(const TransportAddress* accepted, ISocketListener*, ITransport*) override {
    if (!accepted) return eInvalidArgument;
    bool full;
    {
      std::lock_guard<std::recursive_mutex> lock(m_mutex);
      full = m_connections.size() >= m_limits.maxConnections;
    }
    if (full) {
      // The connection idle longest gives way: held and unused, it must not
      // keep out a peer that means to call.
      objptr_t<IOrpcClient> idle = IdleLongest();
      if (!idle) return RefuseOne(*accepted);
      idle->Close();  // leaves the list before it returns
    }
    IByteStream* stream = nullptr;
    // The time given is that of the stream filter's handshake, if any.
    result_t r = m_transport->OpenClient(accepted, static_cast<int32_t>(m_limits.handshakeTimeoutMs), &stream);
    if (Failed(r)) return r;
    IOrpcClient* connection = nullptr;
    EndpointGuards guards;
    guards.exportsOwnLocator = false;
    IServiceLocator* exported;
    {
      std::lock_guard<std::recursive_mutex> lock(m_mutex);
      exported = m_exported;
      if (exported) exported->AddRef();
    }
    guards.exported = exported;
    guards.limits = m_limits;
    guards.scheduler = m_scheduler.get();
    guards.budget = m_budget;
    // The server's own calls to a peer (events, releases) never wait forever.
    const uint32_t callTimeout = m_callTimeout ? m_callTimeout : m_limits.callbackTimeoutMs;
    r = CreateConnection(m_locator, m_sink, stream, m_pool, m_maxThreads, m_maxQueue, callTimeout,
                         m_useCallFlow != 0, guards, &connection);
    stream->Release();
    if (Failed(r)) {
      if (exported) exported->Release();
      if (connection) {
        connection->Close();
        connection->Release();
      }
      return r;
    }
    {
      std::lock_guard<std::recursive_mutex> lock(m_mutex);
      try {
        m_connections.push_back(connection);
        connection->AddRef();
        // Changed while the connection was being made.
        if (m_exported != exported) SetExportOn(connection, m_exported);
      } catch (...) {
        r = ReportCurrentExceptionToLocator(m_locator, nullptr);
      }
    }
    if (exported) exported->Release();
    if (Failed(r)) {
      connection->Close();
      connection->Release();
      return r;
    }
    IOrpcServerObserver* observer = TakeObserverRef();
    if (observer) {
      observer->OnConnectionOpened(connection);
      observer->Release();
    }
    connection->Release();
    return sOk;
  }

  result_t HandleClosed(IOrpcClient* connection) {
    {
      std::lock_guard<std::recursive_mutex> lock(m_mutex);
      auto it = std::find(m_connections.begin(), m_connections.end(), connection);
      if (it == m_connections.end()) return eNotFound;
      m_connections.erase(it);  // the list's reference now belongs to this report
    }
    void* p = nullptr;
    if (Succeeded(connection->QueryInterface(IRemotingStatistics::IID, &p)) && p) {
      auto* statistics = static_cast<IRemotingStatistics*>(p);
      RemotingStatistics counters{};
      if (Succeeded(statistics->GetStatistics(&counters))) {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        StatisticsAdd(&m_closed.counters, &counters);
      }
      statistics->Release();
    }
    IOrpcServerObserver* observer = TakeObserverRef();
    CloseTask* task = new (std::nothrow) CloseTask(connection, observer);
    if (observer) observer->Release();
    connection->Release();
    if (!task) return eOutOfMemory;
    result_t r = m_closeProcessor ? m_closeProcessor->Dispatch(task) : eInvalidState;
    if (Failed(r)) task->Run(0);
    task->Release();
    return r;
  }

  void CloseAll() {
    std::vector<IOrpcClient*> connections;
    {
      std::lock_guard<std::recursive_mutex> lock(m_mutex);
      connections.swap(m_connections);
    }
    IOrpcServerObserver* observer = TakeObserverRef();
    for (IOrpcClient* connection : connections) {
      connection->Close();
      if (observer) observer->OnConnectionClosed(connection);
      connection->Release();
    }
    if (observer) observer->Release();
  }

  // Closes the connections whose frame has taken too long or that have been
  // idle too long. On the loop thread.
  void Sweep() {
    const uint64_t now = MonotonicMs();
    std::vector<objptr_t<IOrpcClient>> late;
    for (const auto& entry : Activities()) {
      if (ConnectionOverdue(entry.second, now, m_limits)) late.push_back(entry.first);
    }
    for (auto& connection : late) connection->Close();
  }

  void StopProcessing() {
    if (m_closeProcessor) m_closeProcessor->Wait();
    SetObserver(nullptr);
  }

  result_t GetStatistics(RemotingStatistics* out) {
    if (!out) return eInvalidArgument;
    std::vector<IOrpcClient*> connections;
    RemotingStatistics sum;
    uint64_t start;
    uint64_t ticksPerSecond;
    {
      std::lock_guard<std::recursive_mutex> lock(m_mutex);
      connections = m_connections;
      for (IOrpcClient* c : connections) c->AddRef();
      sum = m_closed.counters;
      start = m_closed.startTicks;
      ticksPerSecond = m_closed.ticksPerSecond;
    }
    result_t result = sOk;
    for (IOrpcClient* c : connections) {
      void* p = nullptr;
      result_t r = c->QueryInterface(IRemotingStatistics::IID, &p);
      if (Succeeded(r) && p) {
        RemotingStatistics counters{};
        r = static_cast<IRemotingStatistics*>(p)->GetStatistics(&counters);
        if (Succeeded(r)) StatisticsAdd(&sum, &counters);
        static_cast<IRemotingStatistics*>(p)->Release();
      }
      if (Failed(r)) result = r;
      c->Release();
    }
    const uint64_t elapsed = MonotonicNanoseconds() - start;
    sum.counters[RemotingStatistics::kReservedTime] = (elapsed * 1000 + ticksPerSecond / 2) / ticksPerSecond;
    *out = sum;
    return result;
  }

  result_t GetSettings(RequestProcessorSettings* out) override {
    if (!out) return eInvalidArgument;
    if (!m_pool) return eNotSupported;
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    out->maxProcessorThreads = m_maxThreads;
    out->maxRequestQueueLength = m_maxQueue;
    return sOk;
  }

  result_t SetSettings(const RequestProcessorSettings* in) override {
    if (!in) return eInvalidArgument;
    if (!m_pool) return eNotSupported;
    void* p = nullptr;
    if (Failed(m_pool->QueryInterface(IThreadPool2Settings::IID, &p)) || !p) return eNotSupported;
    auto* settings = static_cast<IThreadPool2Settings*>(p);
    result_t r;
    {
      std::lock_guard<std::recursive_mutex> lock(m_mutex);
      const ThreadPoolSettings pool{0, in->maxProcessorThreads, in->maxRequestQueueLength, 0, false};
      r = settings->SetSettings(&pool);
      if (Succeeded(r)) {
        m_maxThreads = in->maxProcessorThreads;
        m_maxQueue = in->maxRequestQueueLength;
        if (m_scheduler) m_scheduler->SetMaxThreads(in->maxProcessorThreads);
      }
    }
    settings->Release();
    return r;
  }

 private:
  // At the connection limit: the waiting connection is taken and closed at
  // once, without its filter, so it neither waits nor keeps the socket readable.
  result_t RefuseOne(const TransportAddress& accepted) {
    if (accepted.kind != kAcceptedConnectionAddress || !accepted.data) return eInvalidArgument;
    AcceptedConnectionAddressData plain = *static_cast<const AcceptedConnectionAddressData*>(accepted.data);
    plain.filterFactory = nullptr;
    const TransportAddress address{&plain, kAcceptedConnectionAddress, accepted.owner};
    IByteStream* stream = nullptr;
    const result_t r = m_transport->OpenClient(&address, 0, &stream);
    if (Failed(r)) return r;
    stream->Release();
    return eInsufficientResources;
  }

  // The connections with what they are doing now; those already closed are left out.
  std::vector<std::pair<objptr_t<IOrpcClient>, ConnectionActivity>> Activities() {
    std::vector<objptr_t<IOrpcClient>> connections;
    {
      std::lock_guard<std::recursive_mutex> lock(m_mutex);
      connections.assign(m_connections.begin(), m_connections.end());
    }
    std::vector<std::pair<objptr_t<IOrpcClient>, ConnectionActivity>> out;
    out.reserve(connections.size());
    for (auto& connection : connections) {
      objptr_t<IConnectionActivity> face;
      ConnectionActivity activity{};
      if (Succeeded(connection->QueryInterface(IConnectionActivity::IID, face.receive_void())) && face &&
          Succeeded(face->GetActivity(&activity)))
        out.emplace_back(std::move(connection), activity);
    }
    return out;
  }

  // The connection without frame under way, request or waiting call, quiet
  // the longest; null when every one is doing something.
  objptr_t<IOrpcClient> IdleLongest() {
    objptr_t<IOrpcClient> found;
    uint64_t since = 0;
    for (auto& entry : Activities()) {
      const ConnectionActivity& a = entry.second;
      if (a.busy || a.frameStartedMs) continue;
      if (!found || a.lastFrameMs < since) {
        found = std::move(entry.first);
        since = a.lastFrameMs;
      }
    }
    return found;
  }

  static void SetExportOn(IOrpcClient* connection, IServiceLocator* locator) {
    void* p = nullptr;
    if (Failed(connection->QueryInterface(IServiceExport::IID, &p)) || !p) return;
    static_cast<IServiceExport*>(p)->SetServiceLocator(locator);
    static_cast<IServiceExport*>(p)->Release();
  }

  IAllocator* m_allocator;
  IServiceLocator* m_locator;
  IServiceLocator* m_exported = nullptr;  // one reference
  RemotingLimits m_limits;
  std::vector<IOrpcClient*> m_connections;
  ConnectionCloseSink* m_sink = nullptr;
  ITransport* m_transport = nullptr;
  IOrpcServerObserver* m_observer = nullptr;
  RequestProcessor* m_closeProcessor = nullptr;
  uint32_t m_maxThreads = 0;
  uint32_t m_maxQueue = 0;
  IThreadPool2* m_pool = nullptr;
  std::unique_ptr<RequestScheduler> m_scheduler;
  std::shared_ptr<SendBudget> m_budget;
  IObject* m_timer = nullptr;  // the sweep's, on the transport's loop
  uint32_t m_callTimeout = 0;
  uint8_t m_useCallFlow = 0;
  std::recursive_mutex m_mutex;
  RemotingStatisticsBlock m_closed;
};

void ConnectionCloseSink::OnTimer() {
  if (!manager || !TryHoldManager()) return;
  manager->Sweep();
  manager->Release();
}

result_t ConnectionCloseSink::OnConnectionClosed(IOrpcClient* client) {
  if (!manager) return eNotInitialized;
  if (!TryHoldManager()) return eInvalidState;
  const result_t r = manager->HandleClosed(client);
  manager->Release();
  return r;
}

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
    if (!face) {
      *out = nullptr;
      return eNoInterface;
    }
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

bool ConnectionOverdue(const ConnectionActivity& a, uint64_t nowMs, const RemotingLimits& limits) {
  const auto since = [nowMs](uint64_t stamp) { return stamp < nowMs ? nowMs - stamp : 0; };
  if (a.frameStartedMs) return since(a.frameStartedMs) >= limits.frameTimeoutMs;
  return !a.busy && since(a.lastFrameMs) >= limits.idleTimeoutMs;
}

}  // namespace remote
}  // namespace yla
