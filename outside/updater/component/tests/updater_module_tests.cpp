// The exports of libupdater, loaded as the host loads it, and the descriptors
// the host builds the filter records and the client identity with.
#include <gtest/gtest.h>

#include "app_core/task_manager/task_interfaces.h"
#include "outside/updater/updater_reporting.h"
#include "outside/updater/updater_records.h"
#include "testing/fake_services.h"
#include "testing/loaded_module.h"
#include "yla/rtl/object/objptr.h"
#include "yla/rtl/serialization/meta_info.h"

namespace {

using namespace yla;

// The meta-info provider's class id; the second test reaches the descriptors through it.
constexpr clsid_t kMetaInfoClsid = 0x3a9e5c71;

TEST(UpdaterModule, AnswersItsThreeClassesOnly) {
  yla::testing::LoadedModule module;
  ASSERT_TRUE(module.Load("libupdater.so")) << module.Error();
  // The library's defined dynamic symbols must equal the module entry points exactly, so any
  // further export fails here.
  EXPECT_EQ(yla::testing::DefinedDynamicSymbols(module.Path()), yla::testing::ModuleEntryPoints());

  yla::testing::TestServices services;
  // Non-null on purpose: the next check proves an unknown class id writes null back rather than
  // leaving the pointer untouched.
  IObjectFactory* none = reinterpret_cast<IObjectFactory*>(0x1);
  EXPECT_EQ(module.getFactory(&services.locator, 0x12345678, &none), eNotImplemented);
  EXPECT_EQ(none, nullptr);

  // Each row pairs a class with one interface its factory must create.
  struct Case {
    clsid_t clsid;
    iid_t iid;
  } cases[] = {
      {updater::kUpdaterClsid, updater::IUpdateEventsSource::IID},
      {updater::kUpdaterClsid, updater::IUpdaterConstruct::IID},
      {updater::kUpdateTaskClsid, app_core::task_manager::task::ITask::IID},
      {updater::kUpdateTaskClsid, updater::IUpdateTaskStatistics::IID},
      {updater::kUpdateTaskClsid, updater::IUniversalUpdateAITaskConstruct::IID},
      {kMetaInfoClsid, IMetaInfoProvider::IID},
  };
  for (const Case& c : cases) {
    objptr_t<IObjectFactory> factory;
    ASSERT_EQ(module.getFactory(&services.locator, c.clsid, factory.receive()), sOk) << std::hex << c.clsid;
    objptr_t<IObject> object;
    EXPECT_EQ(factory->CreateInstance(&services.locator, c.iid, object.receive_void()), sOk) << std::hex << c.iid;
    // While this iteration's factory and object are held, canUnload answers 1; both are released
    // at the end of each iteration.
    EXPECT_EQ(module.canUnload(), 1);
  }
  // With the loop's objptrs gone, nothing of the module is alive and canUnload answers 0.
  EXPECT_EQ(module.canUnload(), 0);
}

TEST(UpdaterModule, DescribesTheFilterRecordsAndTheIdentity) {
  yla::testing::LoadedModule module;
  ASSERT_TRUE(module.Load("libupdater.so")) << module.Error();
  yla::testing::TestServices services;
  objptr_t<IObjectFactory> factory;
  ASSERT_EQ(module.getFactory(&services.locator, kMetaInfoClsid, factory.receive()), sOk);
  objptr_t<IMetaInfoProvider> provider;
  ASSERT_EQ(factory->CreateInstance(&services.locator, IMetaInfoProvider::IID, provider.receive_void()), sOk);

  vector_t<uint32_t> ids;
  ASSERT_EQ(provider->EnumerateIds(&ids), sOk);
  // Ids come in the descriptor table's order: three filters, then the client identity.
  EXPECT_EQ(ids, (vector_t<uint32_t>{updater::kApplicationFilterId, updater::kApplicationComponentFilterId,
                                     updater::kComponentFilterId, updater::UpdateClientIdentity::kSerId}));
  const SerObjDescriptor* none = nullptr;
  EXPECT_EQ(provider->GetMetaInfo(0x1, &none), eNotFound);

  // A filter is copied through its descriptor, as the host's settings copy does.
  const SerObjDescriptor* d = nullptr;
  ASSERT_EQ(provider->GetMetaInfo(updater::kComponentFilterId, &d), sOk);
  EXPECT_EQ(d->size, sizeof(updater::ComponentFilter));
  updater::ComponentFilter filter;
  filter.filterText = wstring_t(u"ComponentID=AVS:Lang=en");
  filter.updatesFolder = wstring_t(u"/u");
  // held owns a filter that the descriptor's helper builds from the local one with the test
  // allocator; copying held makes a second, separate object.
  anyptr_t held(d->helper->Create(&filter, &services.allocator), d, &services.allocator);
  anyptr_t copy(held);
  ASSERT_NE(copy.object, held.object);
  const auto* c = static_cast<const updater::ComponentFilter*>(copy.object);
  EXPECT_EQ(c->filterText.view(), u"ComponentID=AVS:Lang=en");
  EXPECT_EQ(c->updatesFolder.view(), u"/u");
  // numberC is never set here, so 4096 is the value the record starts with, kept through Create
  // and the copy.
  EXPECT_EQ(c->numberC, 4096u);

  ASSERT_EQ(provider->GetMetaInfo(updater::UpdateClientIdentity::kSerId, &d), sOk);
  uint32_t names = 0;
  // The field table carries no count; it ends at the entry whose IsEnd is true.
  for (const SerFieldDescriptor* f = d->fields; !f->IsEnd(); ++f) ++names;
  EXPECT_EQ(names, 13u);
  // Index 5 is the sixth field, clientPcid, and its offset must match the struct's layout.
  EXPECT_EQ(d->fields[5].offset, offsetof(updater::UpdateClientIdentity, clientPcid));
}

}  // namespace
