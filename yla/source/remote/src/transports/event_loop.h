#pragma once
// The event loop of a transport: waits on the descriptors of registered
// objects with epoll and calls them on readiness or when their deadline has
// passed. Registered objects are weakly referenced, so an object released
// between two cycles is skipped instead of called. What a cycle costs depends
// on what became ready, not on how many objects are registered.
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <unordered_map>
#include <utility>

#include "transports/io_object.h"

namespace yla {
namespace remote {

class WakeupPipe;

class EventLoop {
 public:
  EventLoop() = default;
  EventLoop(const EventLoop&) = delete;
  EventLoop& operator=(const EventLoop&) = delete;
  ~EventLoop();

  // Room for n objects and the wake-up pipe; called once.
  result_t Init(uint32_t n);
  result_t Register(IOObject* object);
  void Unregister(IOObject* object);
  result_t SetReadInterest(IOObject* object, bool on);
  result_t SetWriteInterest(IOObject* object, bool on);
  // Calls the object with kEventTimeout once `atMs` (monotonic ms) has passed; 0 cancels.
  result_t SetDeadline(IOObject* object, uint64_t atMs);
  result_t Reserve(uint32_t n);
  // One cycle: 0 objects were called, 1 none within the time-out, negative a wait failure.
  result_t RunOnce(int32_t timeoutMs);
  // Calls every live object once with kEventError.
  void CloseAll();
  result_t Wake();
  // Takes the pipe out of the loop (the transport's shutdown detaches and releases it).
  WakeupPipe* TakeWakeup();

  uint32_t Count();
  std::recursive_mutex& Mutex() { return m_mutex; }
  // True on the thread that runs this loop's cycle right now.
  bool OnLoopThread() const;
  // Cycles run so far.
  uint64_t Cycles() const { return m_cycles.load(); }

 private:
  struct Entry {
    IOObject* object;      // valid while registered
    IWeakReference* weak;  // one block reference
  };

  // The epoll descriptor, made on first need; the mutex is held.
  result_t EnsureEpoll();
  // Tells epoll what the object asks for now; the mutex is held.
  result_t Arm(IOObject* object, int op);
  result_t SetInterest(IOObject* object, uint32_t bit, bool on);
  // The wait's time-out: timeoutMs shortened to the nearest deadline.
  int32_t WaitTimeout(int32_t timeoutMs);
  // Calls the objects whose deadline has passed; true when one was called.
  bool FireDeadlines();

  int m_epoll = -1;
  std::unordered_map<uint64_t, Entry> m_entries;
  // (deadline, token) of every registered object that has one.
  std::set<std::pair<uint64_t, uint64_t>> m_deadlines;
  uint64_t m_nextToken = 0;
  IOObject* m_first = nullptr;
  IOObject* m_last = nullptr;
  uint32_t m_count = 0;
  std::recursive_mutex m_mutex;
  // One thread at a time runs a cycle; a handler may run a nested one.
  std::recursive_mutex m_cycleMutex;
  uint32_t m_generation = 0;
  WakeupPipe* m_wakeup = nullptr;
  // When the current wait ends by itself (monotonic ms); 0: not waiting, ~0: no end.
  uint64_t m_waitingUntil = 0;
  std::atomic<uint64_t> m_cycles{0};
};

// Monotonic milliseconds, for deadlines.
uint64_t MonotonicMs();
// True while this thread runs a cycle of some loop: it must wait for nobody.
bool OnAnyLoopThread();
}  // namespace remote
}  // namespace yla
