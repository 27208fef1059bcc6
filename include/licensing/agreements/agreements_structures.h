#pragma once
// The agreements rules ("rules.xml") and the acceptance fact, with their static
// descriptors. Every string and vector keeps the IAllocator it was built with;
// a copy shares its source's allocator, and after an assignment the target
// uses the source's allocator too. Assignment is copy-and-swap: a failed copy
// leaves the target as it was.
#include <cstdint>
#include <utility>

#include "licensing/agreements/record_members.h"
#include "yla/rtl/serialization/descriptors.h"
#include "yla/rtl/types/types.h"

namespace licensing {
namespace agreements {

typedef yla::vector_t<yla::string_t> string_vector_t;

// How statistics records are sent. Both numbers start at 0 when "rules.xml"
// leaves them out.
struct RetryPolicy {
  static constexpr uint32_t kSerializationId = 0x60a04aba;

  uint32_t count = 0;    // successful sends before a record leaves the history
  uint32_t timeout = 0;  // carried only

  RetryPolicy() noexcept = default;
  explicit RetryPolicy(yla::IAllocator*) noexcept {}
  void swap(RetryPolicy& other) noexcept {
    std::swap(count, other.count);
    std::swap(timeout, other.timeout);
  }
};

// Agreement ids that must all be accepted together.
struct RequiredAgreements {
  static constexpr uint32_t kSerializationId = 0x8860aab3;

  string_vector_t agreements;

  LICENSING_RECORD_MEMBERS(RequiredAgreements);
  void swap(RequiredAgreements& other) noexcept { agreements.swap(other.agreements); }
};

struct FeatureRule {
  static constexpr uint32_t kSerializationId = 0x0f92b0a4;

  uint32_t featureId = 0;
  // Alternatives: the feature is allowed when the list is empty or one set is
  // wholly accepted.
  yla::vector_t<RequiredAgreements> requiredAgreementsSet;

  LICENSING_RECORD_MEMBERS(FeatureRule);
  void swap(FeatureRule& other) noexcept {
    std::swap(featureId, other.featureId);
    requiredAgreementsSet.swap(other.requiredAgreementsSet);
  }
};

struct Agreement {
  static constexpr uint32_t kSerializationId = 0x2a6b7134;

  yla::string_t id;
  yla::string_t version;
  yla::string_t tag;

  LICENSING_RECORD_MEMBERS(Agreement);
  void swap(Agreement& other) noexcept {
    id.swap(other.id);
    version.swap(other.version);
    tag.swap(other.tag);
  }
};

struct AgreementsConfiguration {
  static constexpr uint32_t kSerializationId = 0xb6b63602;

  yla::vector_t<Agreement> existingAgreements;
  yla::vector_t<FeatureRule> veskRules;
  yla::vector_t<FeatureRule> ipmRules;
  yla::vector_t<FeatureRule> rnxRules;
  yla::vector_t<FeatureRule> rules;

  LICENSING_RECORD_MEMBERS(AgreementsConfiguration);
  void swap(AgreementsConfiguration& other) noexcept {
    existingAgreements.swap(other.existingAgreements);
    veskRules.swap(other.veskRules);
    ipmRules.swap(other.ipmRules);
    rnxRules.swap(other.rnxRules);
    rules.swap(other.rules);
  }
};

// The whole content of "rules.xml".
struct AgreementsManagerSettings {
  static constexpr uint32_t kSerializationId = 0x43fff608;

  AgreementsConfiguration agreementsData;
  RetryPolicy agreementStatisticSendPolicy;

  LICENSING_RECORD_MEMBERS(AgreementsManagerSettings);
  void swap(AgreementsManagerSettings& other) noexcept {
    agreementsData.swap(other.agreementsData);
    agreementStatisticSendPolicy.swap(other.agreementStatisticSendPolicy);
  }
};

// One agreement's acceptance state. The date is a count of 100-ns units since
// 1601-01-01 UTC. The field name's spelling is part of every serialised form.
struct AcceptanceFact {
  static constexpr uint32_t kSerializationId = 0xd9905c9b;

  yla::string_t agreementId;
  uint64_t factModiticationDate = 0;
  bool accepted = false;

  LICENSING_RECORD_MEMBERS(AcceptanceFact);
  void swap(AcceptanceFact& other) noexcept {
    agreementId.swap(other.agreementId);
    std::swap(factModiticationDate, other.factModiticationDate);
    std::swap(accepted, other.accepted);
  }
};

bool operator==(const RetryPolicy& a, const RetryPolicy& b) noexcept;
bool operator==(const RequiredAgreements& a, const RequiredAgreements& b) noexcept;
bool operator==(const FeatureRule& a, const FeatureRule& b) noexcept;
bool operator==(const Agreement& a, const Agreement& b) noexcept;
bool operator==(const AgreementsConfiguration& a, const AgreementsConfiguration& b) noexcept;
bool operator==(const AgreementsManagerSettings& a, const AgreementsManagerSettings& b) noexcept;
bool operator==(const AcceptanceFact& a, const AcceptanceFact& b) noexcept;
inline bool operator!=(const RetryPolicy& a, const RetryPolicy& b) noexcept { return !(a == b); }
inline bool operator!=(const RequiredAgreements& a, const RequiredAgreements& b) noexcept { return !(a == b); }
inline bool operator!=(const FeatureRule& a, const FeatureRule& b) noexcept { return !(a == b); }
inline bool operator!=(const Agreement& a, const Agreement& b) noexcept { return !(a == b); }
inline bool operator!=(const AgreementsConfiguration& a, const AgreementsConfiguration& b) noexcept { return !(a == b); }
inline bool operator!=(const AgreementsManagerSettings& a, const AgreementsManagerSettings& b) noexcept { return !(a == b); }
inline bool operator!=(const AcceptanceFact& a, const AcceptanceFact& b) noexcept { return !(a == b); }

// Static descriptors, constant data of every module that links them.
extern const yla::SerObjDescriptor kRetryPolicyDescriptor;
extern const yla::SerObjDescriptor kRequiredAgreementsDescriptor;
extern const yla::SerObjDescriptor kFeatureRuleDescriptor;
extern const yla::SerObjDescriptor kAgreementDescriptor;
extern const yla::SerObjDescriptor kAgreementsConfigurationDescriptor;
extern const yla::SerObjDescriptor kAgreementsManagerSettingsDescriptor;
extern const yla::SerObjDescriptor kAcceptanceFactDescriptor;

// The vector helper of vector_t<AcceptanceFact>, for the remote-call argument frames.
const yla::SerVectorHelper& AcceptanceFactVectorHelper() noexcept;

// The seven descriptors in the order the meta module publishes them.
constexpr uint32_t kAgreementsDescriptorCount = 7;
extern const yla::SerObjDescriptor* const kAgreementsDescriptors[kAgreementsDescriptorCount];

// The descriptor of one of the seven structures, or null.
const yla::SerObjDescriptor* FindAgreementsDescriptor(uint32_t serializationId) noexcept;

template <class T>
const yla::SerObjDescriptor& DescriptorOf() noexcept;
template <> inline const yla::SerObjDescriptor& DescriptorOf<RetryPolicy>() noexcept { return kRetryPolicyDescriptor; }
template <> inline const yla::SerObjDescriptor& DescriptorOf<RequiredAgreements>() noexcept { return kRequiredAgreementsDescriptor; }
template <> inline const yla::SerObjDescriptor& DescriptorOf<FeatureRule>() noexcept { return kFeatureRuleDescriptor; }
template <> inline const yla::SerObjDescriptor& DescriptorOf<Agreement>() noexcept { return kAgreementDescriptor; }
template <> inline const yla::SerObjDescriptor& DescriptorOf<AgreementsConfiguration>() noexcept { return kAgreementsConfigurationDescriptor; }
template <> inline const yla::SerObjDescriptor& DescriptorOf<AgreementsManagerSettings>() noexcept { return kAgreementsManagerSettingsDescriptor; }
template <> inline const yla::SerObjDescriptor& DescriptorOf<AcceptanceFact>() noexcept { return kAcceptanceFactDescriptor; }

}  // namespace agreements
}  // namespace licensing
