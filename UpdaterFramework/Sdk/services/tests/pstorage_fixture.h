/*
 * Prepares each persistent storage test. It loads the qr_service module, creates Data/ inside a
 * fresh temp folder, makes the XML storage factory from the module and provides it. It then builds
 * an extended environment whose Data variable names that folder and provides it as IEnvironment.
 * MakeProvider relies on the locator that SetUp has filled, and StateFile gives the path the
 * provider writes.
 */
#pragma once
// A state folder of its own with Data/ in it, the host module loaded, and a
// locator that gives the XML storage factory and the environment naming Data.
#include <sys/stat.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "host_modules.h"
#include "host_test_locator.h"
#include "services/environment/ext_environment.h"
#include "services/storage/pstorage_provider.h"
#include "yla/rtl/types/text_conversion.h"
#include "yla/system/storage/xml_storage_factory.h"
#include "testing/temp_folder.h"

class PStorageFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(module.Load()) << module.Error();
    ASSERT_FALSE(temp.Path().empty());
    root = temp.Path();
    // The folder is made with mode 0700; if mkdir fails, the test stops here.
    ASSERT_EQ(::mkdir((root + "/Data").c_str(), 0700), 0);
    auto factory = module.Create<yla::IXmlStorageFactory>(&locator, yla::kXmlStorageFactoryClsid);
    ASSERT_TRUE(factory);
    locator.Provide(yla::IXmlStorageFactory::IID, factory.get());
    yla::objptr_t<larkspan::services::ILarkspanExtEnvironment> env;
    ASSERT_EQ(larkspan::services::CreateExtEnvironment(&locator, env.receive()), yla::sOk);
    env->AddLiteralVariable(u"Data", yla::MultibyteToWide((root + "/Data").c_str()));
    locator.Provide(yla::IEnvironment::IID, env.get());
  }
  // Declared first, so it is destroyed last: the locator and the module wrapper are gone before
  // the folder is removed.
  larkspan_testing::TempFolder temp{"hb_pstor_"};

  yla::objptr_t<yla_helpers::ITestPStorageProvider> MakeProvider() {
    yla::objptr_t<yla::IObjectFactory> factory;
    EXPECT_EQ(updater_helpers::GetPStorageProviderFactory(&locator, updater_helpers::kTestPStorageProviderClsid,
                                                          factory.receive()),
              yla::sOk);
    yla::objptr_t<yla_helpers::ITestPStorageProvider> provider;
    // If the factory lookup fails, the factory stays null and a null provider is returned for the
    // caller's ASSERT_TRUE.
    if (factory) {
      EXPECT_EQ(factory->CreateInstance(&locator, yla_helpers::ITestPStorageProvider::IID, provider.receive_void()),
                yla::sOk);
    }
    return provider;
  }
  std::string StateFile() const { return root + "/Data/pstor.xml"; }

  larkspan::testing::QrServiceModule module;
  // Destroyed before `module`, so the objects it holds are released while the module wrapper still
  // exists.
  larkspan::testing::HostTestLocator locator;
  std::string root;
};
