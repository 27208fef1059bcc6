/*
 * Serves proxy/stub factories for the four agreements interfaces from a fixed table that maps each
 * interface id to a creator function. GetFactory scans the table and passes the object's locator
 * to the matching creator, so each call builds a new factory. EnumerateIds appends the table's ids
 * in row order. The registry methods refuse every change, so the table is the only source.
 */
#include "ps_factory_provider.h"

#include "agreements_ps_factories.h"
#include "pact_meta_classes.h"

namespace licensing {
namespace agreements {

const PSFactoryRow kPSFactoryRows[kPSFactoryRowCount] = {
    {kAgreementsManagerIid, &CreateAgreementsManagerPSFactory},
    {kAcceptanceFactChangedEventIid, &CreateAcceptanceFactChangedEventPSFactory},
    {kAcceptanceFactChangedEventSubscriptionIid, &CreateAcceptanceFactChangedEventSubscriptionPSFactory},
    {kPermissionsCheckerIid, &CreatePermissionsCheckerPSFactory},
};

AgreementsPSFactoryProvider::AgreementsPSFactoryProvider(yla::IServiceLocator* locator)
    : yla::ObjectRootEx<yla::FullServiceStrategy>(locator) {}

yla::result_t AgreementsPSFactoryProvider::RegisterFactory(yla::iid_t, yla::IPSFactory*) {
  return yla::eNotImplemented;
}

yla::result_t AgreementsPSFactoryProvider::UnregisterFactory(yla::iid_t) { return yla::eNotImplemented; }

yla::result_t AgreementsPSFactoryProvider::GetFactory(yla::iid_t iid, yla::IPSFactory** out) {
  if (!out) return yla::eInvalidArgument;
  // Returns on the first row whose iid matches, so the creator alone decides what lands in *out;
  // *out is cleared only when no row matches.
  for (const PSFactoryRow& row : kPSFactoryRows)
    if (row.iid == iid) return row.create(GetLocator(), out);
  *out = nullptr;
  return yla::eNotFound;
}

yla::result_t AgreementsPSFactoryProvider::EnumerateIds(yla::vector_t<uint32_t>* ids) {
  if (!ids) return yla::eInvalidArgument;
  try {
    // Reserving first means a failed allocation throws before any id is appended, so the caller's
    // vector keeps its old contents; the catch turns the exception into a result code.
    ids->reserve(ids->size() + kPSFactoryRowCount);
    for (const PSFactoryRow& row : kPSFactoryRows) ids->push_back(row.iid);
  } catch (...) {
    return yla::ResultFromCurrentException();
  }
  return yla::sOk;
}

}  // namespace agreements
}  // namespace licensing
