#pragma once
// Makes the staged files of an index durable as one batch, before the index
// that names them is placed. A few files are fsynced one by one; beyond that
// one syncfs of the filesystem flushes them all in a single pass instead of a
// synchronous write per file. Large files start their writeback as soon as
// they are written, so the flush at the end has little left to do.
#include <cstddef>
#include <cstdint>
#include <vector>

namespace updater_module {

class BatchSync {
 public:
  explicit BatchSync(size_t fsyncEach = 16) : m_fsyncEach(fsyncEach) {}
  ~BatchSync();
  BatchSync(const BatchSync&) = delete;
  BatchSync& operator=(const BatchSync&) = delete;

  // Takes the descriptor of a written file.
  void Add(int fd, uint64_t size);
  // 0 once everything added is on disk, or the errno of the failure.
  // `filesystemFd` is any descriptor opened on the files' filesystem before
  // they were written (so its view of writeback errors covers them).
  int Finish(int filesystemFd);

 private:
  void CloseKept();

  const size_t m_fsyncEach;
  std::vector<int> m_kept;
  bool m_wholeFilesystem = false;
};

}  // namespace updater_module
