#pragma once
// The request threads of one server, shared by all its connections. Each
// connection hands its tasks to a lane of its own; the threads take them
// lane after lane, so a connection with many requests waiting delays another
// by at most one request per thread, and the server never runs more threads
// than its bound, whatever number of connections it holds. The protocol's
// interface queries and look-ups, which may call another peer, run beside
// them on two threads of their own.
#include <cstdint>
#include <memory>

#include "yla/remote/connection/request_processor.h"

namespace yla {
namespace remote {

struct SchedulerCore;

class RequestScheduler {
 public:
  // With an executor (the server's own pool) the threads are its tasks and
  // maxThreads follows its size; else up to maxThreads threads of its own.
  // Past maxWaitingBytes of requests waiting, a connection that holds its
  // share of them already has its further requests refused.
  static result_t Create(IServiceLocator* locator, IObject* executor, uint32_t maxThreads, uint64_t maxWaitingBytes,
                         std::unique_ptr<RequestScheduler>* out);
  ~RequestScheduler();
  RequestScheduler(const RequestScheduler&) = delete;
  RequestScheduler& operator=(const RequestScheduler&) = delete;

  // The processor of one connection: at most laneThreads of its tasks run at
  // once and at most queueLength wait. `reportsSettings`: the lane answers
  // GetSettings and SetSettings with those two.
  result_t CreateLane(uint32_t laneThreads, uint32_t queueLength, bool reportsSettings, RequestProcessor** slot);
  void SetMaxThreads(uint32_t maxThreads);
  // Refuses every task from now on and waits for the threads to leave.
  void Shutdown();

 private:
  explicit RequestScheduler(std::shared_ptr<SchedulerCore> core);

  std::shared_ptr<SchedulerCore> m_core;
};

}  // namespace remote
}  // namespace yla
