#pragma once
#include "yla/rtl/object/interfaces.h"
#include "yla/rtl/types/vector.h"

namespace yla {

// Makes the proxies and stubs of one remotable interface. The remote calls add
// its operations; the registries only hold and hand out references.
struct IPSFactory : IObject {
  static constexpr iid_t IID = 0x9c6d308a;

 protected:
  ~IPSFactory() = default;
};

// psfactories by interface id.
struct IPSFactoryProvider : IObject {
  static constexpr iid_t IID = 0xa96f285b;
  virtual result_t RegisterFactory(iid_t iid, IPSFactory* factory) = 0;
  virtual result_t UnregisterFactory(iid_t iid) = 0;
  virtual result_t GetFactory(iid_t iid, IPSFactory** out) = 0;
  virtual result_t EnumerateIds(vector_t<uint32_t>* ids) = 0;

 protected:
  ~IPSFactoryProvider() = default;
};

// The id under which a locator answers the registry; same operations.
struct IPSFactoryRegistry : IPSFactoryProvider {
  static constexpr iid_t IID = 0x75d05098;

 protected:
  ~IPSFactoryRegistry() = default;
};

// Whole providers, asked when the registry's own table has no answer.
struct IPSFactoryProviderRegistry : IObject {
  static constexpr iid_t IID = 0x3e301f74;
  virtual result_t Register(IPSFactoryProvider* provider) = 0;
  virtual result_t Unregister(IPSFactoryProvider* provider) = 0;

 protected:
  ~IPSFactoryProviderRegistry() = default;
};

}  // namespace yla
