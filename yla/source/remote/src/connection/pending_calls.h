#pragma once
// The calls that wait in a receiver's list for their replies: the waiter of a
// synchronous call, on its caller's stack, and the record of an asynchronous
// one, whose completion runs on the request processor.
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "yla/remote/connection/connection_interfaces.h"
#include "yla/remote/connection/request_processor.h"
#include "yla/remote/orpc/orpc_interfaces.h"
#include "yla/remote/transport/byte_stream.h"
#include "yla/rtl/object/objptr.h"
#include "yla/rtl/types/types.h"

namespace yla {
namespace remote {

class IncomingRequest;

// Head of a record in the receiver's list of calls waiting for replies.
class PendingCall {
 public:
  explicit PendingCall(uint64_t callNumber) : callNumber(callNumber) {}
  // Called with the list mutex held; true when the record took the result.
  virtual bool Complete(result_t code, vector_t<uint8_t>* payload) = 0;
  virtual bool DeliverNested(IncomingRequest* request) = 0;

  PendingCall* prev = nullptr;
  PendingCall* next = nullptr;
  uint64_t callNumber;

  // List mutex held.
  void Unlink() {
    if (prev) prev->next = next;
    if (next) next->prev = prev;
    prev = next = nullptr;
  }
  bool Linked() const { return next != nullptr; }

 protected:
  ~PendingCall() = default;
};

// The waiter of one synchronous call, on the caller's stack.
class SyncCallWaiter final : public PendingCall, public AwaitedCall {
 public:
  SyncCallWaiter(uint64_t callNumber, vector_t<uint8_t>* reply) : PendingCall(callNumber), m_reply(reply) {}
  ~SyncCallWaiter();

  bool Complete(result_t code, vector_t<uint8_t>* payload) override;
  bool DeliverNested(IncomingRequest* request) override;
  // The call ends at once with 0x80000051.
  void Abandon() override;

  // Waits until completion, running nested requests meanwhile. timeoutMs 0:
  // no limit; otherwise the limit starts again after each nested request of
  // this call, and after nothing else. With a stream that lets it, the
  // waiting thread reads the answer itself while no other thread reads: one
  // thread hand-off less per call. *ended: it timed out (0x80020221) or was
  // abandoned, and the caller unlinks it.
  result_t Wait(uint32_t timeoutMs, bool* ended, IStreamControl* reader);

 private:
  // Completed, or a nested request to run.
  static bool Ready(void* self);

  void Signal();

  vector_t<uint8_t>* m_reply;
  std::mutex m_eventMutex;
  std::condition_variable m_event;
  bool m_signalled = false;
  result_t m_result = sOk;
  bool m_completed = false;
  bool m_abandoned = false;
  IncomingRequest* m_nested = nullptr;
  std::recursive_mutex m_mutex;
};

// A call sent by SendAsync whose reply is still to come.
class AsyncCallRecord final : public PendingCall {
 public:
  AsyncCallRecord(uint64_t callNumber, RequestProcessor* processor, ICallCompletion* completion)
      : PendingCall(callNumber), m_processor(processor), m_completion(completion) {}

  bool Complete(result_t code, vector_t<uint8_t>* payload) override;
  bool DeliverNested(IncomingRequest*) override { return false; }

  // The processor takes nothing any more (a local Close): the completion runs
  // here, so the caller still hears the end of its call.
  void CompleteHere(result_t code);

  // Drops the record without running its completion.
  void Discard() {
    Unlink();
    delete this;
  }

 private:
  RequestProcessor* m_processor;  // not referenced
  objptr_t<ICallCompletion> m_completion;
};

}  // namespace remote
}  // namespace yla
