#pragma once
// The settings stores of an upgrade facility and the upgrader that moves
// entries between them.
#include <cstdint>

#include "yla/rtl/object/interfaces.h"
#include "yla/rtl/serialization/descriptors.h"
#include "yla/rtl/types/types.h"

namespace app_core {
namespace facade {
namespace upgrade {

// A store of named settings entries. Only GetSettings and SetSettings are used here.
struct ISettingsStore : yla::IObject {
  static constexpr yla::iid_t IID = 0x3b1f7a42;
  virtual yla::result_t GetNames(yla::vector_t<yla::wstring_t>& out) = 0;
  virtual yla::result_t HasSettings(const yla::wstring_t& name) = 0;
  virtual yla::result_t RemoveSettings(const yla::wstring_t& name) = 0;
  virtual yla::result_t GetSettings(const yla::wstring_t& name, yla::anyptr_t& value) = 0;
  virtual yla::result_t SetSettings(const yla::wstring_t& name, const yla::anyptr_t& value) = 0;

 protected:
  ~ISettingsStore() = default;
};

struct ISettingsUpgrader : yla::IObject {
  static constexpr yla::iid_t IID = 0x579c851e;
  virtual yla::result_t Upgrade(int32_t fromVersion, int32_t toVersion, ISettingsStore* oldStore,
                                ISettingsStore* newStore) = 0;

 protected:
  ~ISettingsUpgrader() = default;
};

}  // namespace upgrade
}  // namespace facade
}  // namespace app_core
