/*
 * Loads libqr_remote.so and checks three things: it exports exactly its two entry points, its
 * factory lookup answers a fixed set of class ids and refuses others, and its unload count follows
 * each live factory and object.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "testing/fake_services.h"
#include "testing/loaded_module.h"
#include "yla/rtl/serialization/meta_info.h"

namespace {

using yla::testing::LoadedModule;
using yla::testing::TestServices;

TEST(QrRemoteModuleTest, ExportsOnlyTheTwoEntryPoints) {
  const std::set<std::string> symbols = yla::testing::DefinedDynamicSymbols(yla::testing::ModulePath("libqr_remote.so"));
  ASSERT_FALSE(symbols.empty());
  std::set<std::string> exported;
  for (const std::string& s : symbols)
    if (s.rfind("yla", 0) == 0 || s.rfind("_Z", 0) == 0) exported.insert(s);
  EXPECT_EQ(exported, (std::set<std::string>{"ylaCanUnloadModule", "ylaGetObjectFactory"}));
}

TEST(QrRemoteModuleTest, AnswersItsClassIdsAndCountsLiveObjects) {
  LoadedModule module;
  ASSERT_TRUE(module.Load("libqr_remote.so")) << module.Error();
  TestServices services;
  // canUnload reads 0 with nothing alive and 1 while a factory or object of the module is alive.
  EXPECT_EQ(module.canUnload(), 0);

  const yla::clsid_t answered[] = {0x176e6a5f, 0x6549a8a5, 0xc9bde4c7, 0xcf544f63, 0xe082e34f,
                                   0xe6826d25, 0xf848df32, 0xfcf2d866, 0x7642a319};
  for (yla::clsid_t clsid : answered) {
    yla::IObjectFactory* factory = nullptr;
    ASSERT_EQ(module.getFactory(&services.locator, clsid, &factory), yla::sOk) << std::hex << clsid;
    EXPECT_EQ(module.canUnload(), 1);
    factory->Release();
    EXPECT_EQ(module.canUnload(), 0);
  }
  for (yla::clsid_t clsid : {0x2839fb5eu, 0x16fafd30u, 0u}) {
    // A non-null start value shows that a refused lookup clears the out pointer.
    yla::IObjectFactory* factory = reinterpret_cast<yla::IObjectFactory*>(1);
    EXPECT_EQ(module.getFactory(&services.locator, clsid, &factory), yla::eNotImplemented);
    EXPECT_EQ(factory, nullptr);
  }

  // An object made through a factory keeps the module in use after the factory goes.
  yla::IObjectFactory* factory = nullptr;
  ASSERT_EQ(module.getFactory(&services.locator, 0x7642a319, &factory), yla::sOk);
  void* p = nullptr;
  // The object stays alive after its factory's Release, and its own Release brings the count back
  // to 0.
  ASSERT_EQ(factory->CreateInstance(&services.locator, yla::IMetaInfoProvider::IID, &p), yla::sOk);
  factory->Release();
  EXPECT_EQ(module.canUnload(), 1);
  auto* provider = static_cast<yla::IMetaInfoProvider*>(p);
  const yla::SerObjDescriptor* d = nullptr;
  EXPECT_EQ(provider->GetMetaInfo(0x27117c3b, &d), yla::sOk);
  ASSERT_NE(d, nullptr);
  EXPECT_STREQ(d->name, "UdsTransportConnectionInfo");
  provider->Release();
  EXPECT_EQ(module.canUnload(), 0);
}

}  // namespace
