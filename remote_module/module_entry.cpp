// The only two exports of the qr_remote module: the remote-call classes and the
// remoting meta-information; the proxy/stub factory provider stays with the host.
#include "yla/remote/classes/remote_classes.h"
#include "yla/rtl/object/module_entry.h"

extern "C" YLA_MODULE_EXPORT yla::result_t ylaGetObjectFactory(yla::IServiceLocator* locator, yla::clsid_t clsid,
                                                               yla::IObjectFactory** out) {
  if (!out) return yla::eInvalidArgument;
  yla::result_t r = yla::remote::RemotingModuleGetObjectFactory(locator, clsid, out);
  if (r != yla::eNotImplemented) return r;
  r = yla::remote::RemotingMetaInfoGetObjectFactory(locator, clsid, out);
  if (r != yla::eNotImplemented) return r;
  *out = nullptr;
  return yla::eNotImplemented;
}

extern "C" YLA_MODULE_EXPORT int ylaCanUnloadModule() { return yla::ModuleCanUnload(); }
