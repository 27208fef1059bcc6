/*
 * A registry face over the generated kRemotablePSFactories table, also answering under the
 * provider id through Face. GetFactory scans the rows in order and hands the first row with a
 * matching iid to that row's create function, along with this object's locator. Enumeration
 * appends every row's iid, and register and unregister refuse with eNotImplemented.
 */
#include "classes/ps_factory_provider.h"

#include <new>

#include "yla/remote/generated/remoting_ps_factories.h"
#include "yla/rtl/exceptions/exceptions.h"
#include "yla/rtl/object/object.h"
#include "yla/system/interfaces/ps_factory.h"

namespace yla {
namespace remote {

namespace {

class RemotingPSFactoryProvider : public ObjectRootEx<FullServiceStrategy>, public IPSFactoryRegistry {
 public:
  using interfaces = InterfaceList<Face<IPSFactoryRegistry, IPSFactoryProvider>>;
  explicit RemotingPSFactoryProvider(IServiceLocator* locator) : ObjectRootEx(locator) {}

  // The generated table is fixed, so every change is refused.
  result_t RegisterFactory(iid_t, IPSFactory*) override { return eNotImplemented; }
  result_t UnregisterFactory(iid_t) override { return eNotImplemented; }
  result_t GetFactory(iid_t iid, IPSFactory** out) override {
    // Whatever the row's create function returns is passed straight back; an iid missing from
    // every row gives eNotFound.
    for (const RemotablePSFactoryRow& row : kRemotablePSFactories)
      if (row.iid == iid) return row.create(GetLocator(), out);
    return eNotFound;
  }
  result_t EnumerateIds(vector_t<uint32_t>* ids) override {
    if (!ids) return eInvalidArgument;
    try {
      ids->reserve(ids->size() + kRemotablePSFactoryCount);
      for (const RemotablePSFactoryRow& row : kRemotablePSFactories) ids->push_back(row.iid);
    } catch (const std::bad_alloc&) {
      return eOutOfMemory;
    } catch (...) {
      return ResultFromCurrentException();
    }
    return sOk;
  }
};

}  // namespace

result_t CreatePSFactoryProviderInstance(IServiceLocator* locator, iid_t iid, void** out) {
  return CreateObject<RemotingPSFactoryProvider>(locator, iid, out);
}

}  // namespace remote
}  // namespace yla
