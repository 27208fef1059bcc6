/*
 * Runs both ends of remoting in one process for tests. Loopback is the ORPC client and the object
 * table at once. RegisterStub makes stubs through the kRemotablePSFactories rows and numbers them
 * from 101. GetProxy makes proxies whose client is the same Loopback. SendReceive logs each call
 * and then either fails with sendResult, returns replyBytes, or invokes the stub for the handle
 * with a CallContext that leads back here. Public fields are switches that tests set and logs they
 * read, one recursive mutex guards the maps and logs, and RemoteServices supplies the locator,
 * tracer, allocator and a real binary serializer.
 */
#pragma once
// One process plays both endpoints: a client whose calls go straight to the
// stubs of its own object table, and a locator with a real binary serializer.
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "testing/fake_services.h"
#include "yla/remote/engines/call_engines.h"
#include "yla/remote/engines/ps_factory_object.h"
#include "yla/remote/generated/remoting_ps_factories.h"
#include "yla/remote/orpc/orpc_interfaces.h"
#include "yla/remote/protocol/wire_protocol.h"
#include "yla/rtl/object/objptr.h"
#include "yla/system/serialization/serializers.h"

namespace yla {
// Declared here so RemoteServices can reach the binary serializer's object factory.
result_t SerializationGetObjectFactory(IServiceLocator* locator, clsid_t clsid, IObjectFactory** out);

namespace testing {

// FakeLocator plus the binary serializer; counts serializer requests.
class RemoteTestLocator : public FakeLocator {
 public:
  // Every serializer request is counted, failing ones too; with no serializer set it writes
  // nullptr and returns eNotFound, and other iids go to FakeLocator.
  result_t GetInterface(iid_t iid, clsid_t clsid, void** out) override {
    if (iid == IBinarySerializer::IID) {
      ++serializerRequests;
      if (!serializer) {
        *out = nullptr;
        return eNotFound;
      }
      return serializer->QueryInterface(iid, out);
    }
    return FakeLocator::GetInterface(iid, clsid, out);
  }
  // Not owned here: RemoteServices holds and releases the reference, and tests set this to nullptr
  // to make the serializer look missing.
  IBinarySerializer* serializer = nullptr;
  // Atomic because proxy creation may ask for the serializer from several threads at once.
  std::atomic<int> serializerRequests{0};
};

struct RemoteServices {
  // The allocator and tracer are attached before the factory gets the locator; if the factory
  // lookup fails, serializer stays nullptr, which the fixtures assert against.
  RemoteServices() {
    locator.allocator = &allocator;
    locator.tracer = &tracer;
    objptr_t<IObjectFactory> factory;
    if (Succeeded(SerializationGetObjectFactory(&locator, kBinarySerializerClsid, factory.receive())))
      factory->CreateInstance(&locator, IBinarySerializer::IID, reinterpret_cast<void**>(&serializer));
    locator.serializer = serializer;
  }
  ~RemoteServices() {
    // Gives back the one reference CreateInstance handed out.
    if (serializer) serializer->Release();
  }
  // A substring match over every captured line, so a line traced earlier in the test can satisfy a
  // later check.
  bool Traced(const std::string& text) {
    for (const auto& line : tracer.Lines())
      if (line.text.find(text) != std::string::npos) return true;
    return false;
  }
  CountingAllocator allocator;
  CapturingTracer tracer;
  RemoteTestLocator locator;
  IBinarySerializer* serializer = nullptr;
};

// Client, object table and call context of a loop-back endpoint.
class Loopback : public IOrpcClient, public IObjectTable {
 public:
  // The locator is handed to every psfactory that FactoryFor creates.
  explicit Loopback(IServiceLocator* locator) : m_locator(locator) {}
  ~Loopback() { Clear(); }

  // Stubs are moved out under the lock and released after it is dropped, so the maps are already
  // empty while releases run; byObject is cleared too, so a later registration builds a fresh
  // stub.
  void Clear() {
    std::map<uint64_t, IStub*> stubs;
    {
      std::lock_guard<std::recursive_mutex> g(mutex);
      stubs.swap(this->stubs);
      byObject.clear();
    }
    for (auto& s : stubs) s.second->Release();
  }

  // IObject: shared by both faces; the table answers id 0 and its own id.
  uint32_t AddRef() override { return 1; }
  // Fixed counts: references held by stubs, proxies or contexts never end the endpoint, whose
  // owner alone decides its lifetime.
  uint32_t Release() override { return 1; }
  // With hideTable set the object-table face is refused, which makes the endpoint look like a
  // client without a table; the client face answers both of its IIDs, and anything else gets
  // nullptr.
  result_t QueryInterface(iid_t iid, void** out) override {
    if (iid == IObjectTable::IID && !hideTable) {
      *out = static_cast<IObjectTable*>(this);
      return sOk;
    }
    if (iid == IOrpcClient::IID || iid == IOrpcClient::kAltIID) {
      *out = static_cast<IOrpcClient*>(this);
      return sOk;
    }
    *out = nullptr;
    return eNoInterface;
  }

  // IOrpcClient
  result_t Attach(remote::ITransportConnection*) override { return eNotImplemented; }
  result_t GetServiceLocator(IServiceLocator**) override { return eNotImplemented; }
  // The handle is rebuilt from low and high, and the arguments are copied into the log under the
  // lock before any failure can return.
  result_t SendReceive(uint32_t low, uint32_t high, uint16_t methodId, uint32_t length, const uint8_t* args,
                       vector_t<uint8_t>* reply) override {
    Sent sent{remote::MakeHandle(low, high), methodId, std::vector<uint8_t>(args, args + length)};
    {
      std::lock_guard<std::recursive_mutex> g(mutex);
      this->sent.push_back(sent);
    }
    if (Failed(sendResult)) return sendResult;
    // Canned bytes take priority over the stubs; the reply is cleared first so nothing from an
    // earlier call remains.
    if (replyOverride) {
      reply->clear();
      reply->append(replyBytes.data(), static_cast<uint32_t>(replyBytes.size()));
      return sOk;
    }
    IStub* stub = nullptr;
    // An unknown handle gives eRemotingFailure without touching reply.
    if (Failed(FindStub(sent.handle, &stub))) return eRemotingFailure;
    CallContext context{this};
    // A zero length passes nullptr instead of args; the Release afterwards gives back the
    // reference FindStub took.
    result_t r = stub->Invoke(methodId, length ? args : nullptr, length, reply, &context);
    stub->Release();
    // As the server does: a failure travels as an error reply.
    if (Failed(r)) return remote::PeerErrorToResult(r);
    return r;
  }
  // Only logs the handle and count; no stub or proxy is dropped.
  result_t ReleaseHandle(uint32_t low, uint32_t high, uint32_t count) override {
    std::lock_guard<std::recursive_mutex> g(mutex);
    released.push_back({remote::MakeHandle(low, high), count});
    return sOk;
  }
  result_t Close() override { return sOk; }
  result_t SendReceiveAsync(uint32_t, uint32_t, uint32_t, uint32_t, uint16_t, const ByteRange*,
                            remote::IAsyncCallSink*, remote::IOrpcAsyncCall**) override {
    return eNotImplemented;
  }

  // IObjectTable
  result_t RegisterStub(iid_t iid, IObject* object, uint64_t* handle) override {
    std::lock_guard<std::recursive_mutex> g(mutex);
    ++registerCalls;
    auto key = std::make_pair(object, iid);
    auto found = byObject.find(key);
    if (found != byObject.end()) {
      *handle = found->second;
      return sOk;
    }
    objptr_t<IPSFactory> factory;
    result_t r = FactoryFor(iid, factory.receive());
    if (Failed(r)) return r;
    IStub* stub = nullptr;
    r = factory->CreateStub(iid, object, &stub);
    if (Failed(r)) return r;
    *handle = ++nextHandle;
    stubs[*handle] = stub;
    byObject[key] = *handle;
    return sOk;
  }
  // Adds a reference for the caller, who must Release it.
  result_t FindStub(uint64_t handle, IStub** out) override {
    std::lock_guard<std::recursive_mutex> g(mutex);
    auto it = stubs.find(handle);
    if (it == stubs.end()) return eNotFound;
    it->second->AddRef();
    *out = it->second;
    return sOk;
  }
  result_t ReleaseStub(uint64_t, uint32_t) override { return sOk; }
  // A null out is refused before getProxyCalls is counted. Proxies are cached by handle alone: a
  // later call for the same handle gets the cached one with one more reference, whatever iid or
  // client it names. The map keeps the pointer without a reference of its own.
  result_t GetProxy(uint64_t handle, IOrpcClient* client, iid_t iid, void** out) override {
    std::lock_guard<std::recursive_mutex> g(mutex);
    if (!out) return eInvalidArgument;
    ++getProxyCalls;
    auto it = proxies.find(handle);
    if (it != proxies.end()) {
      static_cast<IObject*>(it->second)->AddRef();
      *out = it->second;
      return sOk;
    }
    objptr_t<IPSFactory> factory;
    result_t r = FactoryFor(iid, factory.receive());
    if (Failed(r)) return r;
    // The 64-bit handle is split back into the low and high halves the proxy is created with; only
    // a proxy that was created successfully is cached.
    r = factory->CreateProxy(iid, client, remote::HandleLow(handle), remote::HandleHigh(handle), out);
    if (Succeeded(r)) proxies[handle] = *out;
    return r;
  }
  // Returns the count left. With keepProxies set, the proxy gets one more reference and 1 is
  // returned. Otherwise it leaves the cache, is logged in released with a count of 1, and 0 is
  // returned.
  result_t ReleaseProxy(uint64_t handle, IOrpcClient*) override {
    std::lock_guard<std::recursive_mutex> g(mutex);
    if (keepProxies) {
      // As a GetProxy racing with the final release would: one more reference.
      static_cast<IObject*>(proxies[handle])->AddRef();
      return 1;
    }
    proxies.erase(handle);
    released.push_back({handle, 1});
    return 0;
  }

  // The call context the server would build for one request.
  struct CallContext : IObject {
    explicit CallContext(Loopback* e) : endpoint(e) {}
    // Counts do nothing because the context lives on the stack of the SendReceive that builds it.
    uint32_t AddRef() override { return 0; }
    uint32_t Release() override { return 0; }
    // Forwards to the endpoint, so a stub reaches the object table and client through its call
    // context, subject to hideTable.
    result_t QueryInterface(iid_t iid, void** out) override { return endpoint->QueryInterface(iid, out); }
    Loopback* endpoint;
  };

  // The psfactory of a remotable interface, or eNotFound.
  result_t FactoryFor(iid_t iid, IPSFactory** out) {
    // A failure set by a test wins for the one iid it names. Otherwise the first table row with a
    // matching iid creates the factory, and an iid with no row gives eNotFound.
    if (Failed(failFactoryFor) && iid == failFactoryIid) return failFactoryFor;
    for (const auto& row : remote::kRemotablePSFactories)
      if (row.iid == iid) return row.create(m_locator, out);
    return eNotFound;
  }

  // One logged SendReceive call.
  struct Sent {
    uint64_t handle;
    uint16_t methodId;
    std::vector<uint8_t> args;
  };
  // Recursive, so a thread that holds it can lock it again.
  std::recursive_mutex mutex;
  std::vector<Sent> sent;
  // Pairs of handle and count, filled by both ReleaseHandle and ReleaseProxy.
  std::vector<std::pair<uint64_t, uint32_t>> released;
  // Holds one reference to each stub, given back by Clear.
  std::map<uint64_t, IStub*> stubs;
  std::map<std::pair<IObject*, iid_t>, uint64_t> byObject;
  std::map<uint64_t, void*> proxies;
  // Pre-incremented, so the first handle handed out is 101.
  uint64_t nextHandle = 100;
  int registerCalls = 0;
  int getProxyCalls = 0;
  // Test switches. sendResult fails each send after logging it, and replyOverride with replyBytes
  // replaces the stub's reply. hideTable hides the object table, keepProxies keeps proxies alive
  // on release, and failFactoryFor fails FactoryFor for failFactoryIid.
  result_t sendResult = sOk;
  bool replyOverride = false;
  std::vector<uint8_t> replyBytes;
  bool hideTable = false;
  bool keepProxies = false;
  result_t failFactoryFor = sOk;
  iid_t failFactoryIid = 0;

 private:
  IServiceLocator* m_locator;
};

// Publishes `object` under interface I and gives back a proxy for it: a call
// through the proxy runs the real stub on `object`.
template <class I>
objptr_t<I> ProxyOf(Loopback* endpoint, I* object) {
  uint64_t handle = 0;
  objptr_t<I> proxy;
  // An object that cannot be registered gives an empty proxy; the endpoint itself is passed as
  // client, so calls through the proxy come back to its SendReceive.
  if (Failed(endpoint->RegisterStub(I::IID, object, &handle))) return proxy;
  endpoint->GetProxy(handle, endpoint, I::IID, proxy.receive_void());
  return proxy;
}

}  // namespace testing
}  // namespace yla
