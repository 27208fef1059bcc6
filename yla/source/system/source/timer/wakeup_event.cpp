/*
 * Gives the timer thread a single-waiter auto-reset event built on a pipe. Signal writes one byte
 * unless the event is already set, and WaitImpl polls the read end and then consumes that byte.
 * m_signalled, guarded by m_mutex, keeps at most one byte in the pipe and decides between
 * signalled and timed out.
 */
#include "wakeup_event.h"

#include <fcntl.h>
#include <poll.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "yla/rtl/result/result_text.h"

namespace yla {
namespace timer {

namespace {
uint64_t MonotonicMs() {
  timespec ts{};
  // A clock failure reads as 0.
  if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) return 0;
  return uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u;
}
}  // namespace

result_t WakeupEvent::Create() {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return ResultFromErrno(errno);
  // poll has no limit on descriptor numbers, so any pipe will do.
  m_read = fds[0];
  m_write = fds[1];
  m_created = true;
  m_signalled = false;
  return sOk;
}

void WakeupEvent::Destroy() {
  if (!m_created) return;
  close(m_read);
  close(m_write);
  m_read = m_write = -1;
  m_created = false;
}

result_t WakeupEvent::Signal() {
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  // A second Signal before the wait adds no byte, so one wait consumes every pending signal.
  if (m_signalled) return sOk;
  m_signalled = true;
  const char byte = '*';
  for (;;) {
    ssize_t n = write(m_write, &byte, 1);
    if (n == 1) break;
    // The write is retried only when interrupted; any other error ends the loop.
    if (n < 0 && errno != EINTR) break;
  }
  return sOk;
}

result_t WakeupEvent::Wait() { return WaitImpl(-1); }

result_t WakeupEvent::WaitFor(uint32_t ms) {
  // The value is clamped because poll takes an int timeout.
  return WaitImpl(ms > 0x7FFFFFFFu ? 0x7FFFFFFF : static_cast<int>(ms));
}

result_t WakeupEvent::WaitImpl(int timeoutMs) {
  uint64_t start = MonotonicMs();
  int left = timeoutMs;
  for (;;) {
    pollfd p{m_read, POLLIN, 0};
    // A timeout of -1 makes poll wait with no limit.
    int n = poll(&p, 1, left);
    if (n >= 0) break;
    if (errno != EINTR) return ResultFromErrno(errno);
    if (timeoutMs >= 0) {
      uint64_t spent = MonotonicMs() - start;
      if (spent >= uint64_t(timeoutMs)) break;  // nothing left: a time-out
      // After an interrupt only the time still left is waited. Example: 100 ms with 30 ms spent
      // waits 70 ms more.
      left = timeoutMs - static_cast<int>(spent);
    }
  }
  std::lock_guard<std::recursive_mutex> lock(m_mutex);
  // The flag, not the poll result, tells a signal from a time-out.
  if (!m_signalled) return sFalse;
  m_signalled = false;
  char byte;
  for (;;) {
    ssize_t n = read(m_read, &byte, 1);
    if (n == 1) break;
    if (n < 0 && errno != EINTR) break;
  }
  return sOk;
}

}  // namespace timer
}  // namespace yla
