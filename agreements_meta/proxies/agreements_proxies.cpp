// Proxies, stubs and psfactory rows of the four remotable agreements interfaces.
#include "agreements_ps_factories.h"

#include <type_traits>

#include "licensing/agreements/agreements_interfaces.h"
#include "licensing/agreements/agreements_structures.h"
#include "yla/remote/generated/proxy_stub_base.h"
#include "yla/remote/marshal/vector_helpers.h"
#include "yla/remote/protocol/wire_protocol.h"

namespace licensing {
namespace agreements {

namespace {

using yla::iid_t;
using yla::IObject;
using yla::IStub;
using yla::result_t;
using yla::SerObjectPointerRecord;
using yla::SerVectorHelper;
using yla::string_t;
using yla::vector_t;
using yla::remote::FieldTypeRecord;
using yla::remote::MarshalContext;
using yla::remote::PSFactoryEntry;
using yla::remote::StructureRecordsOf;
namespace at = yla::remote::argtype;

// Wire size of a pointer field, used for the narrow-string record below.
constexpr uint32_t kPointerSize = static_cast<uint32_t>(sizeof(void*));

// ---------------------------------------------------------------------------
// Type records

// The caller's facts as {begin, end}: the proxy sends them without copying.
struct FactRange {
  // First fact of the caller's vector. The range borrows that storage, so it is valid only while
  // the vector is unchanged.
  const AcceptanceFact* begin;
  // One past the last fact; Count treats end at or before begin as empty.
  const AcceptanceFact* end;
};

// A range can only be read or shortened; it owns no items to grow into.
class FactRangeHelper final : public SerVectorHelper {
 public:
  // Adapts FactRange to the serializer's vector interface, so the proxy can send a const vector
  // without copying it.
  constexpr FactRangeHelper() = default;
  // The range can only be shortened. For a 5-item range, count 3 moves end to begin+3, while count
  // 6 returns eUnexpected because there are no items to grow into.
  result_t Resize(void* vector, uint32_t count) const override {
    if (!vector) return yla::eInvalidArgument;
    auto* range = static_cast<FactRange*>(vector);
    if (count > Count(range)) return yla::eUnexpected;
    range->end = range->begin + count;
    return yla::sOk;
  }
  result_t GetSize(const void* vector, uint32_t* count) const override {
    if (!vector || !count) return yla::eInvalidArgument;
    *count = Count(static_cast<const FactRange*>(vector));
    return yla::sOk;
  }
  // The index must be below Count. The const_cast is required because the interface hands out a
  // mutable item pointer even when the serializer only reads.
  result_t GetItem(void* vector, uint32_t index, void** item) const override {
    if (!vector || !item) return yla::eInvalidArgument;
    auto* range = static_cast<FactRange*>(vector);
    if (index >= Count(range)) return yla::eInvalidArgument;
    *item = const_cast<AcceptanceFact*>(range->begin + index);
    return yla::sOk;
  }
  // Every item is an AcceptanceFact, so one descriptor describes them all.
  result_t GetItemDescriptor(const yla::SerObjDescriptor** out) const override {
    if (!out) return yla::eInvalidArgument;
    *out = &kAcceptanceFactDescriptor;
    return yla::sOk;
  }
  result_t GetItemSize(uint32_t* size) const override {
    if (!size) return yla::eInvalidArgument;
    *size = static_cast<uint32_t>(sizeof(AcceptanceFact));
    return yla::sOk;
  }

 private:
  // Returns 0 when end is not past begin, rather than a wrapped huge count.
  static uint32_t Count(const FactRange* range) {
    return range->end > range->begin ? static_cast<uint32_t>(range->end - range->begin) : 0;
  }
};

// The vector helpers take the address of a descriptor pointer, so these named pointers are
// file-level constants that outlive the helpers.
const yla::SerObjDescriptor* const kAgreementRef = &kAgreementDescriptor;
const yla::SerObjDescriptor* const kAcceptanceFactRef = &kAcceptanceFactDescriptor;
const yla::remote::RemotingVectorHelper<Agreement> kAgreementVectorHelper(&kAgreementRef);
const yla::remote::RemotingVectorHelper<AcceptanceFact> kAcceptanceFactVectorHelper(&kAcceptanceFactRef);
const FactRangeHelper kFactRangeHelper;

// Wire size shared by both vector records, taken from vector_t<AcceptanceFact>.
constexpr uint32_t kVectorSize = static_cast<uint32_t>(sizeof(vector_t<AcceptanceFact>));
// Record for a narrow string passed by pointer; it needs no vector helper.
const FieldTypeRecord kNarrowStringPtr{33, 0x10, kPointerSize, nullptr};
const FieldTypeRecord kAgreementVectorPtr{Agreement::kSerializationId, 0x1a000, kVectorSize, &kAgreementVectorHelper};
const FieldTypeRecord kFactVectorPtr{AcceptanceFact::kSerializationId, 0x1a000, kVectorSize,
                                     &kAcceptanceFactVectorHelper};
// Same item id as kFactVectorPtr, but sized as a FactRange and read through kFactRangeHelper. Only
// ProxyInFacts uses it on the sending side, while the stub receives an ordinary fact vector
// through kFactVectorPtr.
const FieldTypeRecord kFactRangeRecord{AcceptanceFact::kSerializationId, 0x12000,
                                       static_cast<uint32_t>(sizeof(FactRange)), &kFactRangeHelper};

// ---------------------------------------------------------------------------
// Proxy-side cells

// "in" const structure: a holder over the caller's object.
template <class S>
struct ProxyInStructure {
  using Param = const S&;
  // The const_cast lets a const argument sit in a holder with a non-const pointer. InType is the
  // placeholder, so the reply never writes into it.
  explicit ProxyInStructure(const S& value) : holder{const_cast<S*>(&value), S::kSerializationId, nullptr} {}
  const void* OutField() const { return &holder; }
  const void* InField() const { return &holder; }
  static const FieldTypeRecord* OutType() { return &StructureRecordsOf<S>::value.holder; }
  static const FieldTypeRecord* InType() { return &at::kPlaceholder; }
  // The holder already points at the caller's object, so there is nothing to prepare and Marshal
  // and Demarshal only report success.
  result_t Marshal(const MarshalContext*) { return yla::sOk; }
  result_t Demarshal(const MarshalContext*) { return yla::sOk; }
  SerObjectPointerRecord holder;
};

// "out&" structure: the reply lands in the caller's object through a holder.
template <class S>
struct ProxyOutStructure {
  using Param = S&;
  // The holder points at the caller's object, so the reply is written into it directly and nothing
  // is copied afterward.
  explicit ProxyOutStructure(S& value) : holder{&value, S::kSerializationId, nullptr} {}
  const void* OutField() const { return &holder; }
  const void* InField() const { return &holder; }
  static const FieldTypeRecord* OutType() { return &at::kPlaceholder; }
  static const FieldTypeRecord* InType() { return &StructureRecordsOf<S>::value.holder; }
  result_t Marshal(const MarshalContext*) { return yla::sOk; }
  result_t Demarshal(const MarshalContext*) { return yla::sOk; }
  SerObjectPointerRecord holder;
};

// "out&" vector: the reply is read straight into the caller's vector.
template <class T, const FieldTypeRecord* Rec>
struct ProxyOutVector {
  using Param = vector_t<T>&;
  // p keeps the address of the caller's vector. The field the record reads is &p, a pointer to
  // that pointer, matching the stub side's layout.
  explicit ProxyOutVector(vector_t<T>& value) : p(&value) {}
  const void* OutField() const { return &p; }
  const void* InField() const { return &p; }
  static const FieldTypeRecord* OutType() { return &at::kPlaceholder; }
  static const FieldTypeRecord* InType() { return Rec; }
  result_t Marshal(const MarshalContext*) { return yla::sOk; }
  result_t Demarshal(const MarshalContext*) { return yla::sOk; }
  vector_t<T>* p;
};

// "in" sequence of facts: a range over the caller's items.
struct ProxyInFacts {
  using Param = const vector_t<AcceptanceFact>&;
  // begin and end come from the vector's data and size, so an empty vector yields an empty range.
  explicit ProxyInFacts(const vector_t<AcceptanceFact>& facts) : range{facts.data(), facts.data() + facts.size()} {}
  const void* OutField() const { return &range; }
  const void* InField() const { return &range; }
  static const FieldTypeRecord* OutType() { return &kFactRangeRecord; }
  static const FieldTypeRecord* InType() { return &at::kPlaceholder; }
  result_t Marshal(const MarshalContext*) { return yla::sOk; }
  result_t Demarshal(const MarshalContext*) { return yla::sOk; }
  FactRange range;
};

// ---------------------------------------------------------------------------
// Stub-side cells

// "in" const structure: local storage in a holder, through a pointer to it.
template <class S>
struct StubInStructure {
  using Param = const S&;
  StubInStructure() = default;
  // Copying is deleted because holder and holderPointer point into this very object, and a copy
  // would still point into the original.
  StubInStructure(const StubInStructure&) = delete;
  StubInStructure& operator=(const StubInStructure&) = delete;
  const S& Arg() { return value; }
  const void* OutField() const { return &holderPointer; }
  const void* InField() const { return &holderPointer; }
  static const FieldTypeRecord* OutType() { return &at::kPlaceholder; }
  // The record describes a pointer to a holder, so the incoming structure is read through
  // holderPointer into value, and Arg hands that value to the method.
  static const FieldTypeRecord* InType() { return &StructureRecordsOf<S>::value.holderPointer; }
  result_t Marshal(const MarshalContext*) { return yla::sOk; }
  result_t Demarshal(const MarshalContext*) { return yla::sOk; }
  S value{};
  SerObjectPointerRecord holder{&value, S::kSerializationId, nullptr};
  SerObjectPointerRecord* holderPointer = &holder;
};

// "out&" structure: the method fills local storage, the reply carries it.
template <class S>
struct StubOutStructure {
  using Param = S&;
  StubOutStructure() = default;
  StubOutStructure(const StubOutStructure&) = delete;
  StubOutStructure& operator=(const StubOutStructure&) = delete;
  // The method writes into value through this reference, and the reply then serializes it through
  // holderPointer.
  S& Arg() { return value; }
  const void* OutField() const { return &holderPointer; }
  const void* InField() const { return &holderPointer; }
  static const FieldTypeRecord* OutType() { return &StructureRecordsOf<S>::value.holderPointer; }
  static const FieldTypeRecord* InType() { return &at::kPlaceholder; }
  result_t Marshal(const MarshalContext*) { return yla::sOk; }
  result_t Demarshal(const MarshalContext*) { return yla::sOk; }
  S value{};
  SerObjectPointerRecord holder{&value, S::kSerializationId, nullptr};
  SerObjectPointerRecord* holderPointer = &holder;
};

// A local vector, received (P const&) or returned (P &).
template <class T, const FieldTypeRecord* Rec, bool Incoming>
struct StubVector {
  using Param = std::conditional_t<Incoming, const vector_t<T>&, vector_t<T>&>;
  StubVector() = default;
  StubVector(const StubVector&) = delete;
  StubVector& operator=(const StubVector&) = delete;
  Param Arg() { return value; }
  const void* OutField() const { return &p; }
  const void* InField() const { return &p; }
  static const FieldTypeRecord* OutType() { return Incoming ? &at::kPlaceholder : Rec; }
  static const FieldTypeRecord* InType() { return Incoming ? Rec : &at::kPlaceholder; }
  result_t Marshal(const MarshalContext*) { return yla::sOk; }
  result_t Demarshal(const MarshalContext*) { return yla::sOk; }
  vector_t<T> value;
  vector_t<T>* p = &value;
};

// ---------------------------------------------------------------------------
// Cells of the four interfaces

using PFact = ProxyInStructure<AcceptanceFact>;
using SFact = StubInStructure<AcceptanceFact>;
using PFactOut = ProxyOutStructure<AcceptanceFact>;
using SFactOut = StubOutStructure<AcceptanceFact>;
using PAgreementsOut = ProxyOutVector<Agreement, &kAgreementVectorPtr>;
using SAgreementsOut = StubVector<Agreement, &kAgreementVectorPtr, false>;
using PFactsOut = ProxyOutVector<AcceptanceFact, &kFactVectorPtr>;
using SFactsOut = StubVector<AcceptanceFact, &kFactVectorPtr, false>;
using PFacts = ProxyInFacts;
using SFacts = StubVector<AcceptanceFact, &kFactVectorPtr, true>;
using PId = yla::remote::ProxyIn<string_t, &kNarrowStringPtr, const string_t&>;
using SId = yla::remote::StubIn<string_t, &kNarrowStringPtr, const string_t&>;
using PFeature = yla::remote::ProxyIn<uint32_t, &at::kInt32Ptr>;
using SFeature = yla::remote::StubIn<uint32_t, &at::kInt32Ptr>;
using PSink = yla::remote::ProxyInInterface<IAcceptanceFactChangedEvent>;
using SSink = yla::remote::StubInInterface<IAcceptanceFactChangedEvent>;

using yla::remote::kMethodIndexMask;
using yla::remote::ProxyBase;
using yla::remote::StubBase;

// ---------------------------------------------------------------------------
// IAgreementsManager

class AgreementsManagerProxy final : public ProxyBase<IAgreementsManager> {
 public:
  // Method indexes 0 to 4 must match the case labels in AgreementsManagerStub::Invoke, and each
  // proxy cell must pair with the stub cell used for that index.
  result_t GetAgreements(vector_t<Agreement>& out) override { return CallRemote<PAgreementsOut>(0, out); }
  result_t RegisterAcceptanceFact(const AcceptanceFact& fact) override { return CallRemote<PFact>(1, fact); }
  result_t RegisterAcceptanceFacts(const vector_t<AcceptanceFact>& facts) override {
    return CallRemote<PFacts>(2, facts);
  }
  result_t GetAcceptanceFact(const string_t& agreementId, AcceptanceFact& out) override {
    // Cells are listed in argument order: the id goes out, and the fact comes back into out.
    return CallRemote<PId, PFactOut>(3, agreementId, out);
  }
  result_t GetAllAcceptanceFacts(vector_t<AcceptanceFact>& out) override { return CallRemote<PFactsOut>(4, out); }
};

class AgreementsManagerStub final : public StubBase<IAgreementsManager> {
 public:
  using X = IAgreementsManager;
  // Only the bits in kMethodIndexMask select the method. Any other index is passed to Special with
  // the unmasked id.
  result_t Invoke(uint16_t m, const uint8_t* d, uint32_t n, vector_t<uint8_t>* r, IObject* c) override {
    switch (m & kMethodIndexMask) {
      case 0: return Handle<SAgreementsOut>(&X::GetAgreements, m, d, n, r, c);
      case 1: return Handle<SFact>(&X::RegisterAcceptanceFact, m, d, n, r, c);
      case 2: return Handle<SFacts>(&X::RegisterAcceptanceFacts, m, d, n, r, c);
      case 3: return Handle<SId, SFactOut>(&X::GetAcceptanceFact, m, d, n, r, c);
      case 4: return Handle<SFactsOut>(&X::GetAllAcceptanceFacts, m, d, n, r, c);
      default: return Special(m, d, n, r, c);
    }
  }
};

// ---------------------------------------------------------------------------
// IAcceptanceFactChangedEvent

class AcceptanceFactChangedEventProxy final : public ProxyBase<IAcceptanceFactChangedEvent> {
 public:
  result_t OnAcceptanceFactChanged(const AcceptanceFact& fact) override { return CallRemote<PFact>(0, fact); }
};

class AcceptanceFactChangedEventStub final : public StubBase<IAcceptanceFactChangedEvent> {
 public:
  result_t Invoke(uint16_t m, const uint8_t* d, uint32_t n, vector_t<uint8_t>* r, IObject* c) override {
    // Index 0 is the interface's only method; every other id goes to Special.
    if ((m & kMethodIndexMask) == 0)
      return Handle<SFact>(&IAcceptanceFactChangedEvent::OnAcceptanceFactChanged, m, d, n, r, c);
    return Special(m, d, n, r, c);
  }
};

// ---------------------------------------------------------------------------
// IAcceptanceFactChangedEventSubscription: three methods of one shape.

class SubscriptionProxy final : public ProxyBase<IAcceptanceFactChangedEventSubscription> {
 public:
  // Indexes 0, 1 and 2 pair with the cases in SubscriptionStub::Invoke; all three send only the
  // sink.
  result_t Subscribe(IAcceptanceFactChangedEvent* sink) override { return CallRemote<PSink>(0, sink); }
  result_t Unsubscribe(IAcceptanceFactChangedEvent* sink) override { return CallRemote<PSink>(1, sink); }
  result_t UnsubscribeAndWait(IAcceptanceFactChangedEvent* sink) override { return CallRemote<PSink>(2, sink); }
};

class SubscriptionStub final : public StubBase<IAcceptanceFactChangedEventSubscription> {
 public:
  using X = IAcceptanceFactChangedEventSubscription;
  result_t Invoke(uint16_t m, const uint8_t* d, uint32_t n, vector_t<uint8_t>* r, IObject* c) override {
    switch (m & kMethodIndexMask) {
      case 0: return HandleSink(&X::Subscribe, m, d, n, r, c);
      case 1: return HandleSink(&X::Unsubscribe, m, d, n, r, c);
      case 2: return HandleSink(&X::UnsubscribeAndWait, m, d, n, r, c);
      default: return Special(m, d, n, r, c);
    }
  }

 private:
  // Shared by the three cases because each takes the single sink argument and differs only in the
  // member called.
  result_t HandleSink(result_t (X::*method)(IAcceptanceFactChangedEvent*), uint16_t m, const uint8_t* d, uint32_t n,
                      vector_t<uint8_t>* r, IObject* c) {
    return Handle<SSink>(method, m, d, n, r, c);
  }
};

// ---------------------------------------------------------------------------
// IPermissionsChecker

class PermissionsCheckerProxy final : public ProxyBase<IPermissionsChecker> {
 public:
  // Index 0 pairs with PermissionsCheckerStub::Invoke and is the methodId the module test sees on
  // the wire.
  result_t CheckPermission(uint32_t featureId) override { return CallRemote<PFeature>(0, featureId); }
};

class PermissionsCheckerStub final : public StubBase<IPermissionsChecker> {
 public:
  result_t Invoke(uint16_t m, const uint8_t* d, uint32_t n, vector_t<uint8_t>* r, IObject* c) override {
    if ((m & kMethodIndexMask) == 0) return Handle<SFeature>(&IPermissionsChecker::CheckPermission, m, d, n, r, c);
    return Special(m, d, n, r, c);
  }
};

// ---------------------------------------------------------------------------
// Rows

template <class P, class S>
constexpr PSFactoryEntry Row() {
  // Pairs the proxy and stub creators with the iid of P's interface. A factory built from the row
  // therefore serves that interface alone, and the providers test shows stub requests for other
  // iids refused.
  return PSFactoryEntry{&yla::remote::CreateProxyObject<P>, &yla::remote::CreateStubObject<S>, P::Interface::IID};
}

// File-scope constants, so the pointers passed to CreatePSFactory and returned by
// FindAgreementsPSFactoryEntry stay valid for the life of the program.
const PSFactoryEntry kAgreementsManagerRow = Row<AgreementsManagerProxy, AgreementsManagerStub>();
const PSFactoryEntry kAcceptanceFactChangedEventRow =
    Row<AcceptanceFactChangedEventProxy, AcceptanceFactChangedEventStub>();
const PSFactoryEntry kSubscriptionRow = Row<SubscriptionProxy, SubscriptionStub>();
const PSFactoryEntry kPermissionsCheckerRow = Row<PermissionsCheckerProxy, PermissionsCheckerStub>();

}  // namespace

// Each creator builds a new factory bound to the given locator and one row; the provider's table
// in ps_factory_provider.cpp picks the creator by iid.
result_t CreateAgreementsManagerPSFactory(yla::IServiceLocator* locator, yla::IPSFactory** out) {
  return yla::remote::CreatePSFactory(locator, &kAgreementsManagerRow, out);
}

result_t CreateAcceptanceFactChangedEventPSFactory(yla::IServiceLocator* locator, yla::IPSFactory** out) {
  return yla::remote::CreatePSFactory(locator, &kAcceptanceFactChangedEventRow, out);
}

result_t CreateAcceptanceFactChangedEventSubscriptionPSFactory(yla::IServiceLocator* locator, yla::IPSFactory** out) {
  return yla::remote::CreatePSFactory(locator, &kSubscriptionRow, out);
}

result_t CreatePermissionsCheckerPSFactory(yla::IServiceLocator* locator, yla::IPSFactory** out) {
  return yla::remote::CreatePSFactory(locator, &kPermissionsCheckerRow, out);
}

// Linear search over the same four rows; an iid not among them gives null.
const PSFactoryEntry* FindAgreementsPSFactoryEntry(iid_t iid) {
  static const PSFactoryEntry* const kRows[] = {&kAgreementsManagerRow, &kAcceptanceFactChangedEventRow,
                                                &kSubscriptionRow, &kPermissionsCheckerRow};
  for (const PSFactoryEntry* row : kRows)
    if (row->iid == iid) return row;
  return nullptr;
}

}  // namespace agreements
}  // namespace licensing
