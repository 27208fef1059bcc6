#pragma once
// Settings a component keeps under its own mutex: copied in and out whole,
// so a caller on any thread never sees half of an update. A copy that throws
// (out of memory) leaves the kept settings as they were.
#include <mutex>
#include <utility>

#include "yla/rtl/exceptions/exceptions.h"

namespace updater_module {

template <class Settings>
yla::result_t StoreSettings(std::mutex& mutex, Settings& kept, const Settings* given) {
  if (!given) return yla::eInvalidArgument;
  try {
    Settings copy(*given);
    std::lock_guard<std::mutex> lock(mutex);
    std::swap(kept, copy);
    return yla::sOk;
  } catch (...) {
    return yla::ResultFromCurrentException();
  }
}

template <class Settings>
yla::result_t LoadSettings(std::mutex& mutex, const Settings& kept, Settings* out) {
  if (!out) return yla::eInvalidArgument;
  try {
    std::lock_guard<std::mutex> lock(mutex);
    *out = kept;
    return yla::sOk;
  } catch (...) {
    return yla::ResultFromCurrentException();
  }
}

}  // namespace updater_module
