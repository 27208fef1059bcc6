/*
 * Runs a ThreadTask on a new pthread through a malloc'ed ThreadBlock, which the owner and the
 * thread share. The thread runs the task, deletes it and signals the block's finished event.
 * WaitThreadBlock waits on that event with or without a deadline. ReleaseThreadBlock joins the
 * thread. The shared counter starts at 1, and whichever of the thread and the owner exchanges it
 * to 0 second sees 0 and frees the block.
 */
#include "yla/system/threads/simple_thread.h"

#include <sys/time.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>

#include "yla/rtl/result/result_text.h"

namespace yla {
namespace threads {

namespace {

// The condition variable is destroyed only when its pointer was set, that is, after its
// initialisation succeeded.
void DestroyBlock(ThreadBlock* block) {
  if (block->finished.condPtr) pthread_cond_destroy(block->finished.condPtr);
  pthread_mutex_destroy(&block->finished.mutex);
  block->~ThreadBlock();
  std::free(block);
}

}  // namespace

extern "C" void* ThreadTrampoline(void* arg) {
  ThreadBlock* block = static_cast<ThreadBlock*>(arg);
  // The int32 result becomes the thread's exit value through the pointer cast below.
  int32_t result = block->task->Run();
  delete block->task;
  block->task = nullptr;

  pthread_mutex_lock(&block->finished.mutex);
  block->finished.signalled = 1;
  // An auto-reset event wakes one waiter; otherwise every waiter is woken.
  if (block->finished.autoReset)
    pthread_cond_signal(block->finished.condPtr);
  else
    pthread_cond_broadcast(block->finished.condPtr);
  pthread_mutex_unlock(&block->finished.mutex);

  // The owner may already have let go; then the block is ours to free.
  if (block->shared.exchange(0) == 0) DestroyBlock(block);
  return reinterpret_cast<void*>(static_cast<intptr_t>(result));
}

result_t StartThreadBlock(ThreadTask* task, ThreadBlock** out) {
  // The task is owned from here on and deleted on every failure path.
  if (!out || !task) {
    delete task;
    return eInvalidArgument;
  }
  *out = nullptr;
  // malloc pairs with the free in DestroyBlock.
  void* mem = std::malloc(sizeof(ThreadBlock));
  if (!mem) {
    delete task;
    return eOutOfMemory;
  }
  ThreadBlock* block = new (mem) ThreadBlock();
  block->leading = 0;
  block->task = task;
  block->finished.autoReset = 0;
  block->finished.signalled = 0;
  // Left null until pthread_cond_init succeeds, so a failed start never destroys an uninitialised
  // condition.
  block->finished.condPtr = nullptr;
  pthread_mutex_init(&block->finished.mutex, nullptr);
  int e = pthread_cond_init(&block->finished.cond, nullptr);
  if (e) {
    delete task;
    DestroyBlock(block);
    return ResultFromErrno(e);
  }
  block->finished.condPtr = &block->finished.cond;
  // One count is shared between the owner and the thread: the first exchange sees 1, and the
  // second sees 0 and frees the block.
  block->shared.store(1);
  block->joinable = 1;
  e = pthread_create(&block->thread, nullptr, &ThreadTrampoline, block);
  // No thread started, so this call is still the block's only user.
  if (e) {
    delete task;
    DestroyBlock(block);
    return ResultFromErrno(e);
  }
  *out = block;
  return sOk;
}

result_t WaitThreadBlock(ThreadBlock* block, uint32_t ms) {
  if (!block) return eInvalidArgument;
  timespec deadline{};
  // 0xFFFFFFFF waits without a deadline.
  if (ms != 0xFFFFFFFFu) {
    // A condition made with default attributes times its waits on CLOCK_REALTIME, so the deadline
    // is taken from that clock.
    clock_gettime(CLOCK_REALTIME, &deadline);
    deadline.tv_sec += ms / 1000;
    deadline.tv_nsec += static_cast<long>(ms % 1000) * 1000000L;
    // For example, ms 1500 adds 1 s and 500000000 ns; if tv_nsec then reaches a billion, one
    // second is carried.
    if (deadline.tv_nsec >= 1000000000L) {
      deadline.tv_nsec -= 1000000000L;
      ++deadline.tv_sec;
    }
  }
  result_t r = sOk;
  pthread_mutex_lock(&block->finished.mutex);
  // The loop absorbs spurious wakeups.
  while (!block->finished.signalled) {
    int e = ms == 0xFFFFFFFFu ? pthread_cond_wait(block->finished.condPtr, &block->finished.mutex)
                              : pthread_cond_timedwait(block->finished.condPtr, &block->finished.mutex, &deadline);
    if (e == ETIMEDOUT) {
      // A timeout that races with the signal still counts as success.
      if (!block->finished.signalled) r = eTimeout;
      break;
    }
    if (e) {
      r = ResultFromErrno(e);
      break;
    }
  }
  // An auto-reset event consumes the signal for the waiter that saw it.
  if (r == sOk && block->finished.autoReset) block->finished.signalled = 0;
  pthread_mutex_unlock(&block->finished.mutex);
  return r;
}

void ReleaseThreadBlock(ThreadBlock* block) {
  if (!block) return;
  if (block->joinable) {
    // Joined first, so the thread has finished with the block before this side gives up its share.
    pthread_join(block->thread, nullptr);
    block->joinable = 0;
  }
  if (block->shared.exchange(0) == 0) DestroyBlock(block);
}

}  // namespace threads
}  // namespace yla
