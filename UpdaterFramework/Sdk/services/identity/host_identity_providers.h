#pragma once
// The categories the outside updater may update and the identity of the client.
#include "outside/updater/updater_reporting.h"
#include "yla/rtl/object/interfaces.h"

namespace larkspan {
namespace services {

constexpr yla::clsid_t kUpdateableCategoriesProviderClsid = 0xcf74d7b7;
constexpr yla::clsid_t kUpdateClientIdentityProviderClsid = 0x4ca1e84c;

// Register ready objects in the processor's locator; throw SystemException on failure.
void RegisterUpdateableCategoriesProvider(yla::IServiceLocator* locator);
void RegisterUpdateClientIdentityProvider(yla::IServiceLocator* locator);

// Direct creation, one reference in *out (tests).
yla::result_t CreateUpdateableCategoriesProvider(app_core::service_manager::IUpdatableCategoriesInfoProvider** out);
yla::result_t CreateUpdateClientIdentityProvider(yla::IServiceLocator* locator,
                                                 updater::IUpdateClientIdentityProvider** out);

}  // namespace services
}  // namespace larkspan
