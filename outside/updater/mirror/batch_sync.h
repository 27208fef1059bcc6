#pragma once
// Makes the staged files of an index durable as one batch, before the index
// that names them is placed, at a cost set by those files alone: each file's
// writeback starts as soon as it is written (sync_file_range), so by the time
// it is waited for (fdatasync) its data is mostly on the disk already. Other
// programs' unsynced writes on the same filesystem are never waited for (no
// syncfs). At most kOpenFiles descriptors are held: the oldest is waited for
// and closed when another comes.
#include <cstddef>
#include <cstdint>
#include <deque>

namespace updater_module {

class BatchSync {
 public:
  // The two calls made on a file's descriptor (replaced in tests).
  struct Calls {
    int (*startWriteback)(int fd);
    int (*dataSync)(int fd);
  };
  static constexpr size_t kOpenFiles = 64;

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
  void SyncOldest();

  const Calls m_calls;
  std::deque<int> m_open;
  int m_error = 0;
};

}  // namespace updater_module
