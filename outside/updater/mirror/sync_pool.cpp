/*
 * Add starts threads on demand, up to m_threadCount, and they share one queue that holds at most
 * m_maxQueued descriptors; each worker takes one, fsyncs and closes it outside the lock, and keeps
 * the first errno. Wait blocks until the queue is empty and no worker is busy, then returns and
 * clears that error; the destructor waits the same way before setting m_quit and joining.
 */
#include "mirror/sync_pool.h"

#include <unistd.h>

#include <cerrno>

namespace updater_module {

SyncPool::SyncPool(size_t threads, size_t maxQueued) : m_threadCount(threads ? threads : 1), m_maxQueued(maxQueued) {}

SyncPool::~SyncPool() {
  Wait();
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_quit = true;
    m_changed.notify_all();
  }
  for (std::thread& t : m_threads) t.join();
}

void SyncPool::Add(int fd) {
  std::unique_lock<std::mutex> lock(m_mutex);
  if (m_threads.size() < m_threadCount) {
    try {
      m_threads.emplace_back([this] { Work(); });
    } catch (...) {
      // Without a thread of its own the file is synced here.
      if (m_threads.empty()) {
        lock.unlock();
        const int error = ::fsync(fd) == 0 ? 0 : errno;
        ::close(fd);
        std::lock_guard<std::mutex> relock(m_mutex);
        if (error && !m_error) m_error = error;
        return;
      }
    }
  }
  m_changed.wait(lock, [&] { return m_queue.size() < m_maxQueued; });
  m_queue.push_back(fd);
  m_changed.notify_all();
}

int SyncPool::Wait() {
  std::unique_lock<std::mutex> lock(m_mutex);
  m_changed.wait(lock, [&] { return m_queue.empty() && m_busy == 0; });
  const int error = m_error;
  m_error = 0;
  return error;
}

void SyncPool::Work() {
  std::unique_lock<std::mutex> lock(m_mutex);
  for (;;) {
    m_changed.wait(lock, [&] { return m_quit || !m_queue.empty(); });
    // Only m_quit wakes a worker with an empty queue, so queued descriptors are drained before any
    // worker ends.
    if (m_queue.empty()) return;
    const int fd = m_queue.front();
    m_queue.pop_front();
    ++m_busy;
    m_changed.notify_all();
    lock.unlock();
    int error = ::fsync(fd) == 0 ? 0 : errno;
    if (::close(fd) != 0 && !error) error = errno;
    lock.lock();
    --m_busy;
    if (error && !m_error) m_error = error;
    m_changed.notify_all();
  }
}

}  // namespace updater_module
