/*
 * Wakes an event loop's wait from another thread through a non-blocking pipe. Attach registers the
 * read end with the loop and asks for read readiness. Wake writes one byte to the write end from
 * any thread. The loop then calls OnEvents, which drains one chunk and detaches on an error, a
 * closed end or end of file. The write end is atomic because Wake and the destructor can run on
 * threads other than the loop's.
 */
#include "transports/wakeup_pipe.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "sockets/stream_socket.h"
#include "transports/event_loop.h"

namespace yla {
namespace remote {

namespace {
constexpr uint8_t kWakeByte = 0x75;
constexpr uint32_t kDrainChunk = 128;
}  // namespace

WakeupPipe::~WakeupPipe() {
  const int w = m_writeEnd.exchange(-1);
  if (w >= 0) ::close(w);
  if (m_readEnd >= 0) ::close(m_readEnd);
}

result_t WakeupPipe::Attach(EventLoop* loop) {
  if (!loop) return eInvalidArgument;
  int ends[2];
  // O_CLOEXEC keeps both ends out of child processes. Both ends are then set non-blocking, so a
  // full pipe makes Wake fail instead of block, and a drain never stalls the loop thread.
  if (::pipe2(ends, O_CLOEXEC) != 0) return SocketErrorResult(errno);
  (void)StreamSocket::SetNonBlocking(ends[0]);
  (void)StreamSocket::SetNonBlocking(ends[1]);
  m_readEnd = ends[0];
  m_writeEnd.store(ends[1]);
  // The loop watches the IOObject's fd, which is the read end.
  fd = m_readEnd;
  result_t r = loop->Register(this);
  // On failure both ends stay open until the destructor closes them.
  if (Failed(r)) return r;
  loop->SetReadInterest(this, true);
  // Stored last, so Detach does nothing until registration has finished.
  m_loop.store(loop);
  return sOk;
}

result_t WakeupPipe::Wake() {
  const int w = m_writeEnd.load();
  if (w < 0) return eInvalidState;
  // Counts every attempt, including writes that then fail.
  m_wakeCount.fetch_add(1);
  const uint8_t byte = kWakeByte;
  for (;;) {
    errno = 0;
    const ssize_t n = ::write(w, &byte, 1);
    if (n == 1) return sOk;
    if (n < 0 && errno == EINTR) continue;
    // Here n can only be 0, since a one-byte write that succeeded returned above. A full pipe
    // fails with EAGAIN and goes to SocketErrorResult instead.
    if (n >= 0) return eNotReady;
    return SocketErrorResult(errno);
  }
}

void WakeupPipe::OnEvents(uint32_t events) {
  // The read end never expects write readiness, so such an event is handled like an error.
  if (events & kEventWrite) events |= kEventError;
  if (m_readEnd < 0 || m_writeEnd.load() < 0 || (events & kEventError)) {
    Detach();
    return;
  }
  if (!(events & kEventRead)) return;
  uint8_t buffer[kDrainChunk];
  errno = 0;
  const ssize_t n = ::read(m_readEnd, buffer, sizeof(buffer));
  // Only one chunk is read per event, and the bytes serve only to count drained data.
  if (n > 0) {
    m_drainedBytes.fetch_add(static_cast<uint32_t>(n));
    return;
  }
  // A read of 0 means the write end is closed. That case and any error other than EINTR or EAGAIN
  // detach the pipe.
  if (n < 0 && (errno == EINTR || errno == EAGAIN)) return;
  Detach();
}

void WakeupPipe::Detach() {
  EventLoop* loop = m_loop.exchange(nullptr);
  if (loop) loop->Unregister(this);
}

}  // namespace remote
}  // namespace yla
