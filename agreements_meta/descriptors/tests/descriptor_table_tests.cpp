// The static descriptors: ids, names, field tables and the type information the
// serializers follow from one structure to the next.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "licensing/agreements/agreements_structures.h"
#include "licensing/agreements/persistent_records.h"

namespace licensing {
namespace agreements {
namespace {

using yla::SerFieldDescriptor;
using yla::SerObjDescriptor;

// What one field record must say. `item` is the nested or item descriptor of a
// structure field; `itemSize` the item size of a vector field.
struct Field {
  // Expected field name as stored in the field record.
  const char* name;
  // Either a scalar type code or, for structure fields, the item structure's serialization id.
  uint32_t type;
  // Flags the record must carry; 0 for a single value.
  uint32_t flags;
  const SerObjDescriptor* item;
  // For a vector field, compared with the helper's item size. For an embedded field, compared with
  // both the record size and the field size. Unused for scalars.
  uint32_t itemSize;
};

// One descriptor with every value the test compares.
struct Expected {
  const SerObjDescriptor* descriptor;
  uint32_t id;
  const char* name;
  uint32_t size;
  std::vector<Field> fields;
};

// Thirteen descriptors: the seven of licensing::agreements, two of vesk::stat and four persistent
// records.
std::vector<Expected> AllDescriptors() {
  namespace p = persistent;
  namespace s = vesk::stat;
  // Literal values, so any change to the shared flag constants makes the comparisons fail.
  const uint32_t kVec = 0x2000, kStructVec = 0x12000, kEmbedded = 0x20010000;
  return {
      {&kRetryPolicyDescriptor, 0x60a04aba, "RetryPolicy", sizeof(RetryPolicy),
       {{"count", 18, 0, nullptr, 0}, {"timeout", 18, 0, nullptr, 0}}},
      {&kRequiredAgreementsDescriptor, 0x8860aab3, "RequiredAgreements", sizeof(RequiredAgreements),
       {{"agreements", 33, kVec, nullptr, sizeof(yla::string_t)}}},
      {&kFeatureRuleDescriptor, 0x0f92b0a4, "FeatureRule", sizeof(FeatureRule),
       {{"featureId", 18, 0, nullptr, 0},
        {"requiredAgreementsSet", 0x8860aab3, kStructVec, &kRequiredAgreementsDescriptor,
         sizeof(RequiredAgreements)}}},
      {&kAgreementDescriptor, 0x2a6b7134, "Agreement", sizeof(Agreement),
       {{"id", 33, 0, nullptr, 0}, {"version", 33, 0, nullptr, 0}, {"tag", 33, 0, nullptr, 0}}},
      {&kAgreementsConfigurationDescriptor, 0xb6b63602, "AgreementsConfiguration", sizeof(AgreementsConfiguration),
       {{"existingAgreements", 0x2a6b7134, kStructVec, &kAgreementDescriptor, sizeof(Agreement)},
        {"veskRules", 0x0f92b0a4, kStructVec, &kFeatureRuleDescriptor, sizeof(FeatureRule)},
        {"ipmRules", 0x0f92b0a4, kStructVec, &kFeatureRuleDescriptor, sizeof(FeatureRule)},
        {"rnxRules", 0x0f92b0a4, kStructVec, &kFeatureRuleDescriptor, sizeof(FeatureRule)},
        {"rules", 0x0f92b0a4, kStructVec, &kFeatureRuleDescriptor, sizeof(FeatureRule)}}},
      {&kAgreementsManagerSettingsDescriptor, 0x43fff608, "AgreementsManagerSettings",
       sizeof(AgreementsManagerSettings),
       {{"agreementsData", 0xb6b63602, kEmbedded, &kAgreementsConfigurationDescriptor,
         sizeof(AgreementsConfiguration)},
        {"agreementStatisticSendPolicy", 0x60a04aba, kEmbedded, &kRetryPolicyDescriptor, sizeof(RetryPolicy)}}},
      {&kAcceptanceFactDescriptor, 0xd9905c9b, "AcceptanceFact", sizeof(AcceptanceFact),
       {{"agreementId", 33, 0, nullptr, 0}, {"factModiticationDate", 39, 0, nullptr, 0},
        {"accepted", 38, 0, nullptr, 0}}},
      {&s::kAcceptanceFactDescriptor, 0xb9ed0449, "AcceptanceFact", sizeof(s::AcceptanceFact),
       {{"agreementId", 33, 0, nullptr, 0}, {"version", 33, 0, nullptr, 0}, {"accepted", 38, 0, nullptr, 0},
        {"factModificationTime", 39, 0, nullptr, 0}}},
      {&s::kAgreementAcceptanceStatisticDescriptor, 0x1413ab69, "AgreementAcceptanceStatistic",
       sizeof(s::AgreementAcceptanceStatistic),
       {{"acceptanceFacts", 0xb9ed0449, kStructVec, &s::kAcceptanceFactDescriptor, sizeof(s::AcceptanceFact)}}},
      {&p::kAgreementDescriptor, 0xa6290332, "Agreement", sizeof(p::Agreement),
       {{"id", 33, 0, nullptr, 0}, {"version", 33, 0, nullptr, 0}, {"modificationTimestamp", 39, 0, nullptr, 0},
        {"accepted", 38, 0, nullptr, 0}}},
      {&p::kAgreementsInfoDescriptor, 0x343a0e7f, "AgreementsInfo", sizeof(p::AgreementsInfo),
       {{"agreements", 0xa6290332, kStructVec, &p::kAgreementDescriptor, sizeof(p::Agreement)}}},
      {&p::kStatisticsHistoryRecordDescriptor, 0x739f37e7, "StatisticsHistoryRecord",
       sizeof(p::StatisticsHistoryRecord),
       {{"statistic", 0x1413ab69, kEmbedded, &s::kAgreementAcceptanceStatisticDescriptor,
         sizeof(s::AgreementAcceptanceStatistic)},
        {"sentCount", 18, 0, nullptr, 0}}},
      {&p::kStatisticsHistoryDescriptor, 0x83e4accf, "StatisticsHistory", sizeof(p::StatisticsHistory),
       {{"records", 0x739f37e7, kStructVec, &p::kStatisticsHistoryRecordDescriptor,
         sizeof(p::StatisticsHistoryRecord)}}},
  };
}

TEST(AgreementsDescriptors, FieldTablesMatchTheStoredForms) {
  for (const Expected& e : AllDescriptors()) {
    // Every failure below is labelled with the descriptor name and hex id, which tells apart the
    // two AcceptanceFact and the two Agreement descriptors.
    SCOPED_TRACE(::testing::Message() << e.name << " 0x" << std::hex << e.id);
    const SerObjDescriptor& d = *e.descriptor;
    EXPECT_EQ(e.id, d.SerializationId);
    EXPECT_STREQ(e.name, d.name);
    EXPECT_EQ(e.size, d.size);
    // ASSERT ends this descriptor's checks before Reserved() could be called on a null helper.
    ASSERT_NE(nullptr, d.helper);
    EXPECT_EQ(0u, d.helper->Reserved());

    uint32_t endOfPrevious = 0;
    size_t i = 0;
    // Walks to the terminator rather than by the expected count, so both extra and missing fields
    // are caught: extras by the assert below, missing fields by the count check after the loop.
    for (; !d.fields[i].IsEnd(); ++i) {
      ASSERT_LT(i, e.fields.size()) << "extra field " << d.fields[i].name;
      const SerFieldDescriptor& f = d.fields[i];
      const Field& want = e.fields[i];
      SCOPED_TRACE(want.name);
      EXPECT_STREQ(want.name, f.name);
      EXPECT_EQ(want.type, f.type);
      EXPECT_EQ(want.flags, f.flags);
      EXPECT_EQ(nullptr, f.custom);
      EXPECT_EQ(nullptr, f.converter);
      // Fields lie in declaration order, inside the structure, without overlap.
      EXPECT_GE(f.offset, endOfPrevious);
      EXPECT_LE(f.offset + f.size, d.size);
      // Example: count at offset 0 with size 4 sets the bound to 4, so timeout must start at 4 or
      // later.
      endOfPrevious = f.offset + f.size;

      // Exact comparison for the embedded flag; 0x20010000 lacks the 0x2000 bit, so such fields
      // would not reach the vector branch either.
      if (want.flags == 0x20010000) {
        const yla::SerTypeInfo* record = f.Record();
        ASSERT_NE(nullptr, record);
        EXPECT_EQ(2u, record->kind);
        EXPECT_EQ(0x20010000u, record->flags);
        EXPECT_EQ(0u, record->reserved);
        EXPECT_EQ(want.itemSize, record->size);
        EXPECT_EQ(want.itemSize, f.size);
        EXPECT_EQ(nullptr, record->vectorHelper);
        EXPECT_EQ(want.item, record->Descriptor());
      } else if (want.flags & 0x2000) {
        EXPECT_EQ(nullptr, f.Record());
        const yla::SerVectorHelper* helper = f.VectorHelper();
        ASSERT_NE(nullptr, helper);
        // Every vector field must have the size of a vector of int, whatever its item type.
        EXPECT_EQ(sizeof(yla::vector_t<int>), f.size);
        const SerObjDescriptor* item = nullptr;
        // String vectors have no item descriptor, so the helper reports eNotFound and leaves item
        // null.
        EXPECT_EQ(want.item ? yla::sOk : yla::eNotFound, helper->GetItemDescriptor(&item));
        EXPECT_EQ(want.item, item);
        uint32_t itemSize = 0;
        EXPECT_EQ(yla::sOk, helper->GetItemSize(&itemSize));
        EXPECT_EQ(want.itemSize, itemSize);
      } else {
        EXPECT_EQ(nullptr, f.typeInfo);
      }
    }
    EXPECT_EQ(e.fields.size(), i);
    // The terminator written by SerFieldEnd() has a null name and all flag bits set.
    EXPECT_EQ(nullptr, d.fields[i].name);
    EXPECT_EQ(0xffffffffu, d.fields[i].flags);
  }
}

TEST(AgreementsDescriptors, PublishedTableIsInMetaModuleOrderAndFindsById) {
  // Expected order of kAgreementsDescriptors, listed by id.
  const uint32_t order[] = {0xd9905c9b, 0x2a6b7134, 0x43fff608, 0xb6b63602, 0x0f92b0a4, 0x8860aab3, 0x60a04aba};
  for (uint32_t i = 0; i < kAgreementsDescriptorCount; ++i) {
    EXPECT_EQ(order[i], kAgreementsDescriptors[i]->SerializationId);
    // The lookup must return the table's own pointer, not an equal copy.
    EXPECT_EQ(kAgreementsDescriptors[i], FindAgreementsDescriptor(order[i]));
  }
  // Same names under other ids belong to the stored records, never to this table.
  EXPECT_EQ(nullptr, FindAgreementsDescriptor(vesk::stat::AcceptanceFact::kSerializationId));
  EXPECT_EQ(nullptr, FindAgreementsDescriptor(persistent::Agreement::kSerializationId));
  EXPECT_EQ(nullptr, FindAgreementsDescriptor(0));
  EXPECT_EQ(&kAcceptanceFactDescriptor, FindAgreementsDescriptor(0xd9905c9b));
  // DescriptorOf maps a C++ type to its descriptor, so the two Agreement types resolve to
  // different descriptors despite sharing a name.
  EXPECT_EQ(&persistent::kAgreementDescriptor, &DescriptorOf<persistent::Agreement>());
  EXPECT_EQ(&kAgreementDescriptor, &DescriptorOf<Agreement>());
}

}  // namespace
}  // namespace agreements
}  // namespace licensing
