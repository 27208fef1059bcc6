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
#include <new>
#include <set>
#include <unordered_map>
#include <utility>

#include "yla/rtl/object/interfaces.h"
#include "yla/rtl/object/module_counter.h"

namespace yla {
namespace remote {

constexpr uint32_t kEventRead = 1;
constexpr uint32_t kEventWrite = 2;
constexpr uint32_t kEventError = 4;
// The object's deadline (EventLoop::SetDeadline) has passed.
constexpr uint32_t kEventTimeout = 8;

constexpr uint32_t kInterestRead = 1;
constexpr uint32_t kInterestWrite = 2;

struct IIOEventHandler : IObject {
  static constexpr iid_t IID = 0x0e135e64;
  virtual void OnEvents(uint32_t events) = 0;

 protected:
  ~IIOEventHandler() = default;
};

struct IWeakReference : IObject {
  // Null and 1 once the object is gone.
  virtual result_t Resolve(iid_t iid, void** out) = 0;

 protected:
  ~IWeakReference() = default;
};

struct IWeakReferenceSource : IObject {
  static constexpr iid_t IID = 0x093b54f2;
  virtual result_t GetWeakReference(IWeakReference** out) = 0;

 protected:
  ~IWeakReferenceSource() = default;
};

// Holds the strong count of its object, so a weak reference can tell whether
// the object is still there and take a reference only while it is.
class WeakReferenceBlock final : public IWeakReference {
 public:
  WeakReferenceBlock() { ::yla::detail::ModuleLockIncrement(); }
  ~WeakReferenceBlock() { ::yla::detail::ModuleLockDecrement(); }

  uint32_t AddRef() override { return blockCount.fetch_add(1) + 1; }
  uint32_t Release() override;
  result_t QueryInterface(iid_t iid, void** out) override;
  result_t Resolve(iid_t iid, void** out) override;

  std::atomic<IObject*> object{nullptr};
  std::atomic<uint32_t> strongCount{0};
  std::atomic<uint32_t> blockCount{1};
};

class EventLoop;

// Base of every object registered with an event loop. AddRef and Release count
// in the weak-reference block; the last Release deletes the object.
class IOObject : public IIOEventHandler, public IWeakReferenceSource {
 public:
  IOObject(const IOObject&) = delete;
  IOObject& operator=(const IOObject&) = delete;

  uint32_t AddRef() override;
  uint32_t Release() override;
  result_t QueryInterface(iid_t iid, void** out) override;
  result_t GetWeakReference(IWeakReference** out) override;

  // Makes an object of T with its block; the caller holds the only reference.
  template <class T, class... Args>
  static T* Create(Args&&... args) {
    WeakReferenceBlock* block = new WeakReferenceBlock();
    T* object;
    try {
      object = new T(std::forward<Args>(args)...);
    } catch (...) {
      block->Release();
      throw;
    }
    static_cast<IOObject*>(object)->AttachBlock(block);
    block->Release();
    return object;
  }

  // Links and fields that the loop keeps for each registered object.
  IOObject* next = nullptr;
  IOObject* prev = nullptr;
  // -1: the object only has deadlines.
  int fd = -1;
  uint32_t interest = 0;
  IWeakReference* weakSelf = nullptr;
  // Monotonic milliseconds at which the loop calls OnEvents(kEventTimeout); 0: none.
  uint64_t deadline = 0;
  // The registration's number, never reused by the loop; 0 while not registered.
  uint64_t token = 0;

 protected:
  IOObject() { ::yla::detail::ModuleLockIncrement(); }
  virtual ~IOObject();
  // Faces beyond the two of every IOObject; null when not answered.
  virtual void* FindFace(iid_t iid);

 private:
  void AttachBlock(WeakReferenceBlock* block);

  WeakReferenceBlock* m_block = nullptr;
};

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

class WakeupPipe final : public IOObject {
 public:
  WakeupPipe() = default;
  result_t Attach(EventLoop* loop);
  result_t Wake();
  void OnEvents(uint32_t events) override;
  void Detach();

  uint32_t WakeCount() const { return m_wakeCount.load(); }
  uint32_t DrainedBytes() const { return m_drainedBytes.load(); }

 protected:
  ~WakeupPipe() override;

 private:
  std::atomic<EventLoop*> m_loop{nullptr};
  std::atomic<int> m_writeEnd{-1};
  int m_readEnd = -1;
  std::atomic<uint32_t> m_wakeCount{0};
  std::atomic<uint32_t> m_drainedBytes{0};
};

}  // namespace remote
}  // namespace yla
