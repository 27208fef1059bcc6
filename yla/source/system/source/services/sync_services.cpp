/*
 * Provides three services. The allocators factory hands out heap allocators, picking one by bit 0
 * of the flags. The sync objects factory passes named lock requests on to the threads code. The
 * thread shared context hands out one reference-counted ThreadLocalSlot, which wraps a pthread
 * key. Acquire and Release must come in pairs on the same slot pointer. Both run under the
 * context's recursive mutex, so concurrent first users end up sharing one slot.
 */
#include "sync_services.h"

#include <new>

#include "heap_allocators.h"
#include "threads/named_lock/named_rw_lock.h"
#include "yla/rtl/result/lock_traits.h"
#include "yla/rtl/result/result_text.h"

namespace yla {

// No flags means the plain heap allocator.
result_t AllocatorsFactory::CreateAllocator(IAllocator** out) { return CreateAllocator(0, out); }

result_t AllocatorsFactory::CreateAllocator(uint32_t flags, IAllocator** out) {
  if (!out) return eInvalidArgument;
  *out = nullptr;
  result_t r = sOk;
  IAllocator* allocator;
  // Only bit 0 is tested: flags 3 gives the zeroed allocator, and flags 2 gives the plain one.
  if (flags & 1)
    allocator = NewHeapObject<ZeroedHeapAllocator>(GetLocator(), &r);
  else
    allocator = NewHeapObject<HeapAllocator>(GetLocator(), &r);
  // *out stays null on failure, and r carries the error from the object's creation.
  if (allocator) *out = allocator;
  return r;
}

result_t SyncObjectsFactory::CreateNamedRWLock(const char16_t* name, INamedRWLock** out) {
  return threads::CreateNamedRWLockObject(GetLocator(), name, out);
}

namespace {
constexpr const char* kContextSource = "thread_shared_context";
constexpr int32_t kKeyCreateLine = 28;

// Scoped lock, so every return and throw inside the try blocks unlocks the mutex.
struct MutexLock {
  explicit MutexLock(pthread_mutex_t& m) : m_mutex(m) { lock_traits<pthread_mutex_t>::lock(&m_mutex); }
  ~MutexLock() { pthread_mutex_unlock(&m_mutex); }
  pthread_mutex_t& m_mutex;
};
}  // namespace

ThreadSharedContext::ThreadSharedContext(IServiceLocator* locator) : ObjectRootEx(locator) {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  // Recursive, so the same thread can enter Acquire or Release again while it already holds the
  // mutex.
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  int e = pthread_mutex_init(&m_mutex, &attr);
  pthread_mutexattr_destroy(&attr);
  // Throwing here makes the object's creation fail rather than leave an object without a usable
  // mutex.
  if (e) throw SystemException(kContextSource, __LINE__, ResultFromErrno(e), u"Can't create mutex");
}

ThreadSharedContext::~ThreadSharedContext() { pthread_mutex_destroy(&m_mutex); }

result_t ThreadSharedContext::Acquire(ThreadLocalSlot** slot) {
  if (!slot) return eInvalidArgument;
  try {
    MutexLock lock(m_mutex);
    // A slot already exists, so this caller only shares it. No new key is made.
    if (*slot) {
      ++(*slot)->useCount;
      return sOk;
    }
    // The slot's memory comes from the context's allocator and is returned to it in Release.
    void* mem = GetAllocator()->Alloc(sizeof(ThreadLocalSlot));
    if (!mem) throw std::bad_alloc();
    ThreadLocalSlot* created = new (mem) ThreadLocalSlot();
    created->keyCreated = false;
    created->useCount = 1;
    // No destructor is registered, so values stored in the key are never cleaned up when a thread
    // exits.
    int e = pthread_key_create(&created->key, nullptr);
    result_t r = ResultFromErrno(e);
    // Undo the construction and allocation before throwing; the handler below turns the exception
    // into its code.
    if (Failed(r)) {
      created->~ThreadLocalSlot();
      GetAllocator()->Free(mem);
      throw SystemException(kContextSource, kKeyCreateLine, r, u"");
    }
    created->keyCreated = true;
    *slot = created;
    return sOk;
  } catch (const SystemException& e) {
    return e.Code();
  } catch (const std::bad_alloc&) {
    return eOutOfMemory;
  } catch (...) {
    return eFail;
  }
}

result_t ThreadSharedContext::Release(ThreadLocalSlot** slot) {
  if (!slot || !*slot) return eInvalidArgument;
  try {
    MutexLock lock(m_mutex);
    ThreadLocalSlot* s = *slot;
    // Post-decrement: a count of 1 means this is the last user, so the key is deleted and the slot
    // freed. With 2, the count only drops to 1.
    if (s->useCount-- == 1) {
      if (s->keyCreated) pthread_key_delete(s->key);
      s->~ThreadLocalSlot();
      GetAllocator()->Free(s);
      *slot = nullptr;
    }
    return sOk;
  } catch (...) {
    return ResultFromCurrentException();
  }
}

}  // namespace yla
