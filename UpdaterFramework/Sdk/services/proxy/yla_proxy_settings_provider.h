#pragma once
// The host's answer to "which proxy for this URL", from the connection settings
// or from the outside proxy detector.
#include "outside/proxy/proxy_interfaces.h"
#include "yla/rtl/object/interfaces.h"

class QNimbleContainer;

namespace larkspan {
namespace services {

constexpr yla::clsid_t kProxySettingsProviderClsid = 0xf2f7d6f8;

// Creates the provider and registers it in `locator` under
// kProxySettingsProviderClsid. Throws on failure.
void RegisterProxySettingsProvider(yla::IServiceLocator* locator, QNimbleContainer* container);

// Direct creation, one reference in *out (tests). Needs the tracer, the detector and
// the locality checker in `locator` and IUpdaterConfigurationModel in `container`.
yla::result_t CreateProxySettingsProvider(yla::IServiceLocator* locator, QNimbleContainer* container,
                                          ps::IProxySettingsProvider** out);

}  // namespace services
}  // namespace larkspan
