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
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_ending = true;
  }
  m_work.notify_all();
  for (std::thread& t : m_threads) t.join();
  // Left by a run that ended without Finish: closed unsynced.
  for (int fd : m_waiting) ::close(fd);
}

void BatchSync::Add(int fd) {
  // Only a hint: a filesystem without it still gets the fdatasync.
  m_calls.startWriteback(fd);
  std::unique_lock<std::mutex> lock(m_mutex);
  if (m_threads.empty()) {
    // A run that stages nothing starts no thread.
    for (size_t i = 0; i < kThreads; ++i) m_threads.emplace_back(&BatchSync::Work, this);
  }
  m_done.wait(lock, [this] { return m_waiting.size() + m_busy < kOpenFiles; });
  m_waiting.push_back(fd);
  lock.unlock();
  m_work.notify_one();
}

void BatchSync::Work() {
  std::unique_lock<std::mutex> lock(m_mutex);
  for (;;) {
    m_work.wait(lock, [this] { return m_ending || !m_waiting.empty(); });
    if (m_waiting.empty()) return;
    const int fd = m_waiting.front();
    m_waiting.pop_front();
    ++m_busy;
    lock.unlock();
    const int error = m_calls.dataSync(fd) == 0 ? 0 : errno ? errno : EIO;
    ::close(fd);
    lock.lock();
    --m_busy;
    if (error && !m_error) m_error = error;
    // Only the run's thread waits for this.
    m_done.notify_one();
  }
}

int BatchSync::Finish() {
  std::unique_lock<std::mutex> lock(m_mutex);
  m_done.wait(lock, [this] { return m_waiting.empty() && m_busy == 0; });
  const int error = m_error;
  m_error = 0;
  return error;
}

}  // namespace updater_module
