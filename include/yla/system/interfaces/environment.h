#pragma once
// The host's environment: expands %Name% variables in texts.
#include "yla/rtl/object/interfaces.h"
#include "yla/rtl/types/basic_string.h"

namespace yla {

struct IEnvironment : IObject {
  static constexpr iid_t IID = 0x6dd4bcbb;
  // Appends the expansion of `text` to `out`; callers pass an empty string.
  virtual result_t ExpandEnvironmentVars(const char16_t* text, wstring_t* out) = 0;

 protected:
  ~IEnvironment() = default;
};

}  // namespace yla
