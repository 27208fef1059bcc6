/*
 * Tests the thread-based ORPC server factory that the remoting module hands out. The fixture puts
 * a thread pool manager and a proxy/stub factory registry into a service locator, then asks the
 * module for the server factory. TearDown releases everything and checks that the environment's
 * allocator saw as many frees as allocations. The tests cover parameters the factory refuses, TCP
 * binding info with an OS-chosen port, per-server processor settings, and a standalone Unix-socket
 * server that runs on its own thread until its observer asks it to stop.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "server/orpc_servers.h"
#include "testing/fake_services.h"
#include "testing/remote_host.h"
#include "threads/tests/thread_test_support.h"
#include "yla/remote/classes/remote_classes.h"
#include "yla/remote/orpc/endpoint.h"
#include "yla/remote/server/orpc_server.h"
#include "yla/remote/transport/transport.h"
#include "testing/temp_folder.h"

namespace yla {
namespace remote {
namespace {


std::string TempSocketPath(const char* name) { return larkspan_testing::PathInFreshFolder("rc_srv_", name); }

using Observer = yla::testing::ServerObserver;

// Each test gets a fresh environment, registry and factory, so settings changed in one test never
// reach another.
class ServerFactoryTest : public ::testing::Test {
 protected:
  // A failed ASSERT returns from SetUp early and leaves factory null, so TearDown has to cope with
  // a partly built fixture.
  void SetUp() override {
    ASSERT_EQ(env.constructResult, sOk);
    env.locator.Put(IThreadPoolFactory::IID, env.manager.get());
    // Endpoints look up proxy/stub factories in the registry the locator gives.
    IObjectFactory* providerFactory = nullptr;
    ASSERT_EQ(PSFactoryProviderGetObjectFactory(locator, kPSFactoryProviderClsid, &providerFactory), sOk);
    ASSERT_EQ(providerFactory->CreateInstance(locator, IPSFactoryRegistry::IID, registry.receive_void()), sOk);
    // Only the registry instance is kept; the registry smart pointer holds its reference.
    providerFactory->Release();
    env.locator.Put(IPSFactoryRegistry::IID, registry.get());
    IObjectFactory* classFactory = nullptr;
    ASSERT_EQ(RemotingModuleGetObjectFactory(locator, kThreadBasedORPCServerFactoryClsid, &classFactory),
              sOk);
    void* p = nullptr;
    ASSERT_EQ(classFactory->CreateInstance(locator, IOrpcServerFactory::IID, &p), sOk);
    classFactory->Release();
    // The fixture owns this reference and drops it in TearDown.
    factory = static_cast<IOrpcServerFactory*>(p);
  }
  // The factory is released before the manager shuts down and the registry is reset, so the
  // allocation check below runs only after every owner is gone.
  void TearDown() override {
    if (factory) factory->Release();
    env.ShutdownManager();
    registry.reset();
    EXPECT_EQ(env.services.allocator.allocs.load(), env.services.allocator.frees.load());
  }
  testing::ThreadEnv env;
  // Declared after env, so it points at an env member that is already constructed.
  IServiceLocator* locator = &env.locator;
  IOrpcServerFactory* factory = nullptr;
  objptr_t<IPSFactoryRegistry> registry;
};

TEST_F(ServerFactoryTest, RefusesUnknownParameters) {
  UdsServerParams uds;
  // Type tag 0 matches no known parameter type, so creation fails and the out pointer stays null.
  const TypedServerParams unknown{&uds, 0};
  IStandaloneOrpcServer* server = nullptr;
  EXPECT_EQ(factory->CreateStandaloneServer(&unknown, &server), eInvalidArgument);
  EXPECT_EQ(server, nullptr);
  TcpServerParams tcp;
  const TypedServerParams noBindings{&tcp, kTcpServerParamsType};
  // A correctly tagged TCP request with an empty binding list is refused as well.
  EXPECT_EQ(factory->CreateStandaloneServer(&noBindings, &server), eInvalidArgument);
  EXPECT_EQ(server, nullptr);

  void* p = nullptr;
  ASSERT_EQ(factory->QueryInterface(IOrpcServerFactorySettings::IID, &p), sOk);
  auto* settings = static_cast<IOrpcServerFactorySettings*>(p);
  // At factory level, null settings are accepted; compare the per-server setter, which refuses
  // null.
  EXPECT_EQ(settings->SetSettings(nullptr), sOk);
  ThreadBasedORPCServerFactorySettings zero;
  zero.maxProcessorThreads = 0;
  // A zero thread count is accepted when stored but makes the next server creation fail.
  EXPECT_EQ(settings->SetSettings(&zero), sOk);
  uds.path = TempSocketPath("zero.sock").c_str();
  const TypedServerParams udsParams{&uds, kUdsServerParamsType};
  EXPECT_EQ(factory->CreateStandaloneServer(&udsParams, &server), eInvalidArgument);
  settings->Release();

  // No host transport in the locator for a shared-transport server.
  IOrpcServer* shared = nullptr;
  EXPECT_EQ(factory->CreateServer(&udsParams, &shared), eNotFound);
  EXPECT_EQ(shared, nullptr);
}

TEST_F(ServerFactoryTest, TcpBindingsReportTheBoundPorts) {
  TcpServerParams tcp;
  tcp.backlog = 4;
  TcpBindingInfo binding;
  binding.address = "127.0.0.1";
  // Port 0 lets the OS choose the port; the server info reports the port actually bound.
  binding.portNumber = 0;
  tcp.bindings.push_back(binding);
  const TypedServerParams params{&tcp, kTcpServerParamsType};
  IStandaloneOrpcServer* server = nullptr;
  ASSERT_EQ(factory->CreateStandaloneServer(&params, &server), sOk);

  void* p = nullptr;
  ASSERT_EQ(server->QueryInterface(IOrpcServerInfo::IID, &p), sOk);
  auto* info = static_cast<IOrpcServerInfo*>(p);
  anyptr_t out;
  ASSERT_EQ(info->GetServerInfo(&out), sOk);
  // The descriptor is checked before the cast, because out.object is untyped.
  ASSERT_EQ(out.descriptor, &kTcpTransportServerInfoDescriptor);
  const auto* tcpInfo = static_cast<TcpTransportServerInfo*>(out.object);
  ASSERT_EQ(tcpInfo->bindingInfo.size(), 1u);
  EXPECT_STREQ(tcpInfo->bindingInfo[0].address.c_str(), "127.0.0.1");
  const uint16_t bound = tcpInfo->bindingInfo[0].portNumber;
  EXPECT_NE(bound, 0);
  info->Release();

  // Without a per-server pool there are no processor settings.
  EXPECT_EQ(server->QueryInterface(IRequestProcessorSettings::IID, &p), eNoInterface);
  ASSERT_EQ(server->QueryInterface(IRemotingStatistics::IID, &p), sOk);
  auto* statistics = static_cast<IServerRemotingStatistics*>(p);
  RequestProcessorSettings settings{};
  // With no per-server pool there are no settings to report; a null out pointer is a separate
  // error.
  EXPECT_EQ(statistics->GetSettings(&settings), eNotSupported);
  EXPECT_EQ(statistics->GetSettings(nullptr), eInvalidArgument);
  RemotingStatistics counters{};
  EXPECT_EQ(statistics->GetStatistics(&counters), sOk);
  statistics->Release();

  // A second server whose second binding is the port already taken fails there.
  TcpServerParams twice;
  twice.backlog = 4;
  TcpBindingInfo free;
  free.address = "127.0.0.1";
  TcpBindingInfo taken;
  taken.address = "127.0.0.1";
  taken.portNumber = bound;
  twice.bindings.push_back(free);
  twice.bindings.push_back(taken);
  const TypedServerParams twiceParams{&twice, kTcpServerParamsType};
  IStandaloneOrpcServer* failed = nullptr;
  // The first server still holds that port here, because it is released only at the end of the
  // test; creation fails with this exact code and the out pointer stays null.
  EXPECT_EQ(factory->CreateStandaloneServer(&twiceParams, &failed), static_cast<result_t>(0x80060062u));
  EXPECT_EQ(failed, nullptr);
  server->Release();
}

TEST_F(ServerFactoryTest, LimitPerServerGivesProcessorSettings) {
  void* p = nullptr;
  ASSERT_EQ(factory->QueryInterface(IOrpcServerFactorySettings::IID, &p), sOk);
  ThreadBasedORPCServerFactorySettings limited;
  limited.maxProcessorThreads = 3;
  limited.maxRequestQueueLength = 50;
  limited.limitPerServer = true;
  // With limitPerServer set, each server gets its own pool configured from these limits, which the
  // server then exposes as IRequestProcessorSettings.
  EXPECT_EQ(static_cast<IOrpcServerFactorySettings*>(p)->SetSettings(&limited), sOk);
  static_cast<IOrpcServerFactorySettings*>(p)->Release();

  UdsServerParams uds;
  uds.path = TempSocketPath("limit.sock").c_str();
  const TypedServerParams params{&uds, kUdsServerParamsType};
  IStandaloneOrpcServer* server = nullptr;
  ASSERT_EQ(factory->CreateStandaloneServer(&params, &server), sOk);
  ASSERT_EQ(server->QueryInterface(IRequestProcessorSettings::IID, &p), sOk);
  auto* settings = static_cast<IRequestProcessorSettings*>(p);
  RequestProcessorSettings got{};
  ASSERT_EQ(settings->GetSettings(&got), sOk);
  EXPECT_EQ(got.maxProcessorThreads, 3u);
  EXPECT_EQ(got.maxRequestQueueLength, 50u);
  // Values written through the server are read straight back.
  const RequestProcessorSettings changed{5, 60};
  EXPECT_EQ(settings->SetSettings(&changed), sOk);
  ASSERT_EQ(settings->GetSettings(&got), sOk);
  EXPECT_EQ(got.maxProcessorThreads, 5u);
  EXPECT_EQ(got.maxRequestQueueLength, 60u);
  EXPECT_EQ(settings->SetSettings(nullptr), eInvalidArgument);
  settings->Release();
  server->Release();
}

TEST_F(ServerFactoryTest, StandaloneServerServesUntilStopRequested) {
  // The path is kept in a named string so that the pointer in uds.path and the later comparisons
  // stay valid.
  const std::string path = TempSocketPath("run.sock");
  UdsServerParams uds;
  uds.path = path.c_str();
  const TypedServerParams params{&uds, kUdsServerParamsType};
  IStandaloneOrpcServer* server = nullptr;
  ASSERT_EQ(factory->CreateStandaloneServer(&params, &server), sOk);

  void* p = nullptr;
  ASSERT_EQ(server->QueryInterface(IOrpcServerInfo::IID, &p), sOk);
  anyptr_t out;
  ASSERT_EQ(static_cast<IOrpcServerInfo*>(p)->GetServerInfo(&out), sOk);
  static_cast<IOrpcServerInfo*>(p)->Release();
  EXPECT_STREQ(static_cast<UdsTransportServerInfo*>(out.object)->path.c_str(), path.c_str());

  Observer observer;
  // Starts at 1, which is not sOk, so the later check proves that Run returned sOk.
  std::atomic<result_t> runResult{1};
  std::thread runner([&] { runResult = server->Run(&observer, 20); });

  // A client endpoint over a self-threaded transport of its own.
  void* t = nullptr;
  ASSERT_EQ(CreateTransport(locator, kSelfThreadedTransportClsid, ITransport::IID, &t), sOk);
  auto* transport = static_cast<ITransport*>(t);
  TextAddressData text{path.data(), path.data() + path.size()};
  TransportAddress address{&text, kUnixPathAddress, nullptr};
  IByteStream* stream = nullptr;
  ASSERT_EQ(transport->OpenClient(&address, 2000, &stream), sOk);
  IOrpcClient* client = nullptr;
  // The result is only recorded: the test needs just the server-side open, and cleanup releases
  // the client only if it was made.
  const result_t made = CreateConnection(locator, nullptr, stream, nullptr, 0, 0, 0, false, &client);
  stream->Release();
  // Polls every 5 ms, up to 12000 times (60 s), for the server to report the connection.
  for (int i = 0; i < 12000 && observer.opened.load() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(observer.opened.load(), 1);

  // Setting stop lets Run return; joining before the checks makes runResult and the counters
  // final.
  observer.stop = true;
  runner.join();
  EXPECT_EQ(runResult.load(), sOk);
  EXPECT_EQ(observer.closed.load(), 1);
  EXPECT_EQ(observer.refs.load(), 1u);  // the server let go of the observer

  if (Succeeded(made)) {
    client->Close();
    client->Release();
  }
  void* s = nullptr;
  // The transport is shut down, if it supports IShutdown, before its last release.
  if (Succeeded(transport->QueryInterface(IShutdown::IID, &s))) {
    static_cast<IShutdown*>(s)->Shutdown();
    static_cast<IShutdown*>(s)->Release();
  }
  transport->Release();
  server->Release();
}

}  // namespace
}  // namespace remote
}  // namespace yla
