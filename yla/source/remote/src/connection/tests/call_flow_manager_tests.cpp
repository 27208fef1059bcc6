/*
 * Checks that AcquireCallFlowManager returns one shared instance while any acquire is unreleased,
 * even when acquired from other threads, and that CallFlowScope entries are kept per thread and
 * per connection, with FindCall giving the innermost number.
 */
#include <gtest/gtest.h>

#include <thread>

#include "connection/call_flow_manager.h"

namespace yla {
namespace remote {
namespace {

TEST(CallFlowManager, OneInstanceWhileReferencedAndStacksPerConnection) {
  call_flow_manager* first = AcquireCallFlowManager();
  std::vector<call_flow_manager*> seen(8);
  std::vector<std::thread> threads;
  for (auto& slot : seen) threads.emplace_back([&slot] { slot = AcquireCallFlowManager(); });
  for (auto& t : threads) t.join();
  for (auto* m : seen) EXPECT_EQ(first, m);
  // Balances the eight acquires made by the threads, leaving the test's own reference so `first`
  // stays valid below.
  for (size_t i = 0; i < seen.size(); ++i) ReleaseCallFlowManager();

  auto* a = reinterpret_cast<const TransportConnection*>(0x1000);
  auto* b = reinterpret_cast<const TransportConnection*>(0x2000);
  uint64_t number = 0;
  EXPECT_FALSE(first->FindCall(a, &number));
  {
    CallFlowScope outer(first, 11, a);
    CallFlowScope inner(first, 22, b);
    EXPECT_TRUE(first->FindCall(a, &number));
    EXPECT_EQ(11u, number);
    EXPECT_TRUE(first->FindCall(b, &number));
    EXPECT_EQ(22u, number);
    std::thread other([&] {
      uint64_t n = 0;
      EXPECT_FALSE(first->FindCall(a, &n));  // stacks are per thread
    });
    other.join();
    {
      CallFlowScope again(first, 33, a);
      EXPECT_TRUE(first->FindCall(a, &number));
      EXPECT_EQ(33u, number);  // the innermost entry counts
    }
  }
  // Both scopes have ended, so b's entry is gone.
  EXPECT_FALSE(first->FindCall(b, &number));
  // Drops the test's own reference, the last one held.
  ReleaseCallFlowManager();
  // After the last release a new instance is made.
  call_flow_manager* second = AcquireCallFlowManager();
  EXPECT_NE(nullptr, second);
  ReleaseCallFlowManager();
}

}  // namespace
}  // namespace remote
}  // namespace yla
