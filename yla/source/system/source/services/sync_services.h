/*
 * Declares the allocators factory, the sync objects factory and the thread shared context as
 * locator-created objects, each with its class id and interface list. The two factories only hold
 * their locator. The context adds a pthread mutex, which its constructor initialises as recursive
 * and its destructor destroys; it guards every Acquire and Release of a slot.
 */
#pragma once
// The allocators factory, the sync objects factory and the thread shared context.
#include <pthread.h>

#include "yla/rtl/object/object.h"
#include "yla/system/interfaces/sync_objects.h"

namespace yla {

class AllocatorsFactory : public ObjectRootEx<AllocatorLocatorStrategy>, public IAllocatorsFactory {
 public:
  using interfaces = InterfaceList<IAllocatorsFactory>;
  static constexpr clsid_t CLSID = 0x50346620;
  static constexpr const char16_t* kServiceName = u"YLA Allocators Factory";

  explicit AllocatorsFactory(IServiceLocator* locator) : ObjectRootEx(locator) {}
  result_t CreateAllocator(IAllocator** out) override;
  // Bit 0 of flags selects the allocator that zero-fills new blocks.
  result_t CreateAllocator(uint32_t flags, IAllocator** out) override;
};

// Makes the named read/write lock of the threads subsystem, once it is built in.
using NamedRWLockMaker = result_t (*)(IServiceLocator* locator, const char16_t* name, INamedRWLock** out);

class SyncObjectsFactory : public ObjectRootEx<AllocatorLocatorStrategy>, public ISyncObjectsFactory {
 public:
  using interfaces = InterfaceList<ISyncObjectsFactory>;
  static constexpr clsid_t CLSID = 0xcfc85774;
  static constexpr const char16_t* kServiceName = u"YLA Sync objects Factory";

  explicit SyncObjectsFactory(IServiceLocator* locator) : ObjectRootEx(locator) {}
  result_t CreateNamedRWLock(const char16_t* name, INamedRWLock** out) override;
};

// Slots are allocated through this object's allocator, so the context must outlive every slot it
// hands out.
class ThreadSharedContext : public ObjectRootEx<FullServiceStrategy>, public IThreadSharedContext {
 public:
  using interfaces = InterfaceList<IThreadSharedContext>;
  static constexpr clsid_t CLSID = 0x4887d3f5;

  explicit ThreadSharedContext(IServiceLocator* locator);
  virtual ~ThreadSharedContext();

  result_t Acquire(ThreadLocalSlot** slot) override;
  result_t Release(ThreadLocalSlot** slot) override;
  using IThreadSharedContext::Release;

 private:
  // Recursive; set up in the constructor, which throws if initialisation fails.
  pthread_mutex_t m_mutex;
};

}  // namespace yla
