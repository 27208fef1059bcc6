// The only two exports of the proxy detector library.
#include "detector/proxy_detector.h"
#include "yla/rtl/object/module_entry.h"

extern "C" YLA_MODULE_EXPORT yla::result_t ylaGetObjectFactory(yla::IServiceLocator* locator, yla::clsid_t clsid,
                                                               yla::IObjectFactory** out) {
  return proxy_module::ProxyGetObjectFactory(locator, clsid, out);
}

extern "C" YLA_MODULE_EXPORT int ylaCanUnloadModule() { return yla::ModuleCanUnload(); }
