/*
 * Declares the records the agreements manager stores, the statistic it hands to the
 * network-statement client, their descriptors, and the DescriptorOf specializations for them.
 * persistent::AgreementsInfo keeps a list of Agreement states. persistent::StatisticsHistory keeps
 * StatisticsHistoryRecords, each of which wraps an AgreementAcceptanceStatistic (a list of
 * stat::AcceptanceFact) together with a count of its sends. Every record's swap exchanges all of
 * its fields, and the copy-and-swap assignments declared by LICENSING_RECORD_MEMBERS depend on
 * that: a field left out of swap would be lost on assignment. Several names here repeat names in
 * licensing::agreements, so code that uses both must qualify them.
 */
#pragma once
// The agreements manager's stored records ("AgreementsInfo",
// "StatisticsHistory") and the statistic handed to the network-statement
// client, with their static descriptors. The descriptors are not registered
// anywhere: they are handed over by reference and the serializer reaches the
// nested ones through the fields. Field names and order are part of the stored
// and sent forms (note `factModificationTime` here against the agreements'
// own `factModiticationDate`).
#include <cstdint>
#include <utility>

#include "licensing/agreements/agreements_structures.h"
#include "licensing/agreements/record_members.h"

namespace vesk {
namespace stat {

// Differs from licensing::agreements::AcceptanceFact by carrying the version and by its field
// order, so neither type can stand in for the other in any serialised form.
struct AcceptanceFact {
  static constexpr uint32_t kSerializationId = 0xb9ed0449;

  yla::string_t agreementId;
  yla::string_t version;
  bool accepted = false;
  uint64_t factModificationTime = 0;  // 100-ns units since 1601-01-01 UTC

  LICENSING_RECORD_MEMBERS(AcceptanceFact);
  void swap(AcceptanceFact& other) noexcept {
    agreementId.swap(other.agreementId);
    version.swap(other.version);
    std::swap(accepted, other.accepted);
    std::swap(factModificationTime, other.factModificationTime);
  }
};

// Sent under the kind key "0x1413ab69".
struct AgreementAcceptanceStatistic {
  // Written in hex, this id is the kind key the statistic is sent under, so the id and the key
  // must change together.
  static constexpr uint32_t kSerializationId = 0x1413ab69;

  yla::vector_t<AcceptanceFact> acceptanceFacts;

  LICENSING_RECORD_MEMBERS(AgreementAcceptanceStatistic);
  void swap(AgreementAcceptanceStatistic& other) noexcept { acceptanceFacts.swap(other.acceptanceFacts); }
};

bool operator==(const AcceptanceFact& a, const AcceptanceFact& b) noexcept;
bool operator==(const AgreementAcceptanceStatistic& a, const AgreementAcceptanceStatistic& b) noexcept;
inline bool operator!=(const AcceptanceFact& a, const AcceptanceFact& b) noexcept { return !(a == b); }
inline bool operator!=(const AgreementAcceptanceStatistic& a, const AgreementAcceptanceStatistic& b) noexcept {
  return !(a == b);
}

// Shares its name with licensing::agreements::kAcceptanceFactDescriptor; the enclosing or
// qualifying namespace decides which one a use reaches.
extern const yla::SerObjDescriptor kAcceptanceFactDescriptor;                // "AcceptanceFact"
extern const yla::SerObjDescriptor kAgreementAcceptanceStatisticDescriptor;  // "AgreementAcceptanceStatistic"

}  // namespace stat
}  // namespace vesk

namespace licensing {
namespace agreements {
namespace persistent {

// The latest state of one agreement.
struct Agreement {
  static constexpr uint32_t kSerializationId = 0xa6290332;

  yla::string_t id;
  yla::string_t version;
  // Uses the same unit as the rules' factModiticationDate and the statistic's
  // factModificationTime.
  uint64_t modificationTimestamp = 0;  // 100-ns units since 1601-01-01 UTC
  bool accepted = false;

  LICENSING_RECORD_MEMBERS(Agreement);
  void swap(Agreement& other) noexcept {
    id.swap(other.id);
    version.swap(other.version);
    std::swap(modificationTimestamp, other.modificationTimestamp);
    std::swap(accepted, other.accepted);
  }
};

// The node "AgreementsInfo".
struct AgreementsInfo {
  static constexpr uint32_t kSerializationId = 0x343a0e7f;

  yla::vector_t<Agreement> agreements;

  LICENSING_RECORD_MEMBERS(AgreementsInfo);
  void swap(AgreementsInfo& other) noexcept { agreements.swap(other.agreements); }
};

struct StatisticsHistoryRecord {
  static constexpr uint32_t kSerializationId = 0x739f37e7;

  vesk::stat::AgreementAcceptanceStatistic statistic;
  // Counts the successful sends so far; the rules' RetryPolicy::count gives how many sends a
  // record needs before it leaves the history.
  uint32_t sentCount = 0;

  LICENSING_RECORD_MEMBERS(StatisticsHistoryRecord);
  void swap(StatisticsHistoryRecord& other) noexcept {
    statistic.swap(other.statistic);
    std::swap(sentCount, other.sentCount);
  }
};

// The node "StatisticsHistory".
struct StatisticsHistory {
  static constexpr uint32_t kSerializationId = 0x83e4accf;

  yla::vector_t<StatisticsHistoryRecord> records;

  LICENSING_RECORD_MEMBERS(StatisticsHistory);
  void swap(StatisticsHistory& other) noexcept { records.swap(other.records); }
};

bool operator==(const Agreement& a, const Agreement& b) noexcept;
bool operator==(const AgreementsInfo& a, const AgreementsInfo& b) noexcept;
bool operator==(const StatisticsHistoryRecord& a, const StatisticsHistoryRecord& b) noexcept;
bool operator==(const StatisticsHistory& a, const StatisticsHistory& b) noexcept;
inline bool operator!=(const Agreement& a, const Agreement& b) noexcept { return !(a == b); }
inline bool operator!=(const AgreementsInfo& a, const AgreementsInfo& b) noexcept { return !(a == b); }
inline bool operator!=(const StatisticsHistoryRecord& a, const StatisticsHistoryRecord& b) noexcept {
  return !(a == b);
}
inline bool operator!=(const StatisticsHistory& a, const StatisticsHistory& b) noexcept { return !(a == b); }

// Like the stat descriptor above, this name also exists in licensing::agreements, where it
// describes the rules' Agreement; unqualified uses inside persistent resolve to this one.
extern const yla::SerObjDescriptor kAgreementDescriptor;                // "Agreement"
extern const yla::SerObjDescriptor kAgreementsInfoDescriptor;           // "AgreementsInfo"
extern const yla::SerObjDescriptor kStatisticsHistoryRecordDescriptor;  // "StatisticsHistoryRecord"
extern const yla::SerObjDescriptor kStatisticsHistoryDescriptor;        // "StatisticsHistory"

}  // namespace persistent

// These specializations sit in licensing::agreements rather than in persistent or vesk::stat,
// because an explicit specialization must be declared in the namespace of its primary template.
// DescriptorOf<T>() then picks the descriptor by type, whatever namespace T comes from.
template <> inline const yla::SerObjDescriptor& DescriptorOf<vesk::stat::AcceptanceFact>() noexcept {
  return vesk::stat::kAcceptanceFactDescriptor;
}
template <> inline const yla::SerObjDescriptor& DescriptorOf<vesk::stat::AgreementAcceptanceStatistic>() noexcept {
  return vesk::stat::kAgreementAcceptanceStatisticDescriptor;
}
template <> inline const yla::SerObjDescriptor& DescriptorOf<persistent::Agreement>() noexcept {
  return persistent::kAgreementDescriptor;
}
template <> inline const yla::SerObjDescriptor& DescriptorOf<persistent::AgreementsInfo>() noexcept {
  return persistent::kAgreementsInfoDescriptor;
}
template <> inline const yla::SerObjDescriptor& DescriptorOf<persistent::StatisticsHistoryRecord>() noexcept {
  return persistent::kStatisticsHistoryRecordDescriptor;
}
template <> inline const yla::SerObjDescriptor& DescriptorOf<persistent::StatisticsHistory>() noexcept {
  return persistent::kStatisticsHistoryDescriptor;
}

}  // namespace agreements
}  // namespace licensing
