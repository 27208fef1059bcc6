#pragma once
// The simple thread: one OS thread that runs one task object, with a block
// shared by the owner and the thread. Whichever of the two lets go last frees it.
//
//   yla::threads::SimpleThread writer;
//   result_t r = writer.Start(this, &Channel::WriterLoop);  // int32_t Channel::WriterLoop()
//   ...
//   writer.Release();  // joins
#include <pthread.h>

#include <atomic>
#include <cstdint>
#include <new>

#include "yla/rtl/result/result.h"

namespace yla {
namespace threads {

// Task object of a simple thread: Run, then the deleting destructor.
class ThreadTask {
 public:
  virtual int32_t Run() = 0;
  virtual ~ThreadTask() = default;
};

// Calls a member function of its target.
template <class T>
class MemberThreadTask final : public ThreadTask {
 public:
  MemberThreadTask(T* target, int32_t (T::*fn)()) : m_target(target), m_fn(fn) {}
  int32_t Run() override { return (m_target->*m_fn)(); }

 private:
  T* m_target;
  int32_t (T::*m_fn)();
};

// Set when the task has returned; wakes every waiter unless autoReset.
struct ThreadBlockEvent {
  pthread_mutex_t mutex;
  pthread_cond_t cond;
  pthread_cond_t* condPtr;  // null when the condition could not be made
  uint8_t autoReset;
  uint8_t signalled;
};

struct ThreadBlock {
  uint32_t leading;
  ThreadBlockEvent finished;
  ThreadTask* task;
  std::atomic<uint32_t> shared;  // 1 while both owner and thread hold the block
  pthread_t thread;
  uint8_t joinable;
};

// Start routine of a simple thread; returns the task's result as the exit value.
extern "C" void* ThreadTrampoline(void* block);

// Starts a thread running task. The block takes the task over, also on failure
// (then the task is deleted at once and the errno-mapped result returned).
result_t StartThreadBlock(ThreadTask* task, ThreadBlock** out);
// Waits until the task has returned: 0, 0x80000221 after ms (0xFFFFFFFF waits
// without end), or a mapped error.
result_t WaitThreadBlock(ThreadBlock* block, uint32_t ms);
// The owner lets go: joins while joinable, then frees the block unless the
// thread still holds it. Must not be called from the thread itself.
void ReleaseThreadBlock(ThreadBlock* block);

// Owner side of one simple thread; Release (or destruction) joins it.
class SimpleThread {
 public:
  SimpleThread() = default;
  SimpleThread(const SimpleThread&) = delete;
  SimpleThread& operator=(const SimpleThread&) = delete;
  ~SimpleThread() { Release(); }

  // Takes the task over. 0x8000006a when a thread is already held.
  result_t Start(ThreadTask* task) {
    if (m_block) {
      delete task;
      return eInvalidState;
    }
    return StartThreadBlock(task, &m_block);
  }
  template <class T>
  result_t Start(T* target, int32_t (T::*fn)()) {
    ThreadTask* task = new (std::nothrow) MemberThreadTask<T>(target, fn);
    if (!task) return eOutOfMemory;
    return Start(task);
  }
  result_t WaitFinished(uint32_t ms) { return m_block ? WaitThreadBlock(m_block, ms) : sOk; }
  void Release() {
    ThreadBlock* block = m_block;
    m_block = nullptr;
    if (block) ReleaseThreadBlock(block);
  }
  bool IsStarted() const { return m_block != nullptr; }
  ThreadBlock* Block() const { return m_block; }

 private:
  ThreadBlock* m_block = nullptr;
};

}  // namespace threads
}  // namespace yla
