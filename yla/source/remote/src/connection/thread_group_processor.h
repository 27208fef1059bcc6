#pragma once
#include <cstdint>
#include <memory>

#include "yla/remote/connection/request_processor.h"

namespace yla {
namespace remote {

struct ThreadGroupOptions {
  // Threads of its own at most, made as tasks come and ended when idle; with
  // an executor, jobs of it at once.
  uint32_t maxThreads = 1;
  // Tasks waiting at most; 0: 10000.
  uint32_t queueLength = 0;
  // The pool kind: its settings can be read and changed.
  bool reportsSettings = false;
  // Runs each task as one job of this executor (an IThreadPool2, or anything
  // whose first own operation is AddTask) instead of on threads of its own.
  IObject* executor = nullptr;
  // Bounds the bytes of tasks waiting, together with other processors, and
  // counts those in hand.
  std::shared_ptr<ServerRequests> server;
};

// A processor on a group of threads of its own, or of jobs of an executor.
// Null when memory runs out.
RequestProcessor* NewThreadGroupProcessor(const ThreadGroupOptions& options);

}  // namespace remote
}  // namespace yla
