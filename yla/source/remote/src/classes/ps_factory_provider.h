#pragma once
// The proxy/stub factory provider of the remotable framework interfaces: a
// registry that answers from the generated table and registers nothing.
#include "yla/rtl/object/interfaces.h"

namespace yla {
namespace remote {

result_t CreatePSFactoryProviderInstance(IServiceLocator* locator, iid_t iid, void** out);

}  // namespace remote
}  // namespace yla
