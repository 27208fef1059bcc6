#pragma once
// Objects of the remote calls live in memory of the locator's allocator and
// count in the module's live objects.
#include <new>
#include <utility>

#include "yla/rtl/exceptions/exceptions.h"
#include "yla/rtl/object/interfaces.h"
#include "yla/rtl/object/objclient.h"
#include "yla/rtl/object/object.h"

namespace yla {
namespace remote {

// Constructs T in a block of `allocator`; throws std::bad_alloc on a null block.
template <class T, class... Args>
T* NewAllocated(IAllocator* allocator, Args&&... args) {
  void* block = allocator->Alloc(static_cast<uint32_t>(sizeof(T)));
  if (!block) throw std::bad_alloc();
  try {
    return new (block) T(std::forward<Args>(args)...);
  } catch (...) {
    allocator->Free(block);
    throw;
  }
}

// Destroys an object made by NewAllocated with the allocator it keeps itself.
template <class T>
void DeleteAllocated(T* object) {
  IAllocator* allocator = object->GetAllocator();
  allocator->AddRef();
  object->~T();
  allocator->Free(object);
  allocator->Release();
}

// An Object of T in a block of `allocator`, which T's GetAllocator gives back
// when the last reference goes; throws as NewAllocated.
template <class T, class... Args>
Object<T, LocatorObjectFactory>* NewAllocatedObject(IAllocator* allocator, Args&&... args) {
  return NewAllocated<Object<T, LocatorObjectFactory>>(allocator, std::forward<Args>(args)...);
}

// An Object of T in the locator allocator's memory, as NewLocatorObject makes
// it, except that a missing allocator is traced like any other failure of
// construction.
template <class T, class... Args>
Object<T, LocatorObjectFactory>* NewTracedLocatorObject(IServiceLocator* locator, result_t* result, Args&&... args) {
  try {
    objclient::GetInterface<IAllocator>(locator)->Release();
  } catch (...) {
    *result = ReportCurrentExceptionToLocator(locator, kObjectConstructionPrefix);
    return nullptr;
  }
  return NewLocatorObject<T>(locator, result, std::forward<Args>(args)...);
}

}  // namespace remote
}  // namespace yla
