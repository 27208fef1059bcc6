// The only two exports of the HTTP client library.
#include "client/http_client.h"
#include "yla/rtl/object/module_entry.h"

extern "C" YLA_MODULE_EXPORT yla::result_t ylaGetObjectFactory(yla::IServiceLocator* locator, yla::clsid_t clsid,
                                                               yla::IObjectFactory** out) {
  return network_services::HttpClientGetObjectFactory(locator, clsid, out);
}

extern "C" YLA_MODULE_EXPORT int ylaCanUnloadModule() { return yla::ModuleCanUnload(); }
