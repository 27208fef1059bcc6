// PSFactory: the row check, the services, the one-time serializer fetch.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "loopback.h"
#include "yla/remote/engines/ps_factory_object.h"
#include "yla/rtl/object/module_counter.h"

namespace yla {
namespace {

using testing::RemoteServices;

// Atomic because the race test creates proxies from eight threads; SetUp zeroes them before each
// test.
std::atomic<int> proxyCreations{0};
std::atomic<int> stubCreations{0};
// Hands back the client itself as the proxy, so nothing is allocated and nothing needs releasing;
// it also expects the factory to have filled in a serializer first.
result_t FakeProxyCreator(const remote::ProxyCreateInfo* info, void** out) {
  ++proxyCreations;
  EXPECT_NE(nullptr, info->serializer);
  *out = info->client;
  return sOk;
}
// Writes nullptr and fails, so a test can see whether that write reaches the caller.
result_t FailingStubCreator(const remote::StubCreateInfo*, IStub** out) {
  ++stubCreations;
  *out = nullptr;
  return eOutOfMemory;
}
// One row for iid 0x1234 with the two creators above.
const remote::PSFactoryEntry kRow{&FakeProxyCreator, &FailingStubCreator, 0x1234};

class PSFactoryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    proxyCreations = 0;
    stubCreations = 0;
    ASSERT_NE(nullptr, services.serializer);
  }
  RemoteServices services;
  testing::Loopback client{&services.locator};
};

TEST_F(PSFactoryTest, ChecksArgumentsAndTheRowsInterface) {
  objptr_t<IPSFactory> factory;
  ASSERT_EQ(sOk, remote::CreatePSFactory(&services.locator, &kRow, factory.receive()));
  void* out = nullptr;
  // A null client, a null out, or an iid other than the row's are expected to be refused before
  // either creator runs, which the zero count checks.
  EXPECT_EQ(eInvalidArgument, factory->CreateProxy(0x1234, nullptr, 1, 0, &out));
  EXPECT_EQ(eInvalidArgument, factory->CreateProxy(0x1234, &client, 1, 0, nullptr));
  EXPECT_EQ(eNoInterface, factory->CreateProxy(0x9999, &client, 1, 0, &out));
  IStub* stub = nullptr;
  EXPECT_EQ(eInvalidArgument, factory->CreateStub(0x1234, nullptr, &stub));
  // Loopback has two interface bases; the cast chooses which one is passed as the object.
  EXPECT_EQ(eNoInterface, factory->CreateStub(0x9999, static_cast<IOrpcClient*>(&client), &stub));
  EXPECT_EQ(0, proxyCreations.load() + stubCreations.load());

  // A failing creator's result is returned and nothing is written.
  stub = reinterpret_cast<IStub*>(1);
  EXPECT_EQ(eOutOfMemory, factory->CreateStub(0x1234, static_cast<IOrpcClient*>(&client), &stub));
  EXPECT_EQ(reinterpret_cast<IStub*>(1), stub);
  EXPECT_EQ(sOk, factory->CreateProxy(0x1234, &client, 1, 0, &out));
  EXPECT_EQ(1, proxyCreations.load());

  void* face = nullptr;
  // The row's iid is not one of the factory's own faces, so it is refused and face is nulled; the
  // IPSFactory face comes with a reference, released at once.
  EXPECT_EQ(eNoInterface, factory->QueryInterface(0x1234, &face));
  EXPECT_EQ(nullptr, face);
  ASSERT_EQ(sOk, factory->QueryInterface(IPSFactory::IID, &face));
  static_cast<IPSFactory*>(face)->Release();
}

TEST_F(PSFactoryTest, WithoutARowEveryCallIsNotImplemented) {
  objptr_t<IPSFactory> factory;
  // Creation succeeds without a row; iid 0 is then expected to give eNotImplemented for both
  // calls, while iid 5 is refused with eNoInterface.
  ASSERT_EQ(sOk, remote::CreatePSFactory(&services.locator, nullptr, factory.receive()));
  void* out = nullptr;
  IStub* stub = nullptr;
  EXPECT_EQ(eNotImplemented, factory->CreateProxy(0, &client, 1, 0, &out));
  EXPECT_EQ(eNotImplemented, factory->CreateStub(0, static_cast<IOrpcClient*>(&client), &stub));
  EXPECT_EQ(eNoInterface, factory->CreateProxy(5, &client, 1, 0, &out));
}

TEST_F(PSFactoryTest, SerializerIsFetchedOnceAndRetriedWhileMissing) {
  // The serializer is hidden before the factory exists, and creation still succeeds.
  IBinarySerializer* serializer = services.locator.serializer;
  services.locator.serializer = nullptr;
  objptr_t<IPSFactory> factory;
  ASSERT_EQ(sOk, remote::CreatePSFactory(&services.locator, &kRow, factory.receive()));
  void* out = nullptr;
  EXPECT_EQ(eNoInterface, factory->CreateProxy(0x1234, &client, 1, 0, &out));
  EXPECT_EQ(eNoInterface, factory->CreateProxy(0x1234, &client, 1, 0, &out));
  // Each failing call asks the locator again, giving counts 1 and 2. The first call after the
  // serializer is restored asks once more, making 3, and keeps the serializer, so the next call
  // leaves the count at 3.
  EXPECT_EQ(2, services.locator.serializerRequests.load());
  services.locator.serializer = serializer;
  EXPECT_EQ(sOk, factory->CreateProxy(0x1234, &client, 1, 0, &out));
  EXPECT_EQ(sOk, factory->CreateProxy(0x1234, &client, 1, 0, &out));
  EXPECT_EQ(3, services.locator.serializerRequests.load());
}

TEST_F(PSFactoryTest, RacingFirstCallsKeepOneSerializerReference) {
  // AddRef returns the new count, so one less is the count before; the matching Release restores
  // it.
  const uint32_t before = services.serializer->AddRef() - 1;
  services.serializer->Release();
  {
    objptr_t<IPSFactory> factory;
    ASSERT_EQ(sOk, remote::CreatePSFactory(&services.locator, &kRow, factory.receive()));
    std::vector<std::thread> threads;
    // Eight threads make their first call at once; afterwards the factory is expected to hold
    // exactly one extra serializer reference, and none once it is destroyed.
    for (int i = 0; i < 8; ++i)
      threads.emplace_back([&] {
        void* out = nullptr;
        EXPECT_EQ(sOk, factory->CreateProxy(0x1234, &client, 1, 0, &out));
      });
    for (auto& t : threads) t.join();
    const uint32_t held = services.serializer->AddRef() - 1;
    services.serializer->Release();
    EXPECT_EQ(before + 1, held);
  }
  const uint32_t after = services.serializer->AddRef() - 1;
  services.serializer->Release();
  EXPECT_EQ(before, after);
}

TEST_F(PSFactoryTest, LifetimeAndServices) {
  // A live factory is expected to add one module lock and one locator reference, both gone when
  // the factory leaves the block.
  const int32_t liveBefore = detail::ModuleLockCount();
  const uint32_t locatorRefs = services.locator.refs.load();
  {
    objptr_t<IPSFactory> factory;
    ASSERT_EQ(sOk, remote::CreatePSFactory(&services.locator, &kRow, factory.receive()));
    EXPECT_EQ(liveBefore + 1, detail::ModuleLockCount());
    EXPECT_EQ(locatorRefs + 1, services.locator.refs.load());
  }
  EXPECT_EQ(liveBefore, detail::ModuleLockCount());
  EXPECT_EQ(locatorRefs, services.locator.refs.load());

  // No tracer: creation fails with the lookup's result and leaves nothing alive.
  services.locator.tracer = nullptr;
  // With no tracer, creation is expected to fail with the lookup's eNotFound and leave the module
  // count and allocator references where they were.
  const uint32_t allocatorRefs = services.allocator.refs.load();
  IPSFactory* factory = reinterpret_cast<IPSFactory*>(1);
  EXPECT_EQ(eNotFound, remote::CreatePSFactory(&services.locator, &kRow, &factory));
  EXPECT_EQ(liveBefore, detail::ModuleLockCount());
  EXPECT_EQ(allocatorRefs, services.allocator.refs.load());
}

}  // namespace
}  // namespace yla
