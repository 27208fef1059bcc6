// The stored and sent records of the agreements manager and their static
// descriptors, constant-initialised like the agreements structures.
#include "licensing/agreements/persistent_records.h"

#include <cstddef>

#include "field_codes.h"
#include "record_macros.h"
#include "type_operations.h"

using licensing::agreements::detail::kBoolType;
using licensing::agreements::detail::kDateTimeType;
using licensing::agreements::detail::kEmbeddedStructure;
using licensing::agreements::detail::kSingleValue;
using licensing::agreements::detail::kStringType;
using licensing::agreements::detail::kStructureVector;
using licensing::agreements::detail::kTypeRecordKind;
using licensing::agreements::detail::kUInt32Type;
using licensing::agreements::detail::StructureOps;
using licensing::agreements::detail::VectorHelper;

namespace vesk {
namespace stat {

// Only the two string members take the allocator; accepted and factModificationTime get no
// allocator.
AcceptanceFact::AcceptanceFact(yla::IAllocator* allocator) noexcept
    : agreementId(yla::Allocator<char>(allocator)), version(yla::Allocator<char>(allocator)) {}
LICENSING_RECORD_ASSIGNMENT(AcceptanceFact)

AgreementAcceptanceStatistic::AgreementAcceptanceStatistic(yla::IAllocator* allocator) noexcept
    : acceptanceFacts(yla::Allocator<AcceptanceFact>(allocator)) {}
LICENSING_RECORD_ASSIGNMENT(AgreementAcceptanceStatistic)

bool operator==(const AcceptanceFact& a, const AcceptanceFact& b) noexcept {
  // Unlike licensing::agreements::AcceptanceFact, this record also compares version, so facts for
  // different versions of one agreement are unequal.
  return a.agreementId == b.agreementId && a.version == b.version && a.accepted == b.accepted &&
         a.factModificationTime == b.factModificationTime;
}
bool operator==(const AgreementAcceptanceStatistic& a, const AgreementAcceptanceStatistic& b) noexcept {
  return a.acceptanceFacts == b.acceptanceFacts;
}

namespace {

// These objects live in an anonymous namespace inside vesk::stat, so they do not clash with the
// equally named objects of the agreements structures file.
const StructureOps<AcceptanceFact> kAcceptanceFactOps;
const StructureOps<AgreementAcceptanceStatistic> kStatisticOps;
// Refers to the descriptor defined below through its header declaration; constant initialisation
// makes the address usable before any code runs.
const VectorHelper<AcceptanceFact> kAcceptanceFactVector(&kAcceptanceFactDescriptor);

// Here accepted comes before factModificationTime, the reverse of the agreements AcceptanceFact
// table. The field order must follow the declaration order, because offsets are expected to rise
// from field to field.
const yla::SerFieldDescriptor kAcceptanceFactFields[] = {
    LICENSING_FIELD(AcceptanceFact, agreementId, kStringType, kSingleValue, nullptr),
    LICENSING_FIELD(AcceptanceFact, version, kStringType, kSingleValue, nullptr),
    LICENSING_FIELD(AcceptanceFact, accepted, kBoolType, kSingleValue, nullptr),
    LICENSING_FIELD(AcceptanceFact, factModificationTime, kDateTimeType, kSingleValue, nullptr),
    yla::SerFieldEnd(),
};

const yla::SerFieldDescriptor kStatisticFields[] = {
    LICENSING_FIELD(AgreementAcceptanceStatistic, acceptanceFacts, AcceptanceFact::kSerializationId,
                    kStructureVector, &kAcceptanceFactVector),
    yla::SerFieldEnd(),
};

}  // namespace

// Same name as the agreements AcceptanceFact descriptor, but a different type and serialization
// id, so lookup by id keeps the two apart.
const yla::SerObjDescriptor kAcceptanceFactDescriptor{AcceptanceFact::kSerializationId, "AcceptanceFact",
                                                      sizeof(AcceptanceFact), kAcceptanceFactFields,
                                                      &kAcceptanceFactOps};
// Defined before the persistent namespace, which embeds this structure through kStatisticRef.
const yla::SerObjDescriptor kAgreementAcceptanceStatisticDescriptor{
    AgreementAcceptanceStatistic::kSerializationId, "AgreementAcceptanceStatistic",
    sizeof(AgreementAcceptanceStatistic), kStatisticFields, &kStatisticOps};

}  // namespace stat
}  // namespace vesk

namespace licensing {
namespace agreements {
namespace persistent {

Agreement::Agreement(yla::IAllocator* allocator) noexcept
    : id(yla::Allocator<char>(allocator)), version(yla::Allocator<char>(allocator)) {}
LICENSING_RECORD_ASSIGNMENT(Agreement)

AgreementsInfo::AgreementsInfo(yla::IAllocator* allocator) noexcept
    : agreements(yla::Allocator<Agreement>(allocator)) {}
LICENSING_RECORD_ASSIGNMENT(AgreementsInfo)

StatisticsHistoryRecord::StatisticsHistoryRecord(yla::IAllocator* allocator) noexcept : statistic(allocator) {}
// The embedded statistic gets the allocator through its own constructor.
LICENSING_RECORD_ASSIGNMENT(StatisticsHistoryRecord)

StatisticsHistory::StatisticsHistory(yla::IAllocator* allocator) noexcept
    : records(yla::Allocator<StatisticsHistoryRecord>(allocator)) {}
LICENSING_RECORD_ASSIGNMENT(StatisticsHistory)

bool operator==(const Agreement& a, const Agreement& b) noexcept {
  return a.id == b.id && a.version == b.version && a.modificationTimestamp == b.modificationTimestamp &&
         a.accepted == b.accepted;
}
bool operator==(const AgreementsInfo& a, const AgreementsInfo& b) noexcept { return a.agreements == b.agreements; }
bool operator==(const StatisticsHistoryRecord& a, const StatisticsHistoryRecord& b) noexcept {
  // sentCount takes part, so the same statistic sent a different number of times counts as a
  // different record.
  return a.statistic == b.statistic && a.sentCount == b.sentCount;
}
bool operator==(const StatisticsHistory& a, const StatisticsHistory& b) noexcept { return a.records == b.records; }

namespace {

const StructureOps<Agreement> kAgreementOps;
const StructureOps<AgreementsInfo> kAgreementsInfoOps;
const StructureOps<StatisticsHistoryRecord> kRecordOps;
const StructureOps<StatisticsHistory> kHistoryOps;

const VectorHelper<Agreement> kAgreementVector(&kAgreementDescriptor);
const VectorHelper<StatisticsHistoryRecord> kRecordVector(&kStatisticsHistoryRecordDescriptor);

// Crosses namespaces: the history record embeds a vesk::stat statistic, reached through this
// pointer variable as the type record layout requires.
const yla::SerObjDescriptor* const kStatisticRef = &vesk::stat::kAgreementAcceptanceStatisticDescriptor;
// Same layout as the embedded records of the agreements structures: kind, embedded flag, reserved
// 0, size of the embedded type, no vector helper, and the address of the descriptor pointer.
const yla::SerTypeInfo kStatisticRecord{kTypeRecordKind, kEmbeddedStructure, 0,      sizeof(vesk::stat::AgreementAcceptanceStatistic),
                                        nullptr,         &kStatisticRef,     nullptr};

const yla::SerFieldDescriptor kAgreementFields[] = {
    LICENSING_FIELD(Agreement, id, kStringType, kSingleValue, nullptr),
    LICENSING_FIELD(Agreement, version, kStringType, kSingleValue, nullptr),
    LICENSING_FIELD(Agreement, modificationTimestamp, kDateTimeType, kSingleValue, nullptr),
    LICENSING_FIELD(Agreement, accepted, kBoolType, kSingleValue, nullptr),
    yla::SerFieldEnd(),
};

const yla::SerFieldDescriptor kAgreementsInfoFields[] = {
    LICENSING_FIELD(AgreementsInfo, agreements, Agreement::kSerializationId, kStructureVector, &kAgreementVector),
    yla::SerFieldEnd(),
};

// statistic is stored inline as an embedded structure, while the history holds its records through
// a structure vector.
const yla::SerFieldDescriptor kRecordFields[] = {
    LICENSING_FIELD(StatisticsHistoryRecord, statistic, vesk::stat::AgreementAcceptanceStatistic::kSerializationId,
                    kEmbeddedStructure, &kStatisticRecord),
    LICENSING_FIELD(StatisticsHistoryRecord, sentCount, kUInt32Type, kSingleValue, nullptr),
    yla::SerFieldEnd(),
};

const yla::SerFieldDescriptor kHistoryFields[] = {
    LICENSING_FIELD(StatisticsHistory, records, StatisticsHistoryRecord::kSerializationId, kStructureVector,
                    &kRecordVector),
    yla::SerFieldEnd(),
};

}  // namespace

// Public descriptors of the persistent records. Agreement here has different fields and a
// different id from licensing::agreements::Agreement.
const yla::SerObjDescriptor kAgreementDescriptor{Agreement::kSerializationId, "Agreement", sizeof(Agreement),
                                                 kAgreementFields, &kAgreementOps};
const yla::SerObjDescriptor kAgreementsInfoDescriptor{AgreementsInfo::kSerializationId, "AgreementsInfo",
                                                      sizeof(AgreementsInfo), kAgreementsInfoFields,
                                                      &kAgreementsInfoOps};
// Referenced by kRecordVector above, so items of StatisticsHistory resolve through this
// descriptor.
const yla::SerObjDescriptor kStatisticsHistoryRecordDescriptor{StatisticsHistoryRecord::kSerializationId,
                                                               "StatisticsHistoryRecord",
                                                               sizeof(StatisticsHistoryRecord), kRecordFields,
                                                               &kRecordOps};
const yla::SerObjDescriptor kStatisticsHistoryDescriptor{StatisticsHistory::kSerializationId, "StatisticsHistory",
                                                         sizeof(StatisticsHistory), kHistoryFields, &kHistoryOps};

}  // namespace persistent
}  // namespace agreements
}  // namespace licensing
