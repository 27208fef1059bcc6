#pragma once
#include <pthread.h>

#include "yla/rtl/object/interfaces.h"

namespace yla {

// Read/write lock shared between processes through a lock file.
struct INamedRWLock : IObject {
  static constexpr iid_t IID = 0xd8f8f033;
  virtual result_t LockShared() = 0;
  virtual result_t Reserved1() = 0;  // answers 0x80000043
  virtual result_t LockExclusive() = 0;
  virtual result_t Reserved2() = 0;  // answers 0x80000043
  virtual result_t Unlock() = 0;

 protected:
  ~INamedRWLock() = default;
};

struct ISyncObjectsFactory : IObject {
  static constexpr iid_t IID = 0x4ecb4ca0;
  virtual result_t CreateNamedRWLock(const char16_t* name, INamedRWLock** out) = 0;

 protected:
  ~ISyncObjectsFactory() = default;
};

struct IAllocatorsFactory : IObject {
  static constexpr iid_t IID = 0x8b877874;
  virtual result_t CreateAllocator(IAllocator** out) = 0;
  // Bit 0 of flags asks for zero-filled blocks.
  virtual result_t CreateAllocator(uint32_t flags, IAllocator** out) = 0;

 protected:
  ~IAllocatorsFactory() = default;
};

// One thread-specific value slot shared by several users.
// Made and destroyed only by the thread shared context; Get and Set take no lock.
class ThreadLocalSlot final {
 public:
  virtual result_t Get(void** out) {
    *out = pthread_getspecific(key);
    return sOk;
  }
  virtual result_t Set(void* value) {
    pthread_setspecific(key, value);
    return sOk;
  }

  pthread_key_t key;
  bool keyCreated;
  int32_t useCount;
};

struct IThreadSharedContext : IObject {
  static constexpr iid_t IID = 0xdcf1a7df;
  virtual result_t Acquire(ThreadLocalSlot** slot) = 0;
  virtual result_t Release(ThreadLocalSlot** slot) = 0;
  using IObject::Release;

 protected:
  ~IThreadSharedContext() = default;
};

}  // namespace yla
