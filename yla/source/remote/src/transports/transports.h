#pragma once
// The transport classes: one opening code and one event loop; they differ in
// who drives the loop (an own I/O thread, or the owner).
#include "transports/caller_driven_transport.h"
#include "transports/self_threaded_transport.h"
#include "yla/remote/transport/transport.h"

namespace yla {
namespace remote {

// Makes a transport of one of the three class ids without calling Init.
result_t MakeTransport(IServiceLocator* locator, clsid_t clsid, iid_t iid, void** out);

}  // namespace remote
}  // namespace yla
