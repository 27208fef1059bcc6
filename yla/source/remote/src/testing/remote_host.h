#pragma once
// A real remote-call server for tests: the framework's thread manager, binary
// serializer and psfactory registry behind one locator, and a standalone ORPC
// server on a Unix-domain path served by a thread of its own.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>
#include <thread>

#include "registries/ps_factory_registry.h"
#include "threads/tests/thread_test_support.h"
#include "yla/remote/classes/remote_classes.h"
#include "yla/remote/server/orpc_server.h"
#include "yla/rtl/object/objptr.h"
#include "yla/system/serialization/serializers.h"

namespace yla {
result_t SerializationGetObjectFactory(IServiceLocator* locator, clsid_t clsid, IObjectFactory** out);

namespace testing {

// A folder only its owner can enter, removed with what is left in it.
class PrivateFolder {
 public:
  PrivateFolder() {
    char name[] = "/tmp/rc_XXXXXX";
    const char* made = ::mkdtemp(name);
    path = made ? made : "/tmp";
  }
  ~PrivateFolder() {
    const std::string command = "rm -rf '" + path + "'";
    if (path != "/tmp") (void)std::system(command.c_str());
  }
  std::string File(const char* name) const { return path + "/" + name; }
  std::string path;
};

// Counts cycles of the server's loop and lets a test stop it.
class ServerObserver final : public remote::IOrpcServerObserver {
 public:
  uint32_t AddRef() override { return ++refs; }
  uint32_t Release() override { return --refs; }
  result_t QueryInterface(iid_t, void** out) override {
    *out = nullptr;
    return eNoInterface;
  }
  int32_t IsStopRequested() override {
    ++cycles;
    return stop.load() ? 1 : 0;
  }
  result_t OnConnectionOpened(IOrpcClient*) override {
    ++opened;
    return sOk;
  }
  result_t OnConnectionClosed(IOrpcClient*) override {
    ++closed;
    return sOk;
  }
  std::atomic<uint32_t> refs{1};
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> cycles{0};
  std::atomic<int> opened{0};
  std::atomic<int> closed{0};
};

class RemoteHost {
 public:
  RemoteHost() : env(1000, 60000) {
    locator.Put(IThreadPoolFactory::IID, env.manager.get());
    objptr_t<IObjectFactory> factory;
    if (Succeeded(SerializationGetObjectFactory(&locator, 0x7bbedf0d, factory.receive())))
      factory->CreateInstance(&locator, IBinarySerializer::IID, serializer.receive_void());
    locator.Put(IBinarySerializer::IID, serializer.get());
    CreateObject<PSFactoryRegistry>(&locator, IPSFactoryProviderRegistry::IID, providers.receive_void());
    if (providers) providers->QueryInterface(IPSFactoryRegistry::IID, registry.receive_void());
    locator.Put(IPSFactoryRegistry::IID, registry.get());
    objptr_t<IObjectFactory> providerFactory;
    objptr_t<IPSFactoryProvider> remoting;
    if (Succeeded(remote::PSFactoryProviderGetObjectFactory(&locator, remote::kPSFactoryProviderClsid,
                                                            providerFactory.receive())))
      providerFactory->CreateInstance(&locator, IPSFactoryProvider::IID, remoting.receive_void());
    AddProvider(remoting.get());
    objptr_t<IObjectFactory> serverFactory;
    if (Succeeded(remote::RemotingModuleGetObjectFactory(&locator, remote::kThreadBasedORPCServerFactoryClsid,
                                                         serverFactory.receive())))
      serverFactory->CreateInstance(&locator, remote::IOrpcServerFactory::IID, factory_.receive_void());
  }
  ~RemoteHost() { Stop(); }

  void AddProvider(IPSFactoryProvider* provider) {
    if (providers && provider) providers->Register(provider);
  }
  bool Ready() const { return env.constructResult == sOk && serializer && registry && factory_; }

  remote::IOrpcServerFactory* Factory() { return factory_.get(); }

  // A standalone server on `path`, run on a thread of its own until Stop.
  result_t StartUnix(const std::string& path) {
    remote::UdsServerParams params;
    params.path = path.c_str();
    const remote::TypedServerParams typed{&params, remote::kUdsServerParamsType};
    result_t r = factory_->CreateStandaloneServer(&typed, server.receive());
    if (Failed(r)) return r;
    objptr_t<remote::IServiceExport> exports;
    r = server->QueryInterface(remote::IServiceExport::IID, exports.receive_void());
    if (Succeeded(r)) r = exports->SetServiceLocator(&exported);
    if (Failed(r)) return r;
    thread = std::thread([this] { runResult = server->Run(&observer, 20); });
    return sOk;
  }
  void Stop() {
    observer.stop = true;
    if (thread.joinable()) thread.join();
    server.reset();
  }

  ThreadEnv env;
  ServiceTestLocator& locator = env.locator;
  // What the server hands out to its peers.
  ServiceTestLocator exported;
  objptr_t<IBinarySerializer> serializer;
  objptr_t<IPSFactoryProviderRegistry> providers;
  objptr_t<IPSFactoryRegistry> registry;
  ServerObserver observer;
  objptr_t<remote::IStandaloneOrpcServer> server;
  std::thread thread;
  std::atomic<result_t> runResult{sOk};

 private:
  objptr_t<remote::IOrpcServerFactory> factory_;
};

}  // namespace testing
}  // namespace yla
