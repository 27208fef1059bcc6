// The network-statement client's classes, directly and through their module.
#include <gtest/gtest.h>

#include "client/vesk_client.h"
#include "testing/fake_services.h"
#include "testing/loaded_module.h"
#include "yla/rtl/object/objptr.h"

namespace {

using namespace vesk_module;
using yla::objptr_t;

// One section with the given name and one item keyed "kc_lpx.xms" with an empty value.
vesk::VeskConfig Config(const char16_t* section) {
  vesk::VeskConfigSection s;
  s.name = yla::wstring_t(section);
  s.items.push_back({yla::wstring_t(u"kc_lpx.xms"), yla::wstring_t()});
  vesk::VeskConfig config;
  config.push_back(s);
  return config;
}

// A commit without a prepare is an invalid state, a null or wrongly named config is an invalid
// argument, a rollback drops what was prepared, and only prepare then commit leaves a committed
// config.
TEST(VeskConfigReceivers, CommitTakesOnlyWhatWasPrepared) {
  ConfigReceiverState state;
  const vesk::VeskConfig config = Config(u"VESK");
  EXPECT_EQ(state.Commit(&config), yla::eInvalidState);
  EXPECT_EQ(state.Prepare(nullptr), yla::eInvalidArgument);
  const vesk::VeskConfig other = Config(u"OTHER");
  // A section not named "VESK" is refused at prepare.
  EXPECT_EQ(state.Prepare(&other), yla::eInvalidArgument);

  ASSERT_EQ(state.Prepare(&config), yla::sOk);
  ASSERT_EQ(state.Rollback(), yla::sOk);
  EXPECT_EQ(state.Commit(&config), yla::eInvalidState);
  EXPECT_TRUE(state.Committed().empty());

  ASSERT_EQ(state.Prepare(&config), yla::sOk);
  ASSERT_EQ(state.Commit(&config), yla::sOk);
  const vesk::VeskConfig committed = state.Committed();
  ASSERT_EQ(committed.size(), 1u);
  EXPECT_EQ(committed[0].items[0].key.view(), u"kc_lpx.xms");
}

// Counts completions, so the test can check that Flush calls back exactly once before it returns.
struct Callback : yla::SimpleAutoImpl<vesk::IVeskStatFlushCompletionCallback> {
  yla::result_t OnFlushCompleted() override {
    ++calls;
    return yla::sOk;
  }
  int calls = 0;
};

TEST(VeskClientModule, AnswersTheHostsIdsAndKeepsStatisticsWithTheirOwner) {
  yla::testing::LoadedModule module;
  ASSERT_TRUE(module.Load("libvesk_client.so")) << module.Error();
  // The library must export exactly the module entry points and no other dynamic symbol.
  EXPECT_EQ(yla::testing::DefinedDynamicSymbols(module.Path()), yla::testing::ModuleEntryPoints());
  yla::testing::TestServices services;
  // A failing factory lookup is returned as it is, which is how the unknown class id below is
  // seen.
  auto create = [&](yla::clsid_t clsid, yla::iid_t iid, void** out) {
    objptr_t<yla::IObjectFactory> factory;
    yla::result_t r = module.getFactory(&services.locator, clsid, factory.receive());
    return yla::Failed(r) ? r : factory->CreateInstance(&services.locator, iid, out);
  };

  objptr_t<vesk::IVeskStatisticsFlush> flush;
  ASSERT_EQ(create(vesk::kVeskClsid, vesk::IVeskStatisticsFlush::IID, flush.receive_void()), yla::sOk);
  Callback callback;
  EXPECT_EQ(flush->Flush(&callback), yla::sOk);
  EXPECT_EQ(callback.calls, 1);

  // The host reaches each receiver by its own id, then asks for the receiver face.
  struct Case {
    yla::clsid_t clsid;
    yla::iid_t receiverId;
  } cases[] = {{vesk::kVeskClsid, vesk::kVeskConfigReceiverAId}, {vesk::kVeskCheckerClsid, vesk::kVeskConfigReceiverBId}};
  for (const Case& c : cases) {
    objptr_t<yla::IObject> object;
    ASSERT_EQ(create(c.clsid, c.receiverId, object.receive_void()), yla::sOk) << std::hex << c.receiverId;
    objptr_t<vesk::IVeskConfigReceiver> receiver;
    ASSERT_EQ(object->QueryInterface(vesk::IVeskConfigReceiver::IID, receiver.receive_void()), yla::sOk);
    const vesk::VeskConfig config = Config(u"VESK");
    EXPECT_EQ(receiver->PrepareConfig(&config), yla::sOk);
    EXPECT_EQ(receiver->CommitConfig(&config), yla::sOk);
  }

  objptr_t<vesk::facade::ISendChecker> checker;
  ASSERT_EQ(create(vesk::kVeskCheckerClsid, vesk::facade::ISendChecker::IID, checker.receive_void()), yla::sOk);
  const std::u16string kind = u"0x1413ab69";
  // The sender starts non-null so the test sees GetSender clear it; sFalse with null means no
  // sender for that kind.
  vesk::facade::IStatisticObjectSender* sender = reinterpret_cast<vesk::facade::IStatisticObjectSender*>(0x1);
  EXPECT_EQ(checker->GetSender(kind.data(), kind.data() + kind.size(), &sender), yla::sFalse);
  EXPECT_EQ(sender, nullptr);

  objptr_t<vesk::IPQueueSenderConstruct> queue;
  ASSERT_EQ(create(vesk::kPQueueSenderClsid, vesk::IPQueueSenderConstruct::IID, queue.receive_void()), yla::sOk);
  vesk::PQueueSenderSettings settings;
  EXPECT_EQ(queue->Construct(&settings), yla::sOk);
  objptr_t<vesk::IVeskConstruct> construct;
  // The flush object also answers IVeskConstruct.
  ASSERT_EQ(flush->QueryInterface(vesk::IVeskConstruct::IID, construct.receive_void()), yla::sOk);
  vesk::VeskSettings veskSettings;
  EXPECT_EQ(construct->Construct(&veskSettings), yla::sOk);

  objptr_t<yla::IObject> none;
  // An unknown class id yields eNotImplemented.
  EXPECT_EQ(create(0x1234, 0, none.receive_void()), yla::eNotImplemented);
}

}  // namespace
