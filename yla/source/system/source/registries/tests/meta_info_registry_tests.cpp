/*
 * Exercises MetaInfoRegistry through its interfaces, using fake services that count references,
 * allocations and trace lines. SetUp creates the registry and obtains its three interfaces.
 * TearDown checks that the last Release reaches zero, that the locator's count is back to one and
 * that allocations match frees. The Provider double counts its own references, so tests can check
 * that registering takes one and unregistering gives it back.
 */
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "../meta_info_registry.h"
#include "module/class_switches.h"
#include "testing/fake_services.h"

namespace yla {
namespace {

using testing::TestServices;

// A field table holding only the end marker, shared by every described object.
const SerFieldDescriptor kNoFields[] = {{0, nullptr, serflags::kEndOfTable, 0, 0, nullptr, nullptr, nullptr, 0}};
SerObjDescriptor Describe(uint32_t id, const char* name) { return SerObjDescriptor{id, name, 0, kNoFields, nullptr}; }

// A provider over a fixed id table that counts its references.
class Provider : public IMetaInfoProvider {
 public:
  explicit Provider(std::vector<SerObjDescriptor> d) : descriptors(std::move(d)) {}
  // refs starts at 1 for the test's own ownership, so a registered provider shows 2.
  uint32_t AddRef() override { return ++refs; }
  uint32_t Release() override { return --refs; }
  result_t QueryInterface(iid_t, void**) override { return eNoInterface; }
  result_t EnumerateIds(vector_t<uint32_t>* ids) override {
    // failEnumerate makes listing fail before any id is added.
    if (failEnumerate) return eFail;
    for (auto& d : descriptors) ids->push_back(d.SerializationId);
    return sOk;
  }
  result_t GetMetaInfo(uint32_t id, const SerObjDescriptor** out) override {
    // Hands out a pointer into the provider's own vector, valid while the provider lives.
    for (auto& d : descriptors)
      if (d.SerializationId == id) {
        *out = &d;
        return sOk;
      }
    return eNotFound;
  }
  // Registration through a provider is not exercised, so these just refuse.
  result_t RegisterMetaInfo(const SerObjDescriptor*) override { return eNotImplemented; }
  result_t UnregisterMetaInfo(uint32_t) override { return eNotImplemented; }

  std::vector<SerObjDescriptor> descriptors;
  uint32_t refs = 1;
  bool failEnumerate = false;
};

class MetaInfoRegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(sOk, ModuleCreateInstance(&services.locator, kMetaInfoRegistryClsid, IMetaInfoRegistry::IID,
                                        reinterpret_cast<void**>(&registry)));
    ASSERT_EQ(sOk, registry->QueryInterface(IMetaInfoProvider::IID, reinterpret_cast<void**>(&provider)));
    ASSERT_EQ(sOk, registry->QueryInterface(IMetaInfoProviderRegistry::IID, reinterpret_cast<void**>(&providers)));
  }
  // The two extra interface pointers go first, so the creating pointer's Release must report 0.
  void TearDown() override {
    providers->Release();
    provider->Release();
    EXPECT_EQ(0u, registry->Release());
    EXPECT_EQ(1u, services.locator.refs.load());
    EXPECT_EQ(services.allocator.allocs.load(), services.allocator.frees.load());
  }
  // Trace lines of one level, in the order they were written.
  std::vector<std::string> Lines(int32_t level) {
    std::vector<std::string> out;
    for (auto& l : services.tracer.Lines())
      if (l.level == level) out.push_back(l.text);
    return out;
  }

  TestServices services;
  IMetaInfoRegistry* registry = nullptr;
  IMetaInfoProvider* provider = nullptr;
  IMetaInfoProviderRegistry* providers = nullptr;
};

// The own entry for 7 shadows p1's; 8 comes from p1 because p1 was registered before p2.
TEST_F(MetaInfoRegistryTest, OwnTableThenProvidersInOrder) {
  SerObjDescriptor own = Describe(7, "Own");
  Provider p1({Describe(7, "P1seven"), Describe(8, "P1eight")});
  Provider p2({Describe(8, "P2eight")});
  ASSERT_EQ(sOk, registry->RegisterMetaInfo(&own));
  ASSERT_EQ(sOk, providers->Register(&p1));
  ASSERT_EQ(sOk, providers->Register(&p2));
  // Register added one reference to the test's own.
  EXPECT_EQ(2u, p1.refs);

  const SerObjDescriptor* found = nullptr;
  ASSERT_EQ(sOk, registry->GetMetaInfo(7, &found));
  EXPECT_STREQ("Own", found->name);
  ASSERT_EQ(sOk, registry->GetMetaInfo(8, &found));
  EXPECT_STREQ("P1eight", found->name);
  found = nullptr;
  EXPECT_EQ(eNotFound, registry->GetMetaInfo(9, &found));
  // Id 0 throws inside GetMetaInfo and comes back as eUnknownException, leaving found as it was.
  EXPECT_EQ(eUnknownException, registry->GetMetaInfo(0, &found));
  EXPECT_EQ(nullptr, found);

  // Registering P2 warned once, for the id P1 already knew.
  auto warnings = Lines(500);
  ASSERT_EQ(1u, warnings.size());
  EXPECT_EQ(0u, warnings[0].find("Register @0x"));
  EXPECT_NE(std::string::npos, warnings[0].find(" Meta info id 8 has already registred"));

  // A provider already listed is refused with eFound.
  EXPECT_EQ(eFound, providers->Register(&p1));
  // UnregisterMetaInfo only touches the own table, and 8 lives only with the providers.
  EXPECT_EQ(eNotFound, provider->UnregisterMetaInfo(8));
  ASSERT_EQ(sOk, providers->Unregister(&p1));
  EXPECT_EQ(1u, p1.refs);
  EXPECT_EQ(eNotFound, providers->Unregister(&p1));
  // With p1 gone, p2 answers 8.
  ASSERT_EQ(sOk, registry->GetMetaInfo(8, &found));
  EXPECT_STREQ("P2eight", found->name);
  ASSERT_EQ(sOk, providers->Unregister(&p2));
}

// Both refused duplicates log an error at level 300; 42 prints as 0x0000002a and a null name as
// (null).
TEST_F(MetaInfoRegistryTest, DuplicateIdKeepsTheFirst) {
  SerObjDescriptor a = Describe(42, "A");
  SerObjDescriptor b = Describe(42, "B");
  SerObjDescriptor unnamed = Describe(42, nullptr);
  ASSERT_EQ(sOk, registry->RegisterMetaInfo(&a));
  EXPECT_EQ(eFound, registry->RegisterMetaInfo(&b));
  EXPECT_EQ(eFound, registry->RegisterMetaInfo(&unnamed));
  auto errors = Lines(300);
  ASSERT_EQ(2u, errors.size());
  EXPECT_EQ("Failed to register metainfo: duplicate serialization id 0x0000002a (A and B)", errors[0]);
  EXPECT_EQ("Failed to register metainfo: duplicate serialization id 0x0000002a (A and (null))", errors[1]);
  const SerObjDescriptor* found = nullptr;
  ASSERT_EQ(sOk, registry->GetMetaInfo(42, &found));
  EXPECT_EQ(&a, found);

  SerObjDescriptor c = Describe(43, "C");
  // The id and the descriptor's SerializationId disagree, so nothing is stored and 43 stays
  // unknown.
  EXPECT_EQ(eInvalidArgument, registry->RegisterMetaInfo(44, &c));
  EXPECT_EQ(eNotFound, registry->GetMetaInfo(43, &found));
  EXPECT_EQ(sOk, registry->RegisterMetaInfo(43, &c));
  EXPECT_EQ(sOk, provider->UnregisterMetaInfo(42));
  EXPECT_EQ(eNotFound, registry->GetMetaInfo(42, &found));
}

// Own ids come out sorted though 9 was registered before 5; provider ids go in front, last
// registered first, and broken is skipped: {3}, {1, 2}, then {5, 9}.
TEST_F(MetaInfoRegistryTest, EnumerateIdsOrderAndFreshOutput) {
  SerObjDescriptor five = Describe(5, "five"), nine = Describe(9, "nine");
  ASSERT_EQ(sOk, registry->RegisterMetaInfo(&nine));
  ASSERT_EQ(sOk, registry->RegisterMetaInfo(&five));
  Provider p1({Describe(1, "one"), Describe(2, "two")});
  Provider p2({Describe(3, "three")});
  Provider broken({Describe(4, "four")});
  broken.failEnumerate = true;
  ASSERT_EQ(sOk, providers->Register(&p1));
  ASSERT_EQ(sOk, providers->Register(&broken));
  ASSERT_EQ(sOk, providers->Register(&p2));

  // Stale values check that the output is replaced, not appended to.
  vector_t<uint32_t> ids{77, 78, 79, 80, 81, 82, 83};
  ASSERT_EQ(sOk, provider->EnumerateIds(&ids));
  EXPECT_EQ((std::vector<uint32_t>{3, 1, 2, 5, 9}), std::vector<uint32_t>(ids.begin(), ids.end()));

  // With an empty own table the output still starts empty.
  ASSERT_EQ(sOk, provider->UnregisterMetaInfo(5));
  ASSERT_EQ(sOk, provider->UnregisterMetaInfo(9));
  vector_t<uint32_t> stale{99};
  ASSERT_EQ(sOk, provider->EnumerateIds(&stale));
  EXPECT_EQ((std::vector<uint32_t>{3, 1, 2}), std::vector<uint32_t>(stale.begin(), stale.end()));
  providers->Unregister(&p1);
  providers->Unregister(&p2);
  providers->Unregister(&broken);
}

// A provider already answering 12 causes only a warning; the own entry is stored and then wins
// lookups.
TEST_F(MetaInfoRegistryTest, ProviderKnownIdIsRegisteredAfterWarning) {
  Provider p({Describe(12, "theirs")});
  ASSERT_EQ(sOk, providers->Register(&p));
  SerObjDescriptor mine = Describe(12, "mine");
  ASSERT_EQ(sOk, registry->RegisterMetaInfo(&mine));
  auto warnings = Lines(500);
  ASSERT_EQ(1u, warnings.size());
  EXPECT_EQ(0u, warnings[0].find("RegisterMetaInfo @0x"));
  const SerObjDescriptor* found = nullptr;
  ASSERT_EQ(sOk, registry->GetMetaInfo(12, &found));
  EXPECT_EQ(&mine, found);
  providers->Unregister(&p);
}

// Expects creation to fail with eNotFound when the locator has no tracer, leaving no allocation
// and no extra locator reference.
TEST(MetaInfoRegistryCreation, MissingTracerFailsWithTheLocatorsResult) {
  TestServices services;
  services.locator.tracer = nullptr;
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(eNotFound, ModuleCreateInstance(&services.locator, kMetaInfoRegistryClsid, 0, &out));
  EXPECT_EQ(services.allocator.allocs.load(), services.allocator.frees.load());
  EXPECT_EQ(1u, services.locator.refs.load());
}

}  // namespace
}  // namespace yla
