#pragma once
// The base interfaces of the object model. Every interface starts with the three
// IObject operations in this order; each carries its 32-bit id as IID.
#include <cstdint>

#include "yla/rtl/result/result.h"

namespace yla {

typedef uint32_t iid_t;
typedef uint32_t clsid_t;

struct IObject {
  static constexpr iid_t IID = 0;
  virtual uint32_t AddRef() = 0;
  virtual uint32_t Release() = 0;
  virtual result_t QueryInterface(iid_t iid, void** out) = 0;

 protected:
  ~IObject() = default;
};

struct IServiceLocator;

struct IObjectFactory : IObject {
  static constexpr iid_t IID = 0x80077a33;
  virtual result_t CreateInstance(IServiceLocator* locator, iid_t iid, void** out) = 0;

 protected:
  ~IObjectFactory() = default;
};

struct IServiceLocator : IObject {
  static constexpr iid_t IID = 0x84b5bc07;
  // clsid 0 asks for the default implementation.
  virtual result_t GetInterface(iid_t iid, clsid_t clsid, void** out) = 0;

 protected:
  ~IServiceLocator() = default;
};

struct IAllocator : IObject {
  static constexpr iid_t IID = 0x9cca5603;
  virtual void* Alloc(uint32_t size) = 0;
  // On failure returns null and the old block stays valid.
  virtual void* Realloc(void* block, uint32_t size) = 0;
  virtual void Free(void* block) = 0;

 protected:
  ~IAllocator() = default;
};

struct ITracer : IObject {
  static constexpr iid_t IID = 0x6ef3329b;
  // With *buffer null opens a message of `size` bytes; otherwise grows it.
  virtual result_t BeginMessage(int32_t level, char** buffer, uint32_t size) = 0;
  // length -1 means up to the NUL. Frees the buffer.
  virtual result_t CommitMessage(char* buffer, int32_t length) = 0;

 protected:
  ~ITracer() = default;
};

struct IShutdown : IObject {
  static constexpr iid_t IID = 0xfe614bf3;
  virtual result_t Shutdown() = 0;

 protected:
  ~IShutdown() = default;
};

// Pointer to the face of `p` that carries interface I, for passing to QueryInterface.
template <class I>
inline void** out_ptr(I** p) { return reinterpret_cast<void**>(p); }

}  // namespace yla
