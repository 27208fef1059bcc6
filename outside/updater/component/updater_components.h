#pragma once
// The updater module's classes and its class switch: the updater (settings
// and update-events subscribers), its update task (one mirroring pass on a
// worker thread of its own) and the descriptors of the records that the host
// builds for them.
#include "component/update_task.h"
#include "component/updater.h"
#include "component/updater_descriptors.h"
#include "yla/rtl/object/object.h"

namespace updater_module {

// Any thread: the module entry asks it for a class's factory.
yla::result_t UpdaterGetObjectFactory(yla::IServiceLocator* locator, yla::clsid_t clsid, yla::IObjectFactory** out);

}  // namespace updater_module
