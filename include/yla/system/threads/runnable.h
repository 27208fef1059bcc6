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

}  // namespace yla
