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

namespace vesk {
namespace stat {

struct AcceptanceFact {
  static constexpr uint32_t kSerializationId = 0xb9ed0449;

  yla::string_t agreementId;
  yla::string_t version;
  bool accepted = false;
  uint64_t factModificationTime = 0;  // 100-ns units since 1601-01-01 UTC

  AcceptanceFact() noexcept = default;
  explicit AcceptanceFact(yla::IAllocator* allocator) noexcept;
  AcceptanceFact(const AcceptanceFact&) = default;
  AcceptanceFact(AcceptanceFact&&) noexcept = default;
  AcceptanceFact& operator=(const AcceptanceFact& other);
  AcceptanceFact& operator=(AcceptanceFact&& other) noexcept;
  void swap(AcceptanceFact& other) noexcept {
    agreementId.swap(other.agreementId);
    version.swap(other.version);
    std::swap(accepted, other.accepted);
    std::swap(factModificationTime, other.factModificationTime);
  }
};

// Sent under the kind key "0x1413ab69".
struct AgreementAcceptanceStatistic {
  static constexpr uint32_t kSerializationId = 0x1413ab69;

  yla::vector_t<AcceptanceFact> acceptanceFacts;

  AgreementAcceptanceStatistic() noexcept = default;
  explicit AgreementAcceptanceStatistic(yla::IAllocator* allocator) noexcept;
  AgreementAcceptanceStatistic(const AgreementAcceptanceStatistic&) = default;
  AgreementAcceptanceStatistic(AgreementAcceptanceStatistic&&) noexcept = default;
  AgreementAcceptanceStatistic& operator=(const AgreementAcceptanceStatistic& other);
  AgreementAcceptanceStatistic& operator=(AgreementAcceptanceStatistic&& other) noexcept;
  void swap(AgreementAcceptanceStatistic& other) noexcept { acceptanceFacts.swap(other.acceptanceFacts); }
};

bool operator==(const AcceptanceFact& a, const AcceptanceFact& b) noexcept;
bool operator==(const AgreementAcceptanceStatistic& a, const AgreementAcceptanceStatistic& b) noexcept;
inline bool operator!=(const AcceptanceFact& a, const AcceptanceFact& b) noexcept { return !(a == b); }
inline bool operator!=(const AgreementAcceptanceStatistic& a, const AgreementAcceptanceStatistic& b) noexcept {
  return !(a == b);
}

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
  uint64_t modificationTimestamp = 0;  // 100-ns units since 1601-01-01 UTC
  bool accepted = false;

  Agreement() noexcept = default;
  explicit Agreement(yla::IAllocator* allocator) noexcept;
  Agreement(const Agreement&) = default;
  Agreement(Agreement&&) noexcept = default;
  Agreement& operator=(const Agreement& other);
  Agreement& operator=(Agreement&& other) noexcept;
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

  AgreementsInfo() noexcept = default;
  explicit AgreementsInfo(yla::IAllocator* allocator) noexcept;
  AgreementsInfo(const AgreementsInfo&) = default;
  AgreementsInfo(AgreementsInfo&&) noexcept = default;
  AgreementsInfo& operator=(const AgreementsInfo& other);
  AgreementsInfo& operator=(AgreementsInfo&& other) noexcept;
  void swap(AgreementsInfo& other) noexcept { agreements.swap(other.agreements); }
};

struct StatisticsHistoryRecord {
  static constexpr uint32_t kSerializationId = 0x739f37e7;

  vesk::stat::AgreementAcceptanceStatistic statistic;
  uint32_t sentCount = 0;

  StatisticsHistoryRecord() noexcept = default;
  explicit StatisticsHistoryRecord(yla::IAllocator* allocator) noexcept;
  StatisticsHistoryRecord(const StatisticsHistoryRecord&) = default;
  StatisticsHistoryRecord(StatisticsHistoryRecord&&) noexcept = default;
  StatisticsHistoryRecord& operator=(const StatisticsHistoryRecord& other);
  StatisticsHistoryRecord& operator=(StatisticsHistoryRecord&& other) noexcept;
  void swap(StatisticsHistoryRecord& other) noexcept {
    statistic.swap(other.statistic);
    std::swap(sentCount, other.sentCount);
  }
};

// The node "StatisticsHistory".
struct StatisticsHistory {
  static constexpr uint32_t kSerializationId = 0x83e4accf;

  yla::vector_t<StatisticsHistoryRecord> records;

  StatisticsHistory() noexcept = default;
  explicit StatisticsHistory(yla::IAllocator* allocator) noexcept;
  StatisticsHistory(const StatisticsHistory&) = default;
  StatisticsHistory(StatisticsHistory&&) noexcept = default;
  StatisticsHistory& operator=(const StatisticsHistory& other);
  StatisticsHistory& operator=(StatisticsHistory&& other) noexcept;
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

extern const yla::SerObjDescriptor kAgreementDescriptor;                // "Agreement"
extern const yla::SerObjDescriptor kAgreementsInfoDescriptor;           // "AgreementsInfo"
extern const yla::SerObjDescriptor kStatisticsHistoryRecordDescriptor;  // "StatisticsHistoryRecord"
extern const yla::SerObjDescriptor kStatisticsHistoryDescriptor;        // "StatisticsHistory"

}  // namespace persistent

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
