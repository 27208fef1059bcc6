// The agreements proxies and stubs over a loop-back endpoint: a call through a
// proxy is serialized, runs the real stub on a local target and comes back.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "agreements_ps_factories.h"
#include "engines/tests/loopback.h"
#include "testing/counted_object.h"
#include "licensing/agreements/agreements_interfaces.h"
#include "licensing/agreements/agreements_structures.h"
#include "acceptance_fact_sample.h"
#include "yla/rtl/object/module_counter.h"

namespace licensing {
namespace agreements {
namespace {

using yla::iid_t;
using yla::IObject;
using yla::IPSFactory;
using yla::IStub;
using yla::objptr_t;
using yla::result_t;
using yla::sOk;
using yla::string_t;
using yla::vector_t;
using yla::testing::Loopback;
using yla::testing::ProxyOf;
using yla::testing::RemoteServices;

template <class I>
using Counted = yla::testing::Counted<I>;

using testing::Fact;

// Builds an Agreement from the three fields the tests compare after a round trip.
Agreement MakeAgreement(const char* id, const char* version, const char* tag) {
  Agreement agreement;
  agreement.id = id;
  agreement.version = version;
  agreement.tag = tag;
  return agreement;
}

// Copies a yla vector into a std::vector, so the manager can keep each batch after the call's
// argument is gone and the tests can compare batches with EXPECT_EQ.
std::vector<AcceptanceFact> ToStd(const vector_t<AcceptanceFact>& facts) {
  return std::vector<AcceptanceFact>(facts.begin(), facts.end());
}

// A target that records what each call brought and answers from fields the test sets beforehand:
// agreements and facts for the getters, registerResult for RegisterAcceptanceFact.
class Manager : public Counted<IAgreementsManager> {
 public:
  result_t GetAgreements(vector_t<Agreement>& out) override {
    out = agreements;
    return sOk;
  }
  result_t RegisterAcceptanceFact(const AcceptanceFact& fact) override {
    // An agreement id of "throw" makes the method throw instead of returning, so the test can see
    // how the stub handles an exception from its target.
    if (fact.agreementId == string_t("throw")) throw std::runtime_error("refused");
    registered.push_back(fact);
    return registerResult;
  }
  result_t RegisterAcceptanceFacts(const vector_t<AcceptanceFact>& items) override {
    batches.push_back(ToStd(items));
    return sOk;
  }
  result_t GetAcceptanceFact(const string_t& agreementId, AcceptanceFact& out) override {
    askedIds.push_back(std::string(agreementId.c_str()));
    // Linear search by id where the first match wins; with no match the result is eNotFound and
    // out is left untouched.
    for (const AcceptanceFact& fact : facts)
      if (fact.agreementId == agreementId) {
        out = fact;
        return sOk;
      }
    return yla::eNotFound;
  }
  result_t GetAllAcceptanceFacts(vector_t<AcceptanceFact>& out) override {
    out = facts;
    return sOk;
  }

  vector_t<Agreement> agreements;
  vector_t<AcceptanceFact> facts;
  std::vector<AcceptanceFact> registered;
  std::vector<std::vector<AcceptanceFact>> batches;
  std::vector<std::string> askedIds;
  result_t registerResult = sOk;
};

// Records each event it is given, in order, for the subscription test.
class Sink : public Counted<IAcceptanceFactChangedEvent> {
 public:
  result_t OnAcceptanceFactChanged(const AcceptanceFact& fact) override {
    received.push_back(fact);
    return sOk;
  }
  std::vector<AcceptanceFact> received;
};

// Keeps a reference to each subscribed sink, as the event dispatcher does.
class Dispatcher : public Counted<IAcceptanceFactChangedEventSubscription> {
 public:
  // Counts every call, null included, and records the last argument; only a non-null sink is
  // referenced and kept.
  result_t Subscribe(IAcceptanceFactChangedEvent* sink) override {
    ++subscribes;
    lastSubscribed = sink;
    if (sink) {
      sink->AddRef();
      sinks.push_back(sink);
    }
    return sOk;
  }
  result_t Unsubscribe(IAcceptanceFactChangedEvent* sink) override { return Drop(sink); }
  result_t UnsubscribeAndWait(IAcceptanceFactChangedEvent* sink) override {
    ++waits;
    return Drop(sink);
  }
  // Calls each kept sink in subscription order, ignoring their results.
  void Fire(const AcceptanceFact& fact) {
    for (IAcceptanceFactChangedEvent* sink : sinks) sink->OnAcceptanceFactChanged(fact);
  }

  std::vector<IAcceptanceFactChangedEvent*> sinks;
  // Starts as a non-null marker, so reading null after Subscribe(nullptr) proves the call
  // delivered null and the field was not simply left unset.
  IAcceptanceFactChangedEvent* lastSubscribed = reinterpret_cast<IAcceptanceFactChangedEvent*>(1);
  int subscribes = 0;
  int waits = 0;

 private:
  // Removes the first matching pointer and gives back the reference Subscribe took; an unknown
  // sink returns eNotFound and touches no reference count.
  result_t Drop(IAcceptanceFactChangedEvent* sink) {
    auto found = std::find(sinks.begin(), sinks.end(), sink);
    if (found == sinks.end()) return yla::eNotFound;
    sinks.erase(found);
    sink->Release();
    return sOk;
  }
};

// Answers 0 only for feature 7 and 1 for any other id, so the answer travels as the method's
// result code.
class Checker : public Counted<IPermissionsChecker> {
 public:
  result_t CheckPermission(uint32_t featureId) override {
    asked.push_back(featureId);
    return featureId == 7 ? 0 : 1;
  }
  std::vector<uint32_t> asked;
};

// The serializer finds the agreements structures by id, as it does through
// the host's registry once the meta module's provider is in it.
class AgreementsDescriptors : public Counted<yla::IMetaInfoProvider> {
 public:
  result_t EnumerateIds(vector_t<uint32_t>*) override { return yla::eNotImplemented; }
  result_t GetMetaInfo(uint32_t id, const yla::SerObjDescriptor** out) override {
    *out = FindAgreementsDescriptor(id);
    return *out ? sOk : yla::eNotFound;
  }
  result_t RegisterMetaInfo(const yla::SerObjDescriptor*) override { return yla::eNotImplemented; }
  result_t UnregisterMetaInfo(uint32_t) override { return yla::eNotImplemented; }
};

// The four interface ids, each with its factory creator; the endpoint and the factory test both
// walk this table.
const struct {
  iid_t iid;
  result_t (*create)(yla::IServiceLocator*, IPSFactory**);
} kCreators[] = {
    {IAgreementsManager::IID, &CreateAgreementsManagerPSFactory},
    {IAcceptanceFactChangedEvent::IID, &CreateAcceptanceFactChangedEventPSFactory},
    {IAcceptanceFactChangedEventSubscription::IID, &CreateAcceptanceFactChangedEventSubscriptionPSFactory},
    {IPermissionsChecker::IID, &CreatePermissionsCheckerPSFactory},
};

// The loop-back endpoint, with the agreements psfactories for their four ids.
class AgreementsLoopback : public Loopback {
 public:
  explicit AgreementsLoopback(yla::IServiceLocator* locator) : Loopback(locator), m_locator(locator) {}

  // Ids outside the table go to the plain Loopback. For agreements ids a stub is made once per
  // (object, interface) pair and its handle is reused, so passing the same object again gives the
  // same handle; the subscription test relies on this when it compares Unsubscribe's arguments
  // with Subscribe's.
  result_t RegisterStub(iid_t iid, IObject* object, uint64_t* handle) override {
    objptr_t<IPSFactory> factory;
    if (!Agreements(iid, factory)) return Loopback::RegisterStub(iid, object, handle);
    std::lock_guard<std::recursive_mutex> g(mutex);
    ++registerCalls;
    // Keyed by the pair, so one object registered under two interfaces gets two stubs and two
    // handles.
    const auto key = std::make_pair(object, iid);
    const auto found = byObject.find(key);
    if (found != byObject.end()) {
      *handle = found->second;
      return sOk;
    }
    IStub* stub = nullptr;
    const result_t r = factory->CreateStub(iid, object, &stub);
    // On failure nothing is stored and the handle is left unwritten.
    if (yla::Failed(r)) return r;
    *handle = ++nextHandle;
    stubs[*handle] = stub;
    byObject[key] = *handle;
    return sOk;
  }

  // A proxy is cached per handle, and a cache hit takes a new reference for the caller. A handle
  // that arrives twice therefore yields the same proxy pointer, which lets the dispatcher's
  // std::find recognise a sink it already holds.
  result_t GetProxy(uint64_t handle, yla::IOrpcClient* client, iid_t iid, void** out) override {
    objptr_t<IPSFactory> factory;
    if (!Agreements(iid, factory)) return Loopback::GetProxy(handle, client, iid, out);
    std::lock_guard<std::recursive_mutex> g(mutex);
    ++getProxyCalls;
    const auto found = proxies.find(handle);
    if (found != proxies.end()) {
      static_cast<IObject*>(found->second)->AddRef();
      *out = found->second;
      return sOk;
    }
    // The 64-bit handle is split into the two halves CreateProxy takes.
    const result_t r =
        factory->CreateProxy(iid, client, yla::remote::HandleLow(handle), yla::remote::HandleHigh(handle), out);
    if (yla::Succeeded(r)) proxies[handle] = *out;
    return r;
  }

 private:
  // Builds a fresh factory on every call. It returns false both for ids not in the table and when
  // the creator fails, so either case falls back to the base Loopback.
  bool Agreements(iid_t iid, objptr_t<IPSFactory>& factory) {
    for (const auto& row : kCreators)
      if (row.iid == iid) return yla::Succeeded(row.create(m_locator, factory.receive()));
    return false;
  }

  yla::IServiceLocator* m_locator;
};

class AgreementsProxiesTest : public ::testing::Test {
 protected:
  // Replaces the serializer in services with a binary serializer built over the descriptors
  // provider, so the agreements structures can be found by id.
  void SetUp() override {
    ASSERT_NE(nullptr, services.serializer);
    objptr_t<yla::IObjectFactory> classFactory;
    ASSERT_EQ(sOk, yla::SerializationGetObjectFactory(&services.locator, yla::kBinarySerializerFactoryClsid,
                                                      classFactory.receive()));
    objptr_t<yla::IBinarySerializerFactory> factory;
    ASSERT_EQ(sOk, classFactory->CreateInstance(&services.locator, yla::IBinarySerializerFactory::IID,
                                                factory.receive_void()));
    objptr_t<yla::IBinarySerializer2> serializer;
    ASSERT_EQ(sOk, factory->CreateSerializer(&descriptors, 0, true, serializer.receive()));
    // The reference QueryInterface hands back is the one services keeps once the local serializer
    // pointer lets its own go.
    yla::IBinarySerializer* binary = nullptr;
    ASSERT_EQ(sOk, serializer->QueryInterface(yla::IBinarySerializer::IID, reinterpret_cast<void**>(&binary)));
    // The old serializer's reference is dropped, and both services and its locator are pointed at
    // the new one, so every later component uses the same serializer.
    services.serializer->Release();
    services.serializer = binary;
    services.locator.serializer = binary;
  }

  void TearDown() override {
    // Clearing the endpoint releases its stubs and proxies. Only after that can the targets'
    // counts be back at 1, meaning every reference taken during the test was returned.
    endpoint.Clear();
    EXPECT_EQ(1u, manager.refs.load());
    EXPECT_EQ(1u, sink.refs.load());
  }

  // What the binary serializer writes for a frame without fields.
  // The stub registered for `object`, for calls without a proxy.
  template <class I>
  objptr_t<IStub> StubOf(I* object) {
    // Registers through the endpoint, so a stub already made for the object is reused, then looks
    // it up so the test can call Invoke with raw bytes.
    uint64_t handle = 0;
    objptr_t<IStub> stub;
    EXPECT_EQ(sOk, endpoint.RegisterStub(I::IID, object, &handle));
    EXPECT_EQ(sOk, endpoint.FindStub(handle, stub.receive()));
    return stub;
  }

  bool Traced(const std::string& text) { return services.Traced(text); }

  // The serializer in `services` holds the descriptors provider.
  AgreementsDescriptors descriptors;
  // Declared after descriptors, so it is destroyed before the provider its serializer uses.
  RemoteServices services;
  // Targets outlive the endpoint, whose stubs hold them.
  Manager manager;
  Sink sink;
  Dispatcher dispatcher;
  Checker checker;
  // Declared last and so destroyed first, before the targets its stubs reference and the services
  // it was built with.
  AgreementsLoopback endpoint{&services.locator};
};

TEST_F(AgreementsProxiesTest, ManagerMethodsCarryTheirValuesBothWays) {
  manager.agreements.push_back(MakeAgreement("EULA", "1.2", "eula"));
  // An empty version and a non-ASCII tag check that such strings survive the round trip.
  manager.agreements.push_back(MakeAgreement("KSN", "", "ksn-статья"));
  manager.facts.push_back(Fact("EULA", 0x01d9f00dbeef1234ull, true));
  manager.facts.push_back(Fact("KSN", 0, false));
  auto proxy = ProxyOf<IAgreementsManager>(&endpoint, &manager);
  ASSERT_TRUE(proxy);

  vector_t<Agreement> agreements;
  // A stale entry shows the getter replaces the caller's vector rather than appending to it.
  agreements.push_back(MakeAgreement("stale", "0", ""));
  ASSERT_EQ(sOk, proxy->GetAgreements(agreements));
  EXPECT_TRUE(agreements == manager.agreements);

  // The all-ones date checks that the widest 64-bit value crosses intact.
  const AcceptanceFact one = Fact("PRIVACY", 0xffffffffffffffffull, true);
  ASSERT_EQ(sOk, proxy->RegisterAcceptanceFact(one));
  ASSERT_EQ(1u, manager.registered.size());
  EXPECT_EQ(one, manager.registered[0]);

  vector_t<AcceptanceFact> batch;
  batch.push_back(Fact("A", 1, true));
  batch.push_back(Fact("", 2, false));
  batch.push_back(Fact("C", 3, true));
  ASSERT_EQ(sOk, proxy->RegisterAcceptanceFacts(batch));
  // An empty batch must still reach the manager as a call with no items.
  ASSERT_EQ(sOk, proxy->RegisterAcceptanceFacts(vector_t<AcceptanceFact>()));
  ASSERT_EQ(2u, manager.batches.size());
  EXPECT_EQ(ToStd(batch), manager.batches[0]);
  EXPECT_TRUE(manager.batches[1].empty());

  // The preset fact must be overwritten wholesale by the one the manager returns.
  AcceptanceFact fact = Fact("untouched", 9, false);
  ASSERT_EQ(sOk, proxy->GetAcceptanceFact(string_t("EULA"), fact));
  EXPECT_EQ(manager.facts[0], fact);

  vector_t<AcceptanceFact> all;
  ASSERT_EQ(sOk, proxy->GetAllAcceptanceFacts(all));
  EXPECT_TRUE(all == manager.facts);

  // Methods go out by position, with no priority or reserved bits.
  std::vector<uint16_t> ids;
  for (const auto& sent : endpoint.sent) ids.push_back(sent.methodId);
  // GetAgreements is 0, RegisterAcceptanceFact 1, the two RegisterAcceptanceFacts calls 2 and 2,
  // GetAcceptanceFact 3 and GetAllAcceptanceFacts 4; an empty tracer shows no call logged a
  // failure.
  EXPECT_EQ((std::vector<uint16_t>{0, 1, 2, 2, 3, 4}), ids);
  EXPECT_TRUE(services.tracer.Lines().empty());
}

TEST_F(AgreementsProxiesTest, RemoteFailuresAreTheMethodsResult) {
  auto proxy = ProxyOf<IAgreementsManager>(&endpoint, &manager);
  // An unknown agreement: the manager's answer comes back as data, not as an engine failure.
  AcceptanceFact fact;
  EXPECT_EQ(yla::eNotFound, proxy->GetAcceptanceFact(string_t("missing"), fact));
  EXPECT_EQ((std::vector<std::string>{"missing"}), manager.askedIds);
  EXPECT_TRUE(services.tracer.Lines().empty());

  // A failure code the target chooses comes back unchanged.
  manager.registerResult = yla::eAccessDenied;
  EXPECT_EQ(yla::eAccessDenied, proxy->RegisterAcceptanceFact(Fact("A", 1, true)));

  // A throwing manager fails the call in the engine; the stub keeps serving.
  EXPECT_EQ(yla::eRemotingFailure, proxy->RegisterAcceptanceFact(Fact("throw", 1, true)));
  // The exception is logged through the tracer with the method id, and the next call on the same
  // proxy still succeeds.
  EXPECT_TRUE(Traced("YLA remoting, InvokeAbstractedMethod2: Invoked method has thrown an exception. methodId = 1, "
                     "interface = 1874101781, staticAttr = 0"));
  manager.registerResult = sOk;
  EXPECT_EQ(sOk, proxy->RegisterAcceptanceFact(Fact("B", 2, false)));

  // A transport failure keeps its facility-2 code.
  endpoint.sendResult = yla::eRemoteConnectionClosed;
  vector_t<AcceptanceFact> all;
  EXPECT_EQ(yla::eRemoteConnectionClosed, proxy->GetAllAcceptanceFacts(all));
  endpoint.sendResult = sOk;
}

TEST_F(AgreementsProxiesTest, RequestsAndRepliesOnTheWire) {
  manager.facts.push_back(Fact("EULA", 5, true));
  manager.facts.push_back(Fact("KSN", 300, false));
  auto proxy = ProxyOf<IAgreementsManager>(&endpoint, &manager);

  // The fields in table order and nothing else: no argument bytes for the two
  // getters, an empty sequence is a count of 0.
  vector_t<Agreement> agreements;
  vector_t<AcceptanceFact> all;
  ASSERT_EQ(sOk, proxy->GetAgreements(agreements));
  ASSERT_EQ(sOk, proxy->GetAllAcceptanceFacts(all));
  ASSERT_EQ(sOk, proxy->RegisterAcceptanceFacts(vector_t<AcceptanceFact>()));
  ASSERT_EQ(3u, endpoint.sent.size());
  // Neither getter sends argument bytes, while the empty batch is the single count byte 0.
  EXPECT_EQ(std::vector<uint8_t>{}, endpoint.sent[0].args);
  EXPECT_EQ(std::vector<uint8_t>{}, endpoint.sent[1].args);
  EXPECT_EQ(std::vector<uint8_t>{0}, endpoint.sent[2].args);

  // The reply: the result, the count, and each fact framed by its length.
  objptr_t<IStub> stub = StubOf<IAgreementsManager>(&manager);
  Loopback::CallContext context(&endpoint);
  vector_t<uint8_t> reply;
  // Method 4, GetAllAcceptanceFacts, is called straight on the stub with no request bytes; the
  // reply holds what the stub serialized.
  ASSERT_EQ(sOk, stub->Invoke(4, nullptr, 0, &reply, &context));
  const std::vector<uint8_t> expected{0x00, 0x02,                                        // result, count
                                      0x07, 0x00, 0x00, 0x00, 4, 'E', 'U', 'L', 'A', 0x05, 0x01,  // EULA
                                      0x07, 0x00, 0x00, 0x00, 3, 'K', 'S', 'N', 0x82, 0x2C, 0x00};  // KSN
  EXPECT_EQ(expected, std::vector<uint8_t>(reply.begin(), reply.end()));
}

TEST_F(AgreementsProxiesTest, SubscriptionDeliversEventsToTheSubscribersSink) {
  auto proxy = ProxyOf<IAcceptanceFactChangedEventSubscription>(&endpoint, &dispatcher);
  ASSERT_TRUE(proxy);
  // Baselines are taken after the proxy exists, so the counts below see only the subscription's
  // own traffic.
  const int registersBefore = endpoint.registerCalls;
  const size_t subscribeAt = endpoint.sent.size();

  ASSERT_EQ(sOk, proxy->Subscribe(&sink));
  ASSERT_EQ(1u, dispatcher.sinks.size());
  IAcceptanceFactChangedEvent* remoteSink = dispatcher.sinks[0];
  EXPECT_NE(static_cast<IAcceptanceFactChangedEvent*>(&sink), remoteSink);  // a proxy of the sink
  EXPECT_EQ(registersBefore + 1, endpoint.registerCalls);
  // The stub behind the proxy holds the sink; the dispatcher holds the only reference to the proxy.
  EXPECT_EQ(2u, sink.refs.load());
  // AddRef returning 2 and Release returning 1 show that the dispatcher's reference is the proxy's
  // only one.
  EXPECT_EQ(2u, remoteSink->AddRef());
  EXPECT_EQ(1u, remoteSink->Release());

  const AcceptanceFact changed = Fact("EULA", 0x1d2c3b4a5968778ull, true);
  dispatcher.Fire(changed);
  dispatcher.Fire(Fact("KSN", 1, false));
  ASSERT_EQ(2u, sink.received.size());
  EXPECT_EQ(changed, sink.received[0]);
  EXPECT_EQ(Fact("KSN", 1, false), sink.received[1]);
  // Each event was one call of method 0 to the sink's stub.
  const uint64_t sinkHandle =
      endpoint.byObject[std::make_pair(static_cast<IObject*>(&sink), IAcceptanceFactChangedEvent::IID)];
  // One Subscribe request, followed by exactly one request per fired event.
  ASSERT_EQ(subscribeAt + 3, endpoint.sent.size());
  for (size_t i = subscribeAt + 1; i < subscribeAt + 3; ++i) {
    EXPECT_EQ(0, endpoint.sent[i].methodId);
    EXPECT_EQ(sinkHandle, endpoint.sent[i].handle);
  }

  // The same handle again: the far side finds the same proxy and lets it go.
  ASSERT_EQ(sOk, proxy->Unsubscribe(&sink));
  EXPECT_TRUE(dispatcher.sinks.empty());
  const auto& subscribe = endpoint.sent[subscribeAt];
  const auto& unsubscribe = endpoint.sent.back();
  EXPECT_EQ(0, subscribe.methodId);
  EXPECT_EQ(1, unsubscribe.methodId);
  // Equal arguments show the sink went out under the same handle both times, taken from the
  // endpoint's per-object cache.
  EXPECT_EQ(subscribe.args, unsubscribe.args);
  // The proxy's final release gave its handle back.
  EXPECT_EQ(1u, endpoint.released.size());

  // Not subscribed any more: the dispatcher's answer comes back.
  EXPECT_EQ(yla::eNotFound, proxy->UnsubscribeAndWait(&sink));
  // UnsubscribeAndWait is method 2, and it reached the dispatcher even though the sink was already
  // gone.
  EXPECT_EQ(1, dispatcher.waits);
  EXPECT_EQ(2, endpoint.sent.back().methodId);

  // A null sink travels as handle 0 and arrives as null; nothing is registered.
  const int registers = endpoint.registerCalls;
  // The second Subscribe call; it must reach the dispatcher without registering any stub.
  ASSERT_EQ(sOk, proxy->Subscribe(nullptr));
  EXPECT_EQ(nullptr, dispatcher.lastSubscribed);
  EXPECT_EQ(2, dispatcher.subscribes);
  EXPECT_EQ(registers, endpoint.registerCalls);
}

TEST_F(AgreementsProxiesTest, PermissionAnswersAreTheResult) {
  auto proxy = ProxyOf<IPermissionsChecker>(&endpoint, &checker);
  // Both answers are plain result values, and 0xfffffff0 checks that a large feature id crosses
  // unchanged.
  EXPECT_EQ(0, proxy->CheckPermission(7));
  EXPECT_EQ(1, proxy->CheckPermission(0xfffffff0u));
  EXPECT_EQ((std::vector<uint32_t>{7, 0xfffffff0u}), checker.asked);
}

TEST_F(AgreementsProxiesTest, StubsAnswerUnknownAndSpecialMethods) {
  Loopback::CallContext context(&endpoint);
  vector_t<uint8_t> reply;
  const struct {
    const char* name;
    objptr_t<IStub> stub;
    // The index equal to each interface's method count: five for the manager, one for the event,
    // three for the subscription, one for the checker.
    uint16_t firstUnknown;
  } cases[] = {
      {"manager", StubOf<IAgreementsManager>(&manager), 5},
      {"event", StubOf<IAcceptanceFactChangedEvent>(&sink), 1},
      {"subscription", StubOf<IAcceptanceFactChangedEventSubscription>(&dispatcher), 3},
      {"checker", StubOf<IPermissionsChecker>(&checker), 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(c.stub);
    EXPECT_EQ(yla::eMethodNotFound, c.stub->Invoke(c.firstUnknown, nullptr, 0, &reply, &context));
    // Index 0xfff and kGetInterfaceMethod must also be refused rather than reach a handler.
    EXPECT_EQ(yla::eMethodNotFound, c.stub->Invoke(0xfff, nullptr, 0, &reply, &context));
    EXPECT_EQ(yla::eMethodNotFound, c.stub->Invoke(yla::remote::kGetInterfaceMethod, nullptr, 0, &reply, &context));
    EXPECT_EQ(sOk, c.stub->Reserved());
    void* face = nullptr;
    // The stub object itself exposes no agreements interface, and a refused query leaves the out
    // pointer null.
    EXPECT_EQ(yla::eNoInterface, c.stub->QueryInterface(IAgreementsManager::IID, &face));
    EXPECT_EQ(nullptr, face);
  }

  // 1000 is QueryInterface: the same object's handle under the asked interface.
  uint8_t iid[4];
  // The request is just the 4-byte interface id.
  yla::remote::PutU32(iid, IAgreementsManager::IID);
  ASSERT_EQ(sOk, cases[0].stub->Invoke(yla::remote::kQueryInterfaceMethod, iid, 4, &reply, &context));
  // Twelve bytes: a 4-byte result of 0, then the 8-byte handle the endpoint registered for the
  // manager.
  ASSERT_EQ(12u, reply.size());
  EXPECT_EQ(0u, yla::remote::GetU32(reply.data()));
  EXPECT_EQ(endpoint.byObject[std::make_pair(static_cast<IObject*>(&manager), IAgreementsManager::IID)],
            yla::remote::GetU64(reply.data() + 4));

  // With the priority bit the index still selects the handler; the tail is dropped.
  manager.facts.push_back(Fact("EULA", 1, true));
  const std::vector<uint8_t> request{1, 2, 3, 4};
  ASSERT_EQ(sOk, cases[0].stub->Invoke(yla::remote::kMethodPriorityFlag | 4, request.data(),
                                       static_cast<uint32_t>(request.size()), &reply, &context));
  // The flag is logged, and the reply starts with result 0 and a count of 1 for the one fact
  // pushed above.
  EXPECT_TRUE(Traced("priority flag detected"));
  ASSERT_GT(reply.size(), 2u);
  EXPECT_EQ(0, reply[0]);  // the result
  EXPECT_EQ(1, reply[1]);  // the one fact
}

TEST_F(AgreementsProxiesTest, FactoriesAnswerOnlyTheirOwnInterface) {
  yla::testing::Loopback plain(&services.locator);
  for (const auto& row : kCreators) {
    SCOPED_TRACE(row.iid);
    const yla::remote::PSFactoryEntry* entry = FindAgreementsPSFactoryEntry(row.iid);
    ASSERT_NE(nullptr, entry);
    EXPECT_EQ(row.iid, entry->iid);

    objptr_t<IPSFactory> factory;
    ASSERT_EQ(sOk, row.create(&services.locator, factory.receive()));
    IStub* stub = reinterpret_cast<IStub*>(1);
    // XOR with 1 flips the lowest bit, giving an id different from the row's, which each factory
    // must refuse with eNoInterface.
    EXPECT_EQ(yla::eNoInterface, factory->CreateStub(row.iid ^ 1, &manager, &stub));
    void* proxy = reinterpret_cast<void*>(1);
    EXPECT_EQ(yla::eNoInterface, factory->CreateProxy(row.iid ^ 1, &plain, 5, 0, &proxy));
    // The proxy asks the client for its object table and holds nothing else of the peer.
    objptr_t<IObject> made;
    // A proxy for the factory's own id is created over a plain loopback with handle halves 5 and
    // 0.
    ASSERT_EQ(sOk, factory->CreateProxy(row.iid, &plain, 5, 0, made.receive_void()));
  }
  // Id 0, and an id outside the table, get no row.
  EXPECT_EQ(nullptr, FindAgreementsPSFactoryEntry(0));
  EXPECT_EQ(nullptr, FindAgreementsPSFactoryEntry(0x84b5bc07));

  // Without a tracer no factory is built and the out pointer is left as it was.
  services.locator.tracer = nullptr;
  // The out pointer is preset to 1 so the check below can tell it was left untouched.
  IPSFactory* none = reinterpret_cast<IPSFactory*>(1);
  EXPECT_TRUE(yla::Failed(CreateAgreementsManagerPSFactory(&services.locator, &none)));
  EXPECT_EQ(reinterpret_cast<IPSFactory*>(1), none);
  services.locator.tracer = &services.tracer;
  // Every allocation made by the factories and proxies above has been freed.
  EXPECT_EQ(services.allocator.allocs.load(), services.allocator.frees.load());
}

TEST_F(AgreementsProxiesTest, ProxiesAreLiveObjectsAndGiveBackEverything) {
  // The module lock count is read before any proxy is made.
  const int32_t before = yla::detail::ModuleLockCount();
  {
    auto managerProxy = ProxyOf<IAgreementsManager>(&endpoint, &manager);
    auto checkerProxy = ProxyOf<IPermissionsChecker>(&endpoint, &checker);
    // Each live proxy holds at least one module lock.
    EXPECT_GE(yla::detail::ModuleLockCount(), before + 2);
    vector_t<AcceptanceFact> all;
    EXPECT_EQ(sOk, managerProxy->GetAllAcceptanceFacts(all));
    EXPECT_EQ(1, checkerProxy->CheckPermission(1));
  }
  // Leaving the scope released both proxies, and each gave its handle back to the endpoint.
  EXPECT_EQ(2u, endpoint.released.size());
  endpoint.Clear();
  // Once Clear drops the stubs, the count is back at its starting value, so nothing the module
  // created is still alive.
  EXPECT_EQ(before, yla::detail::ModuleLockCount());
  EXPECT_EQ(1u, manager.refs.load());
  EXPECT_EQ(1u, checker.refs.load());
  EXPECT_EQ(services.allocator.allocs.load(), services.allocator.frees.load());
}

TEST_F(AgreementsProxiesTest, ConcurrentCallsThroughOneProxy) {
  manager.facts.push_back(Fact("EULA", 42, true));
  auto proxy = ProxyOf<IAgreementsManager>(&endpoint, &manager);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  // Four threads make 50 calls each: 200 calls sharing one proxy and one stub.
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        vector_t<AcceptanceFact> all;
        // A failed call, a wrong count or a wrong date each add one failure.
        if (proxy->GetAllAcceptanceFacts(all) != sOk || all.size() != 1 || all[0].factModiticationDate != 42)
          ++failures;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(0, failures.load());
}

}  // namespace
}  // namespace agreements
}  // namespace licensing
