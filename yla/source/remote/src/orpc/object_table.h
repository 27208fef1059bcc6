#pragma once
// The handle maps of one ORPC endpoint: stubs of local objects by object and
// interface and by handle, and one proxy per handle received from the peer.
// Handles come from the endpoint's SequenceCounter, which also issues its call
// numbers.
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <utility>

#include "yla/remote/orpc/orpc_interfaces.h"
#include "yla/rtl/object/module_counter.h"
#include "yla/rtl/object/object.h"
#include "yla/rtl/object/objptr.h"
#include "yla/system/interfaces/ps_factory.h"

namespace yla {
namespace remote {

class SequenceCounter : public ObjectRootEx<AllocatorStrategy>, public ISequenceCounter {
 public:
  using interfaces = InterfaceList<ISequenceCounter>;
  explicit SequenceCounter(IServiceLocator* locator) : ObjectRootEx<AllocatorStrategy>(locator) {}
  // Made with the locator's allocator; count 1.
  static result_t Create(IServiceLocator* locator, SequenceCounter** out);

  result_t Next(uint64_t* out) override;
  void SetValue(uint64_t value);

 private:
  std::recursive_mutex m_mutex;
  uint64_t m_value = 0;
};

class ObjectTable : public ObjectRootEx<FullServiceStrategy>, public IObjectTable {
 public:
  using interfaces = InterfaceList<IObjectTable>;
  explicit ObjectTable(IServiceLocator* locator);
  ~ObjectTable();

  // counter null: a counter of its own, so handles start at 1.
  static result_t Create(IServiceLocator* locator, ISequenceCounter* counter, ObjectTable** out);

  result_t RegisterStub(iid_t iid, IObject* object, uint64_t* handle) override;
  result_t FindStub(uint64_t handle, IStub** out) override;
  result_t ReleaseStub(uint64_t handle, uint32_t count) override;
  result_t GetProxy(uint64_t handle, IOrpcClient* client, iid_t iid, void** out) override;
  result_t ReleaseProxy(uint64_t handle, IOrpcClient* client) override;

  // A failure code closes the table: every stub is dropped and stub
  // operations answer that code from now on.
  void Close(result_t code);

  // Handles issued to the peer and proxies of its objects, together.
  uint32_t Holdings();

 private:
  struct StubEntry {
    IStub* stub;
    uint64_t handle;
    int32_t refs;
  };
  struct ProxyEntry {
    void* face;
    IObject* object;
    uint32_t handlesReceived;
    uint32_t localLives;
  };
  using StubKey = std::pair<IObject*, iid_t>;

  result_t GetFactory(iid_t iid, IPSFactory** out);

  objptr_t<IPSFactoryRegistry> m_registry;
  objptr_t<ISequenceCounter> m_counter;
  std::recursive_mutex m_proxyMutex;
  std::recursive_mutex m_stubMutex;
  std::map<StubKey, StubEntry*> m_stubsByObject;
  std::map<uint64_t, StubEntry*> m_stubsByHandle;
  std::map<uint64_t, ProxyEntry> m_proxies;
  std::atomic<result_t> m_closeCode{eInvalidState};
  std::atomic<bool> m_closed{false};
};

}  // namespace remote
}  // namespace yla
