// The only two exports of libpact_meta.
#include "meta_info_provider.h"
#include "pact_meta_classes.h"
#include "ps_factory_provider.h"
#include "yla/rtl/object/module_entry.h"

// Only the provider and proxy-stub clsids get a class factory; any other clsid clears *out when it
// is given and returns eNotImplemented.
extern "C" YLA_MODULE_EXPORT yla::result_t ylaGetObjectFactory(yla::IServiceLocator* locator, yla::clsid_t clsid,
                                                               yla::IObjectFactory** out) {
  using namespace licensing::agreements;
  switch (clsid) {
    case kAgreementsMetaInfoProviderClsid:
      return yla::MakeClassFactory<AgreementsMetaInfoProvider>(locator, out);
    case kAgreementsPSFactoryProviderClsid:
      return yla::MakeClassFactory<AgreementsPSFactoryProvider>(locator, out);
    default:
      if (out) *out = nullptr;
      return yla::eNotImplemented;
  }
}

// The module defers the unload decision to the runtime's ModuleCanUnload.
extern "C" YLA_MODULE_EXPORT int ylaCanUnloadModule() { return yla::ModuleCanUnload(); }
