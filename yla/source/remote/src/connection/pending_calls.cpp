#include "connection/pending_calls.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>

#include "yla/rtl/exceptions/exceptions.h"
#include "yla/rtl/object/object.h"
#include "connection/incoming_request.h"

namespace yla {
namespace remote {

namespace {

// The completion of an asynchronous call, run on the request processor.
class AsyncCompletion : public IRunnable {
 public:
  using interfaces = InterfaceList<IRunnable>;
  AsyncCompletion(ICallCompletion* callback, uint64_t callNumber, result_t code, const vector_t<uint8_t>* reply,
                  RequestProcessor* processor)
      : m_processor(processor),
        m_callback(callback),
        m_callNumber(callNumber),
        m_code(code),
        m_reply(reply ? Allocator<uint8_t>(reply->allocator()) : Allocator<uint8_t>()) {
    if (reply && !reply->empty()) m_reply.append(reply->data(), reply->size());
  }
  result_t Run(int32_t) override {
    ProcessorScope scope(m_processor);
    // The callback may hold the connection's last reference: it goes here,
    // inside the scope, not when the pool lets this task go.
    objptr_t<ICallCompletion> callback = std::move(m_callback);
    return callback ? callback->OnCallCompleted(m_callNumber, m_code, &m_reply) : sOk;
  }

 private:
  RequestProcessor* m_processor;
  objptr_t<ICallCompletion> m_callback;
  uint64_t m_callNumber;
  result_t m_code;
  vector_t<uint8_t> m_reply;
};

}  // namespace

SyncCallWaiter::~SyncCallWaiter() {
  if (m_nested) m_nested->Release();  // delivered but never started
}

bool SyncCallWaiter::Complete(result_t code, vector_t<uint8_t>* payload) {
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

void SyncCallWaiter::Abandon() {
  std::lock_guard<std::recursive_mutex> g(m_mutex);
  if (m_completed || m_abandoned) return;
  m_abandoned = true;
  Signal();
}

bool SyncCallWaiter::DeliverNested(IncomingRequest* request) {
  std::lock_guard<std::recursive_mutex> g(m_mutex);
  if (m_completed || m_nested) return false;
  request->AddRef();
  m_nested = request;
  Signal();
  return true;
}

result_t SyncCallWaiter::Wait(uint32_t timeoutMs, bool* ended, IStreamControl* reader) {
  *ended = false;
  using Clock = std::chrono::system_clock;
  const std::chrono::milliseconds limit(timeoutMs);
  // The caller's time runs from here and starts again only after a nested
  // request of its own: whatever else arrives on the connection, for other
  // callers or nobody, does not stretch it.
  Clock::time_point deadline = Clock::now() + limit;
  for (;;) {
    if (reader && !Ready(this)) {
      int32_t left = -1;
      if (timeoutMs) {
        const auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        const int64_t most = std::min<int64_t>(timeoutMs, std::numeric_limits<int32_t>::max());
        left = static_cast<int32_t>(std::max<int64_t>(0, std::min<int64_t>(rest, most)));
      }
      // A time-out of the read is the deadline's: the wait below sees it.
      if (reader->ReadWhileWaiting(&Ready, this, left) == eRemoteConnectionClosed)
        reader = nullptr;  // the close completes this call: the event says so
    }
    {
      std::unique_lock<std::mutex> lock(m_eventMutex);
      if (timeoutMs == 0) {
        m_event.wait(lock, [this] { return m_signalled; });
      } else if (!m_event.wait_until(lock, deadline, [this] { return m_signalled; })) {
        lock.unlock();
        std::lock_guard<std::recursive_mutex> g(m_mutex);
        if (!m_completed) {
          m_completed = true;
          m_result = eRemoteCallTimeout;
          *ended = true;
        }
        lock.lock();
      }
      m_signalled = false;
    }
    IncomingRequest* nested;
    bool completed;
    {
      std::lock_guard<std::recursive_mutex> g(m_mutex);
      if (m_abandoned && !m_completed) {
        m_completed = true;
        m_result = eCancelled;
        *ended = true;
      }
      nested = m_nested;
      m_nested = nullptr;
      completed = m_completed;
    }
    if (nested) {
      nested->Run(0);
      nested->Release();
      deadline = Clock::now() + limit;
    }
    if (completed) return m_result;
  }
}

bool SyncCallWaiter::Ready(void* self) {
  auto* waiter = static_cast<SyncCallWaiter*>(self);
  std::lock_guard<std::recursive_mutex> g(waiter->m_mutex);
  return waiter->m_completed || waiter->m_nested || waiter->m_abandoned;
}

void SyncCallWaiter::Signal() {
  std::lock_guard<std::mutex> g(m_eventMutex);
  m_signalled = true;
  m_event.notify_all();
}

bool AsyncCallRecord::Complete(result_t code, vector_t<uint8_t>* payload) {
  if (!m_completion) {
    Unlink();
    delete this;
    return true;
  }
  AsyncCompletion* task;
  try {
    task = new Object<AsyncCompletion, SimpleObjectFactory>(m_completion.get(), callNumber, code, payload, m_processor);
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

void AsyncCallRecord::CompleteHere(result_t code) {
  if (m_completion) {
    vector_t<uint8_t> empty;
    m_completion->OnCallCompleted(callNumber, code, &empty);
  }
  Discard();
}

}  // namespace remote
}  // namespace yla
