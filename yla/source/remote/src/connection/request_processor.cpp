#include "yla/remote/connection/request_processor.h"

#include "connection/executor_processor.h"
#include "connection/thread_group_processor.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <new>
#include <vector>

#include "yla/rtl/object/module_counter.h"

namespace yla {
namespace remote {

namespace {
// The innermost scope of the calling thread.
thread_local const ProcessorScope* t_scope = nullptr;
}  // namespace

ProcessorScope::ProcessorScope(RequestProcessor* processor) : m_processor(processor), m_outer(t_scope) {
  t_scope = this;
}
ProcessorScope::~ProcessorScope() { t_scope = m_outer; }

bool RunningOn(const RequestProcessor* processor) { return processor && t_scope && t_scope->m_processor == processor; }

bool RunningAnyTask() { return t_scope != nullptr; }

bool RequestProcessor::Await(AwaitedCall* call) {
  std::lock_guard<std::mutex> g(m_callsMutex);
  if (m_callsEnded) return false;
  try {
    m_calls.push_back(call);
  } catch (const std::bad_alloc&) {
    // Not kept: the call is made, and ends by its own time-out only.
  }
  return true;
}

void RequestProcessor::Unawait(AwaitedCall* call) {
  std::lock_guard<std::mutex> g(m_callsMutex);
  const auto it = std::find(m_calls.begin(), m_calls.end(), call);
  if (it != m_calls.end()) m_calls.erase(it);
}

void RequestProcessor::AbandonCalls() {
  // Abandoning only marks the call and wakes its thread, which leaves the
  // list itself before it goes.
  std::lock_guard<std::mutex> g(m_callsMutex);
  m_callsEnded = true;
  for (AwaitedCall* call : m_calls) call->Abandon();
}

AwaitScope::AwaitScope(AwaitedCall* call) : m_call(call) {
  for (const ProcessorScope* scope = t_scope; scope; scope = scope->m_outer) {
    RequestProcessor* processor = scope->m_processor;
    if (!processor || std::find(m_processors.begin(), m_processors.end(), processor) != m_processors.end())
      continue;
    if (!processor->Await(call)) {
      m_refused = true;
      continue;
    }
    try {
      m_processors.push_back(processor);
    } catch (const std::bad_alloc&) {
      processor->Unawait(call);
    }
  }
}

AwaitScope::~AwaitScope() {
  for (RequestProcessor* processor : m_processors) processor->Unawait(m_call);
}

bool ServerRequests::AddWaiting(uint64_t* held, uint64_t bytes) {
  if (!bytes) return true;
  if (*held) {
    const uint64_t total = m_total.load(std::memory_order_relaxed);
    const uint64_t holders = std::max<uint32_t>(1, m_holders.load(std::memory_order_relaxed));
    if (total + bytes > m_most && *held + bytes > m_most / holders) return false;
  } else {
    m_holders.fetch_add(1, std::memory_order_relaxed);
  }
  *held += bytes;
  m_total.fetch_add(bytes, std::memory_order_relaxed);
  return true;
}

void ServerRequests::RemoveWaiting(uint64_t* held, uint64_t bytes) {
  if (!bytes) return;
  *held -= bytes;
  m_total.fetch_sub(bytes, std::memory_order_relaxed);
  if (!*held) m_holders.fetch_sub(1, std::memory_order_relaxed);
}

void ServerRequests::End() {
  // Told under the mutex: a waiter between its look and its sleep has it.
  if (m_inHand.fetch_sub(1) == 1 && m_waiters.load()) {
    std::lock_guard<std::mutex> g(m_mutex);
    m_ended.notify_all();
  }
}

void ServerRequests::WaitAllEnded() {
  std::unique_lock<std::mutex> g(m_mutex);
  ++m_waiters;
  m_ended.wait(g, [this] { return m_inHand.load() == 0; });
  --m_waiters;
}

namespace {
// Processors let go of on one of their own threads, waiting for deletion on
// another. Each counts as a live object of the module until then.
std::mutex g_orphansMutex;
std::vector<RequestProcessor*> g_orphans;
}  // namespace

void DeleteProcessor(RequestProcessor* processor) {
  if (!processor) return;
  if (RunningOn(processor)) {
    std::lock_guard<std::mutex> g(g_orphansMutex);
    try {
      g_orphans.push_back(processor);
      detail::ModuleLockIncrement();
    } catch (...) {
      // No room to remember it: leaking it beats waiting for ourselves.
    }
    return;
  }
  delete processor;
  ReapProcessors();
}

void ReapProcessors() {
  // A thread inside a task might be one the orphans wait for.
  if (RunningAnyTask()) return;
  std::vector<RequestProcessor*> orphans;
  {
    std::lock_guard<std::mutex> g(g_orphansMutex);
    orphans.swap(g_orphans);
  }
  for (RequestProcessor* processor : orphans) {
    delete processor;
    detail::ModuleLockDecrement();
  }
}

namespace {

// ---------------------------------------------------------------------------
// Inline

class InlineRequestProcessor final : public RequestProcessor {
 public:
  result_t Dispatch(IRunnable* task) override {
    if (!m_running.load()) return eInvalidState;
    if (!task) return eInvalidArgument;
    return task->Run(0);
  }
  result_t Stop() override {
    Refuse();
    return sOk;
  }
  void Refuse() override {
    m_running.store(false);
    AbandonCalls();
  }
  result_t Wait() override { return sOk; }
  result_t GetSettings(RequestProcessorSettings*) override { return eNotSupported; }
  result_t SetSettings(const RequestProcessorSettings*) override { return eNotSupported; }

 private:
  std::atomic<bool> m_running{true};
};

}  // namespace

result_t CreateConnectionProcessor(IServiceLocator*, IObject* executor, uint32_t threads, uint32_t queueLength,
                                   const std::shared_ptr<ServerRequests>& server, RequestProcessor** slot) {
  if (!slot) return eInvalidArgument;
  ThreadGroupOptions options;
  options.maxThreads = threads ? threads : 1;
  options.queueLength = queueLength;
  // The pool kind answers its settings, as threads of its own would.
  options.reportsSettings = !executor && threads >= 2;
  options.executor = executor;
  options.server = server;
  RequestProcessor* created = NewThreadGroupProcessor(options);
  if (!created) return eOutOfMemory;
  RequestProcessor* old = *slot;
  *slot = created;
  if (old && old != created) DeleteProcessor(old);
  return sOk;
}

result_t CreateRequestProcessor(IServiceLocator*, IObject* executor, uint32_t threads, uint32_t queueLength,
                                RequestProcessor** slot) {
  if (!slot) return eInvalidArgument;
  RequestProcessor* created = nullptr;
  if (executor) {
    created = NewExecutorProcessor(executor);
    if (!created) return eOutOfMemory;
  } else if (threads < 2) {
    created = new (std::nothrow) InlineRequestProcessor();
    if (!created) return eOutOfMemory;
  } else {
    ThreadGroupOptions options;
    options.maxThreads = threads;
    options.queueLength = queueLength;
    options.reportsSettings = true;
    created = NewThreadGroupProcessor(options);
    if (!created) return eOutOfMemory;
  }
  RequestProcessor* old = *slot;
  *slot = created;
  if (old && old != created) delete old;
  return sOk;
}

}  // namespace remote
}  // namespace yla
