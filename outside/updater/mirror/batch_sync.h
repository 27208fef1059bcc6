#pragma once
// Makes the staged files of a run durable as they are written, at a cost set
// by those files alone: each file's writeback starts as soon as it is written
// (sync_file_range), and a few threads wait for the files (fdatasync) side by
// side while the run goes on, so the disk sees many of those writes at once
// instead of one synchronous write after another. Other programs' unsynced
// writes on the same filesystem are never waited for (no syncfs). At most
// kOpenFiles descriptors wait at a time: Add waits when that many do.
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

namespace updater_module {

class BatchSync {
 public:
  // The two calls made on a file's descriptor (replaced in tests).
  struct Calls {
    int (*startWriteback)(int fd);
    int (*dataSync)(int fd);
  };
  static constexpr size_t kOpenFiles = 64;
  static constexpr size_t kThreads = 8;

  BatchSync();
  explicit BatchSync(Calls calls) : m_calls(calls) {}
  ~BatchSync();
  BatchSync(const BatchSync&) = delete;
  BatchSync& operator=(const BatchSync&) = delete;

  // Takes the descriptor of a written file.
  void Add(int fd);
  // 0 once everything added is on disk, or the errno of the first failure.
  int Finish();

 private:
  void Work();

  const Calls m_calls;
  std::mutex m_mutex;
  std::condition_variable m_work;  // a file waits, or the end
  std::condition_variable m_done;  // a file was synced
  std::deque<int> m_waiting;
  size_t m_busy = 0;  // taken by a thread, not yet synced
  bool m_ending = false;
  int m_error = 0;
  std::vector<std::thread> m_threads;
};

}  // namespace updater_module
