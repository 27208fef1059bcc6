// The only two exports of the statistics sender library.
#include "module/zd_statistic_module.h"
#include "yla/rtl/object/module_entry.h"

// Forwards the host's class lookup to ZdStatisticGetObjectFactory.
extern "C" YLA_MODULE_EXPORT yla::result_t ylaGetObjectFactory(yla::IServiceLocator* locator, yla::clsid_t clsid,
                                                               yla::IObjectFactory** out) {
  return vesk::zd_statistic::ZdStatisticGetObjectFactory(locator, clsid, out);
}

// The tests read 1 while any object of the module is alive and 0 once none are.
extern "C" YLA_MODULE_EXPORT int ylaCanUnloadModule() { return yla::ModuleCanUnload(); }
