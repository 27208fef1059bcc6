// The only two exports of the queue service library.
#include "service/queue_service.h"
#include "yla/rtl/object/module_entry.h"

extern "C" YLA_MODULE_EXPORT yla::result_t ylaGetObjectFactory(yla::IServiceLocator* locator, yla::clsid_t clsid,
                                                               yla::IObjectFactory** out) {
  return queue_service::QueueServiceGetObjectFactory(locator, clsid, out);
}

extern "C" YLA_MODULE_EXPORT int ylaCanUnloadModule() { return yla::ModuleCanUnload(); }
