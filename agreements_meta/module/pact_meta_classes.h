#pragma once
// Class ids of libpact_meta and the ids of the agreements interfaces it serves.
#include "yla/rtl/object/interfaces.h"

namespace licensing {
namespace agreements {

constexpr yla::clsid_t kAgreementsMetaInfoProviderClsid = 0x2906bef0;
constexpr yla::clsid_t kAgreementsPSFactoryProviderClsid = 0x43de82dc;

constexpr yla::iid_t kAgreementsManagerIid = 0x6fb48615;
constexpr yla::iid_t kAcceptanceFactChangedEventIid = 0xffcc79a5;
constexpr yla::iid_t kAcceptanceFactChangedEventSubscriptionIid = 0xf501f231;
constexpr yla::iid_t kPermissionsCheckerIid = 0x9cf7b244;

}  // namespace agreements
}  // namespace licensing
