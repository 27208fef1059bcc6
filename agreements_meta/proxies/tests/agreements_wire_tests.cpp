// The agreements interfaces over a real server and a real Unix-domain socket,
// called by a peer that knows only the wire text: every method, events back
// to the peer, and subscriptions that must not freeze or starve the server.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "licensing/agreements/agreements_interfaces.h"
#include "licensing/agreements/agreements_structures.h"
#include "acceptance_fact_sample.h"
#include "ps_factory_provider.h"
#include "testing/raw_wire_peer.h"
#include "testing/counted_object.h"
#include "testing/remote_host.h"

namespace licensing {
namespace agreements {
namespace {

using rawwire::Bytes;
using rawwire::Frame;
using rawwire::Peer;
using yla::iid_t;
using yla::objptr_t;
using yla::result_t;
using yla::sOk;
using yla::string_t;
using yla::vector_t;

template <class I>
using Counted = yla::testing::Counted<I>;

using testing::Fact;

class Manager : public Counted<IAgreementsManager> {
 public:
  result_t GetAgreements(vector_t<Agreement>& out) override {
    Agreement a;
    a.id = "EULA";
    a.version = "2";
    a.tag = "t";
    out.push_back(a);
    return sOk;
  }
  result_t RegisterAcceptanceFact(const AcceptanceFact& fact) override {
    std::lock_guard<std::mutex> g(mutex);
    registered.push_back(fact);
    return sOk;
  }
  result_t RegisterAcceptanceFacts(const vector_t<AcceptanceFact>& items) override {
    std::lock_guard<std::mutex> g(mutex);
    registered.insert(registered.end(), items.begin(), items.end());
    return sOk;
  }
  result_t GetAcceptanceFact(const string_t& id, AcceptanceFact& out) override {
    if (!(id == string_t("EULA"))) return yla::eNotFound;
    out = Fact("EULA", 5, true);
    return sOk;
  }
  result_t GetAllAcceptanceFacts(vector_t<AcceptanceFact>& out) override {
    out.push_back(Fact("EULA", 5, true));
    out.push_back(Fact("KSN", 300, false));
    return sOk;
  }
  std::mutex mutex;
  std::vector<AcceptanceFact> registered;
};

// Keeps each subscribed sink, as the event dispatcher does.
class Dispatcher : public Counted<IAcceptanceFactChangedEventSubscription> {
 public:
  ~Dispatcher() { ReleaseAll(); }
  // The proxies of peers' sinks go while their endpoints still exist.
  void ReleaseAll() {
    std::vector<IAcceptanceFactChangedEvent*> gone;
    {
      std::lock_guard<std::mutex> g(mutex);
      gone.swap(sinks);
    }
    for (IAcceptanceFactChangedEvent* sink : gone) sink->Release();
  }
  result_t Subscribe(IAcceptanceFactChangedEvent* sink) override {
    std::lock_guard<std::mutex> g(mutex);
    if (!sink) return yla::eInvalidArgument;
    sink->AddRef();
    sinks.push_back(sink);
    return sOk;
  }
  result_t Unsubscribe(IAcceptanceFactChangedEvent* sink) override { return Drop(sink); }
  result_t UnsubscribeAndWait(IAcceptanceFactChangedEvent* sink) override { return Drop(sink); }
  result_t Fire(const AcceptanceFact& fact) {
    std::vector<IAcceptanceFactChangedEvent*> copy;
    {
      std::lock_guard<std::mutex> g(mutex);
      copy = sinks;
      for (auto* s : copy) s->AddRef();
    }
    result_t r = sOk;
    for (auto* s : copy) {
      const result_t one = s->OnAcceptanceFactChanged(fact);
      if (yla::Failed(one)) r = one;
      s->Release();
    }
    return r;
  }
  size_t Count() {
    std::lock_guard<std::mutex> g(mutex);
    return sinks.size();
  }

 private:
  result_t Drop(IAcceptanceFactChangedEvent* sink) {
    IAcceptanceFactChangedEvent* found = nullptr;
    {
      std::lock_guard<std::mutex> g(mutex);
      auto it = std::find(sinks.begin(), sinks.end(), sink);
      if (it == sinks.end()) return yla::eNotFound;
      found = *it;
      sinks.erase(it);
    }
    found->Release();  // the proxy's last reference: its release goes to the peer
    return sOk;
  }
  std::mutex mutex;
  std::vector<IAcceptanceFactChangedEvent*> sinks;
};

class Checker : public Counted<IPermissionsChecker> {
 public:
  result_t CheckPermission(uint32_t featureId) override { return featureId == 7 ? 0 : 1; }
};

// The serializer finds the agreements structures by id.
class Descriptors : public Counted<yla::IMetaInfoRegistry> {
 public:
  result_t GetMetaInfo(uint32_t id, const yla::SerObjDescriptor** out) override {
    *out = FindAgreementsDescriptor(id);
    return *out ? sOk : yla::eNotFound;
  }
  result_t RegisterMetaInfo(uint32_t, const yla::SerObjDescriptor*) override { return yla::eNotImplemented; }
  result_t RegisterMetaInfo(const yla::SerObjDescriptor*) override { return yla::eNotImplemented; }
};

// The fields of an AcceptanceFact: the id, the date, the flag.
Bytes FactFields(const std::string& id, uint64_t date, bool accepted) {
  Bytes b;
  rawwire::PutText(b, id);
  rawwire::PutNumber(b, date);
  b.push_back(accepted ? 1 : 0);
  return b;
}

Bytes Number(uint64_t v) {
  Bytes b;
  rawwire::PutNumber(b, v);
  return b;
}

class AgreementsWireTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(host.Ready());
    ASSERT_EQ(sOk, yla::CreateObject<AgreementsPSFactoryProvider>(&host.locator, yla::IPSFactoryProvider::IID,
                                                                   provider.receive_void()));
    host.AddProvider(provider.get());
    host.exported.Put(IAgreementsManager::IID, &manager);
    host.exported.Put(IAcceptanceFactChangedEventSubscription::IID, &dispatcher);
    host.exported.Put(IPermissionsChecker::IID, &checker);
    path = folder.File("agreements.sock");
  }
  void Start(uint32_t processorThreads, bool limitPerServer) {
    objptr_t<yla::remote::IOrpcServerFactorySettings> settings;
    ASSERT_EQ(sOk, host.Factory()->QueryInterface(yla::remote::IOrpcServerFactorySettings::IID,
                                                  settings.receive_void()));
    yla::remote::ThreadBasedORPCServerFactorySettings values;
    values.maxProcessorThreads = processorThreads;
    values.limitPerServer = limitPerServer;
    ASSERT_EQ(sOk, settings->SetSettings(&values));
    ASSERT_EQ(sOk, host.StartUnix(path));
  }
  void TearDown() override {
    host.Stop();
    dispatcher.ReleaseAll();
  }
  uint64_t Handle(Peer& peer, iid_t iid) { return peer.GetInterface(peer.ServiceLocator(), iid); }

  // What the server serves outlives the server.
  Descriptors descriptors;
  Manager manager;
  Dispatcher dispatcher;
  Checker checker;
  yla::testing::PrivateFolder folder;
  yla::testing::RemoteHost host{&descriptors};
  objptr_t<yla::IPSFactoryProvider> provider;
  std::string path;
};

TEST_F(AgreementsWireTest, APeerWrittenFromTheWireTextCallsEveryMethod) {
  Start(8, false);
  Peer peer;
  ASSERT_TRUE(peer.ConnectUnix(path));
  const uint64_t agreements = Handle(peer, IAgreementsManager::IID);
  ASSERT_NE(0u, agreements);
  Frame f;

  // 0 GetAgreements: no argument bytes; the result, the count, each item framed.
  ASSERT_TRUE(peer.Call(agreements, 0, {}, &f));
  Bytes expected{0, 1};
  Bytes agreement;
  rawwire::PutText(agreement, "EULA");
  rawwire::PutText(agreement, "2");
  rawwire::PutText(agreement, "t");
  rawwire::PutFramed(expected, agreement);
  EXPECT_EQ(expected, f.payload);

  // 1 RegisterAcceptanceFact: the fact in its holder.
  Bytes one;
  rawwire::PutHeld(one, AcceptanceFact::kSerializationId, FactFields("KSN", 1234, true));
  ASSERT_TRUE(peer.Call(agreements, 1, one, &f));
  EXPECT_EQ(Bytes{0}, f.payload);

  // 2 RegisterAcceptanceFacts: the count, then each fact framed.
  Bytes many = Number(2);
  rawwire::PutFramed(many, FactFields("A", 1, false));
  rawwire::PutFramed(many, FactFields("B", 2, true));
  ASSERT_TRUE(peer.Call(agreements, 2, many, &f));
  EXPECT_EQ(Bytes{0}, f.payload);
  {
    std::lock_guard<std::mutex> g(manager.mutex);
    ASSERT_EQ(3u, manager.registered.size());
    EXPECT_STREQ("KSN", manager.registered[0].agreementId.c_str());
    EXPECT_EQ(1234u, manager.registered[0].factModiticationDate);
    EXPECT_STREQ("B", manager.registered[2].agreementId.c_str());
    EXPECT_TRUE(manager.registered[2].accepted);
  }

  // 3 GetAcceptanceFact: the id; the result, then the fact in its holder.
  Bytes id;
  rawwire::PutText(id, "EULA");
  ASSERT_TRUE(peer.Call(agreements, 3, id, &f));
  expected = {0};
  rawwire::PutHeld(expected, AcceptanceFact::kSerializationId, FactFields("EULA", 5, true));
  EXPECT_EQ(expected, f.payload);
  // An unknown id is the method's result, as data.
  id.clear();
  rawwire::PutText(id, "nope");
  ASSERT_TRUE(peer.Call(agreements, 3, id, &f));
  ASSERT_EQ(rawwire::kReply, f.type);
  EXPECT_EQ(int32_t(0x8000004c), rawwire::Reader(f.payload).Result());

  // 4 GetAllAcceptanceFacts.
  ASSERT_TRUE(peer.Call(agreements, 4, {}, &f));
  expected = {0, 2};
  rawwire::PutFramed(expected, FactFields("EULA", 5, true));
  rawwire::PutFramed(expected, FactFields("KSN", 300, false));
  EXPECT_EQ(expected, f.payload);

  // IPermissionsChecker 0: the feature id; the answer is the result.
  const uint64_t checks = Handle(peer, IPermissionsChecker::IID);
  ASSERT_NE(0u, checks);
  ASSERT_TRUE(peer.Call(checks, 0, Number(7), &f));
  EXPECT_EQ(Bytes{0}, f.payload);
  ASSERT_TRUE(peer.Call(checks, 0, Number(8), &f));
  EXPECT_EQ(Bytes{1}, f.payload);

  // The subscription: the peer's own sink goes as a handle the peer chose.
  const uint64_t subscription = Handle(peer, IAcceptanceFactChangedEventSubscription::IID);
  ASSERT_NE(0u, subscription);
  const uint64_t sink = 0x51;
  ASSERT_TRUE(peer.Call(subscription, 0, Number(sink), &f));
  EXPECT_EQ(Bytes{0}, f.payload);
  ASSERT_EQ(1u, dispatcher.Count());

  // An event comes to the peer as a call of method 0 on that handle.
  std::atomic<result_t> fired{yla::eUnexpected};
  std::thread event([&] { fired = dispatcher.Fire(Fact("EULA", 9, false)); });
  Frame request;
  ASSERT_TRUE(peer.ReadFrame(&request));
  ASSERT_EQ(rawwire::kRequest, request.type);
  Bytes call;
  rawwire::Put32(call, 1);
  rawwire::Put64(call, sink);
  rawwire::Put16(call, 0);
  Bytes fact;
  rawwire::PutHeld(fact, AcceptanceFact::kSerializationId, FactFields("EULA", 9, false));
  rawwire::Put32(call, static_cast<uint32_t>(fact.size()));
  call.insert(call.end(), fact.begin(), fact.end());
  EXPECT_EQ(call, request.payload);
  ASSERT_TRUE(peer.SendFrame(rawwire::kReply, request.call, Bytes{0}));
  event.join();
  EXPECT_EQ(sOk, fired.load());

  // 1 Unsubscribe and 2 UnsubscribeAndWait: the same handle again. The proxy's
  // release comes to the peer as one release request for the two times the
  // handle came; the server does not wait for its answer.
  std::vector<Bytes> requests;
  peer.onRequest = [&](const Frame& r, Bytes*) {
    requests.push_back(r.payload);
    return false;
  };
  ASSERT_TRUE(peer.Call(subscription, 1, Number(sink), &f));
  EXPECT_EQ(Bytes{0}, f.payload);
  EXPECT_EQ(0u, dispatcher.Count());
  if (requests.empty()) {
    ASSERT_TRUE(peer.ReadFrame(&request));
    requests.push_back(request.payload);
  }
  EXPECT_EQ(std::vector<Bytes>{Peer::ReleaseRequest(sink, 2)}, requests);
  ASSERT_TRUE(peer.Call(subscription, 0, Number(sink), &f));
  ASSERT_TRUE(peer.Call(subscription, 2, Number(sink), &f));
  EXPECT_EQ(Bytes{0}, f.payload);
  EXPECT_EQ(0u, dispatcher.Count());
}

TEST_F(AgreementsWireTest, AnUnsubscribeWithOneProcessorThreadDoesNotFreezeTheServer) {
  Start(1, false);
  Peer peer;
  ASSERT_TRUE(peer.ConnectUnix(path));
  const uint64_t subscription = Handle(peer, IAcceptanceFactChangedEventSubscription::IID);
  ASSERT_NE(0u, subscription);
  Frame f;
  for (uint64_t sink = 0x60; sink < 0x64; ++sink) {
    ASSERT_TRUE(peer.Call(subscription, 0, Number(sink), &f));
    ASSERT_TRUE(peer.Call(subscription, 1, Number(sink), &f)) << "the server froze";
    EXPECT_EQ(Bytes{0}, f.payload);
  }
  const uint64_t agreements = Handle(peer, IAgreementsManager::IID);
  ASSERT_TRUE(peer.Call(agreements, 4, {}, &f));
}

TEST_F(AgreementsWireTest, PeersThatNeverAnswerReleasesStarveNobody) {
  Start(2, true);
  // Every one of them subscribes and unsubscribes sinks, and reads nothing:
  // not the replies, not the releases the server sends them.
  std::vector<std::unique_ptr<Peer>> hostile;
  for (int i = 0; i < 8; ++i) {
    hostile.emplace_back(new Peer());
    Peer& peer = *hostile.back();
    ASSERT_TRUE(peer.ConnectUnix(path));
    const uint64_t subscription = Handle(peer, IAcceptanceFactChangedEventSubscription::IID);
    ASSERT_NE(0u, subscription);
    for (uint64_t sink = 0x70; sink < 0x78; ++sink) {
      ASSERT_TRUE(peer.SendFrame(rawwire::kRequest, peer.NextCall(), Peer::CallRequest(subscription, 0, Number(sink))));
      ASSERT_TRUE(peer.SendFrame(rawwire::kRequest, peer.NextCall(), Peer::CallRequest(subscription, 1, Number(sink))));
    }
  }
  Peer honest;
  ASSERT_TRUE(honest.ConnectUnix(path));
  const uint64_t agreements = Handle(honest, IAgreementsManager::IID);
  ASSERT_NE(0u, agreements);
  Frame f;
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(honest.Call(agreements, 0, {}, &f));
}

}  // namespace
}  // namespace agreements
}  // namespace licensing
