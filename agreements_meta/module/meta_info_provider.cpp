/*
 * Serves the fixed table of agreements descriptors to the serializer. EnumerateIds appends the
 * serialization id of each descriptor in kAgreementsDescriptors, and GetMetaInfo maps an id back
 * to its descriptor through FindAgreementsDescriptor. Every registration call returns
 * eNotImplemented, so the published set cannot change at run time.
 */
#include "meta_info_provider.h"

#include "licensing/agreements/agreements_structures.h"

namespace licensing {
namespace agreements {

AgreementsMetaInfoProvider::AgreementsMetaInfoProvider(yla::IServiceLocator* locator)
    : yla::ObjectRootEx<yla::AllocatorStrategy>(locator) {}

yla::result_t AgreementsMetaInfoProvider::EnumerateIds(yla::vector_t<uint32_t>* ids) {
  if (!ids) return yla::eInvalidArgument;
  try {
    // Reserving first means no id is appended unless all of them fit.
    ids->reserve(ids->size() + kAgreementsDescriptorCount);
    // If a push_back still throws, the catch turns the exception into a result code, so no
    // exception leaves the call.
    for (const yla::SerObjDescriptor* d : kAgreementsDescriptors) ids->push_back(d->SerializationId);
  } catch (...) {
    return yla::ResultFromCurrentException();
  }
  return yla::sOk;
}

yla::result_t AgreementsMetaInfoProvider::GetMetaInfo(uint32_t id, const yla::SerObjDescriptor** out) {
  if (!out) return yla::eInvalidArgument;
  *out = FindAgreementsDescriptor(id);
  // An unknown id leaves *out null and gives eNotFound.
  return *out ? yla::sOk : yla::eNotFound;
}

yla::result_t AgreementsMetaInfoProvider::RegisterMetaInfo(const yla::SerObjDescriptor*) {
  return yla::eNotImplemented;
}

yla::result_t AgreementsMetaInfoProvider::UnregisterMetaInfo(uint32_t) { return yla::eNotImplemented; }

yla::result_t AgreementsMetaInfoProvider::RegisterMetaInfo(uint32_t, const yla::SerObjDescriptor*) {
  return yla::eNotImplemented;
}

}  // namespace agreements
}  // namespace licensing
