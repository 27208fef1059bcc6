#pragma once
#include "yla/rtl/object/interfaces.h"
#include "yla/rtl/types/vector.h"

namespace yla {

struct IOrpcClient;
struct IStub;

// Makes the proxies and stubs of one remotable interface.
struct IPSFactory : IObject {
  static constexpr iid_t IID = 0x9c6d308a;
  // A proxy of interface `iid` for the peer's object behind the handle, calling through `client`.
  virtual result_t CreateProxy(iid_t iid, IOrpcClient* client, uint32_t handleLow, uint32_t handleHigh,
                               void** out) = 0;
  // A stub serving `target` (a pointer of interface `iid`) to the peer.
  virtual result_t CreateStub(iid_t iid, IObject* target, IStub** out) = 0;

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
