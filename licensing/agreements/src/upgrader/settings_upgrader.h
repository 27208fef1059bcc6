#pragma once
// Copies the "AgreementsManager" settings entry unchanged from an old settings
// store to a new one during a settings upgrade.
#include "licensing/agreements/agreements_interfaces.h"
#include "app_core/facade/upgrade/settings_upgrader_interfaces.h"
#include "yla/rtl/object/object.h"

namespace licensing {
namespace agreements {

class SettingsUpgrader : public yla::ObjectRootEx<yla::FullServiceStrategy>,
                         public app_core::facade::upgrade::ISettingsUpgrader {
 public:
  using interfaces = yla::InterfaceList<app_core::facade::upgrade::ISettingsUpgrader>;
  static constexpr yla::clsid_t CLSID = kSettingsUpgraderClsid;

  explicit SettingsUpgrader(yla::IServiceLocator* locator) : ObjectRootEx(locator) {}

  yla::result_t Upgrade(int32_t fromVersion, int32_t toVersion, app_core::facade::upgrade::ISettingsStore* oldStore,
                        app_core::facade::upgrade::ISettingsStore* newStore) override;
};

}  // namespace agreements
}  // namespace licensing
