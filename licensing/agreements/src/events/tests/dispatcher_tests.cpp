// Subscriptions to the acceptance-fact events and their delivery.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "events/acceptance_fact_dispatcher.h"
#include "testing/fake_services.h"
#include "threads/tests/thread_test_support.h"
#include "yla/rtl/object/objptr.h"

namespace licensing {
namespace agreements {
namespace {

using yla::objptr_t;
using yla::sOk;

// Sets only the id and the accepted flag; the rest keeps AcceptanceFact's defaults.
AcceptanceFact Fact(const char* id, bool accepted = true) {
  AcceptanceFact f;
  f.agreementId = id;
  f.accepted = accepted;
  return f;
}

// Logs "<name>:<id>" for every call; an optional body runs inside the call.
class Sink final : public IAcceptanceFactChangedEvent {
 public:
  Sink(std::vector<std::string>* log, const char* name) : m_log(log), m_name(name) {}
  // refs starts at 1 for the test's own reference, so a count back at 1 means the dispatcher holds
  // none.
  uint32_t AddRef() override { return ++refs; }
  uint32_t Release() override { return --refs; }
  yla::result_t QueryInterface(yla::iid_t, void** out) override {
    *out = nullptr;
    return yla::eNoInterface;
  }
  yla::result_t OnAcceptanceFactChanged(const AcceptanceFact& fact) override {
    m_log->push_back(m_name + ":" + fact.agreementId.c_str());
    if (body) body(fact);
    // eFail shows that the dispatcher ignores a sink's result.
    return yla::eFail;  // ignored
  }
  std::function<void(const AcceptanceFact&)> body;
  std::atomic<int> refs{1};

 private:
  std::vector<std::string>* m_log;
  std::string m_name;
};

class DispatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The locator's allocator counts allocations, so TearDown can check that the dispatcher gave
    // back everything it took.
    ASSERT_EQ(yla::CreateObject<AcceptanceFactChangedEventDispatcher>(
                  &services.locator, IAcceptanceFactChangedEventSubscription::IID, subscription.receive_void()),
              sOk);
    ASSERT_EQ(subscription->QueryInterface(IBatchEventSender::IID, sender.receive_void()), sOk);
  }
  void TearDown() override {
    sender.reset();
    subscription.reset();
    // Checked after both references are dropped.
    EXPECT_EQ(services.allocator.allocs.load(), services.allocator.frees.load());
  }
  void Push(std::initializer_list<AcceptanceFact> facts) {
    std::vector<AcceptanceFact> v(facts);
    ASSERT_EQ(sender->Push(v.data(), v.data() + v.size()), sOk);
  }

  yla::testing::TestServices services;
  objptr_t<IAcceptanceFactChangedEventSubscription> subscription;
  objptr_t<IBatchEventSender> sender;
  std::vector<std::string> log;
};

TEST_F(DispatcherTest, AnswersItsTwoFaces) {
  objptr_t<yla::IObject> first;
  // Interface id 0 answers with the subscription face, the first in the dispatcher's interface
  // list.
  ASSERT_EQ(subscription->QueryInterface(0, first.receive_void()), sOk);
  EXPECT_EQ(static_cast<void*>(first.get()), static_cast<void*>(subscription.get()));
  // Seeded non-null so the check below shows that a refused query clears the output.
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(subscription->QueryInterface(IAcceptanceFactChangedEvent::IID, &out), yla::eNoInterface);
  EXPECT_EQ(out, nullptr);
}

TEST_F(DispatcherTest, FactsReachEverySinkInPushOrderAndSinkOrder) {
  Sink a(&log, "a"), b(&log, "b");
  EXPECT_EQ(sender->SendBatch(), sOk);  // nothing pending: nobody called
  ASSERT_EQ(subscription->Subscribe(&a), sOk);
  ASSERT_EQ(subscription->Subscribe(&b), sOk);
  ASSERT_EQ(subscription->Subscribe(&a), sOk);  // twice: called twice
  ASSERT_EQ(subscription->Subscribe(nullptr), sOk);
  EXPECT_TRUE(log.empty());
  Push({Fact("Eula"), Fact("Vesk")});
  Push({Fact("Ipm")});
  EXPECT_TRUE(log.empty());  // nothing before SendBatch
  ASSERT_EQ(sender->SendBatch(), sOk);
  // For each fact, every entry in table order: a holds two entries, one before b and one after it.
  EXPECT_EQ(log, (std::vector<std::string>{"a:Eula", "b:Eula", "a:Eula", "a:Vesk", "b:Vesk", "a:Vesk", "a:Ipm",
                                           "b:Ipm", "a:Ipm"}));
  log.clear();
  ASSERT_EQ(sender->SendBatch(), sOk);
  EXPECT_TRUE(log.empty());
  // One reference for the test and one for each of a's two entries.
  EXPECT_EQ(a.refs.load(), 3);
  EXPECT_EQ(subscription->Unsubscribe(&a), sOk);
  EXPECT_EQ(subscription->Unsubscribe(&a), sOk);
  // Each Unsubscribe removes one entry; the third finds none.
  EXPECT_EQ(subscription->Unsubscribe(&a), yla::eNotFound);
  EXPECT_EQ(a.refs.load(), 1);
  EXPECT_EQ(subscription->UnsubscribeAndWait(&b), sOk);
  EXPECT_EQ(b.refs.load(), 1);
}

TEST_F(DispatcherTest, FactsPushedFromInsideASinkComeInALaterPass) {
  Sink a(&log, "a");
  a.body = [&](const AcceptanceFact& f) {
    if (f.agreementId == "Eula") {
      AcceptanceFact more = Fact("Later");
      sender->Push(&more, &more + 1);
      // Returns at once because a send is running. The outer SendBatch finds Later queued after
      // its first batch, hence after Vesk.
      sender->SendBatch();  // another send while sending only queues
    }
  };
  ASSERT_EQ(subscription->Subscribe(&a), sOk);
  Push({Fact("Eula"), Fact("Vesk")});
  ASSERT_EQ(sender->SendBatch(), sOk);
  EXPECT_EQ(log, (std::vector<std::string>{"a:Eula", "a:Vesk", "a:Later"}));
  subscription->Unsubscribe(&a);
}

TEST_F(DispatcherTest, SinkUnsubscribingItselfIsReleasedAfterItsCall) {
  Sink a(&log, "a"), b(&log, "b");
  int refsAfterUnsubscribe = -1;
  yla::result_t unsubscribed = yla::eUnexpected;
  a.body = [&](const AcceptanceFact&) {
    unsubscribed = subscription->Unsubscribe(&a);
    refsAfterUnsubscribe = a.refs.load();
  };
  ASSERT_EQ(subscription->Subscribe(&a), sOk);
  ASSERT_EQ(subscription->Subscribe(&b), sOk);
  Push({Fact("Eula"), Fact("Vesk")});
  ASSERT_EQ(sender->SendBatch(), sOk);
  // sFalse: a's own call was running, so the release was deferred.
  EXPECT_EQ(unsubscribed, yla::sFalse);
  EXPECT_EQ(refsAfterUnsubscribe, 2);  // still held while its call runs
  // Deliver released the deferred reference when the call ended.
  EXPECT_EQ(a.refs.load(), 1);
  // a's entry no longer holds a sink, so Vesk skips it.
  EXPECT_EQ(log, (std::vector<std::string>{"a:Eula", "b:Eula", "b:Vesk"}));
  subscription->Unsubscribe(&b);
}

TEST_F(DispatcherTest, FreeEntriesAreReused) {
  Sink a(&log, "a"), b(&log, "b"), c(&log, "c");
  ASSERT_EQ(subscription->Subscribe(&a), sOk);
  ASSERT_EQ(subscription->Subscribe(&b), sOk);
  for (int i = 0; i < 100; ++i) {
    // Each round frees a's first entry, lends it to c, frees it again and gives it back to a, so
    // the table stays at two entries.
    ASSERT_EQ(subscription->Unsubscribe(&a), sOk);
    ASSERT_EQ(subscription->Subscribe(&c), sOk);
    ASSERT_EQ(subscription->Unsubscribe(&c), sOk);
    ASSERT_EQ(subscription->Subscribe(&a), sOk);
  }
  const int allocations = services.allocator.allocs.load();
  Push({Fact("Eula")});
  ASSERT_EQ(sender->SendBatch(), sOk);
  // a took its old entry back, ahead of b.
  EXPECT_EQ(log, (std::vector<std::string>{"a:Eula", "b:Eula"}));
  EXPECT_EQ(services.allocator.allocs.load(), allocations);  // the table uses the heap, not the locator
  subscription->Unsubscribe(&a);
  subscription->Unsubscribe(&b);
}

TEST_F(DispatcherTest, SinkSubscribedDuringADeliveryGetsTheNextFact) {
  Sink a(&log, "a"), b(&log, "b");
  a.body = [&](const AcceptanceFact& f) {
    // b goes into a new entry beyond the count Deliver took for Eula, so b first gets Vesk.
    if (f.agreementId == "Eula") subscription->Subscribe(&b);
  };
  ASSERT_EQ(subscription->Subscribe(&a), sOk);
  Push({Fact("Eula"), Fact("Vesk")});
  ASSERT_EQ(sender->SendBatch(), sOk);
  EXPECT_EQ(log, (std::vector<std::string>{"a:Eula", "a:Vesk", "b:Vesk"}));
  subscription->Unsubscribe(&a);
  subscription->Unsubscribe(&b);
}

TEST_F(DispatcherTest, UnsubscribeAndWaitReturnsOnlyAfterTheRunningCallEnded) {
  yla::testing::Gate inCall, release;
  std::atomic<bool> callEnded{false};
  std::vector<std::string> threadLog;
  Sink a(&threadLog, "a");
  a.body = [&](const AcceptanceFact&) {
    inCall.Open();
    release.Wait();
    callEnded = true;
  };
  ASSERT_EQ(subscription->Subscribe(&a), sOk);
  Push({Fact("Eula")});
  // The sink's call blocks on release, so this delivery stays inside the call.
  std::thread delivering([&] { sender->SendBatch(); });
  inCall.Wait();
  std::atomic<bool> returned{false};
  std::thread waiting([&] {
    // Blocks until Deliver drops the running count of a's entry to zero.
    EXPECT_EQ(subscription->UnsubscribeAndWait(&a), sOk);
    EXPECT_TRUE(callEnded.load());
    returned = true;
  });
  // The waiter cannot return while the call is held.
  EXPECT_TRUE(yla::testing::WaitUntil([&] { return a.refs.load() == 2; }));
  EXPECT_FALSE(returned.load());
  release.Open();
  waiting.join();
  delivering.join();
  EXPECT_TRUE(returned.load());
  // Deliver released the deferred reference after signalling the waiter.
  EXPECT_EQ(a.refs.load(), 1);
  // The entry was removed, so a second call finds nothing and does not wait.
  EXPECT_EQ(subscription->UnsubscribeAndWait(&a), yla::eNotFound);
}

TEST_F(DispatcherTest, ConcurrentSendersDeliverEveryFactOnce) {
  std::atomic<int> calls{0};
  std::vector<std::string> threadLog;
  Sink a(&threadLog, "a");
  a.body = [&](const AcceptanceFact&) { ++calls; };  // one sender at a time, so the log is safe too
  ASSERT_EQ(subscription->Subscribe(&a), sOk);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        AcceptanceFact f = Fact("Eula");
        // A thread that finds a send running returns at once; the running sender delivers its
        // fact.
        sender->Push(&f, &f + 1);
        sender->SendBatch();
      }
    });
  for (auto& t : threads) t.join();
  // Delivers anything still queued. Exactly 4 × 50 calls then show that no fact was lost or
  // delivered twice.
  sender->SendBatch();
  EXPECT_EQ(calls.load(), 200);
  subscription->Unsubscribe(&a);
}

TEST_F(DispatcherTest, PushThatCannotGrowIsTracedAndChangesNothing) {
  Sink a(&log, "a");
  ASSERT_EQ(subscription->Subscribe(&a), sOk);
  Push({Fact("Eula")});
  // More items than a vector may hold: refused before anything is copied.
  const AcceptanceFact* first = reinterpret_cast<const AcceptanceFact*>(0x1000);
  EXPECT_EQ(sender->Push(first, first + yla::vector_t<AcceptanceFact>::max_size()), yla::eOutOfMemory);
  auto lines = services.tracer.Lines();
  // Exactly one error line, at level 300, starting with the operation prefix.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, 300);
  EXPECT_EQ(lines[0].text.rfind("agr_mgr\tPush() ", 0), 0u) << lines[0].text;
  ASSERT_EQ(sender->SendBatch(), sOk);
  // The earlier Eula is still queued and is delivered once: the failed Push left the queue as it
  // was.
  EXPECT_EQ(log, std::vector<std::string>{"a:Eula"});
  subscription->Unsubscribe(&a);
}

}  // namespace
}  // namespace agreements
}  // namespace licensing
