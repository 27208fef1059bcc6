#pragma once
// Reads "rules.xml" and registers it as the agreements manager's settings.
#include "services/common/source_names.h"
#include "yla/rtl/object/interfaces.h"
#include "yla/rtl/types/types.h"

namespace licensing_init {

// The source name the agreements set-up reports its failures under.
inline constexpr const char* kInitLicensingFile = larkspan::source_names::kInitLicensing;

constexpr yla::clsid_t kAgreementsManagerClsid = 0x363cdee0;

// Throws SystemException on every failure.
void InitLicensing(yla::IServiceLocator* locator, const yla::wstring_t& startDirectory);

}  // namespace licensing_init
