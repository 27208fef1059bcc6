// The proxy engine's failure paths, driven through a loop-back endpoint whose
// client can fail or hand back prepared replies.
#include <gtest/gtest.h>

#include "loopback.h"
#include "yla/remote/generated/proxy_stub_base.h"
#include "yla/remote/generated/remotable_interfaces.h"
#include "yla/remote/protocol/wire_protocol.h"

namespace yla {
namespace {

using testing::Loopback;
using testing::ProxyOf;
using testing::RemoteServices;

// Test target behind the proxy: its reference counts are fixed numbers and nothing is deleted, so
// it lives exactly as long as the fixture; Get and GetDefault answer 11 and 12.
class Value : public IValue32 {
 public:
  uint32_t AddRef() override { return 2; }
  uint32_t Release() override { return 1; }
  // Hands out this object for iid 0 and IValue32's own IID; any other iid gets nullptr and
  // eNoInterface.
  result_t QueryInterface(iid_t iid, void** out) override {
    *out = (iid == 0 || iid == IID) ? this : nullptr;
    return *out ? sOk : eNoInterface;
  }
  result_t Get(uint32_t* out) override { return *out = 11, sOk; }
  result_t Set(uint32_t) override { return sOk; }
  result_t GetDefault(uint32_t* out) override { return *out = 12, sOk; }
};

// Members are destroyed in reverse order: the proxy first, then the endpoint, which releases its
// stubs, then the target, and last the services holding the serializer and tracer.
class EngineTest : public ::testing::Test {
 protected:
  // As the first registration, ProxyOf's stub gets handle 101 (nextHandle starts at 100), the
  // handle every trace below expects.
  void SetUp() override {
    ASSERT_NE(nullptr, services.serializer);
    proxy = ProxyOf<IValue32>(&endpoint, &target);
    ASSERT_TRUE(proxy);
  }
  // replyOverride is never cleared by the fixture, so every later SendReceive in the same test
  // returns these bytes instead of running the stub.
  void Reply(std::vector<uint8_t> bytes) {
    endpoint.replyOverride = true;
    endpoint.replyBytes = std::move(bytes);
  }
  RemoteServices services;
  Value target;  // outlives the endpoint's stubs
  Loopback endpoint{&services.locator};
  objptr_t<IValue32> proxy;
};

// Timeout and closed-connection results are expected to reach the caller unchanged; any other send
// failure comes back as eRemotingFailure.
TEST_F(EngineTest, SendFailuresKeepOnlyFacilityTwoCodes) {
  struct Case {
    result_t sent;
    result_t expected;
  } cases[] = {{eRemoteCallTimeout, eRemoteCallTimeout},
               {eRemoteConnectionClosed, eRemoteConnectionClosed},
               {eNoInterface, eRemotingFailure},
               {eOutOfMemory, eRemotingFailure}};
  for (const Case& c : cases) {
    // The endpoint logs the call before returning sendResult, so each case still appends to
    // endpoint.sent.
    endpoint.sendResult = c.sent;
    uint32_t out = 0;
    EXPECT_EQ(c.expected, proxy->Get(&out));
  }
  // Traced matches a substring of any captured line; methodId 0 is the index Value32Proxy gives
  // Get.
  EXPECT_TRUE(services.Traced("YLA remoting, SyncMethodProxy2: SendReceive failed, errCode = 0x80020221. methodId = 0, "
                              "interface = 3114610843, staticAttr = 0, handle = 101"));
}

TEST_F(EngineTest, EmptyAndShortRepliesAreRefused) {
  uint32_t out = 0;
  // A zero-byte reply is expected to be refused with its size traced; a one-byte reply gets the
  // same result but is traced as a deserialization failure.
  Reply({});
  EXPECT_EQ(eRemoteBadReplySize, proxy->Get(&out));
  EXPECT_TRUE(services.Traced("YLA remoting, SyncMethodProxy2: Illegal reply size = 0. methodId = 0, interface = "
                              "3114610843, staticAttr = 0, handle = 101"));
  Reply({0x01});
  EXPECT_EQ(eRemoteBadReplySize, proxy->Get(&out));
  EXPECT_TRUE(services.Traced("YLA remoting, SyncMethodProxy2: Failed to deserialize output arguments"));
}

TEST_F(EngineTest, MethodIdGoesOutWithoutItsHighBits) {
  // The proxy built for IValue32 is a ProxyBase<IValue32>; going through IValue32* first gives the
  // static_cast its path to Context().
  const auto* base = static_cast<remote::ProxyBase<IValue32>*>(static_cast<IValue32*>(proxy.get()));
  remote::ProxyFrame<> frame;
  const remote::MethodCallInfo info{IValue32::IID, 0x8005, 0};
  // Calls the engine directly with id 0x8005 and an empty frame; the endpoint is expected to log
  // 5, the id without its top bit.
  remote::SyncMethodProxy2(base->Context(), &info, &frame);
  ASSERT_FALSE(endpoint.sent.empty());
  EXPECT_EQ(5, endpoint.sent.back().methodId);
}

TEST_F(EngineTest, QueryInterfaceReplies) {
  void* out = reinterpret_cast<void*>(1);
  // Not found on the far side: returned silently.
  std::vector<uint8_t> reply(12, 0);
  // A QueryInterface reply is 12 bytes: a 32-bit result at offset 0 and a 64-bit handle at offset
  // 4.
  remote::PutU32(reply.data(), static_cast<uint32_t>(eNotFound));
  Reply(reply);
  EXPECT_EQ(eNotFound, proxy->QueryInterface(0, &out));
  EXPECT_FALSE(services.Traced("InternalQueryInterface"));
  // Another remote failure is traced and returned.
  remote::PutU32(reply.data(), static_cast<uint32_t>(eAccessDenied));
  Reply(reply);
  EXPECT_EQ(eAccessDenied, proxy->QueryInterface(0, &out));
  EXPECT_TRUE(services.Traced("QueryInterface failed on remote side, errCode = 0x80000045, handle = 101, queried "
                              "interface = 0"));
  // Eleven bytes.
  Reply(std::vector<uint8_t>(11, 0));
  EXPECT_EQ(eRemoteBadReplySize, proxy->QueryInterface(0, &out));
  EXPECT_TRUE(services.Traced("QueryInterface reply is too short: 11 of 12 expected bytes., handle = 101"));
  // A facet handle no proxy can be made for.
  endpoint.failFactoryFor = eNotFound;
  endpoint.failFactoryIid = 0xda9951fcu;
  remote::PutU32(reply.data(), 0);
  remote::PutU64(reply.data() + 4, 555);
  Reply(reply);
  EXPECT_EQ(eRemoteBadReplySize, proxy->QueryInterface(0xda9951fcu, &out));
  EXPECT_TRUE(services.Traced("Cannot create a proxy for a queried interface, errCode = 0x8000004c, handle = 101, "
                              "queried interface = 3667481084, facet handle = 555"));
}

TEST_F(EngineTest, RemoteLocatorGetInterfaceGivesBackHandlesItCannotUse) {
  const auto* base = static_cast<remote::ProxyBase<IValue32>*>(static_cast<IValue32*>(proxy.get()));
  // A success reply carrying handle 77 while the IValue32 factory fails: the engine is expected to
  // give handle 77 back with a count of 1.
  std::vector<uint8_t> reply(12, 0);
  remote::PutU64(reply.data() + 4, 77);
  Reply(reply);
  endpoint.failFactoryFor = eNotFound;
  endpoint.failFactoryIid = IValue32::IID;
  void* out = nullptr;
  EXPECT_EQ(eRemoteBadReplySize, remote::RemoteLocatorGetInterface(base->Context(), IValue32::IID, 0, &out));
  ASSERT_FALSE(endpoint.released.empty());
  EXPECT_EQ(77u, endpoint.released.back().first);
  EXPECT_EQ(1u, endpoint.released.back().second);
  EXPECT_TRUE(services.Traced("YLA remoting: GetInterface method of a remote service locator cannot create a proxy "
                              "object for the requested interface. iid = 0xb9a5309b, res = 0x8000004c, handle = 77"));

  // Without an object table on the client.
  endpoint.hideTable = true;
  // Same 12-byte reply, table hidden: the handle is still expected to be given back exactly once
  // more.
  const size_t releases = endpoint.released.size();
  EXPECT_EQ(eRemoteBadReplySize, remote::RemoteLocatorGetInterface(base->Context(), IValue32::IID, 0, &out));
  EXPECT_EQ(releases + 1, endpoint.released.size());
  endpoint.hideTable = false;

  Reply(std::vector<uint8_t>(11, 0));
  EXPECT_EQ(eRemoteBadReplySize, remote::RemoteLocatorGetInterface(base->Context(), IValue32::IID, 0, &out));
  EXPECT_TRUE(services.Traced("YLA remoting: GetInterface reply is too short. Received 11 bytes of 12expected."));
  // An error in the result slot is expected to be returned as it is.
  remote::PutU32(reply.data(), static_cast<uint32_t>(eNoInterface));
  Reply(reply);
  EXPECT_EQ(eNoInterface, remote::RemoteLocatorGetInterface(base->Context(), IValue32::IID, 0, &out));
}

TEST_F(EngineTest, StubEngineNeedsACallContextWithTableAndClient) {
  uint64_t handle = 0;
  // SetUp already registered this object under this iid, so handle 101 comes back and no second
  // stub is made.
  ASSERT_EQ(sOk, endpoint.RegisterStub(IValue32::IID, &target, &handle));
  IStub* stub = nullptr;
  // FindStub adds a reference, given back by the Release at the end.
  ASSERT_EQ(sOk, endpoint.FindStub(handle, &stub));
  vector_t<uint8_t> reply;
  // Without a call context, and then with one whose endpoint hides its table, Invoke is expected
  // to fail with eRemotingFailure.
  EXPECT_EQ(eRemotingFailure, stub->Invoke(0, nullptr, 0, &reply, nullptr));
  endpoint.hideTable = true;
  Loopback::CallContext context(&endpoint);
  EXPECT_EQ(eRemotingFailure, stub->Invoke(0, nullptr, 0, &reply, &context));
  endpoint.hideTable = false;
  // Bytes that are not a request of this method.
  const uint8_t junk[2] = {0xff, 0xff};
  // Method 1 is Set, which takes one 32-bit input; these two bytes are expected not to deserialize
  // as its request.
  EXPECT_EQ(eRemotingFailure, stub->Invoke(1, junk, 2, &reply, &context));
  EXPECT_TRUE(services.Traced("YLA remoting, InvokeAbstractedMethod2: Failed to deserialize input arguments"));
  stub->Release();
}

}  // namespace
}  // namespace yla
