#pragma once
// Directory of serialisation descriptors: an own table sorted by id, then whole
// providers asked in registration order.
#include "yla/rtl/object/object.h"
#include "yla/rtl/serialization/meta_info.h"
#include "yla/rtl/sync/rw_lock.h"
#include "yla/rtl/types/vector.h"
#include "provider_list.h"

namespace yla {

class MetaInfoRegistry : public ObjectRootEx<AllocatorStrategy>,
                         public IMetaInfoProvider,
                         public IMetaInfoRegistry,
                         public IMetaInfoProviderRegistry {
 public:
  using interfaces = InterfaceList<IMetaInfoProvider, IMetaInfoRegistry, IMetaInfoProviderRegistry>;
  static constexpr clsid_t CLSID = kMetaInfoRegistryClsid;

  explicit MetaInfoRegistry(IServiceLocator* locator);
  virtual ~MetaInfoRegistry();
  // Creates the lock: 0 or the mapped error.
  result_t FinalConstruct();

  result_t EnumerateIds(vector_t<uint32_t>* ids) override;
  result_t GetMetaInfo(uint32_t id, const SerObjDescriptor** out) override;
  result_t RegisterMetaInfo(const SerObjDescriptor* descriptor) override;
  result_t RegisterMetaInfo(uint32_t id, const SerObjDescriptor* descriptor) override;
  result_t UnregisterMetaInfo(uint32_t id) override;
  result_t Register(IMetaInfoProvider* provider) override;
  result_t Unregister(IMetaInfoProvider* provider) override;

 private:
  struct Entry {
    uint32_t id;
    const SerObjDescriptor* descriptor;  // static data of its module
  };
  Entry* LowerBound(uint32_t id);
  // Caller holds the lock shared.
  result_t QueryProviders(uint32_t id, const SerObjDescriptor** out);
  void TraceAlreadyRegistered(const char* operation, uint32_t id);
  void TraceDuplicate(uint32_t id, const SerObjDescriptor* existing, const SerObjDescriptor* added);

  ITracer* m_tracer;
  IServiceLocator* m_locator;
  vector_t<Entry> m_table;
  RWLock m_lock;
  ProviderList<IMetaInfoProvider> m_providers;
};

}  // namespace yla
