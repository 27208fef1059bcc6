// Every remote object answers QueryInterface the one way: its ids and 0 give
// one face each with one reference added; any other id gives 0x80000001 and a
// null out, whatever the out held; a null out gives 0x80000046. Each counts
// among the module's live objects while it lives.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "connection/transport_connection.h"
#include "orpc/object_table.h"
#include "orpc/orpc_client.h"
#include "orpc/tests/remote_test_support.h"
#include "yla/remote/classes/remote_classes.h"
#include "yla/remote/engines/ps_factory_object.h"
#include "yla/remote/orpc/endpoint.h"
#include "yla/remote/server/orpc_server.h"
#include "yla/remote/transport/transport.h"
#include "yla/rtl/object/module_counter.h"
#include "yla/rtl/serialization/meta_info.h"

namespace yla {
namespace remote {
namespace {

using remotetest::RemoteTestLocator;

// A named way to make one remote object, with the interface ids it must answer.
struct Case {
  const char* name;
  std::function<IObject*()> make;  // one reference for the test
  std::vector<iid_t> ids;          // the first is the face id 0 gives
  bool zeroIsFirst = true;         // the client answers 0 with its object table
};

// AddRef returns the new count, so one less is the count before the call. Example: an object with
// one reference gets 2 from AddRef, so this returns 1, and Release brings the count back to 1.
uint32_t CountOf(IObject* object) {
  const uint32_t count = object->AddRef() - 1;
  object->Release();
  return count;
}

class QueryInterfaceTest : public ::testing::Test {
 protected:
  // The factory is released whether or not CreateInstance succeeds; any failure gives null, which
  // the test's ASSERT_NE then reports.
  IObject* FromGetter(result_t (*getter)(IServiceLocator*, clsid_t, IObjectFactory**), clsid_t clsid, iid_t iid) {
    IObjectFactory* factory = nullptr;
    if (getter(&locator, clsid, &factory) != sOk) return nullptr;
    void* p = nullptr;
    const result_t r = factory->CreateInstance(&locator, iid, &p);
    factory->Release();
    return r == sOk ? static_cast<IObject*>(p) : nullptr;
  }
  // The server binds only the loopback address with a backlog of 1. If CreateStandaloneServer
  // fails, server stays null and the case fails at the null check.
  IObject* Server() {
    auto* factory = static_cast<IOrpcServerFactory*>(
        FromGetter(&RemotingModuleGetObjectFactory, kThreadBasedORPCServerFactoryClsid, IOrpcServerFactory::IID));
    if (!factory) return nullptr;
    TcpServerParams tcp;
    tcp.backlog = 1;
    TcpBindingInfo binding;
    binding.address = "127.0.0.1";
    tcp.bindings.push_back(binding);
    const TypedServerParams params{&tcp, kTcpServerParamsType};
    IStandaloneOrpcServer* server = nullptr;
    factory->CreateStandaloneServer(&params, &server);
    factory->Release();
    return server;
  }

  RemoteTestLocator locator;
};

TEST_F(QueryInterfaceTest, OneConventionForEveryRemoteObject) {
  // A table row just complete enough for CreatePSFactory to build a psfactory object from it.
  static const PSFactoryEntry kRow{nullptr, nullptr, 0x1234};
  // The cases that go through FromGetter ask with id 0, so the object comes back under its default
  // face.
  const Case cases[] = {
      {"class factory",
       [&]() -> IObject* {
         IObjectFactory* factory = nullptr;
         RemotingModuleGetObjectFactory(&locator, kPSFactoryMapClsid, &factory);
         return factory;
       },
       {IObjectFactory::IID}},
      {"psfactory map", [&] { return FromGetter(&RemotingModuleGetObjectFactory, kPSFactoryMapClsid, 0); },
       {IPSFactoryRegistry::IID}},
      {"psfactory provider",
       [&] { return FromGetter(&PSFactoryProviderGetObjectFactory, kPSFactoryProviderClsid, 0); },
       {IPSFactoryRegistry::IID, IPSFactoryProvider::IID}},
      {"meta-information provider",
       [&] { return FromGetter(&RemotingMetaInfoGetObjectFactory, kRemotingMetaInfoProviderClsid, 0); },
       {IMetaInfoProvider::IID, IMetaInfoRegistry::IID}},
      {"psfactory",
       [&]() -> IObject* {
         IPSFactory* factory = nullptr;
         CreatePSFactory(&locator, &kRow, &factory);
         return factory;
       },
       {IPSFactory::IID}},
      {"sequence counter",
       [&]() -> IObject* {
         SequenceCounter* counter = nullptr;
         SequenceCounter::Create(&locator, &counter);
         return counter;
       },
       {ISequenceCounter::IID}},
      {"object table",
       [&]() -> IObject* {
         ObjectTable* table = nullptr;
         ObjectTable::Create(&locator, nullptr, &table);
         return table;
       },
       {IObjectTable::IID}},
      {"transport connection",
       [&]() -> IObject* {
         TransportConnection* connection = nullptr;
         TransportConnection::Create(&locator, &connection);
         return static_cast<ITransportConnection*>(connection);
       },
       {ITransportConnection::IID, IAsyncTransportConnection::IID, IConnectionInfoProvider::IID,
        IRemotingStatistics::IID, IConnectionActivity::IID}},
      {"client",
       [&]() -> IObject* {
         OrpcClient* client = nullptr;
         OrpcClient::Create(&locator, &client);
         return static_cast<IOrpcClient*>(client);
       },
       {IOrpcClient::IID, IOrpcClient::kAltIID, IConnectionInfoProvider::IID, IRemotingStatistics::IID,
        IServiceExport::IID, IConnectionActivity::IID},
       false},
      {"caller-driven transport",
       [&] { return FromGetter(&RemotingModuleGetObjectFactory, kCallerDrivenTransportClsid, IIOService::IID); },
       {IIOService::IID, ITransport::IID, ITransportService::IID, ITransportInit::IID, IShutdown::IID,
        ITimerService::IID}},
      {"self-threaded transport",
       [&] { return FromGetter(&RemotingModuleGetObjectFactory, kSelfThreadedTransportClsid, IIOThread::IID); },
       {IIOThread::IID, ITransport::IID, ITransportService::IID, ITransportInit::IID, IShutdown::IID,
        ITimerService::IID}},
      {"standalone server", [&] { return Server(); },
       {IStandaloneOrpcServer::IID, IRemotingStatistics::IID, IOrpcServerInfo::IID, IServiceExport::IID}},
  };
  // Any non-null pointer works here: a call that must clear or set out is caught if out still
  // holds it afterwards.
  void* const stale = &locator;  // any pointer the out might hold before
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The module's live-object count before the case, so the case's object must raise it and, once
    // released, bring it back to this value.
    const int32_t live = detail::ModuleLockCount();
    IObject* object = c.make();
    EXPECT_GT(detail::ModuleLockCount(), live);
    ASSERT_NE(object, nullptr);
    // The baseline count; every later check is relative to it.
    const uint32_t count = CountOf(object);

    std::vector<void*> faces;
    for (iid_t id : c.ids) {
      void* face = stale;
      // Each successful query must add exactly one reference. After the i-th id the count is count
      // + 1 + i, because the earlier faces are still held.
      ASSERT_EQ(object->QueryInterface(id, &face), sOk) << std::hex << id;
      EXPECT_EQ(CountOf(object), count + 1 + faces.size()) << std::hex << id;
      faces.push_back(face);
    }
    // Every face gives the same face for the same id.
    for (void* from : faces)
      for (size_t i = 0; i < c.ids.size(); ++i) {
        void* again = nullptr;
        // Asking any held face for any listed id must give the very face the object gave for that
        // id.
        ASSERT_EQ(static_cast<IObject*>(from)->QueryInterface(c.ids[i], &again), sOk);
        EXPECT_EQ(again, faces[i]) << std::hex << c.ids[i];
        static_cast<IObject*>(again)->Release();
      }
    // The client's object table answers id 0, so its first listed face is not what 0 gives, and
    // this check is skipped.
    if (c.zeroIsFirst) {
      void* zero = stale;
      ASSERT_EQ(object->QueryInterface(0, &zero), sOk);
      EXPECT_EQ(zero, faces.front());
      static_cast<IObject*>(zero)->Release();
    }
    // Releasing every face brings the count back to the baseline, showing each query added exactly
    // one reference.
    for (void* face : faces) static_cast<IObject*>(face)->Release();
    EXPECT_EQ(CountOf(object), count);

    // None of these ids is listed for any case, so each must fail and must null the stale out.
    for (iid_t unknown : {0x12345678u, 0x80000001u, IStreamReceiver::IID}) {
      void* out = stale;
      EXPECT_EQ(object->QueryInterface(unknown, &out), eNoInterface) << std::hex << unknown;
      EXPECT_EQ(out, nullptr) << std::hex << unknown;
    }
    // A null out must fail, and the following check shows that no reference is added.
    EXPECT_EQ(object->QueryInterface(c.ids.front(), nullptr), eInvalidArgument);
    EXPECT_EQ(CountOf(object), count);
    // Drops the test's own reference, which should end the object and lower the live-object count
    // again.
    object->Release();
    // Each counted among the module's live objects, and counted out again.
    EXPECT_EQ(detail::ModuleLockCount(), live);
  }
}

}  // namespace
}  // namespace remote
}  // namespace yla
