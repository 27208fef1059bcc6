#include "services/storage/pstorage_provider.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "host_modules.h"
#include "host_test_locator.h"
#include "services/environment/ext_environment.h"
#include "yla/rtl/serialization/variant.h"
#include "yla/rtl/types/text_conversion.h"
#include "yla/system/serialization/serializers.h"
#include "yla/system/storage/xml_storage_factory.h"

using namespace yla;
using namespace larkspan::services;
using updater_helpers::GetPStorageProviderFactory;
using updater_helpers::kTestPStorageProviderClsid;
using yla_helpers::ITestPStorageProvider;

namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class PStorageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(module.Load()) << module.Error();
    char dir[] = "/tmp/hb_pstor_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    root = dir;
    ASSERT_EQ(std::system(("mkdir '" + root + "/Data'").c_str()), 0);
    auto factory = module.Create<IXmlStorageFactory>(&locator, kXmlStorageFactoryClsid);
    ASSERT_TRUE(factory);
    locator.Provide(IXmlStorageFactory::IID, factory.get());
    objptr_t<ILarkspanExtEnvironment> env;
    ASSERT_EQ(CreateExtEnvironment(&locator, env.receive()), sOk);
    env->AddVariable(u"Data", MultibyteToWide((root + "/Data").c_str()));
    locator.Provide(IEnvironment::IID, env.get());
  }
  void TearDown() override { std::system(("rm -rf '" + root + "'").c_str()); }

  objptr_t<ITestPStorageProvider> MakeProvider() {
    objptr_t<IObjectFactory> factory;
    EXPECT_EQ(GetPStorageProviderFactory(&locator, kTestPStorageProviderClsid, factory.receive()), sOk);
    objptr_t<ITestPStorageProvider> provider;
    if (factory) {
      EXPECT_EQ(factory->CreateInstance(&locator, ITestPStorageProvider::IID, provider.receive_void()), sOk);
    }
    return provider;
  }
  std::string StateFile() const { return root + "/Data/pstor.xml"; }

  larkspan::testing::QrServiceModule module;
  larkspan::testing::HostTestLocator locator;
  std::string root;
};

TEST(PStorageNodeName, IsLowerCaseHexWithoutPadding) {
  EXPECT_EQ(updater_helpers::PStorageNodeName(0x0eecd30a), "0xeecd30a");
  EXPECT_EQ(updater_helpers::PStorageNodeName(0), "0x0");
  EXPECT_EQ(updater_helpers::PStorageNodeName(0xFBEC4BE4), "0xfbec4be4");
}

TEST(PStorageFactoryGetter, OtherClassIdsAreNotImplemented) {
  larkspan::testing::HostTestLocator locator;
  objptr_t<IObjectFactory> factory;
  EXPECT_EQ(GetPStorageProviderFactory(&locator, 0x12345678, factory.receive()), eNotImplemented);
  EXPECT_FALSE(factory);
}

TEST_F(PStorageTest, NodesReachTheFileOnlyAtFlushOrShutdown) {
  auto provider = MakeProvider();
  ASSERT_TRUE(provider);
  objptr_t<IPersistentStorage> first;
  ASSERT_EQ(provider->GetStorage(0xabcd, first.receive()), sOk);
  EXPECT_NE(access(StateFile().c_str(), F_OK), 0);  // nothing written yet
  first.reset();
  provider.reset();
  const std::string text = ReadFile(StateFile());
  EXPECT_NE(text.find("0xabcd"), std::string::npos) << text;
}

TEST_F(PStorageTest, TwoWrappersOfOneKeyShareTheElement) {
  auto provider = MakeProvider();
  ASSERT_TRUE(provider);
  objptr_t<IPersistentStorage> a, b;
  ASSERT_EQ(provider->GetStorage(7, a.receive()), sOk);
  ASSERT_EQ(provider->GetStorage(7, b.receive()), sOk);
  EXPECT_NE(a.get(), b.get());
  objptr_t<IStorage> child;
  ASSERT_EQ(a->CreateNode("Child", child.receive()), sOk);
  objptr_t<IStorage> seen;
  EXPECT_EQ(b->OpenNode("Child", seen.receive()), sOk);
  objptr_t<IStorage> asStorage;
  EXPECT_EQ(a->QueryInterface(IStorage::IID, asStorage.receive_void()), sOk);
  void* p = nullptr;
  EXPECT_EQ(a->QueryInterface(0x12345678, &p), eNoInterface);
  ASSERT_EQ(a->Flush(), sOk);
  const std::string text = ReadFile(StateFile());
  EXPECT_NE(text.find("0x7"), std::string::npos) << text;
  EXPECT_EQ(text.find("<item_0x7>"), text.rfind("<item_0x7>")) << text;  // one element
}

TEST_F(PStorageTest, WithoutEnvironmentTheFileLandsInTheWorkingDirectory) {
  locator.Forget(IEnvironment::IID);
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(root.c_str()), 0);
  {
    auto provider = MakeProvider();
    ASSERT_TRUE(provider);
    objptr_t<IPersistentStorage> s;
    ASSERT_EQ(provider->GetStorage(1, s.receive()), sOk);
  }
  EXPECT_EQ(access((root + "/pstor.xml").c_str(), F_OK), 0);
  ASSERT_EQ(chdir(cwd), 0);
}

TEST_F(PStorageTest, MissingXmlFactoryFailsTheCreation) {
  locator.Forget(IXmlStorageFactory::IID);
  objptr_t<IObjectFactory> factory;
  ASSERT_EQ(GetPStorageProviderFactory(&locator, kTestPStorageProviderClsid, factory.receive()), sOk);
  objptr_t<ITestPStorageProvider> provider;
  EXPECT_TRUE(Failed(factory->CreateInstance(&locator, ITestPStorageProvider::IID, provider.receive_void())));
  EXPECT_FALSE(provider);
}

}  // namespace
