/*
 * Sends this endpoint's calls to the peer and serves the endpoint's interfaces. Create builds a
 * dispatcher and a client, and the client's reference count lives in the dispatcher. Init then
 * creates a SequenceCounter, an ObjectTable that draws its handles from that counter, and the
 * guarded connection references; StartConnection hands the dispatcher to the connection so that
 * incoming requests reach it. Synchronous calls go through the connection's SendReceive.
 * Asynchronous calls and handle releases take a call number from the shared counter and go through
 * the asynchronous connection, and an OrpcAsyncCall reports the end of each async call to its
 * sink. Shutdown, run by Close or by the dispatcher on a connection error, drops the connection
 * references and closes the table.
 */
#include "orpc/orpc_client.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "connection/allocated.h"
#include "protocol/trace_items.h"
#include "yla/remote/protocol/wire_protocol.h"
#include "yla/rtl/trace/trace_stream.h"

namespace yla {
namespace remote {

namespace {

// One call of SendReceiveAsync: completes exactly once, by its reply or by Cancel.
class OrpcAsyncCall : public IOrpcAsyncCall, public ICallCompletion {
 public:
  using interfaces = InterfaceList<IOrpcAsyncCall, ICallCompletion>;
  OrpcAsyncCall(uint64_t callNumber, uint32_t a, uint32_t b, IAsyncTransportConnection* async, IAsyncCallSink* sink,
                uint32_t handleLow, uint32_t handleHigh, uint16_t methodId)
      : m_callNumber(callNumber),
        m_a(a),
        m_b(b),
        m_async(async),
        m_sink(sink),
        m_handleLow(handleLow),
        m_handleHigh(handleHigh),
        m_methodId(methodId) {}
  // The sink always hears one OnCallFinished.
  ~OrpcAsyncCall() { OrpcAsyncCall::Cancel(); }

  // The pointer handed out points into the call object, so it is valid only while the caller holds
  // a reference to the call.
  result_t GetCallNumber(uint64_t** out) override {
    if (!out) return eInvalidArgument;
    *out = &m_callNumber;
    return sOk;
  }

  // Asks the connection to drop the call even when it has already finished. MarkFinished then
  // decides whether this method or OnCallCompleted reports the end, so the sink hears eCancelled
  // with an empty reply only when no reply came first. A second Cancel returns eInvalidState.
  result_t Cancel() override {
    if (m_async) m_async->CancelCall(m_callNumber);
    if (!MarkFinished()) return eInvalidState;
    vector_t<uint8_t> empty;
    if (m_sink) m_sink->OnCallFinished(m_handleLow, m_handleHigh, m_methodId, eCancelled, &empty, &m_callNumber);
    return sOk;
  }

  // Called with the peer's reply. Whichever of this method and Cancel runs first notifies the
  // sink; the one that runs second returns eInvalidState.
  result_t OnCallCompleted(uint64_t, result_t result, vector_t<uint8_t>* reply) override {
    if (!MarkFinished()) return eInvalidState;
    if (m_sink) m_sink->OnCallFinished(m_handleLow, m_handleHigh, m_methodId, result, reply, &m_callNumber);
    return sOk;
  }

 private:
  // Test-and-set under the mutex. It returns true to exactly one caller, and only that caller may
  // notify the sink.
  bool MarkFinished() {
    std::lock_guard<std::recursive_mutex> g(m_mutex);
    if (m_finished) return false;
    m_finished = true;
    return true;
  }

  uint64_t m_callNumber;
  [[maybe_unused]] uint32_t m_a;
  [[maybe_unused]] uint32_t m_b;
  // Held, so a call that outlives its connection can still cancel safely.
  objptr_t<IAsyncTransportConnection> m_async;
  std::recursive_mutex m_mutex;
  bool m_finished = false;
  objptr_t<IAsyncCallSink> m_sink;
  uint32_t m_handleLow;
  uint32_t m_handleHigh;
  uint16_t m_methodId;
};

}  // namespace

// Takes a dispatcher reference that Release drops after the client is destroyed. Bind sets the
// shared count to 1, which is the count the new client carries.
OrpcClient::OrpcClient(IServiceLocator* locator, OrpcDispatcher* dispatcher)
    : ObjectRootEx<FullServiceStrategy>(locator), m_dispatcher(dispatcher) {
  if (!dispatcher) throw InvalidArgumentException(YLA_SOURCE_FILE, __LINE__, eInvalidArgument, u"null dispatcher");
  dispatcher->AddRef();
  dispatcher->Bind(this);
}

OrpcClient::~OrpcClient() {
  m_closeRef.Clear();
  m_connection.Clear();
  m_async.Clear();
}

// Any exception is reported to the locator and its code is returned. In that case *out stays null,
// and the dispatcher release below frees a dispatcher that no client holds.
result_t OrpcClient::Create(IServiceLocator* locator, OrpcClient** out) {
  *out = nullptr;
  OrpcDispatcher* dispatcher = nullptr;
  result_t r = sOk;
  try {
    objptr_t<IAllocator> allocator = objptr_t<IAllocator>::adopt(objclient::GetInterface<IAllocator>(locator));
    dispatcher = NewAllocatedObject<OrpcDispatcher>(allocator.get(), locator);
    *out = NewAllocated<OrpcClient>(allocator.get(), locator, dispatcher);
  } catch (...) {
    r = ReportCurrentExceptionToLocator(locator, kObjectConstructionPrefix);
  }
  if (dispatcher) dispatcher->Release();  // the client keeps its own reference
  return r;
}

// Increments the shared count only while it is above 0. The compare-exchange reloads c when it
// fails, so racing callers retry: with c at 3 the count becomes 4 and 4 is returned. Once Release
// has taken the count to 0, or has cleared m_dispatcher, the method returns 0 and does not revive
// a dying client.
uint32_t OrpcClient::AddRef() {
  OrpcDispatcher* dispatcher = m_dispatcher.load();
  if (!dispatcher) return 0;
  std::atomic<int32_t>& refs = dispatcher->ClientRefs();
  int32_t c = refs.load();
  do {
    if (c <= 0) return 0;
  } while (!refs.compare_exchange_weak(c, c + 1));
  return static_cast<uint32_t>(c + 1);
}

// On the last release the dispatcher pointer is swapped to null first, so later AddRef and
// QueryInterface calls fail. The client is then destroyed by hand and its memory freed through its
// allocator, and only after that is the constructor's dispatcher reference dropped.
uint32_t OrpcClient::Release() {
  OrpcDispatcher* dispatcher = m_dispatcher.load();
  if (!dispatcher) return 0;
  int32_t left = dispatcher->ClientRefs().fetch_sub(1) - 1;
  if (left == 0) {
    OrpcDispatcher* taken = m_dispatcher.exchange(nullptr);
    // Keep the allocator beyond the dispatcher, which may go first.
    IAllocator* allocator = GetAllocator();
    allocator->AddRef();
    this->~OrpcClient();
    allocator->Free(this);
    allocator->Release();
    if (taken) taken->Release();
  }
  return static_cast<uint32_t>(left);
}

// Ids 0 and IObjectTable return the table with its own count. Every other id returns this client
// and goes through AddRef, so a client whose count has reached 0 answers eInvalidState.
result_t OrpcClient::QueryInterface(iid_t iid, void** out) {
  if (!out) return eInvalidArgument;
  *out = nullptr;
  if (iid == 0 || iid == IObjectTable::IID) {
    if (!m_table) return eNoInterface;
    *out = static_cast<IObjectTable*>(m_table.get());
    m_table->AddRef();
    return sOk;
  }
  void* face = nullptr;
  switch (iid) {
    case IOrpcClient::IID:
    case IOrpcClient::kAltIID: face = static_cast<IOrpcClient*>(this); break;
    case IConnectionInfoProvider::IID: face = static_cast<IConnectionInfoProvider*>(this); break;
    case IRemotingStatistics::IID: face = static_cast<IRemotingStatistics*>(this); break;
    case IServiceExport::IID: face = static_cast<IServiceExport*>(this); break;
    case IConnectionActivity::IID: face = static_cast<IConnectionActivity*>(this); break;
    case IRequestProcessorSettings::IID:
      // Offered only after Init has found that the connection supports settings.
      if (m_offersSettings.load()) face = static_cast<IRequestProcessorSettings*>(this);
      break;
    default: break;
  }
  if (!face) return eNoInterface;
  if (AddRef() == 0) return eInvalidState;
  *out = face;
  return sOk;
}

// Builds the counter and the table and gives the table to the dispatcher before installing the
// connection references. m_connection is installed last, so SendReceive and Shutdown, which test
// it, see a connection only once the rest is set up.
result_t OrpcClient::Init(ITransportConnection* connection, IConnectionCloseSink* closeSink) {
  OrpcDispatcher* dispatcher = m_dispatcher.load();
  if (!dispatcher) return eNotInitialized;
  if (!connection) return eInvalidArgument;
  SequenceCounter* counter = nullptr;
  result_t r = SequenceCounter::Create(GetLocator(), &counter);
  if (Failed(r)) return r;
  // Handle 1 with a high word of 0 is the service handle that DispatchCall answers itself. The
  // shared counter is moved past it before the table issues any handle or call number.
  counter->SetValue(2);
  m_counter = objptr_t<SequenceCounter>::adopt(counter);
  ObjectTable* table = nullptr;
  r = ObjectTable::Create(GetLocator(), counter, &table);
  if (Failed(r)) return r;
  m_table = objptr_t<ObjectTable>::adopt(table);
  dispatcher->SetTable(table);
  m_closeSink = closeSink;

  objptr_t<IAsyncTransportConnection> async;
  // An async connection is optional; without one, SendReceiveAsync and ReleaseHandle return
  // eRemoteConnectionClosed. A repeated Init that brings no async connection, on a client that
  // already holds one, fails with eInvalidState.
  if (Succeeded(connection->QueryInterface(IAsyncTransportConnection::IID, async.receive_void())) && async) {
    r = m_async.Install(async.get());
    if (Failed(r)) return r;
  } else if (m_async.IsSet()) {
    return eInvalidState;
  }
  objptr_t<IRequestProcessorSettings> settings;
  if (Succeeded(connection->QueryInterface(IRequestProcessorSettings::IID, settings.receive_void())) && settings)
    m_offersSettings.store(true);
  // Queried only once, so a repeated Init keeps the first connection's activity object.
  if (!m_activity) (void)connection->QueryInterface(IConnectionActivity::IID, m_activity.receive_void());
  // Two references are kept. Shutdown clears m_connection; only Close clears m_closeRef and closes
  // the connection. So a Close after an error shutdown still closes the connection.
  r = m_closeRef.Install(connection);
  if (Failed(r)) return r;
  return m_connection.Install(connection);
}

result_t OrpcClient::StartConnection() {
  objptr_t<ITransportConnection> connection = m_connection.Get();
  OrpcDispatcher* dispatcher = m_dispatcher.load();
  if (!connection || !dispatcher) return eInvalidState;
  return connection->Start(dispatcher);
}

result_t OrpcClient::Attach(ITransportConnection* connection) {
  result_t r = Init(connection, nullptr);
  if (Failed(r)) return r;
  return StartConnection();
}

// Fills a zeroed calloc buffer with the header and then the arguments; the caller must std::free
// it. The size check keeps length plus header from wrapping around in 32 bits, returning
// eOutOfMemory instead. With a null arguments pointer, the payload stays zero.
result_t OrpcClient::BuildCallRequest(uint32_t handleLow, uint32_t handleHigh, uint16_t methodId, uint32_t length,
                                      const uint8_t* arguments, uint8_t** request) {
  if (length > UINT32_MAX - kOrpcRequestHeaderSize) return eOutOfMemory;
  *request = static_cast<uint8_t*>(std::calloc(1, length + kOrpcRequestHeaderSize));
  if (!*request) return eOutOfMemory;
  WriteCallRequestHeader(*request, handleLow, handleHigh, methodId, length);
  if (length && arguments) std::memcpy(*request + kOrpcRequestHeaderSize, arguments, length);
  return sOk;
}

// Holds its own reference to the connection for the whole call, so a concurrent Shutdown cannot
// free it. It counts the call and its elapsed time in the dispatcher's outgoing statistics.
result_t OrpcClient::SendReceive(uint32_t handleLow, uint32_t handleHigh, uint16_t methodId, uint32_t argumentLength,
                                 const uint8_t* arguments, vector_t<uint8_t>* reply) {
  objptr_t<ITransportConnection> connection = m_connection.Get();
  if (!connection) return eRemoteConnectionClosed;
  uint8_t* request = nullptr;
  result_t r = BuildCallRequest(handleLow, handleHigh, methodId, argumentLength, arguments, &request);
  if (Failed(r)) return r;
  OrpcDispatcher* dispatcher = m_dispatcher.load();
  if (dispatcher) dispatcher->CountOutgoingStarted();
  const uint64_t started = MonotonicNanoseconds();
  r = connection->SendReceive(request, argumentLength + kOrpcRequestHeaderSize, reply);
  if (dispatcher) dispatcher->CountOutgoingFinished(started);
  std::free(request);
  return r;
}

result_t OrpcClient::ReleaseHandle(uint32_t handleLow, uint32_t handleHigh, uint32_t count) {
  // Sent without waiting for the (empty) answer: the thread that let its last
  // proxy go must not depend on the peer, nor on the loop that reads replies.
  objptr_t<IAsyncTransportConnection> async = m_async.Get();
  // Needs both references, so releases stop as soon as Shutdown has cleared them.
  if (!async || !m_connection.IsSet()) return eRemoteConnectionClosed;
  uint64_t callNumber = 0;
  result_t r = m_counter ? m_counter->Next(&callNumber) : eNotInitialized;
  if (Failed(r)) return r;
  uint8_t request[kReleaseRequestSize];
  WriteReleaseRequest(request, MakeHandle(handleLow, handleHigh), count);
  const ByteRange bytes{request, request + sizeof(request)};
  // Passes no call object, so nothing is notified when the answer arrives.
  return async->SendAsync(callNumber, &bytes, 0, nullptr);
}

// A service call on handle 1, high word 0. The reply holds a 32-bit result at offset 0 and a
// 64-bit handle at offset 4, as ServiceCall writes them. The handle becomes a proxy through the
// table.
result_t OrpcClient::GetServiceLocator(IServiceLocator** out) {
  if (!out) return eInvalidArgument;
  *out = nullptr;
  vector_t<uint8_t> reply{Allocator<uint8_t>(GetAllocator())};
  result_t r = SendReceive(1, 0, kGetServiceLocatorMethod, 0, nullptr, &reply);
  if (Failed(r) || reply.size() < kHandleReplySize) {
    YLA_TRACE(GetTracer(), 300, "SendReceive failed with err = ", Code8(r), ", reply size = ",
              static_cast<unsigned>(reply.size()));
    return eRemotingFailure;
  }
  const result_t remote = static_cast<result_t>(GetU32(reply.data()));
  const uint64_t handle = GetU64(reply.data() + 4);
  if (handle == 0 || Failed(remote)) {
    YLA_TRACE(GetTracer(), 800, "Server failed to get its service locator");
    // Success without an object is no success: the caller would use what it has.
    return Failed(remote) ? remote : eRemotingFailure;
  }
  if (!m_table) return eNotInitialized;
  r = m_table->GetProxy(handle, this, IServiceLocator::IID, reinterpret_cast<void**>(out));
  if (Failed(r))
    YLA_TRACE(GetTracer(), 300, "YLA remoting, GetServiceLocator: Cannot create a proxy for IServiceLocator, err = ",
              Code8(r));
  return r;
}

// Only the first Close gets the connection; later calls return eRemoteConnectionClosed. Shutdown
// runs before the connection closes, so the table is closed and the close sink is told first.
result_t OrpcClient::Close() {
  objptr_t<ITransportConnection> connection = m_closeRef.Clear();
  if (!connection) return eRemoteConnectionClosed;
  Shutdown();
  return connection->Close();
}

// Only the caller that takes the connection out of m_connection runs the rest, so repeated calls
// do nothing. Statistics are taken from the connection before it is dropped, so GetStatistics
// still reports its last counts afterward.
void OrpcClient::Shutdown() {
  objptr_t<ITransportConnection> connection = m_connection.Clear();
  if (!connection) return;
  RemotingStatistics ignored;
  TakeConnectionStatistics(connection.get(), &ignored);
  m_async.Clear();
  if (m_table) m_table->Close(eRemoteConnectionClosed);
  if (m_closeSink) m_closeSink->OnConnectionClosed(this);
}

// Merges the connection's counters into m_snapshot with StatisticsMaxMerge, so the snapshot keeps
// the highest values it has seen. Without a connection, or when the query fails, it returns the
// stored snapshot.
void OrpcClient::TakeConnectionStatistics(ITransportConnection* connection, RemotingStatistics* out) {
  RemotingStatistics current{};
  bool have = false;
  if (connection) {
    objptr_t<IRemotingStatistics> statistics;
    if (Succeeded(connection->QueryInterface(IRemotingStatistics::IID, statistics.receive_void())) && statistics &&
        Succeeded(statistics->GetStatistics(&current)))
      have = true;
  }
  std::lock_guard<SpinLock> g(m_snapshotLock);
  if (have) StatisticsMaxMerge(&m_snapshot, &current);
  *out = m_snapshot;
}

result_t OrpcClient::GetStatistics(RemotingStatistics* out) {
  if (!out) return eInvalidArgument;
  RemotingStatistics record{};
  OrpcDispatcher* dispatcher = m_dispatcher.load();
  if (dispatcher) dispatcher->CopyStatistics(&record);
  RemotingStatistics snapshot;
  TakeConnectionStatistics(m_connection.Get().get(), &snapshot);
  // Counters 1 to 3 come from the connection snapshot and replace the dispatcher's; all other
  // counters are the dispatcher's.
  for (int i : {1, 2, 3}) record.counters[i] = snapshot.counters[i];
  *out = record;
  return sOk;
}

result_t OrpcClient::GetConnectionInfo(anyptr_t* out) {
  objptr_t<ITransportConnection> connection = m_connection.Get();
  if (!connection) return eRemoteConnectionClosed;
  objptr_t<IConnectionInfoProvider> info;
  result_t r = connection->QueryInterface(IConnectionInfoProvider::IID, info.receive_void());
  if (Failed(r)) return r;
  return info->GetConnectionInfo(out);
}

// Both settings methods forward to the connection while it offers the interface. They answer
// eNotSupported otherwise, including after Shutdown.
result_t OrpcClient::SetSettings(const RequestProcessorSettings* in) {
  objptr_t<ITransportConnection> connection = m_connection.Get();
  objptr_t<IRequestProcessorSettings> settings;
  if (!connection || Failed(connection->QueryInterface(IRequestProcessorSettings::IID, settings.receive_void())) ||
      !settings)
    return eNotSupported;
  return settings->SetSettings(in);
}

result_t OrpcClient::GetSettings(RequestProcessorSettings* out) {
  objptr_t<ITransportConnection> connection = m_connection.Get();
  objptr_t<IRequestProcessorSettings> settings;
  if (!connection || Failed(connection->QueryInterface(IRequestProcessorSettings::IID, settings.receive_void())) ||
      !settings)
    return eNotSupported;
  return settings->GetSettings(out);
}

// When no locator is exported, exportsOwnLocator decides whether the peer's GetServiceLocator
// reaches this side's own locator.
void OrpcClient::ConfigureExport(bool exportsOwnLocator, IServiceLocator* exported) {
  OrpcDispatcher* dispatcher = m_dispatcher.load();
  if (!dispatcher) return;
  dispatcher->SetExportsOwnLocator(exportsOwnLocator);
  dispatcher->SetExportedLocator(exported);
}

// Adds the table's holdings to the connection's holds, so live handles and proxies count as
// activity. `open` is read before the query.
result_t OrpcClient::GetActivity(ConnectionActivity* out) {
  if (!out) return eInvalidArgument;
  if (!m_activity) return m_connection.IsSet() ? eNoInterface : eRemoteConnectionClosed;
  const bool open = m_connection.IsSet();
  const result_t r = m_activity->GetActivity(out);
  if (Failed(r)) return r;
  if (m_table) out->holds += m_table->Holdings();
  return open ? sOk : sFalse;
}

// Replaces the exported locator; the dispatcher releases the one it held before.
result_t OrpcClient::SetServiceLocator(IServiceLocator* locator) {
  OrpcDispatcher* dispatcher = m_dispatcher.load();
  if (!dispatcher) return eNotInitialized;
  dispatcher->SetExportedLocator(locator);
  return sOk;
}

// The sink hears OnCallStarted before the send, so it knows the call before any completion can
// arrive. The call is returned or released whatever SendAsync returns. If that release drops the
// last reference, the destructor's Cancel still gives the sink its one OnCallFinished.
result_t OrpcClient::SendReceiveAsync(uint32_t a, uint32_t b, uint32_t handleLow, uint32_t handleHigh,
                                      uint16_t methodId, const ByteRange* arguments, IAsyncCallSink* sink,
                                      IOrpcAsyncCall** out) {
  objptr_t<IAsyncTransportConnection> async = m_async.Get();
  if (!async) return eRemoteConnectionClosed;
  uint64_t callNumber = 0;
  result_t r = m_counter ? m_counter->Next(&callNumber) : eNotInitialized;
  if (Failed(r)) return r;
  const uint32_t length = arguments ? static_cast<uint32_t>(arguments->end - arguments->begin) : 0;
  uint8_t* request = nullptr;
  r = BuildCallRequest(handleLow, handleHigh, methodId, length, arguments ? arguments->begin : nullptr, &request);
  if (Failed(r)) return r;
  auto* call = new (std::nothrow)
      Object<OrpcAsyncCall, SimpleObjectFactory>(callNumber, a, b, async.get(), sink, handleLow, handleHigh, methodId);
  if (!call) {
    std::free(request);
    return eOutOfMemory;
  }
  const ByteRange bytes{request, request + length + kOrpcRequestHeaderSize};
  if (sink) sink->OnCallStarted(handleLow, handleHigh, methodId, &bytes, call);
  r = async->SendAsync(callNumber, &bytes, 0, call);
  if (out)
    *out = call;
  else
    call->Release();
  std::free(request);
  return r;
}

}  // namespace remote
}  // namespace yla
