// Type and vector operations of the descriptors, and the allocator rules of
// the records' copies and assignments.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <vector>

#include "licensing/agreements/agreements_structures.h"
#include "licensing/agreements/persistent_records.h"
#include "testing/fake_services.h"

namespace licensing {
namespace agreements {
namespace {

using yla::testing::CountingAllocator;

// Every record descriptor is listed here, both the published structures and the stored ones, so
// the generic helper checks run on each one.
const yla::SerObjDescriptor* const kAll[] = {
    &kRetryPolicyDescriptor,
    &kRequiredAgreementsDescriptor,
    &kFeatureRuleDescriptor,
    &kAgreementDescriptor,
    &kAgreementsConfigurationDescriptor,
    &kAgreementsManagerSettingsDescriptor,
    &kAcceptanceFactDescriptor,
    &vesk::stat::kAcceptanceFactDescriptor,
    &vesk::stat::kAgreementAcceptanceStatisticDescriptor,
    &persistent::kAgreementDescriptor,
    &persistent::kAgreementsInfoDescriptor,
    &persistent::kStatisticsHistoryRecordDescriptor,
    &persistent::kStatisticsHistoryDescriptor,
};

// A filled settings object whose strings and vectors use `allocator`.
AgreementsManagerSettings MakeSettings(yla::IAllocator* allocator, const char* id, uint32_t feature) {
  // Every sub-object takes the same allocator, so a test can tell which allocator each string and
  // vector ended up with.
  AgreementsManagerSettings s(allocator);
  Agreement a(allocator);
  a.id = id;
  a.version = "1.0.0.0-a-long-version-text";  // beyond the inline buffer
  a.tag = "tag";
  s.agreementsData.existingAgreements.push_back(a);
  FeatureRule rule(allocator);
  rule.featureId = feature;
  RequiredAgreements set(allocator);
  // The item string is given the allocator explicitly, like every other sub-object built here.
  set.agreements.push_back(yla::string_t(id, yla::Allocator<char>(allocator)));
  rule.requiredAgreementsSet.push_back(set);
  s.agreementsData.rules.push_back(rule);
  s.agreementStatisticSendPolicy.count = 3;
  return s;
}

TEST(AgreementsTypeOperations, CreateConstructAndDestroyEveryRecord) {
  for (const yla::SerObjDescriptor* d : kAll) {
    SCOPED_TRACE(d->name);
    CountingAllocator allocator;
    // StructureOps::Construct returns at once on a null place.
    d->helper->Construct(nullptr, nullptr);  // nothing happens
    // A null source default-constructs the record in a block from the allocator, while a non-null
    // source copies it.
    void* object = d->helper->Create(nullptr, &allocator);
    ASSERT_NE(nullptr, object);
    void* copy = d->helper->Create(object, &allocator);
    ASSERT_NE(nullptr, copy);
    d->helper->Assign(object, copy);
    d->helper->Destroy(copy);
    // Destroy only runs the destructor, so the block still has to go back to the allocator that
    // gave it.
    allocator.Free(copy);
    d->helper->Destroy(object);
    allocator.Free(object);
    // Balanced counts show that create, copy and assign leak no allocation.
    EXPECT_EQ(allocator.allocs.load(), allocator.frees.load());

    allocator.failAlloc = true;
    // With allocation failing, and also with no allocator, Create returns null and does not throw.
    EXPECT_EQ(nullptr, d->helper->Create(nullptr, &allocator));
    EXPECT_EQ(nullptr, d->helper->Create(nullptr, nullptr));
  }
}

TEST(AgreementsTypeOperations, DefaultsAreEmptyAndZero) {
  // The buffer is filled with a nonzero byte first, so any field that Construct left unset would
  // show that pattern instead of zero.
  alignas(AcceptanceFact) unsigned char place[sizeof(AcceptanceFact)];
  std::fill(std::begin(place), std::end(place), 0xa5);
  kAcceptanceFactDescriptor.helper->Construct(place, nullptr);
  auto* fact = reinterpret_cast<AcceptanceFact*>(place);
  EXPECT_TRUE(fact->agreementId.empty());
  EXPECT_EQ(0u, fact->factModiticationDate);
  EXPECT_FALSE(fact->accepted);
  kAcceptanceFactDescriptor.helper->Destroy(place);

  // Integers that "rules.xml" may leave out start at 0.
  AgreementsManagerSettings settings;
  EXPECT_EQ(0u, settings.agreementStatisticSendPolicy.count);
  EXPECT_EQ(0u, settings.agreementStatisticSendPolicy.timeout);
  EXPECT_EQ(0u, FeatureRule().featureId);
  EXPECT_EQ(0u, persistent::StatisticsHistoryRecord().sentCount);
  EXPECT_EQ(0u, persistent::Agreement().modificationTimestamp);
  EXPECT_FALSE(persistent::Agreement().accepted);
  EXPECT_EQ(0u, vesk::stat::AcceptanceFact().factModificationTime);
}

TEST(AgreementsTypeOperations, AssignTakesTheSourceAllocators) {
  CountingAllocator a, b;
  {
    AgreementsManagerSettings source = MakeSettings(&a, "Eula", 1);
    AgreementsManagerSettings target = MakeSettings(&b, "Vesk", 2);
    // A snapshot of b's references is taken before the assignment, so the drop can be checked
    // after it.
    const uint32_t bRefs = b.refs;
    kAgreementsManagerSettingsDescriptor.helper->Assign(&source, &target);
    EXPECT_TRUE(source == target);
    // The target let go of the objects that held b, so b's reference count falls.
    EXPECT_LT(b.refs.load(), bRefs);

    const auto& existing = target.agreementsData.existingAgreements;
    EXPECT_EQ(&a, existing.allocator());
    EXPECT_EQ(&a, existing[0].id.allocator());
    EXPECT_EQ(&a, existing[0].version.allocator());
    EXPECT_EQ(&a, target.agreementsData.rules.allocator());
    EXPECT_EQ(&a, target.agreementsData.rules[0].requiredAgreementsSet[0].agreements.allocator());
    EXPECT_EQ(&a, target.agreementsData.veskRules.allocator());

    // A copy shares its source's allocators too.
    AgreementsManagerSettings copy(target);
    EXPECT_EQ(&a, copy.agreementsData.existingAgreements[0].tag.allocator());
  }
  EXPECT_EQ(1u, b.refs.load());  // nothing keeps the target's old allocator
  EXPECT_EQ(1u, a.refs.load());
  // Each allocator's allocations are matched by frees once the scope ends.
  EXPECT_EQ(a.allocs.load(), a.frees.load());
  EXPECT_EQ(b.allocs.load(), b.frees.load());
}

TEST(AgreementsTypeOperations, FailedAssignLeavesTheTargetUnchanged) {
  CountingAllocator a, b;
  AgreementsManagerSettings source = MakeSettings(&a, "Eula", 1);
  AgreementsManagerSettings target = MakeSettings(&b, "Vesk", 2);
  const AgreementsManagerSettings before = target;
  a.failAlloc = true;  // the copy is made with the source's allocator
  // The assignment throws bad_alloc, and the target keeps both its old contents and its own
  // allocator b.
  EXPECT_THROW(kAgreementsManagerSettingsDescriptor.helper->Assign(&source, &target), std::bad_alloc);
  EXPECT_TRUE(before == target);
  EXPECT_EQ(&b, target.agreementsData.existingAgreements.allocator());

  persistent::StatisticsHistory history(&a);
  a.failAlloc = false;
  history.records.resize(2);
  persistent::StatisticsHistory other(&b);
  other.records.resize(1);
  a.failAlloc = true;
  // Plain operator= on a stored record behaves the same way: the failed copy leaves the target's
  // single record in place.
  EXPECT_THROW(other = history, std::bad_alloc);
  EXPECT_EQ(1u, other.records.size());
}

struct VectorCase {
  const char* name;
  const yla::SerObjDescriptor* owner;
  // For example, index 4 of the configuration descriptor is rules, and index 1 of the FeatureRule
  // descriptor is requiredAgreementsSet.
  uint32_t field;  // index of the vector field
};

const VectorCase kVectorCases[] = {
    {"strings", &kRequiredAgreementsDescriptor, 0},
    {"RequiredAgreements", &kFeatureRuleDescriptor, 1},
    {"Agreement", &kAgreementsConfigurationDescriptor, 0},
    {"FeatureRule", &kAgreementsConfigurationDescriptor, 4},
    {"stat::AcceptanceFact", &vesk::stat::kAgreementAcceptanceStatisticDescriptor, 0},
    {"persistent::Agreement", &persistent::kAgreementsInfoDescriptor, 0},
    {"StatisticsHistoryRecord", &persistent::kStatisticsHistoryDescriptor, 0},
};

TEST(AgreementsVectorHelpers, ResizeGetSizeAndGetItem) {
  for (const VectorCase& c : kVectorCases) {
    SCOPED_TRACE(c.name);
    CountingAllocator allocator;
    void* owner = c.owner->helper->Create(nullptr, &allocator);
    ASSERT_NE(nullptr, owner);
    const yla::SerFieldDescriptor& field = c.owner->fields[c.field];
    const yla::SerVectorHelper* helper = field.VectorHelper();
    ASSERT_NE(nullptr, helper);
    // The vector sits inside the owner at the field's byte offset.
    void* vector = static_cast<char*>(owner) + field.offset;
    uint32_t itemSize = 0;
    ASSERT_EQ(yla::sOk, helper->GetItemSize(&itemSize));

    uint32_t size = 99;
    EXPECT_EQ(yla::sOk, helper->GetSize(vector, &size));
    EXPECT_EQ(0u, size);
    ASSERT_EQ(yla::sOk, helper->Resize(vector, 3));
    void* first = nullptr;
    void* third = nullptr;
    ASSERT_EQ(yla::sOk, helper->GetItem(vector, 0, &first));
    ASSERT_EQ(yla::sOk, helper->GetItem(vector, 2, &third));
    // Items are contiguous: the third starts two item sizes after the first.
    EXPECT_EQ(static_cast<char*>(first) + 2 * itemSize, third);
    void* item = reinterpret_cast<void*>(1);
    // An index equal to the size is rejected, and only indices 0 to size-1 are valid.
    EXPECT_EQ(yla::eInvalidArgument, helper->GetItem(vector, 3, &item));  // index == size

    // Same size: nothing moves.
    EXPECT_EQ(yla::sOk, helper->Resize(vector, 3));
    void* again = nullptr;
    ASSERT_EQ(yla::sOk, helper->GetItem(vector, 0, &again));
    EXPECT_EQ(first, again);

    // The vector is shrunk to 0 and then grown to 2, so the overflow check below has a known size
    // to keep.
    EXPECT_EQ(yla::sOk, helper->Resize(vector, 0));
    EXPECT_EQ(yla::sOk, helper->GetSize(vector, &size));
    EXPECT_EQ(0u, size);
    EXPECT_EQ(yla::sOk, helper->Resize(vector, 2));

    // Growth beyond the item limit is reported, not thrown, and changes nothing.
    EXPECT_EQ(yla::eOutOfMemory, helper->Resize(vector, 0xffffffffu));
    EXPECT_EQ(yla::sOk, helper->GetSize(vector, &size));
    EXPECT_EQ(2u, size);

    // Bad arguments.
    EXPECT_EQ(yla::eInvalidArgument, helper->Resize(nullptr, 1));
    EXPECT_EQ(yla::eInvalidArgument, helper->GetSize(nullptr, &size));
    EXPECT_EQ(yla::eInvalidArgument, helper->GetSize(vector, nullptr));
    EXPECT_EQ(yla::eInvalidArgument, helper->GetItem(nullptr, 0, &item));
    EXPECT_EQ(yla::eInvalidArgument, helper->GetItem(vector, 0, nullptr));
    EXPECT_EQ(yla::eInvalidArgument, helper->GetItemDescriptor(nullptr));
    EXPECT_EQ(yla::eInvalidArgument, helper->GetItemSize(nullptr));

    // The owner is destroyed before it is freed, in the same order the kAll test uses.
    c.owner->helper->Destroy(owner);
    allocator.Free(owner);
  }
}

TEST(AgreementsVectorHelpers, FailedGrowthIsAResultAndKeepsTheItems) {
  CountingAllocator allocator;
  yla::vector_t<AcceptanceFact> facts{yla::Allocator<AcceptanceFact>(&allocator)};
  AcceptanceFact fact;
  fact.agreementId = "Eula";
  fact.accepted = true;
  facts.push_back(fact);
  const yla::SerVectorHelper& helper = AcceptanceFactVectorHelper();

  allocator.failAlloc = true;
  // Growth builds a new block before it touches the old one, so when allocation fails the one
  // existing item is kept unchanged.
  EXPECT_EQ(yla::eOutOfMemory, helper.Resize(&facts, 5));
  ASSERT_EQ(1u, facts.size());
  EXPECT_TRUE(facts[0] == fact);

  allocator.failAlloc = false;
  ASSERT_EQ(yla::sOk, helper.Resize(&facts, 4));
  EXPECT_TRUE(facts[0] == fact);
  // Items added by growth are default-constructed: an empty id and false.
  EXPECT_TRUE(facts[3].agreementId.empty());
  EXPECT_FALSE(facts[3].accepted);

  // Shrinking to 0 destroys the items and keeps the storage.
  const uint32_t capacity = facts.capacity();
  const int frees = allocator.frees;
  ASSERT_EQ(yla::sOk, helper.Resize(&facts, 0));
  EXPECT_EQ(0u, facts.size());
  EXPECT_EQ(capacity, facts.capacity());
  // No frees happen, because the capacity is kept.
  EXPECT_EQ(frees, allocator.frees.load());
  const yla::SerObjDescriptor* item = nullptr;
  EXPECT_EQ(yla::sOk, helper.GetItemDescriptor(&item));
  // The helper reports the item descriptor it was built with.
  EXPECT_EQ(&kAcceptanceFactDescriptor, item);
}

TEST(AgreementsVectorHelpers, StringAppendGrowsGeometrically) {
  string_vector_t ids;
  ids.append(3, yla::string_t());
  EXPECT_EQ(3u, ids.size());
  ids.append(1, yla::string_t());
  // Worked case: the size is 3 and the append needs 4; twice 3 is 6, which is more than 4, so the
  // capacity becomes 6.
  EXPECT_EQ(6u, ids.capacity());  // twice the size when that is more than needed
  ids.append(10, yla::string_t());
  // Appending 10 needs 14, but twice 4 is only 8, so the capacity becomes exactly 14.
  EXPECT_EQ(14u, ids.capacity());
  EXPECT_TRUE(ids[13].empty());
  // A request past max_size throws length_error and leaves the size at 14.
  EXPECT_THROW(ids.append(string_vector_t::max_size(), yla::string_t()), std::length_error);
  EXPECT_EQ(14u, ids.size());
}

}  // namespace
}  // namespace agreements
}  // namespace licensing
