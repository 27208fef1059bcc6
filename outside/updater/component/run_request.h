#pragma once
// A run's request, made from what the host gives: the task's settings, the
// updater's (sources, time-out), its environment for %Name% references, its
// proxy for an address and the installation's trusted keys.
//
// Threads: the task's worker, at the start of each run. The proxy resolver it
// sets runs later on the run's thread and calls the host's provider there.
#include <cstdint>

#include "mirror/mirror_run.h"
#include "outside/updater/updater_records.h"
#include "yla/rtl/object/interfaces.h"

namespace updater_module {

// The connection time-out of the updater's settings, in the range the
// settings dialog allows (1 to 360 seconds); other values, a negative one
// read from the settings file among them, are taken to the nearer end.
constexpr int32_t kMinConnectionTimeoutSeconds = 1;
constexpr int32_t kMaxConnectionTimeoutSeconds = 360;
uint32_t ConnectionTimeoutSeconds(uint32_t configured);

// False when the run cannot start; `failure` then holds its outcome, which
// has been journalled to `observer`. The trust for https and the fault hook
// are the task's own and not set here.
bool MakeMirrorRequest(yla::IServiceLocator* locator, const updater::UniversalUpdateSettings& settings,
                       MirrorObserver* observer, MirrorRequest* request, MirrorOutcome* failure);

}  // namespace updater_module
