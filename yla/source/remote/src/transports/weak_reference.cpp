/*
 * Implements the weak reference block. blockCount keeps the block itself alive. Resolve hands out
 * a reference only while the object's strong count, which lives in the block, is above zero.
 */
#include "transports/weak_reference.h"

#include "yla/rtl/result/result.h"

namespace yla {
namespace remote {

uint32_t WeakReferenceBlock::Release() {
  const uint32_t left = blockCount.fetch_sub(1) - 1;
  if (left == 0) delete this;
  return left;
}

result_t WeakReferenceBlock::QueryInterface(iid_t iid, void** out) {
  if (!out) return eInvalidArgument;
  // This face has no id of its own, so it answers the source's id with the IWeakReference face.
  if (iid == 0 || iid == IWeakReferenceSource::IID) {
    *out = static_cast<IWeakReference*>(this);
    AddRef();
    return sOk;
  }
  *out = nullptr;
  return eNoInterface;
}

result_t WeakReferenceBlock::Resolve(iid_t iid, void** out) {
  if (!out) return eInvalidArgument;
  uint32_t count = strongCount.load();
  // Raises the strong count only from a nonzero value, so an object whose count reached 0 is never
  // brought back. On failure, compare_exchange_weak reloads count and the check runs again.
  do {
    if (count == 0) {
      *out = nullptr;
      return sFalse;
    }
  } while (!strongCount.compare_exchange_weak(count, count + 1));
  // The count taken above keeps the object (and `object`) alive.
  IObject* target = object.load();
  const result_t r = target->QueryInterface(iid, out);
  // Gives back the count taken above. The caller's own reference comes from QueryInterface.
  target->Release();
  return r;
}

}  // namespace remote
}  // namespace yla
