/*
 * Answers the peer's requests for one endpoint. ProcessRequest reads a 32-bit kind. Release
 * requests drop stub references in the ObjectTable. Call requests are timed and go to
 * DispatchCall, which sends handle 1 to ServiceCall and every other handle to its stub. Each stub
 * call runs holding a client reference taken through the shared count in m_clientRefs, and
 * OnConnectionError uses the same count to run the client's Shutdown.
 */
#include <cstring>

#include "connection/allocated.h"
#include "orpc/orpc_client.h"
#include "protocol/trace_items.h"
#include "yla/remote/engines/stub.h"
#include "yla/remote/protocol/wire_protocol.h"
#include "yla/rtl/trace/trace_stream.h"

namespace yla {
namespace remote {

namespace {

// The call context a stub sees: the endpoint's client first, then the object
// the connection handed in (none today).
class OrpcCallContext final : public IObject {
 public:
  // Lives on the stack for one Invoke, so AddRef and Release do nothing, and a stub must not keep
  // it past the call.
  OrpcCallContext(IOrpcClient* client, IObject* context) : m_client(client), m_context(context) {}
  uint32_t AddRef() override { return 0; }
  uint32_t Release() override { return 0; }
  result_t QueryInterface(iid_t iid, void** out) override {
    if (!out) return eInvalidArgument;
    result_t r = m_client ? m_client->QueryInterface(iid, out) : eNoInterface;
    // The object the connection handed in is asked only when the client answers eNoInterface; on
    // any failure *out is nulled.
    if (r == eNoInterface && m_context) r = m_context->QueryInterface(iid, out);
    if (Failed(r)) *out = nullptr;
    return r;
  }

 private:
  objptr_t<IOrpcClient> m_client;
  objptr_t<IObject> m_context;
};

}  // namespace

OrpcDispatcher::OrpcDispatcher(IServiceLocator* locator) : ObjectRootEx<FullServiceStrategy>(locator) {
  StatisticsInit(&m_statistics);
  // The client's snapshot supplies counters 0 to 3.
  m_statistics.counters = RemotingStatistics{};
}

OrpcDispatcher::~OrpcDispatcher() {
  if (m_exported) m_exported->Release();
}

result_t OrpcDispatcher::SetTable(ObjectTable* table) {
  if (!table) return eInvalidArgument;
  m_table = table;
  return sOk;
}

// The new locator is referenced before the swap, and the old one is released outside the spin
// lock. This also works when the same locator is passed again.
void OrpcDispatcher::SetExportedLocator(IServiceLocator* locator) {
  if (locator) locator->AddRef();
  IServiceLocator* old;
  {
    std::lock_guard<SpinLock> g(m_exportLock);
    old = m_exported;
    m_exported = locator;
  }
  if (old) old->Release();
}

// Uses the same guarded increment as OrpcClient::AddRef. It succeeds only while the count is above
// 0, so a client being destroyed is never handed out; the caller must Release what it gets.
result_t OrpcDispatcher::ReachClient(OrpcClient** out) {
  *out = nullptr;
  if (!m_client) return eNotInitialized;
  int32_t c = m_clientRefs.load();
  do {
    if (c <= 0) return eInvalidState;
  } while (!m_clientRefs.compare_exchange_weak(c, c + 1));
  *out = m_client;
  return sOk;
}

void OrpcDispatcher::CountOutgoingStarted() {
  std::lock_guard<SpinLock> g(m_statisticsLock);
  ++m_statistics.counters.counters[RemotingStatistics::kOutgoingStarted];
}

// Sums elapsed nanoseconds; CopyStatistics converts them to milliseconds.
void OrpcDispatcher::CountOutgoingFinished(uint64_t startedAt) {
  const uint64_t now = MonotonicNanoseconds();
  std::lock_guard<SpinLock> g(m_statisticsLock);
  ++m_statistics.counters.counters[RemotingStatistics::kOutgoingFinished];
  m_statistics.counters.counters[RemotingStatistics::kOutgoingTime] += now - startedAt;
}

void OrpcDispatcher::CopyStatistics(RemotingStatistics* out) {
  RemotingStatisticsBlock copy;
  {
    std::lock_guard<SpinLock> g(m_statisticsLock);
    copy = m_statistics;
  }
  StatisticsToMilliseconds(&copy, &copy.counters);
  *out = copy.counters;
}

result_t OrpcDispatcher::ProcessRequest(IObject* context, const uint8_t* data, uint32_t size,
                                        vector_t<uint8_t>* reply) {
  // Release requests are neither counted nor timed.
  if (size < 4 || !data) return eRemoteBadRequestSize;
  const uint32_t kind = GetU32(data);
  if (kind == kRequestRelease) return ReleaseRequest(data + 4, size - 4);
  if (kind != kRequestCall) return eRemotingFailure;
  {
    std::lock_guard<SpinLock> g(m_statisticsLock);
    ++m_statistics.counters.counters[RemotingStatistics::kIncomingStarted];
  }
  const uint64_t started = MonotonicNanoseconds();
  result_t r = DispatchCall(data + 4, size - 4, reply, context);
  const uint64_t now = MonotonicNanoseconds();
  {
    std::lock_guard<SpinLock> g(m_statisticsLock);
    ++m_statistics.counters.counters[RemotingStatistics::kIncomingFinished];
    m_statistics.counters.counters[RemotingStatistics::kIncomingTime] += now - started;
  }
  return r;
}

result_t OrpcDispatcher::DispatchCall(const uint8_t* b, uint32_t n, vector_t<uint8_t>* reply, IObject* context) {
  // The body is a 14-byte header followed by exactly `length` argument bytes. The header holds the
  // handle words at offsets 0 and 4, the method id at 8 and the length at 10. For example, length
  // 6 needs n of 20; any other size is rejected.
  if (n <= 13) return eRemoteBadRequestSize;
  const uint32_t low = GetU32(b);
  const uint32_t high = GetU32(b + 4);
  const uint16_t methodId = GetU16(b + 8);
  const uint32_t length = GetU32(b + 10);
  if (static_cast<uint64_t>(n) != static_cast<uint64_t>(length) + 14) return eRemoteBadRequestSize;
  if (low == 1 && high == 0) return ServiceCall(methodId, reply);

  const uint64_t handle = MakeHandle(low, high);
  objptr_t<IStub> stub;
  result_t r = m_table ? m_table->FindStub(handle, stub.receive()) : eNotFound;
  if (Failed(r)) {
    YLA_TRACE(GetTracer(), 800, "No stub was found for the given handle: ", static_cast<unsigned long long>(handle),
              ", methodID: ", static_cast<unsigned>(methodId));
    return r;
  }
  // The client is reached only after the stub is found. If the client is being destroyed, the stub
  // is not invoked.
  OrpcClient* client = nullptr;
  r = ReachClient(&client);
  if (Failed(r)) return r;
  {
    OrpcCallContext callContext(client, context);
    r = stub->Invoke(methodId, length ? b + 14 : nullptr, length, reply, &callContext);
  }
  client->Release();
  return r;
}

// Hands the peer a stub for the exported locator, or else this side's own locator when
// m_exportsOwn is set, or else nothing. Whether repeated calls share one handle is up to the
// table.
result_t OrpcDispatcher::ServiceCall(uint16_t methodId, vector_t<uint8_t>* reply) {
  if (methodId != kGetServiceLocatorMethod) {
    YLA_TRACE(GetTracer(), 800, "Unknown service call id = ", static_cast<unsigned>(methodId));
    return eMethodNotFound;
  }
  objptr_t<IServiceLocator> locator;
  {
    std::lock_guard<SpinLock> g(m_exportLock);
    locator = m_exported ? m_exported : (m_exportsOwn.load() ? GetLocator() : nullptr);
  }
  if (!locator) {
    // A server's endpoint hands out nothing of its host until told what.
    YLA_TRACE(GetTracer(), 800, "No service locator is exported");
    return eNotInitialized;
  }
  uint64_t handle = 0;
  result_t r = m_table ? m_table->RegisterStub(IServiceLocator::IID, locator.get(), &handle) : eNotInitialized;
  if (Failed(r)) {
    YLA_TRACE(GetTracer(), 300, "RegisterStub failed for IServiceLocator with err = ", Code8(r));
    return r;
  }
  if (!reply) return eInvalidArgument;
  try {
    reply->resize(kHandleReplySize);
  } catch (...) {
    return eOutOfMemory;
  }
  // The register result goes ahead of the handle, at the offsets GetServiceLocator reads.
  PutU32(reply->data(), static_cast<uint32_t>(r));
  PutU64(reply->data() + 4, handle);
  return sOk;
}

// The body is an 8-byte handle followed by a 32-bit count. Once the size is right the method
// answers sOk, even when the table fails; such failures are only traced.
result_t OrpcDispatcher::ReleaseRequest(const uint8_t* b, uint32_t n) {
  if (n < 12) return eRemoteBadRequestSize;
  const uint64_t handle = GetU64(b);
  const uint32_t count = GetU32(b + 8);
  result_t r = m_table ? m_table->ReleaseStub(handle, count) : eNotFound;
  if (Failed(r))
    YLA_TRACE(GetTracer(), 800, "Failed to release a stub for the given handle: ",
              static_cast<unsigned long long>(handle));
  return sOk;
}

// Runs Shutdown while holding a client reference. If the client is already being destroyed, it
// returns ReachClient's failure and does nothing.
result_t OrpcDispatcher::OnConnectionError(result_t) {
  OrpcClient* client = nullptr;
  result_t r = ReachClient(&client);
  if (Failed(r)) return r;
  client->Shutdown();
  client->Release();
  return sOk;
}

}  // namespace remote
}  // namespace yla
