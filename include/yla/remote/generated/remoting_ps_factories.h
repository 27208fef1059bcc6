#pragma once
// The psfactories of the 18 remotable framework interfaces.
#include <cstdint>

#include "yla/remote/engines/ps_factory_object.h"

namespace yla {
namespace remote {

struct RemotablePSFactoryRow {
  iid_t iid;
  PSFactoryCreator create;
};

constexpr uint32_t kRemotablePSFactoryCount = 18;
// In the order the remote-call psfactory provider scans them.
extern const RemotablePSFactoryRow kRemotablePSFactories[kRemotablePSFactoryCount];

// The {proxy creator, stub creator, id} row of a remotable interface; null when unknown.
const PSFactoryEntry* FindRemotablePSFactoryEntry(iid_t iid);

}  // namespace remote
}  // namespace yla
