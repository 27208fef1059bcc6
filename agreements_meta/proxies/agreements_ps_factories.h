#pragma once
// The psfactories of the four remotable agreements interfaces, built on the
// module's own copy of the remote-call engines.
#include "yla/remote/engines/ps_factory_object.h"

namespace licensing {
namespace agreements {

// Each gives a new psfactory bound to its interface's row.
yla::result_t CreateAgreementsManagerPSFactory(yla::IServiceLocator* locator, yla::IPSFactory** out);
yla::result_t CreateAcceptanceFactChangedEventPSFactory(yla::IServiceLocator* locator, yla::IPSFactory** out);
yla::result_t CreateAcceptanceFactChangedEventSubscriptionPSFactory(yla::IServiceLocator* locator,
                                                                     yla::IPSFactory** out);
yla::result_t CreatePermissionsCheckerPSFactory(yla::IServiceLocator* locator, yla::IPSFactory** out);

// The {proxy creator, stub creator, id} row of an agreements interface; null for any other id.
const yla::remote::PSFactoryEntry* FindAgreementsPSFactoryEntry(yla::iid_t iid);

}  // namespace agreements
}  // namespace licensing
