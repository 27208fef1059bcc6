#pragma once
// What an event loop calls: the readiness events and the base of every
// object registered with a loop.
#include <cstdint>
#include <utility>

#include "transports/weak_reference.h"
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

// Base of every object registered with an event loop. AddRef and Release count
// in the weak-reference block, not by the object base, so that the loop can
// skip an object released between two cycles; the last Release deletes it.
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

}  // namespace remote
}  // namespace yla
