// The exports of libhttp_client, loaded as the host loads it.
#include <gtest/gtest.h>

#include "outside/http_client/http_interfaces.h"
#include "testing/fake_services.h"
#include "testing/loaded_module.h"
#include "yla/rtl/object/objptr.h"

namespace {

using namespace yla;

TEST(HttpClientModule, AnswersOnlyItsFactoryClass) {
  yla::testing::LoadedModule module;
  ASSERT_TRUE(module.Load("libhttp_client.so")) << module.Error();
  EXPECT_EQ(yla::testing::DefinedDynamicSymbols(module.Path()), yla::testing::ModuleEntryPoints());

  yla::testing::TestServices services;
  // Preset to a non-null marker so the test can check that a refused class id clears the out
  // pointer.
  IObjectFactory* none = reinterpret_cast<IObjectFactory*>(0x1);
  // A class id the module does not serve gets eNotImplemented.
  EXPECT_EQ(module.getFactory(&services.locator, 0x36c3b519, &none), eNotImplemented);
  EXPECT_EQ(none, nullptr);

  objptr_t<IObjectFactory> factory;
  ASSERT_EQ(module.getFactory(&services.locator, network_services::kHttpClientFactoryClsid, factory.receive()), sOk);
  objptr_t<network_services::IHttpClientFactory> clients;
  ASSERT_EQ(factory->CreateInstance(&services.locator, network_services::IHttpClientFactory::IID,
                                    clients.receive_void()),
            sOk);
  objptr_t<network_services::IHttpClient> client;
  ASSERT_EQ(clients->CreateHttpClient(client.receive()), sOk);
  // canUnload reports 1 while the factory, the client factory and the client are held, and 0 once
  // all three are released.
  EXPECT_EQ(module.canUnload(), 1);
  client.reset();
  clients.reset();
  factory.reset();
  EXPECT_EQ(module.canUnload(), 0);
}

}  // namespace
