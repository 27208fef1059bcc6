/*
 * Tests the GUID-text parser and two services that keep their state in per-service nodes of the
 * state file. The fixture builds a real host inside a temp folder. Start wires the XML storage
 * factory, the meta-info registry, the serializer and an environment whose Data variable points
 * into that folder. It then asks the test storage provider for the node of one service key and
 * provides that node as IPersistentStorage, so Make can build the service from its factory getter
 * against the same locator. Each restart uses a fresh Host, so a value seen after a restart must
 * have been read back from the file.
 */
#include "services/globals/bl_globals.h"

#include <sys/stat.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "host_modules.h"
#include "host_test_locator.h"
#include "services/environment/ext_environment.h"
#include "services/storage/pstorage_provider.h"
#include "yla/rtl/types/text_conversion.h"
#include "yla/system/serialization/serializers.h"
#include "yla/system/storage/xml_storage_factory.h"
#include "testing/temp_folder.h"

using namespace yla;
using namespace larkspan::services;

namespace {

// The text yields pcid[i] == i * 0x11: hex pairs are read left to right with the braces and dashes
// skipped, so "00" lands in byte 0 and "ff" in byte 15.
TEST(PcidFromGuidText, ReadsPairsInTextOrderAndChecksTheCount) {
  uint8_t pcid[16];
  PcidFromGuidText("{00112233-4455-6677-8899-aabbccddeeff}", pcid);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(pcid[i], i * 0x11) << i;

  // Fifteen pairs are one short and seventeen are one too many; each case must throw runtime_error
  // carrying exactly its message.
  struct Case {
    const char* text;
    const char* message;
  } failures[] = {
      {"{00112233-4455-6677-8899-aabbccddee}", "Invalid GUID. Not enough hexes"},
      {"{00112233-4455-6677-8899-aabbccddeeff00}", "Invalid GUID. Too much hexes"},
  };
  for (const Case& c : failures) {
    try {
      PcidFromGuidText(c.text, pcid);
      // Reached only if the parser accepted a wrong count.
      ADD_FAILURE() << c.text;
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
  // A single digit left at the end is ignored.
  PcidFromGuidText("00112233445566778899aabbccddeeff1", pcid);
  // The 33 digits hold sixteen full pairs that fill the array; the odd trailing "1" changes
  // nothing, so byte 15 stays 0xff.
  EXPECT_EQ(pcid[15], 0xff);
}

// A host with a real state file: the storage provider hands each service its node.
class GlobalsTest : public ::testing::Test {
 protected:
  // The Data folder must exist before Start, because the state file is placed under %Data%.
  void SetUp() override {
    ASSERT_TRUE(module.Load()) << module.Error();
    ASSERT_FALSE(temp.Path().empty());
    root = temp.Path();
    ASSERT_EQ(::mkdir((root + "/Data").c_str(), 0700), 0);
  }
  larkspan_testing::TempFolder temp{"hb_globals_"};

  // One "program start": a fresh locator, provider and object of the service.
  struct Host {
    // Declared before provider, so the provider is released first when a Host goes out of scope.
    larkspan::testing::HostTestLocator locator;
    objptr_t<yla_helpers::ITestPStorageProvider> provider;
  };
  void Start(Host& host, uint32_t key) {
    auto factory = module.Create<IXmlStorageFactory>(&host.locator, kXmlStorageFactoryClsid);
    ASSERT_TRUE(factory);
    host.locator.Provide(IXmlStorageFactory::IID, factory.get());
    auto registry = module.Create<IMetaInfoRegistry>(&host.locator, kMetaInfoRegistryClsid);
    ASSERT_TRUE(registry);
    host.locator.Provide(IMetaInfoRegistry::IID, registry.get());
    auto serializer = module.Create<IStorageSerializer>(&host.locator, kStorageSerializerClsid);
    ASSERT_TRUE(serializer);
    host.locator.Provide(IStorageSerializer::IID, serializer.get());
    objptr_t<ILarkspanExtEnvironment> env;
    ASSERT_EQ(CreateExtEnvironment(&host.locator, env.receive()), sOk);
    env->AddVariable(u"Data", MultibyteToWide((root + "/Data").c_str()));
    host.locator.Provide(IEnvironment::IID, env.get());
    // Everything the provider needs, including the environment it uses to expand
    // "%Data%/pstor.xml", is in the locator before the provider is made.
    objptr_t<IObjectFactory> pf;
    ASSERT_EQ(updater_helpers::GetPStorageProviderFactory(&host.locator, updater_helpers::kTestPStorageProviderClsid,
                                                          pf.receive()),
              sOk);
    ASSERT_EQ(pf->CreateInstance(&host.locator, yla_helpers::ITestPStorageProvider::IID,
                                 host.provider.receive_void()),
              sOk);
    objptr_t<IPersistentStorage> storage;
    // The provider hands out the node for this key alone; the service made later finds that node
    // through the locator.
    ASSERT_EQ(host.provider->GetStorage(key, storage.receive()), sOk);
    host.locator.Provide(IPersistentStorage::IID, storage.get());
  }
  // Turns a factory getter such as MakeBlGlobalsFactory into an object of interface I; it uses
  // EXPECT because ASSERT cannot be used in a function that returns a value.
  template <class I>
  objptr_t<I> Make(Host& host, result_t (*make)(IServiceLocator*, IObjectFactory**)) {
    objptr_t<IObjectFactory> factory;
    EXPECT_EQ(make(&host.locator, factory.receive()), sOk);
    objptr_t<I> object;
    EXPECT_EQ(factory->CreateInstance(&host.locator, I::IID, object.receive_void()), sOk);
    return object;
  }
  // Reads the whole state file as text so tests can search it for node and service names.
  std::string StateText() {
    std::ifstream in(root + "/Data/pstor.xml");
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  larkspan::testing::QrServiceModule module;
  std::string root;
};

TEST_F(GlobalsTest, PcidIsMadeOnceAndSurvivesARestart) {
  uint8_t first[16];
  {
    Host host;
    Start(host, kBlGlobalsClsid);
    auto globals = Make<ILarkspanBlGlobals>(host, MakeBlGlobalsFactory);
    ASSERT_TRUE(globals);
    ASSERT_EQ(globals->GetPcid(first), sOk);
  }
  const uint8_t zero[16] = {};
  EXPECT_NE(std::memcmp(first, zero, 16), 0);
  // Read after the first host is gone, so the file shows what that host left behind: the node name
  // and the service name must both be there.
  const std::string text = StateText();
  EXPECT_NE(text.find("0xfbec4be4"), std::string::npos) << text;
  EXPECT_NE(text.find("BLGlobals"), std::string::npos) << text;

  // A second start with the same key must read the identifier back rather than make a new one.
  Host again;
  Start(again, kBlGlobalsClsid);
  auto globals = Make<ILarkspanBlGlobals>(again, MakeBlGlobalsFactory);
  ASSERT_TRUE(globals);
  uint8_t second[16];
  ASSERT_EQ(globals->GetPcid(second), sOk);
  EXPECT_EQ(std::memcmp(first, second, 16), 0);
  // An unknown interface id is refused and p stays null.
  void* p = nullptr;
  EXPECT_EQ(globals->QueryInterface(0x12345678, &p), eNoInterface);
  EXPECT_EQ(p, nullptr);
}

TEST_F(GlobalsTest, LastUpdateDateIsSavedOnceAndReadAfterRestart) {
  {
    Host host;
    Start(host, kLpxcLastUpdateClsid);
    auto last = Make<ILpxcLastUpdate>(host, MakeLpxcLastUpdateFactory);
    ASSERT_TRUE(last);
    // Preset to 1 so the check proves the getter writes 0 when nothing has been saved yet.
    uint32_t date = 1;
    ASSERT_EQ(last->GetLastUpdateDate(&date), sOk);
    EXPECT_EQ(date, 0u);
    ASSERT_EQ(last->SetLastUpdateDate(1700000000), sOk);
    ASSERT_EQ(last->SetLastUpdateDate(1700000123), sOk);
  }
  const std::string text = StateText();
  EXPECT_NE(text.find("LpxcLastUpdate"), std::string::npos) << text;
  // find equal to rfind means the name occurs once, so the second save replaced the first rather
  // than adding another node.
  EXPECT_EQ(text.find("LpxcLastUpdate"), text.rfind("LpxcLastUpdate")) << text;

  Host again;
  Start(again, kLpxcLastUpdateClsid);
  auto last = Make<ILpxcLastUpdate>(again, MakeLpxcLastUpdateFactory);
  ASSERT_TRUE(last);
  uint32_t date = 0;
  ASSERT_EQ(last->GetLastUpdateDate(&date), sOk);
  EXPECT_EQ(date, 1700000123u);
}

TEST_F(GlobalsTest, WithoutPersistentStorageTheServiceIsNotMade) {
  // A bare locator with no IPersistentStorage: the factory itself is made, but creating the object
  // fails and leaves the pointer empty.
  larkspan::testing::HostTestLocator locator;
  objptr_t<IObjectFactory> factory;
  ASSERT_EQ(MakeBlGlobalsFactory(&locator, factory.receive()), sOk);
  objptr_t<ILarkspanBlGlobals> globals;
  EXPECT_TRUE(Failed(factory->CreateInstance(&locator, ILarkspanBlGlobals::IID, globals.receive_void())));
  EXPECT_FALSE(globals);
}

}  // namespace
