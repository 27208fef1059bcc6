#include "mirror/batch_sync.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace updater_module {

namespace {

constexpr uint64_t kEarlyWriteback = 1 << 20;

}  // namespace

BatchSync::~BatchSync() { CloseKept(); }

void BatchSync::CloseKept() {
  for (int fd : m_kept) ::close(fd);
  m_kept.clear();
}

void BatchSync::Add(int fd, uint64_t size) {
  if (size >= kEarlyWriteback) ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
  if (!m_wholeFilesystem && m_kept.size() < m_fsyncEach) {
    m_kept.push_back(fd);
    return;
  }
  m_wholeFilesystem = true;
  CloseKept();
  ::close(fd);
}

int BatchSync::Finish(int filesystemFd) {
  int error = 0;
  if (m_wholeFilesystem) {
    if (::syncfs(filesystemFd) != 0) error = errno;
  } else {
    for (int fd : m_kept)
      if (::fsync(fd) != 0 && !error) error = errno;
  }
  CloseKept();
  m_wholeFilesystem = false;
  return error;
}

}  // namespace updater_module
