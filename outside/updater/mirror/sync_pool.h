#pragma once
// Makes staged files durable as a batch: each handed-over descriptor is
// fsynced and closed by one of a few threads while the run goes on fetching,
// and Wait() returns once all are done. A few concurrent fsyncs share the
// filesystem's journal commits, so small files cost no stall each.
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace updater_module {

class SyncPool {
 public:
  explicit SyncPool(size_t threads = 4, size_t maxQueued = 64);
  ~SyncPool();
  SyncPool(const SyncPool&) = delete;
  SyncPool& operator=(const SyncPool&) = delete;

  // Takes the descriptor; waits while the queue is full.
  void Add(int fd);
  // 0 once everything handed over is synced and closed, or the first errno.
  int Wait();

 private:
  void Work();

  const size_t m_threadCount;
  const size_t m_maxQueued;
  std::vector<std::thread> m_threads;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::deque<int> m_queue;
  size_t m_busy = 0;
  int m_error = 0;
  bool m_quit = false;
};

}  // namespace updater_module
