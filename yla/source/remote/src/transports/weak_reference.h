#pragma once
// Weak references: a block that holds its object's strong count, so that a
// holder of the block can tell whether the object is still there and take a
// reference only while it is.
#include <atomic>
#include <cstdint>

#include "yla/rtl/object/interfaces.h"
#include "yla/rtl/object/module_counter.h"

namespace yla {
namespace remote {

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
// Counted by hand: its face has no id of its own and answers the source's,
// which a face list of the object base cannot say.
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

}  // namespace remote
}  // namespace yla
