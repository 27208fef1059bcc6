// The agreements structures and their static descriptors. Everything here is
// constant-initialised, so the tables are complete before any code runs.
#include "licensing/agreements/agreements_structures.h"

#include <cstddef>

#include "field_codes.h"
#include "record_macros.h"
#include "type_operations.h"

namespace licensing {
namespace agreements {

using namespace detail;

// ---------------------------------------------------------------------------
// Value operations

RequiredAgreements::RequiredAgreements(yla::IAllocator* allocator) noexcept
    : agreements(yla::Allocator<yla::string_t>(allocator)) {}
// Both assignment operators come from the shared macro. Every record below follows the same
// pattern, so a record's assignment stays consistent with the allocator its constructor received.
LICENSING_RECORD_ASSIGNMENT(RequiredAgreements)

FeatureRule::FeatureRule(yla::IAllocator* allocator) noexcept
    : requiredAgreementsSet(yla::Allocator<RequiredAgreements>(allocator)) {}
LICENSING_RECORD_ASSIGNMENT(FeatureRule)

Agreement::Agreement(yla::IAllocator* allocator) noexcept
    : id(yla::Allocator<char>(allocator)), version(yla::Allocator<char>(allocator)), tag(yla::Allocator<char>(allocator)) {}
LICENSING_RECORD_ASSIGNMENT(Agreement)

AgreementsConfiguration::AgreementsConfiguration(yla::IAllocator* allocator) noexcept
    : existingAgreements(yla::Allocator<Agreement>(allocator)),
      veskRules(yla::Allocator<FeatureRule>(allocator)),
      ipmRules(yla::Allocator<FeatureRule>(allocator)),
      rnxRules(yla::Allocator<FeatureRule>(allocator)),
      rules(yla::Allocator<FeatureRule>(allocator)) {}
// All five vectors received the same allocator in the constructor above, and the swap-based
// assignment carries allocator and contents across together.
LICENSING_RECORD_ASSIGNMENT(AgreementsConfiguration)

AgreementsManagerSettings::AgreementsManagerSettings(yla::IAllocator* allocator) noexcept
    : agreementsData(allocator), agreementStatisticSendPolicy(allocator) {}
// The two nested structures get the allocator through their own constructors, so their containers
// share it with the outer record.
LICENSING_RECORD_ASSIGNMENT(AgreementsManagerSettings)

AcceptanceFact::AcceptanceFact(yla::IAllocator* allocator) noexcept : agreementId(yla::Allocator<char>(allocator)) {}
LICENSING_RECORD_ASSIGNMENT(AcceptanceFact)

bool operator==(const RetryPolicy& a, const RetryPolicy& b) noexcept {
  return a.count == b.count && a.timeout == b.timeout;
}
bool operator==(const RequiredAgreements& a, const RequiredAgreements& b) noexcept {
  return a.agreements == b.agreements;
}
bool operator==(const FeatureRule& a, const FeatureRule& b) noexcept {
  return a.featureId == b.featureId && a.requiredAgreementsSet == b.requiredAgreementsSet;
}
bool operator==(const Agreement& a, const Agreement& b) noexcept {
  return a.id == b.id && a.version == b.version && a.tag == b.tag;
}
bool operator==(const AgreementsConfiguration& a, const AgreementsConfiguration& b) noexcept {
  // All five rule vectors take part, so two configurations with equal agreements but different
  // rules are unequal.
  return a.existingAgreements == b.existingAgreements && a.veskRules == b.veskRules && a.ipmRules == b.ipmRules &&
         a.rnxRules == b.rnxRules && a.rules == b.rules;
}
bool operator==(const AgreementsManagerSettings& a, const AgreementsManagerSettings& b) noexcept {
  return a.agreementsData == b.agreementsData && a.agreementStatisticSendPolicy == b.agreementStatisticSendPolicy;
}
bool operator==(const AcceptanceFact& a, const AcceptanceFact& b) noexcept {
  // The date and the accepted flag count too, so two facts for the same agreement id differ when
  // they were recorded at different times.
  return a.agreementId == b.agreementId && a.factModiticationDate == b.factModiticationDate &&
         a.accepted == b.accepted;
}

// ---------------------------------------------------------------------------
// Descriptors

namespace {

// One operations object per structure type; each public descriptor below points to its own.
const StructureOps<RetryPolicy> kRetryPolicyOps;
const StructureOps<RequiredAgreements> kRequiredAgreementsOps;
const StructureOps<FeatureRule> kFeatureRuleOps;
const StructureOps<Agreement> kAgreementOps;
const StructureOps<AgreementsConfiguration> kAgreementsConfigurationOps;
const StructureOps<AgreementsManagerSettings> kAgreementsManagerSettingsOps;
const StructureOps<AcceptanceFact> kAcceptanceFactOps;

// Built without an item descriptor: string items are plain values, so asking this helper for an
// item descriptor finds none.
const VectorHelper<yla::string_t> kStringVector;
// Takes the address of a descriptor defined further down, which must already be declared through
// the included header; because everything here is constant-initialised, the pointer is valid
// before any code runs.
const VectorHelper<RequiredAgreements> kRequiredAgreementsVector(&kRequiredAgreementsDescriptor);
// Shared by all four rule vectors of AgreementsConfiguration, since they hold the same item type.
const VectorHelper<FeatureRule> kFeatureRuleVector(&kFeatureRuleDescriptor);
const VectorHelper<Agreement> kAgreementVector(&kAgreementDescriptor);
const VectorHelper<AcceptanceFact> kAcceptanceFactVector(&kAcceptanceFactDescriptor);

// Embedded structures reach their descriptor through these variables.
const yla::SerObjDescriptor* const kAgreementsConfigurationRef = &kAgreementsConfigurationDescriptor;
// The type records store the address of these pointer variables, not of the descriptors, so
// resolving an embedded field takes one more indirection.
const yla::SerObjDescriptor* const kRetryPolicyRef = &kRetryPolicyDescriptor;
// Type record for an embedded field. In order it holds kTypeRecordKind, the embedded flag,
// reserved 0, the structure's size, no vector helper, the address of the descriptor pointer, and a
// final null.
const yla::SerTypeInfo kAgreementsConfigurationRecord{
    kTypeRecordKind, kEmbeddedStructure, 0, sizeof(AgreementsConfiguration), nullptr, &kAgreementsConfigurationRef,
    nullptr};
const yla::SerTypeInfo kRetryPolicyRecord{kTypeRecordKind, kEmbeddedStructure, 0, sizeof(RetryPolicy), nullptr,
                                          &kRetryPolicyRef, nullptr};

// Field tables list members in declaration order and end with SerFieldEnd(); scalar fields carry
// no type information.
const yla::SerFieldDescriptor kRetryPolicyFields[] = {
    LICENSING_FIELD(RetryPolicy, count, kUInt32Type, kSingleValue, nullptr),
    LICENSING_FIELD(RetryPolicy, timeout, kUInt32Type, kSingleValue, nullptr),
    yla::SerFieldEnd(),
};

// A vector of plain strings: flag kValueVector with the string helper that has no item descriptor.
const yla::SerFieldDescriptor kRequiredAgreementsFields[] = {
    LICENSING_FIELD(RequiredAgreements, agreements, kStringType, kValueVector, &kStringVector),
    yla::SerFieldEnd(),
};

// The second field's type code is the serialization id of RequiredAgreements, the form used by
// every structure-valued field.
const yla::SerFieldDescriptor kFeatureRuleFields[] = {
    LICENSING_FIELD(FeatureRule, featureId, kUInt32Type, kSingleValue, nullptr),
    LICENSING_FIELD(FeatureRule, requiredAgreementsSet, RequiredAgreements::kSerializationId, kStructureVector,
                    &kRequiredAgreementsVector),
    yla::SerFieldEnd(),
};

const yla::SerFieldDescriptor kAgreementFields[] = {
    LICENSING_FIELD(Agreement, id, kStringType, kSingleValue, nullptr),
    LICENSING_FIELD(Agreement, version, kStringType, kSingleValue, nullptr),
    LICENSING_FIELD(Agreement, tag, kStringType, kSingleValue, nullptr),
    yla::SerFieldEnd(),
};

// The five vector fields differ only in name and offset; type code, flags and helper are the same
// for the four rule vectors.
const yla::SerFieldDescriptor kAgreementsConfigurationFields[] = {
    LICENSING_FIELD(AgreementsConfiguration, existingAgreements, Agreement::kSerializationId, kStructureVector,
                    &kAgreementVector),
    LICENSING_FIELD(AgreementsConfiguration, veskRules, FeatureRule::kSerializationId, kStructureVector,
                    &kFeatureRuleVector),
    LICENSING_FIELD(AgreementsConfiguration, ipmRules, FeatureRule::kSerializationId, kStructureVector,
                    &kFeatureRuleVector),
    LICENSING_FIELD(AgreementsConfiguration, rnxRules, FeatureRule::kSerializationId, kStructureVector,
                    &kFeatureRuleVector),
    LICENSING_FIELD(AgreementsConfiguration, rules, FeatureRule::kSerializationId, kStructureVector,
                    &kFeatureRuleVector),
    yla::SerFieldEnd(),
};

// Embedded fields take the type records above in place of a vector helper.
const yla::SerFieldDescriptor kAgreementsManagerSettingsFields[] = {
    LICENSING_FIELD(AgreementsManagerSettings, agreementsData, AgreementsConfiguration::kSerializationId,
                    kEmbeddedStructure, &kAgreementsConfigurationRecord),
    LICENSING_FIELD(AgreementsManagerSettings, agreementStatisticSendPolicy, RetryPolicy::kSerializationId,
                    kEmbeddedStructure, &kRetryPolicyRecord),
    yla::SerFieldEnd(),
};

const yla::SerFieldDescriptor kAcceptanceFactFields[] = {
    LICENSING_FIELD(AcceptanceFact, agreementId, kStringType, kSingleValue, nullptr),
    LICENSING_FIELD(AcceptanceFact, factModiticationDate, kDateTimeType, kSingleValue, nullptr),
    LICENSING_FIELD(AcceptanceFact, accepted, kBoolType, kSingleValue, nullptr),
    yla::SerFieldEnd(),
};

}  // namespace

// These descriptors sit outside the anonymous namespace, so other code can reach them; each one
// ties together an id, a name, a size, a field table and an operations object.
const yla::SerObjDescriptor kRetryPolicyDescriptor{RetryPolicy::kSerializationId, "RetryPolicy", sizeof(RetryPolicy),
                                                   kRetryPolicyFields, &kRetryPolicyOps};
const yla::SerObjDescriptor kRequiredAgreementsDescriptor{RequiredAgreements::kSerializationId, "RequiredAgreements",
                                                          sizeof(RequiredAgreements), kRequiredAgreementsFields,
                                                          &kRequiredAgreementsOps};
const yla::SerObjDescriptor kFeatureRuleDescriptor{FeatureRule::kSerializationId, "FeatureRule", sizeof(FeatureRule),
                                                   kFeatureRuleFields, &kFeatureRuleOps};
const yla::SerObjDescriptor kAgreementDescriptor{Agreement::kSerializationId, "Agreement", sizeof(Agreement),
                                                 kAgreementFields, &kAgreementOps};
const yla::SerObjDescriptor kAgreementsConfigurationDescriptor{
    AgreementsConfiguration::kSerializationId, "AgreementsConfiguration", sizeof(AgreementsConfiguration),
    kAgreementsConfigurationFields, &kAgreementsConfigurationOps};
const yla::SerObjDescriptor kAgreementsManagerSettingsDescriptor{
    AgreementsManagerSettings::kSerializationId, "AgreementsManagerSettings", sizeof(AgreementsManagerSettings),
    kAgreementsManagerSettingsFields, &kAgreementsManagerSettingsOps};
const yla::SerObjDescriptor kAcceptanceFactDescriptor{AcceptanceFact::kSerializationId, "AcceptanceFact",
                                                      sizeof(AcceptanceFact), kAcceptanceFactFields,
                                                      &kAcceptanceFactOps};

// The published lookup table; FindAgreementsDescriptor scans it in this order.
const yla::SerObjDescriptor* const kAgreementsDescriptors[kAgreementsDescriptorCount] = {
    &kAcceptanceFactDescriptor,          &kAgreementDescriptor,    &kAgreementsManagerSettingsDescriptor,
    &kAgreementsConfigurationDescriptor, &kFeatureRuleDescriptor,  &kRequiredAgreementsDescriptor,
    &kRetryPolicyDescriptor,
};

// Hands out the AcceptanceFact vector helper, which is otherwise visible only in this file.
const yla::SerVectorHelper& AcceptanceFactVectorHelper() noexcept { return kAcceptanceFactVector; }

// Linear search over the published table. It returns the first descriptor with a matching id, or
// nullptr when none matches. Id 0 and the ids of the persistent and vesk::stat records all give
// nullptr, because those records are not listed here.
const yla::SerObjDescriptor* FindAgreementsDescriptor(uint32_t serializationId) noexcept {
  for (const yla::SerObjDescriptor* d : kAgreementsDescriptors)
    if (d->SerializationId == serializationId) return d;
  return nullptr;
}

}  // namespace agreements
}  // namespace licensing
