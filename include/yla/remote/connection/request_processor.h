#pragma once
// Where the remote-call code runs a unit of work (incoming requests,
// asynchronous completions, close tasks): inline, on an own thread pool, or on
// an executor given by the caller.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "yla/remote/connection/connection_interfaces.h"
#include "yla/remote/connection/remoting_statistics.h"
#include "yla/remote/connection/spin_lock.h"
#include "yla/rtl/object/interfaces.h"
#include "yla/system/threads/runnable.h"

namespace yla {
namespace remote {

struct IStreamControl;
class ServerRequests;

// A call that a task waits for on some connection. Abandon ends it at once
// (the caller sees 0x80000051) and must not block.
class AwaitedCall {
 public:
  virtual void Abandon() = 0;

 protected:
  ~AwaitedCall() = default;
};

// Owned and deleted by whoever created it (no reference count).
class RequestProcessor {
 public:
  RequestProcessor() = default;
  RequestProcessor(const RequestProcessor&) = delete;
  RequestProcessor& operator=(const RequestProcessor&) = delete;
  virtual ~RequestProcessor() = default;
  // Runs task later on some thread (inline: at once); eInvalidState after Stop.
  virtual result_t Dispatch(IRunnable* task) = 0;
  // The same for a task that holds `bytes` of a request while it waits;
  // a processor that bounds such bytes may refuse it.
  virtual result_t DispatchHolding(IRunnable* task, size_t bytes) { return (void)bytes, Dispatch(task); }
  // Refuses new tasks and waits for the accepted ones.
  virtual result_t Stop() = 0;
  // Refuses new tasks without waiting for anything, and ends the calls its
  // tasks wait for (AbandonCalls).
  virtual void Refuse() = 0;
  virtual result_t Wait() = 0;
  virtual result_t GetSettings(RequestProcessorSettings* out) = 0;
  virtual result_t SetSettings(const RequestProcessorSettings* in) = 0;
  // The stream the tasks come from. A processor with threads of its own may
  // let a thread that has just finished a task read it for a short while,
  // so that the next request starts on that thread without a hand-over,
  // and holds back its tasks while the stream's unwritten answers are over
  // their share. Refuse lets go of it. By default unused.
  virtual void SetIdleReader(IStreamControl*) {}

  // The calls its tasks wait for, on whatever connection: Refuse ends them,
  // so that a connection that closes lets go of the requests it runs even
  // while they wait on a peer that never answers. Await is false, and
  // nothing is kept, once the processor takes no more work: such a call is
  // not waited for.
  bool Await(AwaitedCall* call);
  void Unawait(AwaitedCall* call);

 protected:
  // Ends the calls waited for now, and refuses those to come.
  void AbandonCalls();

 private:
  std::mutex m_callsMutex;
  std::vector<AwaitedCall*> m_calls;
  bool m_callsEnded = false;
};

// With an executor (an IThreadPool2 or anything whose first own operation is
// AddTask): runs on it. Else fewer than 2 threads: inline. Else on up to
// `threads` threads of the processor's own. On success deletes the processor
// *slot held and stores the new one; on failure *slot is unchanged.
result_t CreateRequestProcessor(IServiceLocator* locator, IObject* executor, uint32_t threads, uint32_t queueLength,
                                RequestProcessor** slot);

// The same for the requests of one connection, which never run on the
// thread that hands them over (the loop thread): on threads of the
// connection's own, made as its requests come, up to `threads` (at least
// one) and ended when idle; with an executor, as jobs of it, at most
// `threads` at once, each job one task, so that the connections sharing it
// take turns. `server`, when given, is what the connection shares with the
// other connections of its server (ServerRequests).
result_t CreateConnectionProcessor(IServiceLocator* locator, IObject* executor, uint32_t threads,
                                   uint32_t queueLength, const std::shared_ptr<ServerRequests>& server,
                                   RequestProcessor** slot);

// What the connections of one server share of their requests. The bytes of
// those that wait to run are bounded: past the bound, a connection that
// holds its share of them (the bound divided among the connections holding
// some) has further requests refused; one that holds none is always heard.
// And those accepted and not yet ended are counted, so that the server can
// wait for them all, its connections closed long ago among them.
class ServerRequests {
 public:
  explicit ServerRequests(uint64_t mostWaitingBytes) : m_most(mostWaitingBytes) {}
  // Counts `bytes` more for a connection that holds *held; false, and
  // nothing counted, when it is refused. *held is the caller's, guarded by it.
  bool AddWaiting(uint64_t* held, uint64_t bytes);
  void RemoveWaiting(uint64_t* held, uint64_t bytes);
  // A request accepted; and ended, run or let go of unrun.
  void Begin() { m_inHand.fetch_add(1); }
  void End();
  // Until every request accepted has ended.
  void WaitAllEnded();

 private:
  const uint64_t m_most;
  std::atomic<uint64_t> m_total{0};
  std::atomic<uint32_t> m_holders{0};
  std::atomic<uint64_t> m_inHand{0};
  std::atomic<uint32_t> m_waiters{0};
  std::mutex m_mutex;
  std::condition_variable m_ended;
};

bool RunningOn(const RequestProcessor* processor);

// Marks the running thread as one of `processor`'s while a task of it runs.
// Scopes nest: a thread waiting in a call runs the requests nested in it.
class ProcessorScope {
 public:
  explicit ProcessorScope(RequestProcessor* processor);
  ~ProcessorScope();
  ProcessorScope(const ProcessorScope&) = delete;
  ProcessorScope& operator=(const ProcessorScope&) = delete;

 private:
  friend class AwaitScope;
  friend bool RunningOn(const RequestProcessor* processor);
  RequestProcessor* m_processor;
  const ProcessorScope* m_outer;
};

// True while the calling thread runs a task of `processor`, innermost.
bool RunningOn(const RequestProcessor* processor);
// True while the calling thread runs a task of any processor.
bool RunningAnyTask();

// Makes `call` the call waited for by every processor whose task the
// calling thread runs, at any depth, while it lives.
class AwaitScope {
 public:
  explicit AwaitScope(AwaitedCall* call);
  ~AwaitScope();
  AwaitScope(const AwaitScope&) = delete;
  AwaitScope& operator=(const AwaitScope&) = delete;
  // One of them takes no more work: the call is not to be waited for.
  bool Refused() const { return m_refused; }

 private:
  AwaitedCall* m_call;
  std::vector<RequestProcessor*> m_processors;
  bool m_refused = false;
};

// Deletes the processor. On one of its own threads, whose end the deletion
// waits for, it is kept instead and deleted by a later DeleteProcessor or
// ReapProcessors on another thread.
void DeleteProcessor(RequestProcessor* processor);
// Deletes the processors kept that way; does nothing inside a task.
void ReapProcessors();

}  // namespace remote
}  // namespace yla
