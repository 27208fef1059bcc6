/*
 * Tests the two identity providers: the categories provider, which is created without a locator,
 * and the update-client identity provider, which takes the PCID from the bl globals and the
 * record's descriptor from the meta info provider, both found through a HostTestLocator. The fakes
 * below stand in for those two services. The fixture gives both of them to the locator before it
 * creates the provider. The failure test removes one service at a time and checks the trace and
 * the holder, which must stay untouched.
 */
#include "services/identity/host_identity_providers.h"

#include <gtest/gtest.h>

#include <cstring>

#include "host_test_locator.h"
#include "services/globals/bl_globals.h"
#include "yla/rtl/object/object.h"
#include "yla/rtl/serialization/meta_info.h"

using namespace yla;
using namespace larkspan::services;
using app_core::service_manager::IUpdatableCategoriesInfoProvider;
using app_core::service_manager::UpdatableCategoryInfo;
using updater::IUpdateClientIdentityProvider;
using updater::UpdateClientIdentity;

namespace {

TEST(CategoriesProvider, AppendsTheThreeCategoriesBehindExistingEntries) {
  objptr_t<IUpdatableCategoriesInfoProvider> provider;
  ASSERT_EQ(CreateUpdateableCategoriesProvider(provider.receive()), sOk);
  vector_t<UpdatableCategoryInfo> list;
  ASSERT_EQ(provider->GetUpdatableCategories(&list), sOk);
  // The same list is filled twice, so the provider must append rather than clear: three entries
  // per call give six.
  ASSERT_EQ(provider->GetUpdatableCategories(&list), sOk);
  const char* expected[] = {"Updater", "LPXC", "VESK", "Updater", "LPXC", "VESK"};
  ASSERT_EQ(list.size(), 6u);
  for (uint32_t i = 0; i < 6; ++i) {
    EXPECT_STREQ(list[i].categoryName.c_str(), expected[i]);
    ASSERT_EQ(list[i].memberNames.size(), 1u);
    EXPECT_STREQ(list[i].memberNames[0].c_str(), expected[i]);
    // Each entry has one member, named as its category, with value 0 and no text.
    EXPECT_EQ(list[i].categoryValue, 0u);
    EXPECT_TRUE(list[i].categoryText.empty());
  }
  void* p = nullptr;
  EXPECT_EQ(provider->QueryInterface(0x9c1cc97e, &p), eNoInterface);
}

struct FakeGlobals : SimpleObjectBase<NoServiceStrategy, ILarkspanBlGlobals> {
  result_t GetPcid(uint8_t out[16]) override {
    // Writes 1 to 16, so the record's first and last PCID bytes (1 and 16) show that the copy kept
    // the order.
    for (int i = 0; i < 16; ++i) out[i] = static_cast<uint8_t>(i + 1);
    return sOk;
  }
};

// A descriptor with no fields. The test checks that the provider hands back this exact address, so
// the record's descriptor comes from the meta info provider.
const SerObjDescriptorImpl<UpdateClientIdentity> kIdentityHelper;
const SerFieldDescriptor kNoFields[] = {SerFieldEnd()};
const SerObjDescriptor kIdentityDescriptor{UpdateClientIdentity::kSerId, "UpdateClientIdentity",
                                           sizeof(UpdateClientIdentity), kNoFields, &kIdentityHelper};

struct FakeMetaInfo : SimpleObjectBase<NoServiceStrategy, IMetaInfoProvider> {
  result_t EnumerateIds(vector_t<uint32_t>*) override { return eNotImplemented; }
  result_t GetMetaInfo(uint32_t id, const SerObjDescriptor** out) override {
    // Only the identity record's id is known; any other id gives eNotFound.
    if (id != UpdateClientIdentity::kSerId) return eNotFound;
    *out = &kIdentityDescriptor;
    return sOk;
  }
  result_t RegisterMetaInfo(const SerObjDescriptor*) override { return eNotImplemented; }
  result_t UnregisterMetaInfo(uint32_t) override { return eNotImplemented; }
};

class IdentityTest : public ::testing::Test {
 protected:
  void SetUp() override {
    locator.Provide(ILarkspanBlGlobals::IID, new FakeGlobals);
    locator.Provide(IMetaInfoProvider::IID, new FakeMetaInfo);
    // Both services are in place before creation. The failure test shows that creation succeeds
    // even with one of them missing, so they are looked up at GetIdentityInfo.
    ASSERT_EQ(CreateUpdateClientIdentityProvider(&locator, provider.receive()), sOk);
  }
  larkspan::testing::HostTestLocator locator;
  objptr_t<IUpdateClientIdentityProvider> provider;
};

TEST_F(IdentityTest, FillsTheRecordWithThePcidAndReplacesAnEarlierOne) {
  anyptr_t holder;
  ASSERT_EQ(provider->GetIdentityInfo(&holder), sOk);
  ASSERT_NE(holder.object, nullptr);
  EXPECT_EQ(holder.descriptor, &kIdentityDescriptor);
  const auto* id = static_cast<const UpdateClientIdentity*>(holder.object);
  // The fixed fields of the record are compared with constants; the PCID bytes come from
  // FakeGlobals.
  EXPECT_EQ(id->identityByte1, 209);
  EXPECT_EQ(id->identityByte5, 255);
  EXPECT_EQ(id->clientPcid[0], 1);
  EXPECT_EQ(id->clientPcid[15], 16);
  EXPECT_EQ(id->versionRevision, 153u);
  EXPECT_EQ(id->fixedValue3, 0xabcddcbau);

  // The second call must return the first record to the locator's counting allocator, which is
  // exactly one more free.
  const int freesBefore = locator.m_allocator.frees;
  ASSERT_EQ(provider->GetIdentityInfo(&holder), sOk);
  EXPECT_EQ(locator.m_allocator.frees, freesBefore + 1);  // the old record went back
}

TEST_F(IdentityTest, FailuresAreTracedAndLeaveTheHolderAlone) {
  struct Case {
    iid_t removed;
    const char* text;
  } cases[] = {
      {IMetaInfoProvider::IID, "No meta info provider"},
      {ILarkspanBlGlobals::IID, "Can't access bl globals"},
  };
  for (const Case& c : cases) {
    // A fresh locator for each case, so its tracer holds only this case's lines.
    larkspan::testing::HostTestLocator local;
    local.Provide(ILarkspanBlGlobals::IID, new FakeGlobals);
    local.Provide(IMetaInfoProvider::IID, new FakeMetaInfo);
    local.Forget(c.removed);
    objptr_t<IUpdateClientIdentityProvider> p;
    // Creation still succeeds with a service gone; the failure appears only when the record is
    // asked for.
    ASSERT_EQ(CreateUpdateClientIdentityProvider(&local, p.receive()), sOk);
    anyptr_t holder;
    EXPECT_TRUE(Failed(p->GetIdentityInfo(&holder))) << c.text;
    EXPECT_EQ(holder.object, nullptr);
    auto lines = local.m_tracer.Lines();
    ASSERT_EQ(lines.size(), 1u) << c.text;
    EXPECT_EQ(lines[0].level, 300);
    // rfind at position 0 checks that the line begins with the prefix; the tests require exactly
    // one line, at level 300.
    EXPECT_EQ(lines[0].text.rfind("LaSp\tGetIdentityInfo() ", 0), 0u) << lines[0].text;
    EXPECT_NE(lines[0].text.find(c.text), std::string::npos) << lines[0].text;
  }
}

}  // namespace
