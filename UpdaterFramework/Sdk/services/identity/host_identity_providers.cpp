/*
 * Provides two services to the outside updater: a fixed list of updatable categories, and the
 * client's identity built from the installation id. The categories provider needs no locator. The
 * identity provider asks the locator for ILarkspanBlGlobals on each call and copies its 16-byte id
 * into an UpdateClientIdentity. It then finds that structure's serialization descriptor and uses
 * the descriptor's helper and the object's allocator to place a copy in the caller's holder.
 * Register functions build the object at once and register it as a ready service; Create functions
 * hand one reference to the caller.
 */
#include "services/identity/host_identity_providers.h"

#include <new>
#include <stdexcept>

#include "services/common/source_names.h"
#include "services/common/host_failures.h"
#include "services/globals/bl_globals.h"
#include "yla/rtl/object/object.h"
#include "yla/rtl/object/objptr.h"
#include "yla/rtl/serialization/meta_info.h"

namespace larkspan {
namespace services {

using namespace yla;
using app_core::service_manager::IUpdatableCategoriesInfoProvider;
using app_core::service_manager::UpdatableCategoryInfo;
using updater::IUpdateClientIdentityProvider;
using updater::UpdateClientIdentity;

namespace {

constexpr const char* kIdentitySource = larkspan::source_names::kIdentityProvider;
constexpr const char* kCategoriesSource = larkspan::source_names::kCategoriesProvider;

class YlaUpdateableCategoriesProvider
    : public SimpleObjectBase<NoServiceStrategy, IUpdatableCategoriesInfoProvider> {
 public:
  // Appends three entries without clearing out. Each entry has a single member named like its
  // category. After a bad_alloc, out may already hold some of the entries.
  result_t GetUpdatableCategories(vector_t<UpdatableCategoryInfo>* out) override {
    if (!out) return eInvalidArgument;
    try {
      UpdatableCategoryInfo entry;
      entry.memberNames.push_back(string_t());
      for (const char* name : {"Updater", "LPXC", "VESK"}) {
        entry.categoryName = name;
        entry.memberNames[0] = name;
        out->push_back(entry);
      }
      return sOk;
    } catch (const std::bad_alloc&) {
      return eOutOfMemory;
    }
  }
};

// The descriptor of `id` from the registry, else from a meta-information provider.
const SerObjDescriptor* FindDescriptor(IServiceLocator* locator, uint32_t id) {
  const SerObjDescriptor* descriptor = nullptr;
  objptr_t<IMetaInfoRegistry> registry;
  if (Succeeded(locator->GetInterface(IMetaInfoRegistry::IID, 0, registry.receive_void())) && registry) {
    if (Succeeded(registry->GetMetaInfo(id, &descriptor)) && descriptor) return descriptor;
  }
  objptr_t<IMetaInfoProvider> provider;
  if (Failed(locator->GetInterface(IMetaInfoProvider::IID, 0, provider.receive_void())) || !provider) {
    if (registry) throw InvalidResultException(YLA_SOURCE_FILE, __LINE__, eMetaInfoNotFound,
                                               u"This structure is not registered at meta info provider");
    throw InvalidResultException(YLA_SOURCE_FILE, __LINE__, eMetaInfoNotFound, u"No meta info provider");
  }
  if (Failed(provider->GetMetaInfo(id, &descriptor)) || !descriptor)
    throw InvalidResultException(YLA_SOURCE_FILE, __LINE__, eMetaInfoNotFound,
                                 u"This structure is not registered at meta info provider");
  return descriptor;
}

class YlaUpdateClientIdentityProvider : public SimpleObjectBase<FullServiceStrategy, IUpdateClientIdentityProvider> {
 public:
  explicit YlaUpdateClientIdentityProvider(IServiceLocator* locator) : SimpleObjectBase(locator) {}

  result_t GetIdentityInfo(anyptr_t* out) override {
    try {
      // A null holder becomes eFail through TraceFailedCall.
      if (!out) throw std::invalid_argument("null holder");
      UpdateClientIdentity identity;
      // The id starts zeroed so that no earlier bytes remain if GetPcid writes nothing.
      for (uint8_t& b : identity.clientPcid) b = 0;
      objptr_t<ILarkspanBlGlobals> globals;
      result_t r = GetLocator()->GetInterface(ILarkspanBlGlobals::IID, 0, globals.receive_void());
      if (Succeeded(r) && !globals) r = eNoInterface;
      if (Failed(r)) throw SystemException(kIdentitySource, 51, r, u"Can't access bl globals");
      r = globals->GetPcid(identity.clientPcid);
      if (Failed(r)) throw SystemException(kIdentitySource, 52, r, u"Can't get pcid");

      const SerObjDescriptor* descriptor = FindDescriptor(GetLocator(), UpdateClientIdentity::kSerId);
      IAllocator* allocator = GetAllocator();
      // descriptor cannot be null here, because FindDescriptor throws instead. A missing allocator
      // or helper is reported as eOutOfMemory.
      if (!allocator || !descriptor->helper) throw std::bad_alloc();
      void* copy = descriptor->helper->Create(&identity, allocator);
      if (!copy) throw std::bad_alloc();
      // The holder's earlier contents are released only once the copy exists, so every earlier
      // failure leaves the holder as it was.
      out->ReleaseObject();
      out->object = copy;
      out->descriptor = descriptor;
      out->SetAllocator(allocator);
      return sOk;
    } catch (...) {
      return TraceFailedCallToLocator(GetLocator(), kHostTracePrefix, "GetIdentityInfo");
    }
  }
};

}  // namespace

result_t CreateUpdateableCategoriesProvider(IUpdatableCategoriesInfoProvider** out) {
  if (!out) return eInvalidArgument;
  try {
    auto* p = new YlaUpdateableCategoriesProvider();
    p->AddRef();
    *out = p;
    return sOk;
  } catch (...) {
    // This provider has no locator, so the failure is mapped to a code without being traced.
    return HostResultFromCurrentException();
  }
}

result_t CreateUpdateClientIdentityProvider(IServiceLocator* locator, IUpdateClientIdentityProvider** out) {
  if (!out) return eInvalidArgument;
  try {
    auto* p = new YlaUpdateClientIdentityProvider(locator);
    p->AddRef();
    *out = p;
    return sOk;
  } catch (...) {
    // Construction failures are reported through the given locator.
    return ReportCurrentExceptionToLocator(locator, kObjectConstructionPrefix);
  }
}

void RegisterUpdateableCategoriesProvider(IServiceLocator* locator) {
  objptr_t<IUpdatableCategoriesInfoProvider> provider(new YlaUpdateableCategoriesProvider());
  result_t r = RegisterReadyService(locator, kUpdateableCategoriesProviderClsid,
                                    {IUpdatableCategoriesInfoProvider::IID}, provider.get());
  // The object is built before registration is tried; a failure throws under the categories source
  // name.
  if (Failed(r)) ThrowSystemException(kCategoriesSource, 50, r, u"Updateable categories provider registration failed");
}

void RegisterUpdateClientIdentityProvider(IServiceLocator* locator) {
  // A missing allocator or tracer leaves as GetInterfaceException before anything is registered.
  objptr_t<IUpdateClientIdentityProvider> provider(new YlaUpdateClientIdentityProvider(locator));
  result_t r = RegisterReadyService(locator, kUpdateClientIdentityProviderClsid,
                                    {IUpdateClientIdentityProvider::IID}, provider.get());
  // A failed registration throws under the identity source name.
  if (Failed(r)) ThrowSystemException(kIdentitySource, 78, r, u"UpdateClientIdentityProvider registration failed");
}

}  // namespace services
}  // namespace larkspan
