#pragma once
// The module's live-object counter. The runtime is linked statically into every
// module, so each module gets its own counter.
#include <cstdint>

namespace yla {
namespace detail {

int32_t ModuleLockIncrement();
int32_t ModuleLockDecrement();
int32_t ModuleLockCount();

// First base of every object: the counter rises before the object is built and
// falls after it is gone.
struct ObjectModuleAutoLock {
  ObjectModuleAutoLock() { ModuleLockIncrement(); }
  ObjectModuleAutoLock(const ObjectModuleAutoLock&) { ModuleLockIncrement(); }
  ObjectModuleAutoLock& operator=(const ObjectModuleAutoLock&) = default;
  ~ObjectModuleAutoLock() { ModuleLockDecrement(); }
};

}  // namespace detail
}  // namespace yla
