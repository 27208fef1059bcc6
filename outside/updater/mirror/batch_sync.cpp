#include "mirror/batch_sync.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace updater_module {

namespace {

int StartWriteback(int fd) { return ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE); }

int DataSync(int fd) {
  int r;
  do r = ::fdatasync(fd);
  while (r != 0 && errno == EINTR);
  return r;
}

}  // namespace

BatchSync::BatchSync() : m_calls{&StartWriteback, &DataSync} {}

BatchSync::~BatchSync() {
  for (int fd : m_open) ::close(fd);
}

void BatchSync::Add(int fd) {
  // Only a hint: a filesystem without it still gets the fdatasync.
  m_calls.startWriteback(fd);
  m_open.push_back(fd);
  if (m_open.size() > kOpenFiles) SyncOldest();
}

void BatchSync::SyncOldest() {
  const int fd = m_open.front();
  m_open.pop_front();
  if (m_calls.dataSync(fd) != 0 && !m_error) m_error = errno ? errno : EIO;
  ::close(fd);
}

int BatchSync::Finish() {
  while (!m_open.empty()) SyncOldest();
  const int error = m_error;
  m_error = 0;
  return error;
}

}  // namespace updater_module
