/*
 * Keeps a server's connections. OnAccept opens each accepted stream and records it as a Place (a
 * connection and its peer) in m_connections. When maxConnections is reached, it first closes
 * whichever connection ChooseToGiveWay ranks first. A close reported through ConnectionCloseSink
 * reaches HandleClosed, which moves the place to m_closing, where it still counts for its peer
 * until its requests end; a CloseTask on the close processor then closes it and tells the
 * observer. A timer on the same sink drives Sweep, which closes overdue connections. The sink's
 * managerRefs is the manager's reference count, and m_mutex guards both lists, while connections
 * themselves are queried outside the lock.
 */
#include "server/connection_manager.h"

#include <algorithm>
#include <new>
#include <unordered_map>

#include "transports/event_loop.h"
#include "yla/remote/orpc/endpoint.h"
#include "yla/rtl/exceptions/exceptions.h"
#include "yla/rtl/object/objclient.h"
#include "yla/system/threads/runnable.h"

namespace yla {
namespace remote {

namespace {

// These values are passed only when the server runs more than one request thread; otherwise both
// are zero.
constexpr uint32_t kCloseProcessorThreads = 2;
constexpr uint32_t kCloseProcessorQueue = 10000;
// Bounds of the period at which a server looks at its connections' deadlines.
constexpr uint32_t kLeastSweepMs = 10;
constexpr uint32_t kMostSweepMs = 1000;

// Closes one reported connection and tells the observer, on the close processor.
class CloseTask : public IRunnable {
 public:
  using interfaces = InterfaceList<IRunnable>;
  // The task takes its own references, so the connection and the observer outlive the report that
  // queued it. The observer may be null.
  CloseTask(IOrpcClient* connection, IOrpcServerObserver* observer) : m_connection(connection), m_observer(observer) {
    m_connection->AddRef();
    if (m_observer) m_observer->AddRef();
  }
  ~CloseTask() {
    ReleaseAndClear(m_connection);
    ReleaseAndClear(m_observer);
  }
  CloseTask(const CloseTask&) = delete;
  CloseTask& operator=(const CloseTask&) = delete;

  // The members are cleared first, so the destructor releases nothing a second time. Close runs
  // before OnConnectionClosed, so the observer is told about a connection that is already closed.
  // The task can also be run directly when dispatching it fails.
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
};

}  // namespace

// Adds a reference only while the count is above zero, so a manager that is already being deleted
// is never revived. A failed compare_exchange_weak reloads count, so the zero check is repeated on
// every retry.
bool ConnectionCloseSink::TryHoldManager() {
  uint32_t count = managerRefs.load();
  do {
    if (count == 0) return false;
  } while (!managerRefs.compare_exchange_weak(count, count + 1));
  return true;
}

// Holds the manager for the whole Sweep, so it cannot be deleted while the connections are being
// looked at.
void ConnectionCloseSink::OnTimer() {
  if (!manager || !TryHoldManager()) return;
  manager->Sweep();
  manager->Release();
}

// Returns eNotInitialized before a manager is linked, and eInvalidState once its last reference
// has gone.
result_t ConnectionCloseSink::OnConnectionClosed(IOrpcClient* client) {
  if (!manager) return eNotInitialized;
  if (!TryHoldManager()) return eInvalidState;
  const result_t r = manager->HandleClosed(client);
  manager->Release();
  return r;
}

// The locator reference, the module lock and the allocator are kept for the manager's whole life
// and given back in the destructor.
ServerConnectionManager::ServerConnectionManager(IServiceLocator* locator)
    : m_allocator(objclient::GetInterface<IAllocator>(locator)), m_locator(locator) {
  m_locator->AddRef();
  StatisticsInit(&m_closed);
  ::yla::detail::ModuleLockIncrement();
}

// First releases the timer and closes every connection. Then it stops the close processor and
// waits for running requests, before the pool, the observer and the transport those requests may
// use are released.
ServerConnectionManager::~ServerConnectionManager() {
  ReleaseAndClear(m_timer);
  CloseAll();
  if (m_closeProcessor) m_closeProcessor->Stop();
  WaitForRequests();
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
  ::yla::detail::ModuleLockDecrement();
}

// The count lives in the sink's managerRefs and is shared with TryHoldManager; the manager is
// deleted when it reaches zero.
uint32_t ServerConnectionManager::Release() {
  const uint32_t left = m_sink->managerRefs.fetch_sub(1) - 1;
  if (left == 0) delete this;
  return left;
}

// Both the send budget and the request tracker are sized by maxServerQueuedBytes, and every
// connection shares them. A thread pool of its own is created only when limitPerServer is set. The
// sweep timer starts only if the transport offers ITimerService; without one, the result of the
// earlier steps is returned.
result_t ServerConnectionManager::Configure(ITransport* transport, uint32_t threads, uint32_t queueLength, bool limitPerServer,
                     uint32_t callTimeout, uint8_t useCallFlow, const RemotingLimits& limits) {
  if (!transport || threads == 0) return eInvalidArgument;
  m_limits = limits;
  try {
    m_budget = std::make_shared<SendBudget>(limits.maxServerQueuedBytes);
    m_requests = std::make_shared<ServerRequests>(limits.maxServerQueuedBytes);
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
  // The deadlines of frames and of idle connections are looked at a few
  // times within the shorter of the two.
  objptr_t<ITimerService> timers;
  if (Succeeded(transport->QueryInterface(ITimerService::IID, timers.receive_void())) && timers) {
    const uint32_t shorter = std::min(limits.frameTimeoutMs, limits.idleTimeoutMs);
    // For example, with a frame timeout of 30000 ms and an idle timeout of 60000 ms, 30000/4 =
    // 7500 is clamped to 1000. A shorter timeout of 20 ms gives 5, which is raised to 10.
    const uint32_t period = std::min(std::max(shorter / 4, kLeastSweepMs), kMostSweepMs);
    r = timers->StartTimer(m_sink, period, &m_timer);
  }
  return r;
}

// Lets queued close tasks finish first, then waits for requests, and last drops the observer so
// that no later report reaches it.
void ServerConnectionManager::StopProcessing() {
  if (m_closeProcessor) m_closeProcessor->Wait();
  WaitForRequests();
  SetObserver(nullptr);
}

void ServerConnectionManager::WaitForRequests() {
  // A connection that gave way to a newcomer was closed on the loop thread,
  // which waits for nothing: its requests may run on. Inside a request of
  // its own the server would wait for itself.
  if (m_requests && !RunningAnyTask()) m_requests->WaitAllEnded();
}

// The new observer gets its reference before the lock is taken, and the old one is released after
// the lock is let go, so its Release never runs under m_mutex.
void ServerConnectionManager::SetObserver(IOrpcServerObserver* observer) {
  if (observer) observer->AddRef();
  IOrpcServerObserver* old;
  {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    old = m_observer;
    m_observer = observer;
  }
  if (old) old->Release();
}

// The caller owns the returned reference and must release it. The result is null when no observer
// is set.
IOrpcServerObserver* ServerConnectionManager::TakeObserverRef() {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  if (m_observer) m_observer->AddRef();
  return m_observer;
}

// Only open connections receive the new locator; places that are already closing keep the one they
// had.
void ServerConnectionManager::SetExported(IServiceLocator* locator) {
  std::vector<IOrpcClient*> connections;
  {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    if (locator) locator->AddRef();
    ReleaseAndClear(m_exported);
    m_exported = locator;
    for (const Place& place : m_connections) SetExportOn(place.connection, locator);
  }
}

result_t ServerConnectionManager::OnAccept(const TransportAddress* accepted, ISocketListener*, ITransport*) {
  if (!accepted) return eInvalidArgument;
  bool full;
  {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // Fullness is judged once here, and the rest of OnAccept acts on that value.
    full = m_connections.size() >= m_limits.maxConnections;
  }
  // A place held and unused, or held by a frame that hardly moves, must not
  // keep out a peer that means to call. With none to give way whoever comes,
  // the newcomer is not even set up. The places are looked at once for it.
  Seen seen;
  if (full) {
    Activities(&seen);
    // When no place can give way, the peer is turned away before its stream is set up at all.
    if (!FirstToGiveWay(&seen, nullptr)) return RefuseOne(*accepted);
  }
  IByteStream* stream = nullptr;
  // The time given is that of the stream filter's handshake, if any.
  result_t r = m_transport->OpenClient(accepted, static_cast<int32_t>(m_limits.handshakeTimeoutMs), &stream);
  if (Failed(r)) return r;
  StreamPeer peer;
  objptr_t<IStreamControl> control;
  if (Succeeded(stream->QueryInterface(IStreamControl::IID, control.receive_void())) && control)
    (void)control->GetPeer(&peer);
  // Closed places whose requests run on hold threads all the same: a peer
  // that has its share of them gets no new place until some have ended.
  if (!full) DropEndedClosing();
  // For example, with maxPlacesPerPeer set to 4, a peer that already has 4 closing places is
  // refused even when the server is not full.
  if (ClosingOf(peer) >= m_limits.maxPlacesPerPeer) {
    stream->Release();  // closes it
    return eInsufficientResources;
  }
  if (full) {
    // A peer that has its share of the places already makes room only
    // among its own.
    objptr_t<IOrpcClient> leaving = FirstToGiveWay(&seen, &peer);
    if (!leaving) {
      stream->Release();  // closes it
      return eInsufficientResources;
    }
    leaving->Close();  // leaves the list before it returns
  }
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
  guards.requests = m_requests;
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
      // The list's reference is added only after push_back succeeds, so a throwing push leaves the
      // count unchanged.
      m_connections.push_back(Place{connection, peer});
      connection->AddRef();
      // Changed while the connection was being made.
      if (m_exported != exported) SetExportOn(connection, m_exported);
    } catch (...) {
      r = ReportCurrentExceptionToLocator(m_locator, nullptr);
    }
  }
  if (exported) exported->Release();
  // A connection that could not be listed is closed and its creation reference dropped, so it is
  // never reported to the observer as opened.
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
  // Drops the creation reference; the list's reference keeps the connection alive.
  connection->Release();
  return sOk;
}

// Returns eNotFound for a connection that is not in the open list, such as one already taken by
// CloseAll. This makes a second report harmless.
result_t ServerConnectionManager::HandleClosed(IOrpcClient* connection) {
  bool kept = true;
  {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    auto it = std::find_if(m_connections.begin(), m_connections.end(),
                           [connection](const Place& place) { return place.connection == connection; });
    if (it == m_connections.end()) return eNotFound;
    // Its place goes to whoever comes; it counts for its peer until its
    // requests have ended.
    try {
      m_closing.push_back(*it);
    } catch (const std::bad_alloc&) {
      // If m_closing cannot grow, the place is dropped at once and the list's reference is counted
      // and released below.
      kept = false;
    }
    m_connections.erase(it);  // the list's reference now belongs to m_closing, or to this report
  }
  IOrpcServerObserver* observer = TakeObserverRef();
  auto* task = new (std::nothrow) Object<CloseTask, SimpleObjectFactory>(connection, observer);
  if (observer) observer->Release();
  if (kept) {
    // Its place leaves m_closing straight away unless it still reports busy requests.
    DropEndedClosing(connection);  // at once when nothing of it runs
  } else {
    CountClosed(connection);
    connection->Release();
  }
  if (!task) return eOutOfMemory;
  result_t r = m_closeProcessor ? m_closeProcessor->Dispatch(task) : eInvalidState;
  // Without a close processor, or when dispatching fails, the task runs on this thread, so the
  // connection is still closed and the observer told.
  if (Failed(r)) task->Run(0);
  task->Release();
  return r;
}

void ServerConnectionManager::CloseAll() {
  std::vector<Place> places;
  std::vector<Place> closing;
  {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    // Both lists are emptied under the lock and worked on outside it. Any HandleClosed for these
    // connections then finds nothing and returns eNotFound.
    places.swap(m_connections);
    closing.swap(m_closing);
  }
  // Their close tasks tell the observer; the stop waits for their requests.
  for (const Place& place : closing) {
    CountClosed(place.connection);
    place.connection->Release();
  }
  IOrpcServerObserver* observer = TakeObserverRef();
  for (const Place& place : places) {
    IOrpcClient* connection = place.connection;
    connection->Close();
    if (observer) observer->OnConnectionClosed(connection);
    connection->Release();
  }
  if (observer) observer->Release();
}

// Activities has already dropped closing places whose requests ended, and the closed places it
// keeps are skipped here.
void ServerConnectionManager::Sweep() {
  const uint64_t now = MonotonicMs();
  Seen seen;
  Activities(&seen);
  for (size_t i = 0; i < seen.connections.size(); ++i)
    if (!seen.places[i].closed && ConnectionOverdue(seen.places[i].activity, now, m_limits))
      seen.connections[i]->Close();
}

// Snapshots both lists with references taken, then queries each connection outside the mutex. The
// sum starts from the totals of connections already released. It is filled in even when some
// connection fails, and the last failure is returned.
result_t ServerConnectionManager::GetStatistics(RemotingStatistics* out) {
  if (!out) return eInvalidArgument;
  std::vector<IOrpcClient*> connections;
  RemotingStatistics sum;
  uint64_t start;
  uint64_t ticksPerSecond;
  {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    for (const Place& place : m_connections) connections.push_back(place.connection);
    for (const Place& place : m_closing) connections.push_back(place.connection);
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
  // Scales elapsed ticks to thousandths of a second, rounding half up. For example, 2500 ticks at
  // 1000000 per second gives (2500000 + 500000) / 1000000 = 3.
  sum.counters[RemotingStatistics::kReservedTime] = (elapsed * 1000 + ticksPerSecond / 2) / ticksPerSecond;
  *out = sum;
  return result;
}

result_t ServerConnectionManager::GetSettings(RequestProcessorSettings* out) {
  if (!out) return eInvalidArgument;
  // Settings are only available when the server has its own pool.
  if (!m_pool) return eNotSupported;
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  out->maxProcessorThreads = m_maxThreads;
  out->maxRequestQueueLength = m_maxQueue;
  return sOk;
}

result_t ServerConnectionManager::SetSettings(const RequestProcessorSettings* in) {
  if (!in) return eInvalidArgument;
  if (!m_pool) return eNotSupported;
  void* p = nullptr;
  if (Failed(m_pool->QueryInterface(IThreadPool2Settings::IID, &p)) || !p) return eNotSupported;
  auto* settings = static_cast<IThreadPool2Settings*>(p);
  result_t r;
  {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    const ThreadPoolSettings pool{0, in->maxProcessorThreads, in->maxRequestQueueLength, 0, false};
    // The pool is changed first; the stored values follow only when that succeeds.
    r = settings->SetSettings(&pool);
    if (Succeeded(r)) {
      m_maxThreads = in->maxProcessorThreads;
      m_maxQueue = in->maxRequestQueueLength;
    }
  }
  settings->Release();
  return r;
}

// Opens the accepted stream with the filter factory cleared and a zero timeout, so no handshake
// runs, then releases it at once, which closes it. A successful refusal still returns
// eInsufficientResources.
result_t ServerConnectionManager::RefuseOne(const TransportAddress& accepted) {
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

namespace {

// sOk: open, and what it does; sFalse: closed, `busy` counting the requests
// that still run. Anything else: it cannot tell.
result_t ActivityOf(IOrpcClient* connection, ConnectionActivity* out) {
  objptr_t<IConnectionActivity> face;
  const result_t r = connection->QueryInterface(IConnectionActivity::IID, face.receive_void());
  // A successful query that yields no interface still counts as a failure.
  if (Failed(r) || !face) return Failed(r) ? r : eNoInterface;
  return face->GetActivity(out);
}

}  // namespace

// Folds a connection's final counters into m_closed, so GetStatistics keeps them after the
// connection is released. If the connection gives no counters, nothing is added.
void ServerConnectionManager::CountClosed(IOrpcClient* connection) {
  objptr_t<IRemotingStatistics> statistics;
  RemotingStatistics counters{};
  if (Succeeded(connection->QueryInterface(IRemotingStatistics::IID, statistics.receive_void())) && statistics &&
      Succeeded(statistics->GetStatistics(&counters))) {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    StatisticsAdd(&m_closed.counters, &counters);
  }
}

// With only null, every closing place is examined; otherwise just that connection's place is. A
// place leaves the list unless its connection reports itself closed with requests still busy. A
// connection that cannot tell is dropped as well.
void ServerConnectionManager::DropEndedClosing(IOrpcClient* only) {
  std::vector<IOrpcClient*> ended;
  try {
    std::vector<objptr_t<IOrpcClient>> closing;
    {
      std::lock_guard<std::recursive_mutex> lock(m_mutex);
      if (m_closing.empty()) return;
      closing.reserve(only ? 1 : m_closing.size());
      for (const Place& place : m_closing)
        if (!only || place.connection == only) closing.emplace_back(place.connection);
    }
    // Asked outside the mutex.
    for (objptr_t<IOrpcClient>& connection : closing) {
      ConnectionActivity activity{};
      // A reset pointer marks the place to keep; everything left non-null is removed below.
      if (ActivityOf(connection.get(), &activity) == sFalse && activity.busy) connection.reset();
    }
    ended.reserve(closing.size());
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    for (const objptr_t<IOrpcClient>& connection : closing) {
      if (!connection) continue;
      auto it = std::find_if(m_closing.begin(), m_closing.end(),
                             [&connection](const Place& place) { return place.connection == connection.get(); });
      if (it == m_closing.end()) continue;  // taken by CloseAll meanwhile
      ended.push_back(it->connection);  // with the list's reference
      m_closing.erase(it);
    }
  } catch (const std::bad_alloc&) {
    // They are looked at again next time.
  }
  // Counting and releasing happen outside the mutex, with the reference the list held.
  for (IOrpcClient* connection : ended) {
    CountClosed(connection);
    connection->Release();
  }
}

uint32_t ServerConnectionManager::ClosingOf(const StreamPeer& peer) {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  return static_cast<uint32_t>(
      std::count_if(m_closing.begin(), m_closing.end(), [&peer](const Place& place) { return place.peer.Same(peer); }));
}

// Drops ended closing places first, then fills connections and places as parallel arrays. Closing
// entries keep a zeroed activity and are not asked. An open connection whose answer is not sOk has
// closed meanwhile and is compacted away. For example, entries A, B(closed since), C become A, C
// with kept = 2.
void ServerConnectionManager::Activities(Seen* seen) {
  DropEndedClosing();
  seen->connections.clear();
  seen->places.clear();
  {
    std::lock_guard<std::recursive_mutex> lock(m_mutex);
    seen->connections.reserve(m_connections.size() + m_closing.size());
    seen->places.reserve(m_connections.size() + m_closing.size());
    for (const Place& place : m_connections) {
      seen->connections.emplace_back(place.connection);
      seen->places.push_back(PlaceSeen{{}, place.peer});
    }
    for (const Place& place : m_closing) {
      seen->connections.emplace_back(place.connection);
      seen->places.push_back(PlaceSeen{{}, place.peer, true});
    }
  }
  // Asked outside the mutex; those closed since are left out.
  size_t kept = 0;
  for (size_t i = 0; i < seen->connections.size(); ++i) {
    if (!seen->places[i].closed && ActivityOf(seen->connections[i].get(), &seen->places[i].activity) != sOk)
      continue;
    if (kept != i) {
      seen->connections[kept] = std::move(seen->connections[i]);
      seen->places[kept] = seen->places[i];
    }
    ++kept;
  }
  seen->connections.resize(kept);
  seen->places.resize(kept);
}

// If the chosen connection looked idle but is busy now, the snapshot is refreshed and the choice
// made once more. A null result means nobody gives way.
objptr_t<IOrpcClient> ServerConnectionManager::FirstToGiveWay(Seen* seen, const StreamPeer* newcomer) {
  size_t chosen = ChooseToGiveWay(seen->places, newcomer, MonotonicMs(), m_limits);
  ConnectionActivity now{};
  if (chosen < seen->places.size() && !seen->places[chosen].activity.busy &&
      ActivityOf(seen->connections[chosen].get(), &now) == sOk && now.busy) {
    Activities(seen);
    chosen = ChooseToGiveWay(seen->places, newcomer, MonotonicMs(), m_limits);
  }
  return chosen < seen->connections.size() ? seen->connections[chosen] : objptr_t<IOrpcClient>();
}

// Connections without IServiceExport are skipped without error.
void ServerConnectionManager::SetExportOn(IOrpcClient* connection, IServiceLocator* locator) {
  void* p = nullptr;
  if (Failed(connection->QueryInterface(IServiceExport::IID, &p)) || !p) return;
  static_cast<IServiceExport*>(p)->SetServiceLocator(locator);
  static_cast<IServiceExport*>(p)->Release();
}

result_t CreateServerConnectionManager(IServiceLocator* locator, ServerConnectionManager** out) {
  result_t r = sOk;
  // The sink is made first; if the manager cannot be built, the sink's only reference is released.
  ConnectionCloseSink* sink = NewHeapObject<ConnectionCloseSink>(locator, &r, locator);
  if (!sink) return r;
  try {
    *out = new ServerConnectionManager(locator);
  } catch (...) {
    sink->Release();
    return ReportCurrentExceptionToLocator(locator, kObjectConstructionPrefix);
  }
  (*out)->Link(sink);  // the manager keeps the sink's creation reference
  return sOk;
}

namespace {

// A stamp in the future counts as no time passed, which avoids unsigned wrap-around.
uint64_t Since(uint64_t stamp, uint64_t nowMs) { return stamp < nowMs ? nowMs - stamp : 0; }

// The frame under way has come slower than the floor rate so far.
bool BelowFloorRate(const ConnectionActivity& a, uint64_t nowMs, const RemotingLimits& limits) {
  // Compares bytes per second with minFrameRate by multiplying instead of dividing. For example,
  // 5000 bytes in 10000 ms at a floor of 1000 gives 5000000 < 10000000, so the frame is slow.
  return a.frameBytes * 1000 < uint64_t(limits.minFrameRate) * Since(a.frameStartedMs, nowMs);
}

}  // namespace

// A zero frameStartedMs means no frame is under way. A frame is overdue only when it is both past
// frameTimeoutMs and below the floor rate; otherwise the connection is overdue only when idle past
// idleTimeoutMs with nothing busy and nothing held.
bool ConnectionOverdue(const ConnectionActivity& a, uint64_t nowMs, const RemotingLimits& limits) {
  if (a.frameStartedMs)
    return Since(a.frameStartedMs, nowMs) >= limits.frameTimeoutMs && BelowFloorRate(a, nowMs, limits);
  return !a.busy && !a.holds && Since(a.lastFrameMs, nowMs) >= limits.idleTimeoutMs;
}

// Lower ranks give way first: 0 idle holding nothing, 1 slow frame, 2 frame at rate, 3 quiet but
// holding past share, 4 slow frame while holding, 5 busy past share. kStays excludes a connection
// entirely.
GiveWayOrder GiveWayRank(const ConnectionActivity& a, uint64_t nowMs, const RemotingLimits& limits, bool pastShare) {
  constexpr GiveWayOrder kStays{GiveWayOrder::kNeverGivesWay, 0};
  // A peer past its share keeps none of its places for ever, not even one
  // whose request waits on another peer: those go last.
  if (a.busy) return pastShare ? GiveWayOrder{5, a.lastFrameMs} : kStays;
  if (!a.frameStartedMs) {
    if (!a.holds) return GiveWayOrder{0, a.lastFrameMs};
    // Holding objects, a quiet connection keeps its place within its peer's share.
    return pastShare ? GiveWayOrder{3, a.lastFrameMs} : kStays;
  }
  const bool slow = BelowFloorRate(a, nowMs, limits);
  if (a.holds) return slow ? GiveWayOrder{4, a.frameStartedMs} : kStays;
  return GiveWayOrder{slow ? 1u : 2u, a.frameStartedMs};
}

namespace {

// Peers as keys: an unknown peer is nobody else, and never one.
struct PeerKeyHash {
  // Mixes the kind and each id byte into a 64-bit hash. Unknown peers are never inserted, so they
  // are never hashed.
  size_t operator()(const StreamPeer& peer) const {
    uint64_t h = 1469598103934665603ull ^ peer.kind;
    for (uint8_t byte : peer.id) h = (h ^ byte) * 1099511628211ull;
    return static_cast<size_t>(h);
  }
};
struct PeerKeyEqual {
  // When non-null, this counts every equality test, reporting through the caller's
  // peerComparisons.
  uint64_t* compared;
  bool operator()(const StreamPeer& a, const StreamPeer& b) const {
    if (compared) ++*compared;
    return a.Same(b);
  }
};

}  // namespace

// Counts places per known peer, closed ones included; an unknown peer counts as holding one. A
// newcomer at its share or beyond may displace only its own places. Each other place is past its
// share only above maxPlacesPerPeer. For example, with a share of 2, a peer holding 3 is past it.
// Returns places.size() when none can give way.
size_t ChooseToGiveWay(const std::vector<PlaceSeen>& places, const StreamPeer* newcomer, uint64_t nowMs,
                       const RemotingLimits& limits, uint64_t* peerComparisons) {
  std::unordered_map<StreamPeer, uint32_t, PeerKeyHash, PeerKeyEqual> held(places.size(), PeerKeyHash(),
                                                                           PeerKeyEqual{peerComparisons});
  for (const PlaceSeen& place : places)
    if (place.peer.kind != StreamPeer::kUnknown) ++held[place.peer];
  auto placesOf = [&held](const StreamPeer& peer) -> uint32_t {
    if (peer.kind == StreamPeer::kUnknown) return 1;
    const auto it = held.find(peer);
    return it == held.end() ? 0 : it->second;
  };
  const bool ownOnly = newcomer && placesOf(*newcomer) >= limits.maxPlacesPerPeer;
  const PeerKeyEqual same{peerComparisons};
  size_t found = places.size();
  GiveWayOrder first{GiveWayOrder::kNeverGivesWay, 0};
  for (size_t i = 0; i < places.size(); ++i) {
    const PlaceSeen& place = places[i];
    // Closed places have already left the count of open connections, so closing them frees
    // nothing.
    if (place.closed || (ownOnly && !same(place.peer, *newcomer))) continue;
    const GiveWayOrder order =
        GiveWayRank(place.activity, nowMs, limits, placesOf(place.peer) > limits.maxPlacesPerPeer);
    // Keeps the first candidate and replaces it only with one that orders strictly lower, so ties
    // go to the earliest place.
    if (order.rank != GiveWayOrder::kNeverGivesWay && (found == places.size() || order < first)) {
      found = i;
      first = order;
    }
  }
  return found;
}

}  // namespace remote
}  // namespace yla
