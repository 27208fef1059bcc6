#pragma once
// A real remote-call server for tests: the framework's thread manager, binary
// serializer and psfactory registry behind one locator, and a standalone ORPC
// server on a Unix-domain path served by a thread of its own.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include "registries/ps_factory_registry.h"
#include "testing/temp_folder.h"
#include "threads/tests/thread_test_support.h"
#include "yla/remote/classes/remote_classes.h"
#include "yla/remote/connection/remoting_limits.h"
#include "yla/remote/connection/request_processor.h"
#include "yla/remote/server/orpc_server.h"
#include "yla/rtl/object/objptr.h"
#include "yla/system/serialization/serializers.h"

namespace yla {
result_t SerializationGetObjectFactory(IServiceLocator* locator, clsid_t clsid, IObjectFactory** out);

namespace testing {

// A folder only its owner can enter (mkdtemp makes it 0700), removed with what
// is left in it.
class PrivateFolder {
 public:
  std::string File(const char* name) const { return path + "/" + name; }

 private:
  larkspan_testing::TempFolder m_folder{"rc_"};

 public:
  const std::string path = m_folder.Path().empty() ? std::string("/tmp") : m_folder.Path();
};

// Keeps the bytes it has handed out, now and at most, so a test can see how
// much memory a peer made the server take.
class SizedAllocator final : public IAllocator {
 public:
  uint32_t AddRef() override { return 2; }
  uint32_t Release() override { return 1; }
  result_t QueryInterface(iid_t iid, void** out) override {
    if (iid != 0 && iid != IAllocator::IID) {
      *out = nullptr;
      return eNoInterface;
    }
    *out = static_cast<IAllocator*>(this);
    return sOk;
  }
  void* Alloc(uint32_t size) override {
    auto* block = static_cast<uint64_t*>(std::malloc(size + 16));
    if (!block) return nullptr;
    *block = size;
    Count(int64_t(size));
    return block + 2;
  }
  void* Realloc(void* block, uint32_t size) override {
    if (!block) return Alloc(size);
    auto* head = static_cast<uint64_t*>(block) - 2;
    const uint64_t old = *head;
    auto* moved = static_cast<uint64_t*>(std::realloc(head, size + 16));
    if (!moved) return nullptr;
    *moved = size;
    Count(int64_t(size) - int64_t(old));
    return moved + 2;
  }
  void Free(void* block) override {
    if (!block) return;
    auto* head = static_cast<uint64_t*>(block) - 2;
    Count(-int64_t(*head));
    std::free(head);
  }
  void ResetPeak() { peak = current.load(); }

  std::atomic<int64_t> current{0};
  std::atomic<int64_t> peak{0};
  // Off: hands out memory as the service's heap allocator does, without the
  // shared counters every thread would write. Set before the host is used.
  bool counting = true;

 private:
  void Count(int64_t delta) {
    if (!counting) return;
    const int64_t now = current.fetch_add(delta) + delta;
    int64_t seen = peak.load();
    while (now > seen && !peak.compare_exchange_weak(seen, now)) {
    }
  }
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
  result_t OnConnectionOpened(IOrpcClient* endpoint) override {
    if (onOpened) onOpened(endpoint);
    ++opened;
    return sOk;
  }
  result_t OnConnectionClosed(IOrpcClient* endpoint) override {
    if (onClosed) onClosed(endpoint);
    ++closed;
    return sOk;
  }
  std::atomic<uint32_t> refs{1};
  std::atomic<bool> stop{false};
  std::atomic<uint64_t> cycles{0};
  std::atomic<int> opened{0};
  std::atomic<int> closed{0};
  // Runs where the server tells of a new connection: on its loop thread.
  std::function<void(IOrpcClient*)> onOpened;
  // Runs where the server tells of a connection closed.
  std::function<void(IOrpcClient*)> onClosed;
};

class RemoteHost {
 public:
  // `metaInfo`: an IMetaInfoRegistry for the serializer, when structures of
  // other modules travel.
  explicit RemoteHost(IObject* metaInfo = nullptr) : env(1000, 60000) {
    // What is made from here on takes its memory from the sized allocator.
    locator.Put(IAllocator::IID, &memory);
    locator.Put(IThreadPoolFactory::IID, env.manager.get());
    if (metaInfo) locator.Put(IMetaInfoRegistry::IID, metaInfo);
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
  // Every thread the server used has ended before what it served goes away.
  ~RemoteHost() {
    Stop();
    remote::ReapProcessors();
    env.ShutdownManager();
  }

  void AddProvider(IPSFactoryProvider* provider) {
    if (providers && provider) providers->Register(provider);
  }
  bool Ready() const { return env.constructResult == sOk && serializer && registry && factory_; }

  remote::IOrpcServerFactory* Factory() { return factory_.get(); }

  // The limits of the servers made from now on.
  result_t SetLimits(const remote::RemotingLimits& limits) {
    objptr_t<remote::IRemotingLimits> face;
    result_t r = factory_->QueryInterface(remote::IRemotingLimits::IID, face.receive_void());
    return Succeeded(r) ? face->SetLimits(&limits) : r;
  }

  // A standalone server on `path`, run on a thread of its own until Stop.
  result_t StartUnix(const std::string& path) {
    remote::UdsServerParams params;
    params.path = path.c_str();
    return Start(remote::TypedServerParams{&params, remote::kUdsServerParamsType});
  }
  // The same on TCP; `address` empty binds the server's default. The port bound goes to *port.
  result_t StartTcp(const char* address, uint16_t* port, const anyptr_t* filterSettings = nullptr) {
    remote::TcpServerParams params;
    params.backlog = 16;
    remote::TcpBindingInfo binding;
    binding.address = address;
    binding.portNumber = 0;
    params.bindings.push_back(binding);
    if (filterSettings) {
      params.filterSettings.object = filterSettings->object;
      params.filterSettings.descriptor = filterSettings->descriptor;
    }
    const result_t r = Start(remote::TypedServerParams{&params, remote::kTcpServerParamsType});
    params.filterSettings.object = nullptr;
    if (Failed(r)) return r;
    objptr_t<remote::IOrpcServerInfo> info;
    anyptr_t out;
    if (Succeeded(server->QueryInterface(remote::IOrpcServerInfo::IID, info.receive_void())) &&
        Succeeded(info->GetServerInfo(&out)) && out.object) {
      const auto* tcp = static_cast<const remote::TcpTransportServerInfo*>(out.object);
      if (tcp->bindingInfo.size() == 1) {
        *port = tcp->bindingInfo[0].portNumber;
        boundAddress = tcp->bindingInfo[0].address.c_str();
      }
    }
    return sOk;
  }

  result_t Start(const remote::TypedServerParams& typed) {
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

  SizedAllocator memory;
  ThreadEnv env;
  ServiceTestLocator& locator = env.locator;
  std::string boundAddress;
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
