#pragma once
// Where the remote-call code runs a unit of work (incoming requests,
// asynchronous completions, close tasks): inline, on an own thread pool, or on
// an executor given by the caller.
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "yla/remote/connection/connection_interfaces.h"
#include "yla/remote/connection/remoting_statistics.h"
#include "yla/remote/connection/spin_lock.h"
#include "yla/rtl/object/interfaces.h"
#include "yla/system/threads/runnable.h"

namespace yla {
namespace remote {

struct IStreamControl;

// Owned and deleted by whoever created it (no reference count).
class RequestProcessor {
 public:
  virtual ~RequestProcessor() = default;
  // Runs task later on some thread (inline: at once); eInvalidState after Stop.
  virtual result_t Dispatch(IRunnable* task) = 0;
  // The same for a task that holds `bytes` of a request while it waits;
  // a processor that bounds such bytes may refuse it.
  virtual result_t DispatchHolding(IRunnable* task, size_t bytes) { return (void)bytes, Dispatch(task); }
  // The same for a request of the protocol's own that may make a remote
  // call (an interface query, a look-up): a processor that can runs it
  // without waiting for the threads its other tasks keep busy. Stop and
  // Wait wait for it as for any other task.
  virtual result_t DispatchProtocol(IRunnable* task) { return Dispatch(task); }
  // Refuses new tasks and waits for the accepted ones.
  virtual result_t Stop() = 0;
  // Refuses new tasks without waiting for anything.
  virtual void Refuse() = 0;
  virtual result_t Wait() = 0;
  virtual result_t GetSettings(RequestProcessorSettings* out) = 0;
  virtual result_t SetSettings(const RequestProcessorSettings* in) = 0;
  // The stream the tasks come from. A processor with threads of its own may
  // let a thread that has just finished a task read it for a short while,
  // so that the next request starts on that thread without a hand-over.
  // Refuse lets go of it. By default unused.
  virtual void SetIdleReader(IStreamControl*) {}
};

// With an executor (an IThreadPool2 or anything whose first own operation is
// AddTask): runs on it. Else fewer than 2 threads: inline. Else on up to
// `threads` threads of the processor's own. On success deletes the processor
// *slot held and stores the new one; on failure *slot is unchanged.
result_t CreateRequestProcessor(IServiceLocator* locator, IObject* executor, uint32_t threads, uint32_t queueLength,
                                RequestProcessor** slot);

// The same for the requests of a connection, which never run on the thread
// that hands them over (the loop thread): fewer than 2 threads and no
// executor give one thread of the processor's own.
result_t CreateConnectionProcessor(IServiceLocator* locator, IObject* executor, uint32_t threads,
                                   uint32_t queueLength, RequestProcessor** slot);

// Marks the running thread as one of `processor`'s while a task of it runs.
class ProcessorScope {
 public:
  explicit ProcessorScope(const RequestProcessor* processor);
  ~ProcessorScope();
  ProcessorScope(const ProcessorScope&) = delete;
  ProcessorScope& operator=(const ProcessorScope&) = delete;

 private:
  const RequestProcessor* m_previous;
};

// True while the calling thread runs a task of `processor`.
bool RunningOn(const RequestProcessor* processor);

// Deletes the processor. On one of its own threads, whose end the deletion
// waits for, it is kept instead and deleted by a later DeleteProcessor or
// ReapProcessors on another thread.
void DeleteProcessor(RequestProcessor* processor);
// Deletes the processors kept that way; does nothing inside a task.
void ReapProcessors();

}  // namespace remote
}  // namespace yla
