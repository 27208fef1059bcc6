/*
 * Wraps the static table of remoting descriptors as an object that answers both the provider and
 * the registry interfaces. Lookups go to FindRemotingDescriptor, and enumeration appends every
 * table id in table order. All three registration calls refuse with eNotImplemented, so the table
 * cannot be changed through this object.
 */
#include "classes/meta_info_provider.h"

#include <new>

#include "yla/remote/info/remoting_info.h"
#include "yla/rtl/exceptions/exceptions.h"
#include "yla/rtl/object/object.h"
#include "yla/rtl/serialization/meta_info.h"

namespace yla {
namespace remote {

namespace {

class RemotingMetaInfoProvider : public ObjectRootEx<AllocatorStrategy>,
                                 public IMetaInfoProvider,
                                 public IMetaInfoRegistry {
 public:
  using interfaces = InterfaceList<IMetaInfoProvider, IMetaInfoRegistry>;
  explicit RemotingMetaInfoProvider(IServiceLocator* locator) : ObjectRootEx(locator) {}

  result_t EnumerateIds(vector_t<uint32_t>* ids) override {
    if (!ids) return eInvalidArgument;
    try {
      // Reserves once for the whole table, so only that step can throw; bad_alloc becomes
      // eOutOfMemory.
      ids->reserve(ids->size() + kRemotingDescriptorCount);
      for (const SerObjDescriptor* d : kRemotingDescriptors) ids->push_back(d->SerializationId);
    } catch (const std::bad_alloc&) {
      return eOutOfMemory;
    } catch (...) {
      return ResultFromCurrentException();
    }
    return sOk;
  }
  result_t GetMetaInfo(uint32_t id, const SerObjDescriptor** out) override {
    if (!out) return eInvalidArgument;
    // On an unknown id, out is left as the caller passed it.
    const SerObjDescriptor* d = FindRemotingDescriptor(id);
    if (!d) return eNotFound;
    *out = d;
    return sOk;
  }
  // The table is fixed, so every change is refused.
  result_t RegisterMetaInfo(const SerObjDescriptor*) override { return eNotImplemented; }
  result_t UnregisterMetaInfo(uint32_t) override { return eNotImplemented; }
  result_t RegisterMetaInfo(uint32_t, const SerObjDescriptor*) override { return eNotImplemented; }
};

}  // namespace

result_t CreateRemotingMetaInfoProviderInstance(IServiceLocator* locator, iid_t iid, void** out) {
  return CreateObject<RemotingMetaInfoProvider>(locator, iid, out);
}

}  // namespace remote
}  // namespace yla
