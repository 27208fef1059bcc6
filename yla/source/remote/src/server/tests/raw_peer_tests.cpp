// A peer that speaks the wire text only, against a real server over a real
// Unix-domain socket.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "testing/raw_wire_peer.h"
#include "testing/counted_object.h"
#include "testing/remote_host.h"
#include "yla/remote/generated/remotable_interfaces.h"
#include "yla/remote/protocol/wire_protocol.h"

namespace yla {
namespace {

using rawwire::Bytes;
using rawwire::Frame;
using rawwire::Peer;

class Action final : public testing::Counted<IActionA> {
 public:
  result_t Run() override {
    ++runs;
    return answer.load();
  }
  std::atomic<int> runs{0};
  std::atomic<result_t> answer{0x2a};
};

class Value final : public IValue32 {
 public:
  uint32_t AddRef() override { return ++refs; }
  uint32_t Release() override { return --refs; }
  result_t QueryInterface(iid_t iid, void** out) override {
    if (iid == 0 || iid == IValue32::IID) {
      *out = static_cast<IValue32*>(this);
      AddRef();
      return sOk;
    }
    *out = nullptr;
    return eNoInterface;
  }
  result_t Get(uint32_t* out) override {
    *out = value;
    return sOk;
  }
  result_t Set(uint32_t v) override {
    value = v;
    return sOk;
  }
  result_t GetDefault(uint32_t* out) override {
    *out = 7;
    return sOk;
  }
  std::atomic<uint32_t> refs{1};
  uint32_t value = 0;
};

class RawPeerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(host.Ready());
    host.exported.Put(IActionA::IID, &action);
    host.exported.Put(IValue32::IID, &value);
    path = folder.File("rpc.sock");
    ASSERT_EQ(sOk, host.StartUnix(path));
  }
  void TearDown() override { host.Stop(); }

  Action action;
  Value value;
  testing::PrivateFolder folder;
  testing::RemoteHost host;
  std::string path;
};

Bytes Number(uint64_t v) {
  Bytes b;
  rawwire::PutNumber(b, v);
  return b;
}

TEST_F(RawPeerTest, MethodWithoutArgumentsSendsNoBytesAndGetsTheResultAlone) {
  Peer peer;
  ASSERT_TRUE(peer.ConnectUnix(path));
  const uint64_t locator = peer.ServiceLocator();
  ASSERT_NE(0u, locator);
  const uint64_t handle = peer.GetInterface(locator, IActionA::IID);
  ASSERT_NE(0u, handle);

  // Method 0 of IActionA: the argument length is 0 and the reply is the
  // result's base-128 number, nothing else; a failure is data like any other.
  const struct {
    result_t answer;
  } cases[] = {{0x2a}, {0}, {static_cast<result_t>(0x8000004c)}};
  for (const auto& c : cases) {
    action.answer = c.answer;
    Frame reply;
    ASSERT_TRUE(peer.Call(handle, 0, {}, &reply));
    EXPECT_EQ(rawwire::kReply, reply.type);
    EXPECT_EQ(Number(static_cast<uint32_t>(c.answer)), reply.payload);
  }
  EXPECT_EQ(3, action.runs.load());

  // An argument goes as its field bytes only: IValue32 method 1 takes an int32.
  const uint64_t valueHandle = peer.GetInterface(locator, IValue32::IID);
  ASSERT_NE(0u, valueHandle);
  Frame reply;
  ASSERT_TRUE(peer.Call(valueHandle, 1, Number(300), &reply));
  EXPECT_EQ(Bytes{0}, reply.payload);
  EXPECT_EQ(300u, value.value);
  ASSERT_TRUE(peer.Call(valueHandle, 0, Number(0), &reply));  // in-out: the old value goes in
  EXPECT_EQ((Bytes{0, 0x82, 0x2c}), reply.payload);
}

// Bytes after a call's last argument are a newer peer's fields: read past.
// A 32-bit cell is a base-128 number; a peer that writes it in four fixed
// bytes has its first byte or two read as the number and the rest skipped.
TEST_F(RawPeerTest, BytesAfterTheLastArgumentAreSkipped) {
  Peer peer;
  ASSERT_TRUE(peer.ConnectUnix(path));
  const uint64_t locator = peer.ServiceLocator();
  const uint64_t actionHandle = peer.GetInterface(locator, IActionA::IID);
  const uint64_t valueHandle = peer.GetInterface(locator, IValue32::IID);
  ASSERT_NE(0u, actionHandle);
  ASSERT_NE(0u, valueHandle);

  Frame reply;
  ASSERT_TRUE(peer.Call(actionHandle, 0, Bytes{1, 2, 3, 4, 5}, &reply));
  EXPECT_EQ(rawwire::kReply, reply.type);
  EXPECT_EQ(Number(0x2a), reply.payload);
  EXPECT_EQ(1, action.runs.load());

  const struct {
    const char* name;
    Bytes cell;
    uint32_t read;
  } cases[] = {
      {"base-128 with a stray byte", {0x82, 0x2c, 0x55}, 300},
      {"300 in four fixed bytes", {0x2c, 0x01, 0x00, 0x00}, 0x2c},
      {"200 in four fixed bytes", {0xc8, 0x00, 0x00, 0x00}, 0x48 << 7},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(peer.Call(valueHandle, 1, c.cell, &reply));
    EXPECT_EQ(rawwire::kReply, reply.type);
    EXPECT_EQ(c.read, value.value);
  }
}

TEST_F(RawPeerTest, NothingIsExportedUntilTheServerIsGivenALocator) {
  objptr_t<remote::IServiceExport> exports;
  ASSERT_EQ(sOk, host.server->QueryInterface(remote::IServiceExport::IID, exports.receive_void()));
  ASSERT_EQ(sOk, exports->SetServiceLocator(nullptr));

  Peer peer;
  ASSERT_TRUE(peer.ConnectUnix(path));
  Frame answer;
  ASSERT_TRUE(peer.Call(1, 0, {}, &answer));
  ASSERT_EQ(rawwire::kErrorReply, answer.type);
  ASSERT_EQ(4u, answer.payload.size());
  EXPECT_EQ(0x8000006bu, rawwire::Get32(answer.payload.data()));

  // Handles nobody issued are refused, 0 and 1-high among them.
  for (uint64_t handle : {uint64_t(0), uint64_t(3), uint64_t(1) << 32, ~uint64_t(0)}) {
    ASSERT_TRUE(peer.Call(handle, 0, {}, &answer));
    ASSERT_EQ(rawwire::kErrorReply, answer.type) << handle;
    EXPECT_EQ(0x8000004cu, rawwire::Get32(answer.payload.data())) << handle;
  }

  // Once a locator is set, connections already open reach it too.
  ASSERT_EQ(sOk, exports->SetServiceLocator(&host.exported));
  EXPECT_NE(0u, peer.GetInterface(peer.ServiceLocator(), IActionA::IID));
}

TEST_F(RawPeerTest, ACallFromTheLoopThreadFailsAtOnce) {
  // The server hears of a new connection on its loop thread, the only thread
  // that could read the answer to a call made there.
  std::atomic<result_t> result{eUnexpected};
  std::atomic<int64_t> tookMs{-1};
  host.Stop();
  host.observer.stop = false;
  host.observer.onOpened = [&](IOrpcClient* endpoint) {
    const auto start = std::chrono::steady_clock::now();
    IServiceLocator* locator = nullptr;
    result = endpoint->GetServiceLocator(&locator);
    tookMs = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    if (locator) locator->Release();
  };
  ASSERT_EQ(sOk, host.StartUnix(path));
  Peer peer;
  ASSERT_TRUE(peer.ConnectUnix(path));
  // The peer is served afterwards as ever.
  EXPECT_NE(0u, peer.GetInterface(peer.ServiceLocator(), IActionA::IID));
  ASSERT_GE(tookMs.load(), 0);
  EXPECT_EQ(eRemotingFailure, result.load());
  // At once: a call that waited would wait for its time-out, the server's
  // own calls' 30 s (the bound is far from both).
  EXPECT_LT(tookMs.load(), int64_t(remote::RemotingLimits().callbackTimeoutMs / 3));
}

}  // namespace
}  // namespace yla
