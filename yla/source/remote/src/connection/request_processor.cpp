#include "yla/remote/connection/request_processor.h"

#include "connection/executor_processor.h"
#include "connection/thread_group_processor.h"

#include <atomic>
#include <mutex>
#include <new>
#include <vector>

#include "yla/rtl/object/module_counter.h"

namespace yla {
namespace remote {

namespace {
thread_local const RequestProcessor* t_processor = nullptr;
}  // namespace

ProcessorScope::ProcessorScope(const RequestProcessor* processor) : m_previous(t_processor) {
  t_processor = processor;
}
ProcessorScope::~ProcessorScope() { t_processor = m_previous; }

bool RunningOn(const RequestProcessor* processor) { return processor && t_processor == processor; }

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
  if (t_processor) return;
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
    m_running.store(false);
    return sOk;
  }
  void Refuse() override { m_running.store(false); }
  result_t Wait() override { return sOk; }
  result_t GetSettings(RequestProcessorSettings*) override { return eNotSupported; }
  result_t SetSettings(const RequestProcessorSettings*) override { return eNotSupported; }

 private:
  std::atomic<bool> m_running{true};
};

}  // namespace

result_t CreateConnectionProcessor(IServiceLocator* locator, IObject* executor, uint32_t threads,
                                   uint32_t queueLength, RequestProcessor** slot) {
  if (!slot) return eInvalidArgument;
  if (executor || threads >= 2) return CreateRequestProcessor(locator, executor, threads, queueLength, slot);
  RequestProcessor* created = NewThreadGroupProcessor(1, queueLength, false);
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
    created = NewThreadGroupProcessor(threads, queueLength, true);
    if (!created) return eOutOfMemory;
  }
  RequestProcessor* old = *slot;
  *slot = created;
  if (old && old != created) delete old;
  return sOk;
}

}  // namespace remote
}  // namespace yla
