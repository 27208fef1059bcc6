#pragma once
// Directory of psfactories: an own table sorted by interface id, then whole
// providers asked in registration order.
#include "yla/rtl/object/object.h"
#include "yla/rtl/sync/rw_lock.h"
#include "yla/rtl/types/vector.h"
#include "yla/system/interfaces/ps_factory.h"
#include "provider_list.h"

namespace yla {

class PSFactoryRegistry : public ObjectRootEx<FullServiceStrategy>,
                          public IPSFactoryRegistry,
                          public IPSFactoryProviderRegistry {
 public:
  using interfaces = InterfaceList<Face<IPSFactoryRegistry, IPSFactoryProvider>, IPSFactoryProviderRegistry>;
  static constexpr clsid_t CLSID = 0x59e90960;

  explicit PSFactoryRegistry(IServiceLocator* locator);
  virtual ~PSFactoryRegistry();
  // Creates the lock: 0 or the mapped error.
  result_t FinalConstruct();

  result_t RegisterFactory(iid_t iid, IPSFactory* factory) override;
  result_t UnregisterFactory(iid_t iid) override;
  result_t GetFactory(iid_t iid, IPSFactory** out) override;
  result_t EnumerateIds(vector_t<uint32_t>* ids) override;

  result_t Register(IPSFactoryProvider* provider) override;
  result_t Unregister(IPSFactoryProvider* provider) override;

 private:
  struct Entry {
    iid_t iid;
    IPSFactory* factory;  // one reference, may be null
  };
  Entry* LowerBound(iid_t iid);
  // Asks the providers in order; caller holds the lock shared.
  result_t QueryProviders(iid_t iid, IPSFactory** out);
  bool ProviderKnows(iid_t iid);
  void TraceAlreadyRegistered(const char* operation, iid_t iid);

  vector_t<Entry> m_table;
  RWLock m_lock;
  ProviderList<IPSFactoryProvider> m_providers;
};

}  // namespace yla
