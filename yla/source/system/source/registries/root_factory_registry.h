#pragma once
// Class factories by class id, embedded in the root service locator. Lives
// exactly as long as its owner: AddRef and Release do nothing.
#include "yla/rtl/sync/rw_lock.h"
#include "yla/rtl/types/vector.h"
#include "yla/system/interfaces/factory_registry.h"

namespace yla {

class RootFactoryRegistry : public IFactoryRegistry {
 public:
  RootFactoryRegistry() = default;
  RootFactoryRegistry(const RootFactoryRegistry&) = delete;
  RootFactoryRegistry& operator=(const RootFactoryRegistry&) = delete;
  virtual ~RootFactoryRegistry();

  uint32_t AddRef() override { return 0; }
  uint32_t Release() override { return 0; }
  result_t QueryInterface(iid_t iid, void** out) override;

  result_t RegisterClassFactory(clsid_t clsid, IObjectFactory* factory) override;
  result_t UnregisterClassFactory(clsid_t clsid) override;
  result_t GetClassFactory(clsid_t clsid, IObjectFactory** out) override;

  // Creates the lock: 0 or the mapped error.
  virtual result_t Init();
  // Releases every factory; never throws.
  void Clear();

 private:
  struct Entry {
    clsid_t clsid;
    IObjectFactory* factory;
  };
  Entry* LowerBound(clsid_t clsid);

  RWLock m_lock;
  vector_t<Entry> m_entries;
};

}  // namespace yla
