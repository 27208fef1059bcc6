#pragma once
// A psfactory registry filled by its callers: psfactories by interface id.
#include "yla/rtl/object/interfaces.h"

namespace yla {
namespace remote {

result_t CreatePSFactoryMapInstance(IServiceLocator* locator, iid_t iid, void** out);

}  // namespace remote
}  // namespace yla
