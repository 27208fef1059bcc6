// The only two exports of the updater library.
#include "component/updater_components.h"
#include "yla/rtl/object/module_entry.h"

// Passes the host's request for a class factory to the updater's components and returns their
// result unchanged.
extern "C" YLA_MODULE_EXPORT yla::result_t ylaGetObjectFactory(yla::IServiceLocator* locator, yla::clsid_t clsid,
                                                               yla::IObjectFactory** out) {
  return updater_module::UpdaterGetObjectFactory(locator, clsid, out);
}

// Whether the library may be unloaded is left to the framework's module state.
extern "C" YLA_MODULE_EXPORT int ylaCanUnloadModule() { return yla::ModuleCanUnload(); }
