/*
 * Implements the ILarkspanAgreements store: it describes AgreementsState to the serializer field
 * by field and loads the record from persistent storage under the node "LarkspanAgreements" when
 * the object is created. Getters read only the in-memory copy, while every setter writes the whole
 * record back before memory changes. RegisterAgreements makes a class factory for the store,
 * registers it under kLarkspanAgreementsClsid, and adds a service holder that answers
 * ILarkspanAgreements.
 */
#include <cstddef>

#include "processor/agreements/larkspan_agreements.h"
#include "services/common/source_names.h"
#include "services/common/host_failures.h"
#include "locator/service_locator.h"
#include "vesk_tools/persistent_storage_helper.h"
#include "yla/rtl/exceptions/exceptions.h"
#include "yla/rtl/object/object.h"
#include "yla/rtl/object/objptr.h"
#include "yla/system/interfaces/factory_registry.h"

namespace {

// Field type codes carried by the descriptors below: one for the bool fields and one for the
// uint64_t date-times.
constexpr uint32_t kBool = 38;
constexpr uint32_t kDateTime = 39;
constexpr const char* kNodeName = "LarkspanAgreements";

// Builds one field entry from the member name; for eula it gives type kBool, name "eula", offset 0
// and size sizeof(bool), with the remaining slots empty.
#define STATE_FIELD(f, type)                                                                                  \
  yla::SerFieldDescriptor {                                                                                   \
    type, #f, 0, static_cast<uint32_t>(offsetof(AgreementsState, f)),                                         \
        static_cast<uint32_t>(sizeof(AgreementsState::f)), nullptr, nullptr, nullptr, 0                       \
  }

// Each entry takes its offset and size from AgreementsState itself; SerFieldEnd ends the list.
const yla::SerFieldDescriptor kStateFields[] = {
    STATE_FIELD(eula, kBool),
    STATE_FIELD(eulaAcceptanceTime, kDateTime),
    STATE_FIELD(privacyPolicy, kBool),
    STATE_FIELD(veskWasSet, kBool),
    STATE_FIELD(vesk, kBool),
    STATE_FIELD(veskFactChangeTime, kDateTime),
    STATE_FIELD(agreementManagerTaskStopTime, kDateTime),
    yla::SerFieldEnd(),
};

const yla::SerObjDescriptorImpl<AgreementsState> kStateOps;

using AgreementsStrategy = yla::CompositeServiceStrategyHelper<
    yla::ServiceStrategyAdapter<yla::AllocatorProvider>, yla::ServiceStrategyAdapter<yla::TracerProvider>,
    yla::ServiceStrategyAdapter<yla::ServiceLocatorProvider>>;

class AgreementsImpl : public yla::ObjectRootEx<AgreementsStrategy>, public ILarkspanAgreements {
 public:
  using interfaces = yla::InterfaceList<ILarkspanAgreements>;

  // Storage is bound to the locator before the record is loaded into m_state from the node
  // LarkspanAgreements.
  explicit AgreementsImpl(yla::IServiceLocator* locator) : ObjectRootEx(locator) {
    m_storage.Init(locator);
    m_storage.Load(kNodeName, &m_state, &kAgreementsStateDescriptor);
  }

  yla::result_t SetEula(bool v) override { return Set(&AgreementsState::eula, v); }
  yla::result_t GetEula(bool* out) override { return Get(&AgreementsState::eula, out); }
  yla::result_t SetEulaAcceptanceTime(const uint64_t& v) override {
    return Set(&AgreementsState::eulaAcceptanceTime, v);
  }
  yla::result_t GetEulaAcceptanceTime(uint64_t* out) override {
    return Get(&AgreementsState::eulaAcceptanceTime, out);
  }
  yla::result_t SetPrivacyPolicy(bool v) override { return Set(&AgreementsState::privacyPolicy, v); }
  yla::result_t GetPrivacyPolicy(bool* out) override { return Get(&AgreementsState::privacyPolicy, out); }
  yla::result_t SetVeskWasSet(bool v) override { return Set(&AgreementsState::veskWasSet, v); }
  yla::result_t GetVeskWasSet(bool* out) override { return Get(&AgreementsState::veskWasSet, out); }
  yla::result_t SetVeskFactChangeTime(const uint64_t& v) override {
    return Set(&AgreementsState::veskFactChangeTime, v);
  }
  yla::result_t GetVeskFactChangeTime(uint64_t* out) override {
    return Get(&AgreementsState::veskFactChangeTime, out);
  }
  yla::result_t SetVesk(bool v) override { return Set(&AgreementsState::vesk, v); }
  yla::result_t GetVesk(bool* out) override { return Get(&AgreementsState::vesk, out); }
  yla::result_t SetAgreementManagerTaskStopTime(const uint64_t& v) override {
    return Set(&AgreementsState::agreementManagerTaskStopTime, v);
  }
  yla::result_t GetAgreementManagerTaskStopTime(uint64_t* out) override {
    return Get(&AgreementsState::agreementManagerTaskStopTime, out);
  }

 private:
  template <class T>
  yla::result_t Get(T AgreementsState::*field, T* out) {
    // Reads only the in-memory copy; a null out gives eInvalidArgument.
    if (!out) return yla::eInvalidArgument;
    *out = m_state.*field;
    return yla::sOk;
  }

  // Writes the whole state first; memory changes only once the file holds it.
  template <class T>
  yla::result_t Set(T AgreementsState::*field, T value) {
    try {
      // If Save throws, m_state keeps its previous values and the result of TraceFailedCall is
      // returned, so a failed SetEula(true) leaves GetEula reporting the old answer.
      AgreementsState copy = m_state;
      copy.*field = value;
      m_storage.Save(kNodeName, &copy, &kAgreementsStateDescriptor);
      m_state = copy;
      return yla::sOk;
    } catch (...) {
      return larkspan::services::TraceFailedCall(GetTracer(), larkspan::services::kHostTracePrefix,
                                                 "SetAgreementsStateValue");
    }
  }

  AgreementsState m_state;
  vesk_tools::PersistentStorageHelper m_storage;
};

}  // namespace

// Ties the id, name, record size, field list and operations together; the store loads and saves
// with it.
const yla::SerObjDescriptor kAgreementsStateDescriptor{kAgreementsStateId, "AgreementsState",
                                                       sizeof(AgreementsState), kStateFields, &kStateOps};

// Any failure, including a throwing factory constructor or a missing IFactoryRegistry, ends in a
// SystemException under the agreements source name.
void RegisterAgreements(yla::IServiceLocator* locator) {
  yla::result_t r = yla::eFail;
  yla::objptr_t<yla::IObjectFactory> factory;
  try {
    r = yla::MakeClassFactory<AgreementsImpl>(locator, factory.receive());
  } catch (...) {
    yla::ReportCurrentExceptionToLocator(locator, "Exception during object construction: ");
    r = yla::eFail;
  }
  if (yla::Succeeded(r)) {
    yla::objptr_t<yla::IFactoryRegistry> registry;
    if (yla::Failed(locator->GetInterface(yla::IFactoryRegistry::IID, 0, registry.receive_void())) || !registry)
      r = yla::eFail;
    else
      r = registry->RegisterClassFactory(kLarkspanAgreementsClsid, factory.get());
  }
  // The local reference is dropped whether or not registration succeeded.
  factory.reset();
  if (yla::Succeeded(r)) {
    const yla::vector_t<uint32_t> iids{ILarkspanAgreements::IID};
    // The service holder is keyed by the same class id and answers only ILarkspanAgreements.
    r = yla_helpers::AddServiceHolder(locator, kLarkspanAgreementsClsid, &iids, nullptr, 0);
  }
  if (yla::Failed(r))
    throw yla::SystemException(larkspan::source_names::kAgreements, __LINE__, r, u"Agreements registration failed");
}
