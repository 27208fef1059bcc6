#pragma once
// The descriptors of the remote calls' records, as a meta-information provider.
#include "yla/rtl/object/interfaces.h"

namespace yla {
namespace remote {

result_t CreateRemotingMetaInfoProviderInstance(IServiceLocator* locator, iid_t iid, void** out);

}  // namespace remote
}  // namespace yla
