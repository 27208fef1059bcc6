#include "connection/transport_connection.h"

#include <chrono>
#include <cstring>
#include <new>

#include "connection/allocated.h"
#include "connection/call_flow_manager.h"
#include "connection/request_scheduler.h"
#include "protocol/trace_items.h"
#include "yla/remote/info/remoting_info.h"
#include "yla/remote/protocol/wire_protocol.h"
#include "yla/rtl/trace/trace_stream.h"

namespace yla {
namespace remote {

namespace {

constexpr int32_t kLevelConnection = 700;
constexpr int32_t kLevelCall = 800;

// The waiter of one synchronous call, on the caller's stack.
class SyncCallWaiter final : public PendingCall {
 public:
  SyncCallWaiter(uint64_t callNumber, vector_t<uint8_t>* reply) : PendingCall(callNumber), m_reply(reply) {}
  ~SyncCallWaiter() {
    if (m_nested) m_nested->Release();  // delivered but never started
  }

  bool Complete(result_t code, vector_t<uint8_t>* payload) override {
    std::lock_guard<std::recursive_mutex> g(m_mutex);
    if (m_completed) return false;
    m_completed = true;
    // The caller's vector takes the payload's storage; the payload keeps the old one.
    if (payload && m_reply) m_reply->swap(*payload);
    m_result = code;
    Unlink();
    Signal();
    return true;
  }

  bool DeliverNested(IncomingRequest* request) override {
    std::lock_guard<std::recursive_mutex> g(m_mutex);
    if (m_completed || m_nested) return false;
    request->AddRef();
    m_nested = request;
    Signal();
    return true;
  }

  // Waits until completion, running nested requests meanwhile. timeoutMs 0:
  // no limit; otherwise the limit restarts after every wake-up. With a
  // stream that lets it, the waiting thread reads the answer itself while no
  // other thread reads: one thread hand-off less per call.
  result_t Wait(uint32_t timeoutMs, bool* timedOut, IStreamControl* reader) {
    *timedOut = false;
    for (;;) {
      if (reader && !Ready(this)) {
        const result_t r = reader->ReadWhileWaiting(&Ready, this, timeoutMs ? static_cast<int32_t>(timeoutMs) : -1);
        if (r == eTimeout) {
          std::lock_guard<std::recursive_mutex> g(m_mutex);
          if (!m_completed) {
            m_completed = true;
            *timedOut = true;
            Signal();
          }
        } else if (r == eRemoteConnectionClosed) {
          reader = nullptr;  // the close completes this call: the event says so
        }
      }
      {
        std::unique_lock<std::mutex> lock(m_eventMutex);
        if (timeoutMs == 0) {
          m_event.wait(lock, [this] { return m_signalled; });
        } else {
          const auto deadline = std::chrono::system_clock::now() + std::chrono::milliseconds(timeoutMs);
          if (!m_event.wait_until(lock, deadline, [this] { return m_signalled; })) {
            lock.unlock();
            std::lock_guard<std::recursive_mutex> g(m_mutex);
            if (!m_completed) {
              m_completed = true;
              *timedOut = true;
            }
            lock.lock();
          }
        }
        m_signalled = false;
      }
      IncomingRequest* nested;
      bool completed;
      {
        std::lock_guard<std::recursive_mutex> g(m_mutex);
        nested = m_nested;
        m_nested = nullptr;
        completed = m_completed;
      }
      if (nested) {
        nested->Run(0);
        nested->Release();
      }
      if (completed) return m_result;
    }
  }

 private:
  // Completed, or a nested request to run.
  static bool Ready(void* self) {
    auto* waiter = static_cast<SyncCallWaiter*>(self);
    std::lock_guard<std::recursive_mutex> g(waiter->m_mutex);
    return waiter->m_completed || waiter->m_nested;
  }

  void Signal() {
    std::lock_guard<std::mutex> g(m_eventMutex);
    m_signalled = true;
    m_event.notify_all();
  }

  vector_t<uint8_t>* m_reply;
  std::mutex m_eventMutex;
  std::condition_variable m_event;
  bool m_signalled = false;
  result_t m_result = sOk;
  bool m_completed = false;
  IncomingRequest* m_nested = nullptr;
  std::recursive_mutex m_mutex;
};

// The completion of an asynchronous call, run on the request processor.
class AsyncCompletion final : private detail::ObjectModuleAutoLock, public IRunnable {
 public:
  AsyncCompletion(ICallCompletion* callback, uint64_t callNumber, result_t code, const vector_t<uint8_t>* reply,
                  const RequestProcessor* processor)
      : m_processor(processor),
        m_callback(callback),
        m_callNumber(callNumber),
        m_code(code),
        m_reply(reply ? Allocator<uint8_t>(reply->allocator()) : Allocator<uint8_t>()) {
    if (reply && !reply->empty()) m_reply.append(reply->data(), reply->size());
  }
  uint32_t AddRef() override { return static_cast<uint32_t>(m_refs.fetch_add(1) + 1); }
  uint32_t Release() override {
    int32_t left = m_refs.fetch_sub(1) - 1;
    if (left == 0) delete this;
    return static_cast<uint32_t>(left);
  }
  result_t QueryInterface(iid_t iid, void** out) override {
    if (!out) return eInvalidArgument;
    if (iid == 0 || iid == IRunnable::IID) {
      *out = static_cast<IRunnable*>(this);
      AddRef();
      return sOk;
    }
    *out = nullptr;
    return eNoInterface;
  }
  result_t Run(int32_t) override {
    ProcessorScope scope(m_processor);
    // The callback may hold the connection's last reference: it goes here,
    // inside the scope, not when the pool lets this task go.
    objptr_t<ICallCompletion> callback = std::move(m_callback);
    return callback ? callback->OnCallCompleted(m_callNumber, m_code, &m_reply) : sOk;
  }

 private:
  const RequestProcessor* m_processor;
  objptr_t<ICallCompletion> m_callback;
  uint64_t m_callNumber;
  result_t m_code;
  vector_t<uint8_t> m_reply;
  std::atomic<int32_t> m_refs{1};
};

// A call sent by SendAsync whose reply is still to come.
class AsyncCallRecord final : public PendingCall {
 public:
  AsyncCallRecord(uint64_t callNumber, RequestProcessor* processor, ICallCompletion* completion)
      : PendingCall(callNumber), m_processor(processor), m_completion(completion) {}

  bool Complete(result_t code, vector_t<uint8_t>* payload) override {
    if (!m_completion) {
      Unlink();
      delete this;
      return true;
    }
    AsyncCompletion* task;
    try {
      task = new AsyncCompletion(m_completion.get(), callNumber, code, payload, m_processor);
    } catch (...) {
      ResultFromCurrentException();
      return false;
    }
    result_t r = m_processor ? m_processor->Dispatch(task) : eInvalidState;
    task->Release();
    if (Failed(r)) return false;
    Unlink();
    delete this;
    return true;
  }
  bool DeliverNested(IncomingRequest*) override { return false; }

  // The processor takes nothing any more (a local Close): the completion runs
  // here, so the caller still hears the end of its call.
  void CompleteHere(result_t code) {
    if (m_completion) {
      vector_t<uint8_t> empty;
      m_completion->OnCallCompleted(callNumber, code, &empty);
    }
    Discard();
  }

  // Drops the record without running its completion.
  void Discard() {
    Unlink();
    delete this;
  }

 private:
  RequestProcessor* m_processor;  // not referenced
  objptr_t<ICallCompletion> m_completion;
};

struct ConnectionTrace {
  const void* connection;
};

TraceStream& operator<<(TraceStream& s, ConnectionTrace c) {
  return s << "Transport connection " << c.connection;
}

}  // namespace

// ---------------------------------------------------------------------------
// TransportConnection

TransportConnection::TransportConnection(IServiceLocator* locator, FrameReceiver* receiver)
    : ObjectRootEx<FullServiceStrategy>(locator), m_receiver(receiver), m_peerVersion(kDefaultPeerProtocolVersion) {
  m_receiver->AddRef();
  m_receiver->Bind(this);
}

TransportConnection::~TransportConnection() {
  m_stream.Clear();
  if (m_callFlow) ReleaseCallFlowManager();
  DeleteProcessor(m_processor);
  m_counter.reset();
  m_receiver->Release();
}

result_t TransportConnection::Create(IServiceLocator* locator, TransportConnection** out) {
  *out = nullptr;
  FrameReceiver* receiver = nullptr;
  result_t r = sOk;
  try {
    IAllocator* allocator = objclient::GetInterface<IAllocator>(locator);
    objptr_t<IAllocator> hold = objptr_t<IAllocator>::adopt(allocator);
    receiver = NewAllocated<FrameReceiver>(allocator, locator);
    *out = NewAllocated<TransportConnection>(allocator, locator, receiver);
  } catch (...) {
    r = ReportCurrentExceptionToLocator(locator, kObjectConstructionPrefix);
  }
  if (receiver) receiver->Release();  // the connection keeps its own reference
  return r;
}

uint32_t TransportConnection::AddRef() {
  return static_cast<uint32_t>(m_receiver->ConnectionRefs().fetch_add(1) + 1);
}

uint32_t TransportConnection::Release() {
  int32_t left = m_receiver->ConnectionRefs().fetch_sub(1) - 1;
  if (left == 0) DeleteAllocated(this);
  return static_cast<uint32_t>(left);
}

result_t TransportConnection::QueryInterface(iid_t iid, void** out) {
  if (!out) return eInvalidArgument;
  void* face = nullptr;
  switch (iid) {
    case 0:
    case ITransportConnection::IID: face = static_cast<ITransportConnection*>(this); break;
    case IAsyncTransportConnection::IID: face = static_cast<IAsyncTransportConnection*>(this); break;
    case IConnectionInfoProvider::IID: face = static_cast<IConnectionInfoProvider*>(this); break;
    case IRemotingStatistics::IID: face = static_cast<IRemotingStatistics*>(this); break;
    case IRequestProcessorSettings::IID:
      if (m_offersSettings.load()) face = static_cast<IRequestProcessorSettings*>(this);
      break;
    case IConnectionActivity::IID: face = static_cast<IConnectionActivity*>(this); break;
    default: break;
  }
  *out = face;
  if (!face) return eNoInterface;
  AddRef();
  return sOk;
}

result_t TransportConnection::Open(IByteStream* stream, IObject* executor, uint32_t threads, uint32_t queueLength,
                                   uint32_t timeoutMs, bool callFlow) {
  if (!stream) return eInvalidArgument;
  if (!m_receiver) return eNotInitialized;
  // A lane reports settings where threads of the connection's own would.
  result_t r = m_scheduler ? m_scheduler->CreateLane(threads, queueLength, !executor && threads >= 2, &m_processor)
                           : CreateConnectionProcessor(GetLocator(), executor, threads, queueLength, &m_processor);
  if (Failed(r)) return r;
  RequestProcessorSettings probe{};
  if (Succeeded(m_processor->GetSettings(&probe))) m_offersSettings.store(true);
  if (callFlow && !m_callFlow) {
    try {
      m_callFlow = AcquireCallFlowManager();
    } catch (...) {
      return ResultFromCurrentException();
    }
  }
  m_timeoutMs = timeoutMs;
  if (Succeeded(stream->QueryInterface(IStreamControl::IID, m_control.receive_void())) && m_control) {
    (void)m_control->SetSendLimits(m_limits.maxQueuedBytes, m_limits.drainTimeoutMs);
    if (m_budget) (void)m_control->SetSendBudget(m_budget);
    m_processor->SetIdleReader(m_control.get());
  }

  TraceMessage message(GetTracer(), kLevelConnection);
  if (message) {
    message.Write("New transport connection ", static_cast<const void*>(this), " established with ");
    objptr_t<IConnectionInfoProvider> info;
    anyptr_t data;
    if (Failed(stream->QueryInterface(IConnectionInfoProvider::IID, info.receive_void())) || !info ||
        Failed(info->GetConnectionInfo(&data))) {
      message.Write("addr not avialable");
    } else if (data.descriptor && data.object &&
               data.descriptor->SerializationId == TcpTransportConnectionInfo::kSerializationId) {
      auto* tcp = static_cast<const TcpTransportConnectionInfo*>(data.object);
      message.Write("remote: '", tcp->remoteAddress, ":", static_cast<unsigned>(tcp->remotePort), "'",
                    ", local: '", tcp->localAddress, ":", static_cast<unsigned>(tcp->localPort), "'");
    } else if (data.descriptor && data.object &&
               data.descriptor->SerializationId == UdsTransportConnectionInfo::kSerializationId) {
      message.Write("'", static_cast<const UdsTransportConnectionInfo*>(data.object)->path, "'");
    } else {
      message.Write("unknown addr type");
    }
    message.Commit();
  }
  return m_stream.Install(stream);
}

void TransportConnection::SetLimits(const RemotingLimits& limits) {
  m_limits = limits;
  m_receiver->SetMaxFrameSize(limits.maxFrameSize);
}

result_t TransportConnection::Start(IRequestSink* sink) {
  m_receiver->SetSink(sink);
  objptr_t<IByteStream> stream = m_stream.Get();
  if (!stream) return eNotInitialized;
  result_t r = stream->SetReceiver(m_receiver);
  if (Failed(r)) return r;
  if (m_callFlow) {
    uint8_t version[4];
    PutU32(version, kRemotingProtocolVersion);
    r = SendFrame(FrameProtocolVersion, 0, nullptr, version, sizeof(version));
    if (Failed(r)) return r;
  }
  return sOk;
}

result_t TransportConnection::SendFrame(uint32_t type, uint64_t callNumber, const uint64_t* parent,
                                        const uint8_t* data, uint32_t size) {
  objptr_t<IByteStream> stream = m_stream.Get();
  if (!stream) return eRemoteConnectionClosed;
  uint8_t parentBytes[8];
  const uint32_t payloadSize = size + (parent ? 8u : 0u);
  FrameHeaderBytes header = MakeFrameHeader(type, callNumber, payloadSize);
  ByteRange ranges[3];
  uint32_t count = 0;
  ranges[count++] = ByteRange{header.bytes, header.bytes + kFrameHeaderSize};
  if (parent) {
    PutU64(parentBytes, *parent);
    ranges[count++] = ByteRange{parentBytes, parentBytes + 8};
  }
  if (size) ranges[count++] = ByteRange{data, data + size};
  ByteRangeList list{ranges, ranges + count};
  const result_t r = stream->Send(&list);
  if (Succeeded(r)) m_receiver->Touch();
  return r;
}

result_t TransportConnection::SendErrorReply(uint64_t callNumber, result_t code) {
  uint8_t bytes[4];
  PutU32(bytes, static_cast<uint32_t>(code));
  return SendFrame(FrameErrorReply, callNumber, nullptr, bytes, sizeof(bytes));
}

result_t TransportConnection::SendReceive(const uint8_t* request, uint32_t size, vector_t<uint8_t>* reply) {
  objptr_t<IByteStream> stream = m_stream.Get();
  if (!stream) return eRemoteConnectionClosed;
  // Only the loop thread reads the reply: waiting on it would wait forever.
  if (m_control && m_control->OnLoopThread()) return eInvalidState;
  uint64_t callNumber = 0;
  if (!m_counter || Failed(m_counter->Next(&callNumber))) return eRemotingFailure;

  uint64_t parent = 0;
  const bool nested = m_callFlow && m_peerVersion.load() > 1 && m_callFlow->FindCall(this, &parent);

  SyncCallWaiter waiter(callNumber, reply);
  if (!m_receiver->AddPending(&waiter)) return eRemoteConnectionClosed;
  YLA_TRACE(GetTracer(), kLevelCall, ConnectionTrace{this}, ": about to send remote call #", callNumber);

  result_t result =
      SendFrame(nested ? FrameNestedRequest : FrameRequest, callNumber, nested ? &parent : nullptr, request, size);
  if (Failed(result)) {
    m_receiver->RemovePending(&waiter);
  } else {
    bool timedOut = false;
    result = waiter.Wait(m_timeoutMs, &timedOut, m_control.get());
    if (timedOut) {
      m_receiver->RemovePending(&waiter);
      result = eRemoteCallTimeout;
    }
  }
  YLA_TRACE(GetTracer(), kLevelCall, ConnectionTrace{this}, ": finished remote call #", callNumber);
  return result;
}

result_t TransportConnection::Close() {
  // No new work; the calls still waiting end first, so that the requests
  // blocked in them can finish before anybody waits for them.
  if (m_processor) m_processor->Refuse();
  objptr_t<IByteStream> stream = m_stream.Clear();
  const bool wasOpen = static_cast<bool>(stream);
  if (wasOpen) {
    m_receiver->OnClosed(3);
    stream->SetReceiver(nullptr);
    stream.reset();
  }
  // Closed by the peer or not, no request of this connection runs once Close
  // has returned. From a task of this processor, or from the loop, waiting
  // would never end.
  const bool onLoop = m_control && m_control->OnLoopThread();
  if (m_processor && !onLoop) m_processor->Stop();
  if (!wasOpen) return eRemoteConnectionClosed;
  YLA_TRACE(GetTracer(), kLevelConnection, ConnectionTrace{this}, " closed (local)");
  return sOk;
}

void TransportConnection::OnClosedByPeer() {
  objptr_t<IByteStream> stream = m_stream.Clear();
  if (!stream) return;
  stream->SetReceiver(nullptr);
  stream.reset();
  YLA_TRACE(GetTracer(), kLevelConnection, ConnectionTrace{this}, " closed (remote)");
}

result_t TransportConnection::SendAsync(uint64_t callNumber, const ByteRange* request, uint32_t,
                                        ICallCompletion* completion) {
  objptr_t<IByteStream> stream = m_stream.Get();
  if (!stream) return eRemoteConnectionClosed;
  AsyncCallRecord* record = nullptr;
  if (completion) {
    record = new (std::nothrow) AsyncCallRecord(callNumber, m_processor, completion);
    if (!record) return eOutOfMemory;
    if (!m_receiver->AddPending(record)) {
      record->Discard();
      return eRemoteConnectionClosed;
    }
  }
  const uint8_t* data = request ? request->begin : nullptr;
  const uint32_t size = request ? static_cast<uint32_t>(request->end - request->begin) : 0;
  result_t r = SendFrame(FrameRequest, callNumber, nullptr, data, size);
  if (Failed(r) && record) {
    m_receiver->RemovePending(record);
    record->Discard();
    return r;
  }
  return sOk;
}

result_t TransportConnection::CancelCall(uint64_t callNumber) {
  vector_t<uint8_t> empty;
  return m_receiver->CompletePending(callNumber, eCancelled, &empty) ? sOk : eRemotingFailure;
}

result_t TransportConnection::GetConnectionInfo(anyptr_t* out) {
  objptr_t<IByteStream> stream = m_stream.Get();
  if (!stream) return eRemoteConnectionClosed;
  objptr_t<IConnectionInfoProvider> info;
  result_t r = stream->QueryInterface(IConnectionInfoProvider::IID, info.receive_void());
  if (Failed(r)) return r;
  return info->GetConnectionInfo(out);
}

result_t TransportConnection::GetStatistics(RemotingStatistics* out) {
  if (!out) return eInvalidArgument;
  m_receiver->CopyStatistics(out);
  return sOk;
}

result_t TransportConnection::GetActivity(ConnectionActivity* out) {
  if (!out) return eInvalidArgument;
  m_receiver->GetActivity(out);
  return sOk;
}

result_t TransportConnection::SetSettings(const RequestProcessorSettings* in) {
  if (!in) return eInvalidArgument;
  return m_processor ? m_processor->SetSettings(in) : eNotSupported;
}

result_t TransportConnection::GetSettings(RequestProcessorSettings* out) {
  if (!out) return eInvalidArgument;
  return m_processor ? m_processor->GetSettings(out) : eNotSupported;
}

// ---------------------------------------------------------------------------
// FrameReceiver

FrameReceiver::FrameReceiver(IServiceLocator* locator)
    : ObjectRootEx<FullServiceStrategy>(locator), m_parser(GetAllocator()), m_lastFrameMs(MonotonicMs()) {
  m_list.next = m_list.prev = &m_list;
  StatisticsInit(&m_statistics);
}

FrameReceiver::~FrameReceiver() = default;

uint32_t FrameReceiver::Release() {
  int32_t left = m_refs.fetch_sub(1) - 1;
  if (left == 0) DeleteAllocated(this);
  return static_cast<uint32_t>(left);
}

result_t FrameReceiver::QueryInterface(iid_t iid, void** out) {
  if (!out) return eInvalidArgument;
  if (iid == 0 || iid == IStreamReceiver::IID) {
    *out = static_cast<IStreamReceiver*>(this);
    AddRef();
    return sOk;
  }
  *out = nullptr;
  return eNoInterface;
}

TransportConnection* FrameReceiver::ReachConnection() {
  int32_t c = m_connectionRefs.load();
  do {
    if (c <= 0) return nullptr;
  } while (!m_connectionRefs.compare_exchange_weak(c, c + 1));
  return m_connection;
}

bool FrameReceiver::AddPending(PendingCall* call) {
  std::lock_guard<std::recursive_mutex> g(m_listMutex);
  if (m_closed) return false;
  call->prev = m_list.prev;
  call->next = &m_list;
  m_list.prev->next = call;
  m_list.prev = call;
  return true;
}

void FrameReceiver::RemovePending(PendingCall* call) {
  std::lock_guard<std::recursive_mutex> g(m_listMutex);
  if (call->Linked()) call->Unlink();
}

bool FrameReceiver::CompletePending(uint64_t callNumber, result_t code, vector_t<uint8_t>* payload) {
  std::lock_guard<std::recursive_mutex> g(m_listMutex);
  for (PendingCall* p = m_list.next; p != &m_list; p = p->next)
    if (p->callNumber == callNumber) return p->Complete(code, payload);
  return false;
}

bool FrameReceiver::DeliverNestedTo(uint64_t parent, IncomingRequest* request) {
  std::lock_guard<std::recursive_mutex> g(m_listMutex);
  for (PendingCall* p = m_list.next; p != &m_list; p = p->next)
    if (p->callNumber == parent) return p->DeliverNested(request);
  return false;
}

void FrameReceiver::CountReceived() {
  std::lock_guard<SpinLock> g(m_statisticsLock);
  ++m_statistics.counters.counters[RemotingStatistics::kRequestsReceived];
}

void FrameReceiver::CountDequeued(uint64_t receivedAt) {
  const uint64_t now = MonotonicNanoseconds();
  std::lock_guard<SpinLock> g(m_statisticsLock);
  ++m_statistics.counters.counters[RemotingStatistics::kRequestsDequeued];
  m_statistics.counters.counters[RemotingStatistics::kQueueTime] += now - receivedAt;
}

void FrameReceiver::CopyStatistics(RemotingStatistics* out) {
  RemotingStatisticsBlock copy;
  {
    std::lock_guard<SpinLock> g(m_statisticsLock);
    copy = m_statistics;
  }
  StatisticsToMilliseconds(&copy, &copy.counters);
  *out = copy.counters;
}

result_t FrameReceiver::OnData(const ByteRange* data) {
  if (!data || data->end <= data->begin) return sOk;
  const result_t r = m_parser.Feed(data->begin, static_cast<uint32_t>(data->end - data->begin), *this);
  // Only the thread reading the stream feeds the parser.
  if (!m_parser.InFrame())
    m_frameStartedMs.store(0, std::memory_order_relaxed);
  else if (!m_frameStartedMs.load(std::memory_order_relaxed))
    m_frameStartedMs.store(MonotonicMs(), std::memory_order_relaxed);
  return r;
}

void FrameReceiver::GetActivity(ConnectionActivity* out) {
  out->lastFrameMs = m_lastFrameMs.load(std::memory_order_relaxed);
  out->frameStartedMs = m_frameStartedMs.load(std::memory_order_relaxed);
  out->busy = m_requestsInFlight.load(std::memory_order_relaxed);
  std::lock_guard<std::recursive_mutex> g(m_listMutex);
  if (m_list.next != &m_list) ++out->busy;
}

bool FrameReceiver::HandleRequest(const FrameHeader& header, vector_t<uint8_t>& payload, bool nested) {
  TransportConnection* connection = ReachConnection();
  if (!connection) return false;
  if (nested && header.payloadSize < 8) {
    connection->Release();
    return false;
  }
  uint64_t parent = nested ? GetU64(payload.data()) : 0;
  IncomingRequest* request = nullptr;
  result_t r = sOk;
  try {
    request = NewAllocated<IncomingRequest>(GetAllocator(), this, header, payload);
  } catch (...) {
    r = TraceCurrentException(GetTracer(), 300, kObjectConstructionPrefix);
  }
  if (request) {
    if (nested) {
      request->DropPayloadPrefix(8);
      if (!DeliverNestedTo(parent, request)) r = eInvalidState;
    } else {
      r = connection->Processor() ? connection->Processor()->DispatchHolding(request, header.payloadSize)
                                  : eInvalidState;
    }
    request->Release();
  }
  if (Failed(r)) connection->SendErrorReply(header.callNumber, r);
  connection->Release();
  return true;
}

bool FrameReceiver::OnFrame(const FrameHeader& header, vector_t<uint8_t>& payload) {
  Touch();
  switch (header.type) {
    case FrameRequest:
      return HandleRequest(header, payload, false);
    case FrameNestedRequest:
      return HandleRequest(header, payload, true);
    case FrameReply:
      CompletePending(header.callNumber, sOk, &payload);
      return true;
    case FrameClose:
      OnClosed(4);
      return true;
    case FrameErrorReply: {
      if (header.payloadSize < 4) {
        vector_t<uint8_t> empty;
        CompletePending(header.callNumber, eRemotingFailure, &empty);
        return false;
      }
      const result_t code = PeerErrorToResult(static_cast<int32_t>(GetU32(payload.data())));
      CompletePending(header.callNumber, code, &payload);
      return true;
    }
    case FrameProtocolVersion: {
      TransportConnection* connection = ReachConnection();
      if (!connection) return false;
      const bool ok = header.payloadSize >= 4;
      if (ok) connection->SetPeerVersion(GetU32(payload.data()));
      connection->Release();
      return ok;
    }
    default:
      return false;
  }
}

result_t FrameReceiver::OnClosed(uint32_t reason) {
  // Only the stream's thread touches the parser; a local Close (3) comes from
  // another thread while the stream may still be delivering.
  if (reason != 3) m_parser.Reset();
  TransportConnection* connection = ReachConnection();
  {
    std::lock_guard<std::recursive_mutex> g(m_listMutex);
    m_closed = true;
    while (m_list.next != &m_list) {
      PendingCall* p = m_list.next;
      vector_t<uint8_t> empty;
      if (!p->Complete(eRemoteConnectionClosed, &empty)) {
        if (auto* record = dynamic_cast<AsyncCallRecord*>(p))
          record->CompleteHere(eRemoteConnectionClosed);
        else if (p->Linked())
          p->Unlink();
      }
    }
  }
  if (connection) {
    connection->OnClosedByPeer();
    connection->Release();
  }
  if (m_sink) m_sink->OnConnectionError(1);
  return sOk;
}

// ---------------------------------------------------------------------------
// IncomingRequest

IncomingRequest::IncomingRequest(FrameReceiver* receiver, const FrameHeader& header, vector_t<uint8_t>& payload)
    : m_receiver(receiver),
      m_type(header.type),
      m_callNumber(header.callNumber),
      m_announcedSize(header.payloadSize),
      m_payload(Allocator<uint8_t>(receiver->GetAllocator())),
      m_receivedAt(MonotonicNanoseconds()) {
  m_receiver->AddRef();
  m_receiver->CountReceived();
  m_receiver->RequestBegins();
  m_payload.swap(payload);
}

IncomingRequest::~IncomingRequest() {
  if (!m_counted) m_receiver->CountDequeued(m_receivedAt);
  m_receiver->RequestEnds();
  m_receiver->Release();
}

uint32_t IncomingRequest::Release() {
  int32_t left = m_refs.fetch_sub(1) - 1;
  if (left == 0) {
    IAllocator* allocator = m_receiver->GetAllocator();
    allocator->AddRef();
    this->~IncomingRequest();
    allocator->Free(this);
    allocator->Release();
  }
  return static_cast<uint32_t>(left);
}

result_t IncomingRequest::QueryInterface(iid_t iid, void** out) {
  if (!out) return eInvalidArgument;
  if (iid == 0 || iid == IRunnable::IID) {
    *out = static_cast<IRunnable*>(this);
    AddRef();
    return sOk;
  }
  *out = nullptr;
  return eNoInterface;
}

void IncomingRequest::DropPayloadPrefix(uint32_t count) {
  if (count >= m_payload.size()) {
    m_payload.clear();
    return;
  }
  m_payload.erase(m_payload.begin(), m_payload.begin() + count);
}

result_t IncomingRequest::Run(int32_t) {
  if (!m_counted) {
    m_counted = true;
    m_receiver->CountDequeued(m_receivedAt);
  }
  TransportConnection* connection = m_receiver->ReachConnection();
  if (!connection) return sOk;
  // Also covers the release below: it may be the connection's last, and its
  // processor must then not wait for the thread running this.
  ProcessorScope processorScope(connection->Processor());
  // Its answer could go nowhere: a peer that left with requests waiting
  // costs the server no work for them.
  if (!connection->IsOpen()) {
    connection->Release();
    return sOk;
  }
  result_t result;
  vector_t<uint8_t> reply{Allocator<uint8_t>(m_receiver->GetAllocator())};
  {
    CallFlowScope scope(connection->CallFlow(), m_callNumber, connection);
    YLA_TRACE(connection->GetTracer(), kLevelCall, ConnectionTrace{connection}, ": about to start remote call #",
              m_callNumber);
    IRequestSink* sink = m_receiver->Sink();
    result = sink ? sink->ProcessRequest(nullptr, m_payload.empty() ? nullptr : m_payload.data(), m_payload.size(),
                                         &reply)
                  : eNotInitialized;
    YLA_TRACE(connection->GetTracer(), kLevelCall, ConnectionTrace{connection}, ": finished remote call #",
              m_callNumber);
  }
  result_t sent = Failed(result) ? connection->SendErrorReply(m_callNumber, result)
                                 : connection->SendFrame(FrameReply, m_callNumber, nullptr, reply.data(), reply.size());
  if (Failed(sent)) {
    IRequestSink* sink = m_receiver->Sink();
    if (sink) sink->OnConnectionError(eFail);
  }
  connection->Release();
  return sOk;
}

}  // namespace remote
}  // namespace yla
