/*
 * Runs numbered jobs on a few threads, never letting them get more than a window ahead of the job
 * being waited for, and buffers small writes to a descriptor. Workers take m_next under the mutex
 * only while it is below m_base + m_window. Wait raises m_base, which wakes them, and blocks until
 * its job is marked finished. Stop ends the loops and joins the threads. BufferedWriter gathers
 * small pieces in a buffer made on first use and writes them out through WriteAll.
 */
#include "mirror/copy_pool.h"

#include <cstring>

#include "index/regular_file.h"

namespace updater_module {

OrderedPool::OrderedPool(size_t count, size_t threads, Work work)
    : m_count(count), m_window(threads ? threads : 1), m_work(std::move(work)), m_finished(count, false) {
  // There are never more threads than jobs, so a count of 0 starts none.
  const size_t n = std::min(m_window, count);
  m_threads.reserve(n);
  try {
    for (size_t i = 0; i < n; ++i) m_threads.emplace_back([this, i] { Loop(i); });
  } catch (...) {
    // The threads already started are joined before rethrowing, since destroying a joinable
    // std::thread terminates the program.
    Stop();
    throw;
  }
}

OrderedPool::~OrderedPool() { Stop(); }

void OrderedPool::Loop(size_t worker) {
  std::unique_lock<std::mutex> lock(m_mutex);
  for (;;) {
    // With a window of 4 and m_base 0, jobs 0 to 3 may start; job 4 waits until Wait(1) raises
    // m_base to 1.
    m_wake.wait(lock, [&] { return m_stopping || m_next >= m_count || m_next < m_base + m_window; });
    if (m_stopping || m_next >= m_count) return;
    const size_t job = m_next++;
    lock.unlock();
    m_work(job, worker);
    lock.lock();
    m_finished[job] = true;
    m_done.notify_all();
  }
}

void OrderedPool::Wait(size_t job, std::chrono::milliseconds interval, const std::function<void()>& idle) {
  std::unique_lock<std::mutex> lock(m_mutex);
  if (job > m_base) {
    m_base = job;
    m_wake.notify_all();
  }
  while (!m_finished[job]) {
    // wait_for returns the predicate, so false means the interval ran out; idle then runs without
    // the lock.
    if (m_done.wait_for(lock, interval, [&] { return bool(m_finished[job]); })) break;
    lock.unlock();
    idle();
    lock.lock();
  }
}

size_t OrderedPool::Stop() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stopping = true;
  }
  m_wake.notify_all();
  for (std::thread& t : m_threads)
    if (t.joinable()) t.join();
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_next;
}

bool BufferedWriter::Append(const char* data, size_t size) {
  if (m_used + size > m_capacity && !Flush()) return false;
  // A large piece goes straight through.
  if (size >= m_capacity) return WriteAll(m_fd, data, size);
  if (!m_buffer) m_buffer.reset(new char[m_capacity]);
  std::memcpy(m_buffer.get() + m_used, data, size);
  m_used += size;
  // With streaming 16384, a 4096-byte piece means the bytes trickle, so it is flushed at once;
  // larger pieces stay held.
  return size >= m_streaming || Flush();
}

bool BufferedWriter::Flush() {
  if (!m_used) return true;
  const size_t used = m_used;
  m_used = 0;
  return WriteAll(m_fd, m_buffer.get(), used);
}

}  // namespace updater_module
