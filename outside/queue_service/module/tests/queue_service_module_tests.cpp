// The exports of libqueue_service, loaded as the host loads it.
#include <gtest/gtest.h>

#include "outside/queue_service/queue_interfaces.h"
#include "testing/fake_services.h"
#include "testing/loaded_module.h"
#include "yla/rtl/object/objptr.h"

namespace {

using namespace yla;

TEST(QueueServiceModule, AnswersOnlyItsFactoryClass) {
  yla::testing::LoadedModule module;
  ASSERT_TRUE(module.Load("libqueue_service.so")) << module.Error();
  EXPECT_EQ(yla::testing::DefinedDynamicSymbols(module.Path()), yla::testing::ModuleEntryPoints());

  yla::testing::TestServices services;
  IObjectFactory* none = reinterpret_cast<IObjectFactory*>(0x1);
  EXPECT_EQ(module.getFactory(&services.locator, 0, &none), eNotImplemented);
  EXPECT_EQ(none, nullptr);

  objptr_t<IObjectFactory> factory;
  ASSERT_EQ(module.getFactory(&services.locator, queue_service::kQueueFactoryClsid, factory.receive()), sOk);
  objptr_t<queue_service::IQueueFactory> queues;
  ASSERT_EQ(factory->CreateInstance(&services.locator, queue_service::IQueueFactory::IID, queues.receive_void()), sOk);
  objptr_t<queue_service::IQueueServiceConstruct> construct;
  EXPECT_EQ(queues->QueryInterface(queue_service::IQueueServiceConstruct::IID, construct.receive_void()), sOk);
  EXPECT_EQ(module.canUnload(), 1);
  construct.reset();
  queues.reset();
  factory.reset();
  EXPECT_EQ(module.canUnload(), 0);
}

}  // namespace
