#pragma once
// The unit of work of the pools, the timer and the threads.
#include "yla/rtl/object/interfaces.h"

namespace yla {

struct IRunnable : IObject {
  static constexpr iid_t IID = 0xe8305a5d;
  virtual result_t Run(int32_t context) = 0;

 protected:
  ~IRunnable() = default;
};

// QueryInterface of an object that is only a runnable: answers 0 and IRunnable.
inline result_t QueryRunnable(IRunnable* self, iid_t iid, void** out) {
  if (!out) return eInvalidArgument;
  if (iid != 0 && iid != IRunnable::IID) {
    *out = nullptr;
    return eNoInterface;
  }
  self->AddRef();
  *out = self;
  return sOk;
}

}  // namespace yla
