#pragma once
// The provider of per-service nodes of "%Data%/pstor.xml".
#include <string>

#include "locator/locator_interfaces.h"
#include "yla/rtl/object/interfaces.h"
#include "yla/rtl/types/basic_string.h"

namespace updater_helpers {

constexpr yla::clsid_t kTestPStorageProviderClsid = 0x1c756244;

// Factory getter for the locator: a fresh class factory of the provider for its
// class id, eNotImplemented for any other.
yla::result_t GetPStorageProviderFactory(yla::IServiceLocator* locator, yla::clsid_t clsid,
                                         yla::IObjectFactory** out);

// "%Data%/pstor.xml" as the locator's environment expands it.
yla::result_t PStorageFilePath(yla::IServiceLocator* locator, yla::wstring_t* path);

// The name under which a provider last kept a damaged state file aside, once
// (empty when none since the last call): the next run's report tells it.
std::string TakeSetAsideStateFile();

// "0x" and the key in lower-case hex without padding.
std::string PStorageNodeName(uint32_t serviceKey);

}  // namespace updater_helpers
