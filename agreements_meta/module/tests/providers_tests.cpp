// The two provider classes of the meta module, built directly.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "licensing/agreements/agreements_structures.h"
#include "meta_info_provider.h"
#include "pact_meta_classes.h"
#include "ps_factory_provider.h"
#include "testing/fake_services.h"
#include "yla/remote/engines/stub.h"
#include "yla/rtl/object/module_entry.h"
#include "yla/rtl/object/objptr.h"

namespace licensing {
namespace agreements {
namespace {

using yla::objptr_t;
using yla::testing::CountingAllocator;
using yla::testing::TestServices;

// Serialization ids AgreementsMetaInfoProvider must publish, in the order its EnumerateIds returns
// them.
const std::vector<uint32_t> kSerializationIds = {0xd9905c9b, 0x2a6b7134, 0x43fff608, 0xb6b63602,
                                                 0x0f92b0a4, 0x8860aab3, 0x60a04aba};
// The interface ids of kPSFactoryRows, in table order.
const std::vector<uint32_t> kInterfaceIds = {0x6fb48615, 0xffcc79a5, 0xf501f231, 0x9cf7b244};

// Copies into std::vector so gtest can compare and print the contents.
std::vector<uint32_t> ToStd(const yla::vector_t<uint32_t>& ids) { return std::vector<uint32_t>(ids.begin(), ids.end()); }

class ProvidersTest : public ::testing::Test {
 protected:
  // Every test must release all objects it made; otherwise the module still counts them and
  // reports 1.
  void TearDown() override { EXPECT_EQ(0, yla::ModuleCanUnload()); }

  template <class T, class I>
  yla::result_t Make(objptr_t<I>& out) {
    return yla::CreateObject<T>(&services.locator, I::IID, out.receive_void());
  }

  TestServices services;
};

TEST_F(ProvidersTest, MetaInfoFacesAnswerTheSameDescriptors) {
  objptr_t<yla::IMetaInfoProvider> provider;
  ASSERT_EQ(yla::sOk, (Make<AgreementsMetaInfoProvider>(provider)));
  objptr_t<yla::IMetaInfoRegistry> registry;
  ASSERT_EQ(yla::sOk, provider->QueryInterface(yla::IMetaInfoRegistry::IID, registry.receive_void()));

  for (uint32_t id : kSerializationIds) {
    SCOPED_TRACE(id);
    const yla::SerObjDescriptor* fromProvider = nullptr;
    const yla::SerObjDescriptor* fromRegistry = nullptr;
    ASSERT_EQ(yla::sOk, provider->GetMetaInfo(id, &fromProvider));
    ASSERT_EQ(yla::sOk, registry->GetMetaInfo(id, &fromRegistry));
    // The two faces return the same pointer, not just equal contents.
    EXPECT_EQ(fromProvider, fromRegistry);
    EXPECT_EQ(id, fromProvider->SerializationId);
  }
  const yla::SerObjDescriptor* settings = nullptr;
  ASSERT_EQ(yla::sOk, registry->GetMetaInfo(0x43fff608, &settings));
  EXPECT_STREQ("AgreementsManagerSettings", settings->name);
  EXPECT_STREQ("agreementsData", settings->fields[0].name);

  // The stored records share names with these structures but are not published.
  for (uint32_t id : {0xb9ed0449u, 0xa6290332u, 0x343a0e7fu, 0u}) {
    // Seeded with a non-null descriptor, so the check proves GetMetaInfo clears the out pointer
    // when an id is not found; 0 is among the ids tried.
    const yla::SerObjDescriptor* found = &kAgreementDescriptor;
    EXPECT_EQ(yla::eNotFound, provider->GetMetaInfo(id, &found));
    EXPECT_EQ(nullptr, found);
  }
  // A null out pointer is rejected even for an id that exists.
  EXPECT_EQ(yla::eInvalidArgument, provider->GetMetaInfo(0x43fff608, nullptr));

  EXPECT_EQ(yla::eNotImplemented, provider->RegisterMetaInfo(&kAgreementDescriptor));
  EXPECT_EQ(yla::eNotImplemented, provider->UnregisterMetaInfo(0x2a6b7134));
  EXPECT_EQ(yla::eNotImplemented, registry->RegisterMetaInfo(&kAgreementDescriptor));
  EXPECT_EQ(yla::eNotImplemented, registry->RegisterMetaInfo(0x2a6b7134, &kAgreementDescriptor));
  // After every refused registration, the id still maps to the original kAgreementDescriptor.
  const yla::SerObjDescriptor* still = nullptr;
  EXPECT_EQ(yla::sOk, provider->GetMetaInfo(0x2a6b7134, &still));
  EXPECT_EQ(&kAgreementDescriptor, still);
}

TEST_F(ProvidersTest, EnumerateIdsAppendsInTableOrder) {
  objptr_t<yla::IMetaInfoProvider> meta;
  ASSERT_EQ(yla::sOk, (Make<AgreementsMetaInfoProvider>(meta)));
  objptr_t<yla::IPSFactoryProvider> ps;
  ASSERT_EQ(yla::sOk, (Make<AgreementsPSFactoryProvider>(ps)));

  struct Case {
    const char* name;
    std::function<yla::result_t(yla::vector_t<uint32_t>*)> enumerate;
    std::vector<uint32_t> ids;
  } cases[] = {
      {"meta info", [&](yla::vector_t<uint32_t>* v) { return meta->EnumerateIds(v); }, kSerializationIds},
      {"psfactory", [&](yla::vector_t<uint32_t>* v) { return ps->EnumerateIds(v); }, kInterfaceIds},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    yla::vector_t<uint32_t> ids;
    ASSERT_EQ(yla::sOk, c.enumerate(&ids));
    EXPECT_EQ(c.ids, ToStd(ids));

    // A vector already holding 1 and 2 keeps them in front, since enumeration appends rather than
    // replaces.
    yla::vector_t<uint32_t> held{1u, 2u};
    ASSERT_EQ(yla::sOk, c.enumerate(&held));
    std::vector<uint32_t> want = {1u, 2u};
    want.insert(want.end(), c.ids.begin(), c.ids.end());
    EXPECT_EQ(want, ToStd(held));

    // A vector that cannot grow is left as it was.
    CountingAllocator failing;
    // The vector gets its own allocator, so setting failAlloc affects only this vector and not the
    // objects under test.
    yla::vector_t<uint32_t> stuck{yla::Allocator<uint32_t>(&failing)};
    stuck.push_back(9);
    failing.failAlloc = true;
    // Room for the new ids needs an allocation, which fails. The result is eOutOfMemory, and 9
    // stays the only item.
    EXPECT_EQ(yla::eOutOfMemory, c.enumerate(&stuck));
    EXPECT_EQ(std::vector<uint32_t>{9}, ToStd(stuck));

    EXPECT_EQ(yla::eInvalidArgument, c.enumerate(nullptr));
  }
}

TEST_F(ProvidersTest, GetFactoryGivesEachInterfacesOwnPSFactory) {
  objptr_t<yla::IPSFactoryProvider> provider;
  ASSERT_EQ(yla::sOk, (Make<AgreementsPSFactoryProvider>(provider)));
  objptr_t<yla::IPSFactoryRegistry> registry;
  ASSERT_EQ(yla::sOk, provider->QueryInterface(yla::IPSFactoryRegistry::IID, registry.receive_void()));
  // Both faces are one object, so the registry pointer cast back to IPSFactoryProvider equals the
  // provider pointer.
  EXPECT_EQ(static_cast<yla::IPSFactoryProvider*>(registry.get()), provider.get());

  for (uint32_t iid : kInterfaceIds) {
    SCOPED_TRACE(iid);
    objptr_t<yla::IPSFactory> factory;
    ASSERT_EQ(yla::sOk, registry->GetFactory(iid, factory.receive()));
    ASSERT_NE(nullptr, factory.get());
    // Bound to its own row: any other interface id is refused before a serializer is needed.
    for (uint32_t other : kInterfaceIds) {
      if (other == iid) continue;
      yla::IStub* stub = reinterpret_cast<yla::IStub*>(1);
      // provider.get() merely serves as a non-null object; the call is refused on the iid alone.
      EXPECT_EQ(yla::eNoInterface, factory->CreateStub(other, provider.get(), &stub));
    }
    // A fresh factory per call.
    objptr_t<yla::IPSFactory> again;
    ASSERT_EQ(yla::sOk, provider->GetFactory(iid, again.receive()));
    // Each GetFactory call runs the row's creator again, so two calls for one iid return different
    // objects.
    EXPECT_NE(factory.get(), again.get());
  }
  // Ids outside the table, including 0, give eNotFound and a cleared out pointer.
  for (uint32_t iid : {0x84b5bc07u, 0u, 0x9c6d308au}) {
    SCOPED_TRACE(iid);
    yla::IPSFactory* factory = reinterpret_cast<yla::IPSFactory*>(1);
    EXPECT_EQ(yla::eNotFound, provider->GetFactory(iid, &factory));
    EXPECT_EQ(nullptr, factory);
  }
  EXPECT_EQ(yla::eInvalidArgument, provider->GetFactory(kAgreementsManagerIid, nullptr));
  EXPECT_EQ(yla::eNotImplemented, provider->RegisterFactory(kAgreementsManagerIid, nullptr));
  EXPECT_EQ(yla::eNotImplemented, provider->UnregisterFactory(kAgreementsManagerIid));
}

TEST_F(ProvidersTest, ObjectsLiveInTheLocatorsAllocatorAndReleaseWhatTheyHold) {
  {
    objptr_t<yla::IPSFactoryProvider> ps;
    ASSERT_EQ(yla::sOk, (Make<AgreementsPSFactoryProvider>(ps)));
    objptr_t<yla::IMetaInfoProvider> meta;
    ASSERT_EQ(yla::sOk, (Make<AgreementsMetaInfoProvider>(meta)));
    // One allocation per object, both from the locator's allocator.
    EXPECT_EQ(2, services.allocator.allocs.load());
    EXPECT_EQ(3u, services.allocator.refs.load());  // one held by each object
    // The tracer and the locator each gain only one reference, so just one of the two objects
    // keeps them.
    EXPECT_EQ(2u, services.tracer.refs.load());
    EXPECT_EQ(2u, services.locator.refs.load());
    // While objects are alive, the module reports it cannot unload.
    EXPECT_EQ(1, yla::ModuleCanUnload());
  }
  // Leaving the scope frees both objects and drops every reference they took, back to the test's
  // own single one.
  EXPECT_EQ(2, services.allocator.frees.load());
  EXPECT_EQ(1u, services.allocator.refs.load());
  EXPECT_EQ(1u, services.tracer.refs.load());
  EXPECT_EQ(1u, services.locator.refs.load());
}

TEST_F(ProvidersTest, ConstructionFailuresAreReportedAndUndone) {
  // Without an allocator the locator's failure comes back unchanged.
  services.locator.allocator = nullptr;
  objptr_t<yla::IMetaInfoProvider> meta;
  EXPECT_EQ(yla::eNotFound, (Make<AgreementsMetaInfoProvider>(meta)));
  // A failed construction leaves the out pointer empty.
  EXPECT_EQ(nullptr, meta.get());
  services.locator.allocator = &services.allocator;

  // The allocation fails: out of memory, traced through the locator's tracer.
  services.allocator.failAlloc = true;
  objptr_t<yla::IPSFactoryProvider> ps;
  EXPECT_EQ(yla::eOutOfMemory, (Make<AgreementsPSFactoryProvider>(ps)));
  auto lines = services.tracer.Lines();
  ASSERT_EQ(1u, lines.size());
  EXPECT_EQ(300, lines[0].level);
  // find returning 0 means the text starts with this prefix; anything after it is not checked.
  EXPECT_EQ(0u, lines[0].text.find("Exception during object construction: ")) << lines[0].text;
  services.allocator.failAlloc = false;

  // The psfactory provider needs a tracer; the meta-information provider does not.
  services.locator.tracer = nullptr;
  EXPECT_EQ(yla::eNotFound, (Make<AgreementsPSFactoryProvider>(ps)));  // the locator's answer for ITracer
  EXPECT_EQ(nullptr, ps.get());
  // The failed construction frees what it allocated and drops the allocator and locator references
  // it took.
  EXPECT_EQ(services.allocator.allocs.load(), services.allocator.frees.load());
  EXPECT_EQ(1u, services.allocator.refs.load());
  EXPECT_EQ(1u, services.locator.refs.load());
  // The same services, still without a tracer, are enough to build the meta-information provider.
  EXPECT_EQ(yla::sOk, (Make<AgreementsMetaInfoProvider>(meta)));
}

}  // namespace
}  // namespace agreements
}  // namespace licensing
