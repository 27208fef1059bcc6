#pragma once
// Cold copies side by side. Jobs are taken in order by a few threads, never
// more than a window ahead of the job the run waits for: the run still
// reports each file in the list's order, and holds only a few files open.
// A staged file is written through a buffer, so a source that hands over
// small pieces (a transfer's 16 KiB) reaches the disk in large writes.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace updater_module {

class OrderedPool {
 public:
  // `work(job, worker)` for every job in [0, count), on `threads` threads;
  // `worker` in [0, threads) tells which thread's own resources to use.
  using Work = std::function<void(size_t job, size_t worker)>;
  OrderedPool(size_t count, size_t threads, Work work);
  ~OrderedPool();
  OrderedPool(const OrderedPool&) = delete;
  OrderedPool& operator=(const OrderedPool&) = delete;

  // Waits until job `job` is done, calling `idle` every `interval` meanwhile.
  // Jobs are waited for in order; those before `job` count as handled, which
  // lets the next ones start.
  void Wait(size_t job, std::chrono::milliseconds interval, const std::function<void()>& idle);
  // Starts no further job and waits for the running ones. The number of jobs
  // that were started.
  size_t Stop();

 private:
  void Loop(size_t worker);

  const size_t m_count;
  const size_t m_window;
  const Work m_work;
  std::mutex m_mutex;
  std::condition_variable m_wake;  // workers: a job may start, or the end
  std::condition_variable m_done;  // the waiter: a job is done
  size_t m_next = 0;               // the next job to start
  size_t m_base = 0;               // the job waited for: at most m_window from it on are out
  std::vector<bool> m_finished;
  bool m_stopping = false;
  std::vector<std::thread> m_threads;
};

// Appends to a descriptor in pieces of at least its capacity while the bytes
// stream in. A piece smaller than `streaming` means they trickle: nothing is
// gained by holding them, and what came is written at once (a stop or a
// crash then keeps it for the next try).
class BufferedWriter {
 public:
  BufferedWriter(size_t capacity, size_t streaming) : m_capacity(capacity), m_streaming(streaming) {}
  // The descriptor written to from now on; what is held is dropped.
  void Reset(int fd) {
    m_fd = fd;
    m_used = 0;
  }
  // False with errno set when a write fails.
  bool Append(const char* data, size_t size);
  bool Flush();
  // What is held goes unwritten (the file starts over).
  void Drop() { m_used = 0; }

 private:
  const size_t m_capacity;
  const size_t m_streaming;
  std::unique_ptr<char[]> m_buffer;  // made on the first small piece
  size_t m_used = 0;
  int m_fd = -1;
};

}  // namespace updater_module
