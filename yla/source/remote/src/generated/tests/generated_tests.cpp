// Generated proxies and stubs over a loop-back endpoint: a call through a
// proxy runs the real stub on a local target.
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>
#include <memory>
#include <thread>

#include "../../engines/tests/loopback.h"
#include "../../testing/counted_object.h"
#include "yla/remote/generated/remotable_interfaces.h"
#include "yla/remote/protocol/wire_protocol.h"
#include "yla/rtl/object/module_counter.h"
#include "yla/system/memory_cache/memory_cache_interfaces.h"
#include "yla/system/scheduler/scheduler.h"
#include "yla/system/threads/thread_interfaces.h"

namespace yla {
namespace {

using testing::Loopback;
using testing::ProxyOf;
using testing::RemoteServices;

template <class I>
using Counted = testing::Counted<I>;

// Test target for IValue32: records the last value set, lets a test pick the code Get returns, and
// throws on one chosen value.
class Value32 final : public Counted<IValue32> {
 public:
  result_t Get(uint32_t* out) override {
    *out = value;
    return getResult;
  }
  result_t Set(uint32_t v) override {
    // 666 is the value the throwing-target test sends to make the stub see an exception.
    if (v == 666) throw std::runtime_error("bad value");
    value = v;
    return sOk;
  }
  result_t GetDefault(uint32_t* out) override {
    *out = 7;
    return sOk;
  }
  // Plain fields, read and changed by the tests directly between proxy calls.
  uint32_t value = 0;
  result_t getResult = sOk;
};

// Test target for IItemProperties with fixed answers; it also keeps what arrived for the in/out
// name and the creation time.
class Items final : public Counted<IItemProperties> {
 public:
  result_t GetName(wstring_t* out) override {
    // Keeps the incoming value of the in/out string before replacing it, so a test can check the
    // caller's value reached the stub.
    received = *out;
    out->assign(u"report.txt");
    return sOk;
  }
  // Each getter stores its fixed value and then yields sOk through the comma operator.
  result_t GetAttributes(uint32_t* out) override { return *out = 3, sOk; }
  result_t GetCreationTime(uint64_t* out) override { return *out = 1, sOk; }
  result_t GetLastAccessTime(uint64_t* out) override { return *out = 2, sOk; }
  // A value wider than 32 bits, so a call that drops the upper half would be seen.
  result_t GetLastWriteTime(uint64_t* out) override { return *out = 0x1234567890ull, sOk; }
  result_t GetSize(uint64_t* out) override { return *out = 5, sOk; }
  result_t SetAttributes(uint32_t) override { return sOk; }
  result_t SetCreationTime(uint64_t v) override { return time = v, sOk; }
  result_t SetLastAccessTime(uint64_t) override { return sOk; }
  result_t SetLastWriteTime(uint64_t) override { return sOk; }
  wstring_t received;
  uint64_t time = 0;
};

// Test target for IMemoryCache whose Read can be set to shrink, shift or grow the range it hands
// back.
class Cache final : public Counted<IMemoryCache> {
 public:
  result_t Read(uint64_t position, byte_range_t* range) override {
    lastPosition = position;
    // Each byte gets 0xA0 plus its offset from begin: for an 8-byte range, byte 2 becomes 0xA2 and
    // byte 7 becomes 0xA7.
    for (uint8_t* p = range->begin; p != range->end; ++p) *p = static_cast<uint8_t>(0xA0 + (p - range->begin));
    // A negative shrinkTo leaves end where it was; 3 makes the range three bytes long.
    if (shrinkTo >= 0) range->end = range->begin + shrinkTo;
    if (moveBegin) ++range->begin;
    if (grow) range->end += 1;
    return sOk;
  }
  result_t Write(uint64_t, const byte_range_t* range) override {
    written.assign(range->begin, range->end);
    return sOk;
  }
  result_t Flush() override { return ++flushes, sOk; }
  result_t GetSize(uint64_t* out) override { return *out = 1ull << 40, sOk; }
  result_t SetSize(uint64_t) override { return sOk; }
  // Switches read by Read; the default -1 and false leave the range untouched.
  int shrinkTo = -1;
  bool moveBegin = false;
  bool grow = false;
  uint64_t lastPosition = 0;
  int flushes = 0;
  std::vector<uint8_t> written;
};

// Drive is not final and is held by value inside Disks, so it lives as long as its Disks target.
class Drive : public Counted<ILogicalDrive> {
 public:
  result_t GetMountPoints(vector_t<wstring_t>* out) override {
    out->push_back(wstring_t(u"/mnt/a"));
    out->push_back(wstring_t(u"/mnt/b"));
    return sOk;
  }
  result_t GetInfo(LogicalDriveInfo*) override { return eNotImplemented; }
  result_t GetPhysicalDisk(IPhysicalDisk** out) override { return *out = nullptr, sOk; }
};

class Disks final : public Counted<IDiskSystem> {
 public:
  result_t GetLogicalDrives(ILogicalDriveEnumerator** out) override { return *out = nullptr, sOk; }
  result_t GetPhysicalDisks(IPhysicalDiskEnumerator** out) override { return *out = nullptr, sOk; }
  result_t GetLogicalDrive(const wstring_t& name, ILogicalDrive** out) override {
    // The name "none" gives a null interface with sOk, so a test can see a null result cross the
    // wire.
    if (name == wstring_t(u"none")) {
      *out = nullptr;
      return sOk;
    }
    // Adds the out-parameter's reference before handing the member out; the caller owns that
    // reference.
    drive.AddRef();
    *out = &drive;
    return sOk;
  }
  // Answers eNotFound with a null out, so a test can check that a failure code comes back as data.
  result_t GetPhysicalDisk(const wstring_t&, IPhysicalDisk** out) override { return *out = nullptr, eNotFound; }
  Drive drive;
};

class Bag final : public Counted<IPropertyBag> {
 public:
  result_t GetProperty(uint32_t, variant_t*) override { return sOk; }
  // The target itself would refuse a null value, but the proxy test expects null to be stopped
  // before any send.
  result_t SetProperty(uint32_t, const variant_t* value) override { return value ? sOk : eInvalidArgument; }
  result_t EnumProperties(IPropertyEnumerator** out) override { return *out = nullptr, sOk; }
  // A fixed count of 4, checked by the test once a real pointer is passed.
  result_t GetCount(uint32_t* count) override { return *count = 4, sOk; }
};

class Receiver final : public Counted<IScheduleReceiver> {
 public:
  result_t OnSchedule(uint32_t) override { return sOk; }
};

class Scheduler final : public Counted<IScheduler> {
 public:
  result_t AttachReceiver(const ScheduleReceiverId& id, IScheduleReceiver* r) override {
    lastId = id;
    receiver = r;
    ++attaches;
    return sOk;
  }
  result_t DetachReceiver(const ScheduleReceiverId&) override { return sOk; }
  result_t GetReceivers(vector_t<ScheduleReceiverId>* out) override {
    // Only the first and last of the 16 id bytes are set, so the test can see the end of the id
    // survive the trip.
    ScheduleReceiverId a{};
    a.bytes[0] = 1;
    a.bytes[15] = 0xFF;
    out->push_back(a);
    return sOk;
  }
  result_t GetReceiver(const ScheduleReceiverId&, IScheduleReceiver** out) override { return *out = nullptr, sOk; }
  result_t SetSchedule(const ScheduleReceiverId&, uint32_t, const anyptr_t*) override { return sOk; }
  result_t RemoveSchedule(const ScheduleReceiverId&, uint32_t id) override { return removed = id, sOk; }
  result_t GetSchedule(const ScheduleReceiverId&, uint32_t, anyptr_t*) override { return sOk; }
  result_t GetSchedules(const ScheduleReceiverId&, vector_t<ScheduleDescriptor>*) override { return sOk; }
  result_t StartScheduling() override { return sOk; }
  result_t StopScheduling() override { return sOk; }
  result_t PumpScheduleEvents() override { return eNotReady; }
  ScheduleReceiverId lastId{};
  // Starts non-null, so a test can prove that a null receiver really arrived as null.
  IScheduleReceiver* receiver = reinterpret_cast<IScheduleReceiver*>(1);
  int attaches = 0;
  uint32_t removed = 0;
};

class GeneratedTest : public ::testing::Test {
 protected:
  // An assertion here stops the test before its body runs, so no test uses a loop-back endpoint
  // without a serializer.
  void SetUp() override { ASSERT_NE(nullptr, services.serializer); }
  // Targets outlive the endpoint, whose stubs hold them.
  template <class T>
  T& Make() {
    // The shared_ptr<T> is stored as shared_ptr<void>, which keeps T's deleter, so each target is
    // destroyed as its real type when the fixture goes away.
    auto p = std::make_shared<T>();
    keep.push_back(p);
    return *p;
  }
  RemoteServices services;
  std::vector<std::shared_ptr<void>> keep;
  // Declared after services and keep, the endpoint is destroyed first (members go in reverse
  // order), so its stubs are gone before keep frees the targets they point to.
  Loopback endpoint{&services.locator};
};

TEST_F(GeneratedTest, ValuesTravelBothWaysAndRemoteFailuresArriveAsData) {
  auto& target = Make<Value32>();
  {
    // The proxy lives in this block so its final release happens before the checks after it.
    auto proxy = ProxyOf<IValue32>(&endpoint, &target);
    ASSERT_TRUE(proxy);
    EXPECT_EQ(sOk, proxy->Set(42));
    EXPECT_EQ(42u, target.value);
    uint32_t out = 0;
    EXPECT_EQ(sOk, proxy->Get(&out));
    EXPECT_EQ(42u, out);
    EXPECT_EQ(sOk, proxy->GetDefault(&out));
    EXPECT_EQ(7u, out);

    // The target's own failure is not an engine failure: no trace, the code comes back.
    target.getResult = eNotFound;
    EXPECT_EQ(eNotFound, proxy->Get(&out));
    EXPECT_TRUE(services.tracer.Lines().empty());

    // Methods go out by index, with no priority or reserved bits.
    ASSERT_EQ(4u, endpoint.sent.size());
    EXPECT_EQ(1, endpoint.sent[0].methodId);
    EXPECT_EQ(0, endpoint.sent[1].methodId);
    EXPECT_EQ(2, endpoint.sent[2].methodId);
  }
  // The final release went through the table and gave the handle back.
  ASSERT_EQ(1u, endpoint.released.size());
  endpoint.Clear();
  // After Clear drops the endpoint's hold, the target is back to one reference.
  EXPECT_EQ(1u, target.refs.load());
  // Every allocation made through the service allocator during the calls has been freed.
  EXPECT_EQ(services.allocator.allocs.load(), services.allocator.frees.load());
}

TEST_F(GeneratedTest, AThrowingTargetFailsTheCallAndTheStubKeepsServing) {
  auto& target = Make<Value32>();
  auto proxy = ProxyOf<IValue32>(&endpoint, &target);
  // The exception is caught on the stub side and turned into eRemotingFailure plus a trace line.
  EXPECT_EQ(eRemotingFailure, proxy->Set(666));
  EXPECT_TRUE(services.Traced("YLA remoting, InvokeAbstractedMethod2: Invoked method has thrown an exception. "
                              "methodId = 1, interface = 3114610843, staticAttr = 0"));
  // The next call through the same proxy still reaches the target.
  EXPECT_EQ(sOk, proxy->Set(5));
  EXPECT_EQ(5u, target.value);
}

TEST_F(GeneratedTest, StringsDatesAndSixtyFourBitValues) {
  auto& target = Make<Items>();
  auto proxy = ProxyOf<IItemProperties>(&endpoint, &target);
  wstring_t name(u"in");
  EXPECT_EQ(sOk, proxy->GetName(&name));
  EXPECT_TRUE(target.received == wstring_t(u"in"));
  EXPECT_TRUE(name == wstring_t(u"report.txt"));
  uint64_t t = 0;
  EXPECT_EQ(sOk, proxy->GetLastWriteTime(&t));
  EXPECT_EQ(0x1234567890ull, t);
  // A 64-bit value with its top bit set, so sign or width mistakes would change it.
  EXPECT_EQ(sOk, proxy->SetCreationTime(0xFEDCBA9876543210ull));
  EXPECT_EQ(0xFEDCBA9876543210ull, target.time);
  // A reference parameter is not checked by the proxy: a null pointer fails in serialization.
  EXPECT_EQ(eRemotingFailure, proxy->GetSize(nullptr));
  EXPECT_TRUE(services.Traced("Serialization of input arguments failed"));
}

TEST_F(GeneratedTest, PointerParametersRefuseNullBeforeAnythingIsSent) {
  auto& target = Make<Bag>();
  auto proxy = ProxyOf<IPropertyBag>(&endpoint, &target);
  const size_t before = endpoint.sent.size();
  // Both calls pass null pointer parameters; each fails at the proxy.
  EXPECT_EQ(eRemotingFailure, proxy->SetProperty(1, nullptr));
  EXPECT_EQ(eRemotingFailure, proxy->GetCount(nullptr));
  // The sent list did not grow, so neither call reached the endpoint.
  EXPECT_EQ(before, endpoint.sent.size());
  EXPECT_TRUE(services.Traced("YLA remoting, SyncMethodProxy2: Cannot marshal input arguments. errCode = 0x80000042. "
                              "methodId = 1, interface = 978229988, staticAttr = 0, handle = 101"));
  uint32_t count = 0;
  // With a real pointer the same method goes through and returns the target's count.
  EXPECT_EQ(sOk, proxy->GetCount(&count));
  EXPECT_EQ(4u, count);
  variant_t v;
  EXPECT_EQ(sOk, proxy->SetProperty(1, &v));
}

TEST_F(GeneratedTest, InterfaceArgumentsBecomeHandlesAndProxies) {
  auto& target = Make<Disks>();
  auto proxy = ProxyOf<IDiskSystem>(&endpoint, &target);
  // Non-null start value, so the test sees the proxy overwrite it with the null that came back.
  ILogicalDrive* drive = reinterpret_cast<ILogicalDrive*>(1);
  EXPECT_EQ(sOk, proxy->GetLogicalDrive(wstring_t(u"none"), &drive));
  EXPECT_EQ(nullptr, drive);

  ASSERT_EQ(sOk, proxy->GetLogicalDrive(wstring_t(u"c"), &drive));
  ASSERT_NE(nullptr, drive);
  // The caller gets a new proxy over a handle, not the address of the target's member.
  EXPECT_NE(static_cast<ILogicalDrive*>(&target.drive), drive);  // a proxy, not the object
  vector_t<wstring_t> mounts;
  EXPECT_EQ(sOk, drive->GetMountPoints(&mounts));
  ASSERT_EQ(2u, mounts.size());
  EXPECT_TRUE(mounts[1] == wstring_t(u"/mnt/b"));
  // The stub keeps the drive alive; the method's own reference was dropped.
  EXPECT_EQ(2u, target.drive.refs.load());
  // Drops the caller's reference to the drive proxy.
  drive->Release();

  // The remote failure comes back and the out pointer is left to the target's answer.
  IPhysicalDisk* disk = nullptr;
  EXPECT_EQ(eNotFound, proxy->GetPhysicalDisk(wstring_t(u"x"), &disk));
  // The out pointer stays null, as the target set it.
  EXPECT_EQ(nullptr, disk);
}

TEST_F(GeneratedTest, SchedulerReceiverArguments) {
  auto& target = Make<Scheduler>();
  auto proxy = ProxyOf<IScheduler>(&endpoint, &target);
  ScheduleReceiverId id{};
  // Each byte is i*17, so all 16 differ: 0, 17, 34 and up to 255 at i = 15, all within uint8_t.
  for (int i = 0; i < 16; ++i) id.bytes[i] = static_cast<uint8_t>(i * 17);

  // A null receiver travels as handle 0 and arrives as null.
  EXPECT_EQ(sOk, proxy->AttachReceiver(id, nullptr));
  EXPECT_EQ(nullptr, target.receiver);
  EXPECT_TRUE(target.lastId == id);

  // No psfactory for the receiver interface: the call fails before anything is sent.
  auto& receiver = Make<Receiver>();
  const size_t before = endpoint.sent.size();
  // A non-null receiver needs a proxy/stub factory for its interface; none is found, so the call
  // fails locally.
  EXPECT_EQ(eRemotingFailure, proxy->AttachReceiver(id, &receiver));
  EXPECT_EQ(before, endpoint.sent.size());
  // Still one: only the earlier null attach reached the target.
  EXPECT_EQ(1, target.attaches);

  vector_t<ScheduleReceiverId> ids;
  EXPECT_EQ(sOk, proxy->GetReceivers(&ids));
  ASSERT_EQ(1u, ids.size());
  EXPECT_EQ(0xFF, ids[0].bytes[15]);

  EXPECT_EQ(sOk, proxy->RemoveSchedule(id, 77));
  EXPECT_EQ(77u, target.removed);
  // The target's own code, eNotReady, comes back unchanged.
  EXPECT_EQ(eNotReady, proxy->PumpScheduleEvents());
}

TEST_F(GeneratedTest, ByteBuffersComeBackTrimmedAndAreCheckedOnTheStubSide) {
  auto& target = Make<Cache>();
  auto proxy = ProxyOf<IMemoryCache>(&endpoint, &target);
  uint8_t buffer[8] = {};
  byte_range_t range{buffer, buffer + sizeof(buffer)};
  // A full read: the stub fills all 8 bytes and the proxy keeps the caller's end at buffer + 8.
  ASSERT_EQ(sOk, proxy->Read(9, &range));
  EXPECT_EQ(9u, target.lastPosition);
  EXPECT_EQ(buffer + 8, range.end);
  EXPECT_EQ(0xA7, buffer[7]);

  std::memset(buffer, 0, sizeof(buffer));
  target.shrinkTo = 3;
  range = byte_range_t{buffer, buffer + sizeof(buffer)};
  // With shrinkTo = 3 the returned range ends at buffer + 3 and only three bytes are written,
  // buffer[2] being 0xA2.
  ASSERT_EQ(sOk, proxy->Read(0, &range));
  EXPECT_EQ(buffer + 3, range.end);
  EXPECT_EQ(0xA2, buffer[2]);

  // A target that moves the begin or grows the range: a marshalling failure, kept as facility 2.
  target.shrinkTo = -1;
  target.moveBegin = true;
  range = byte_range_t{buffer, buffer + sizeof(buffer)};
  EXPECT_EQ(eRemoteBadReplySize, proxy->Read(0, &range));
  EXPECT_TRUE(services.Traced("Failed to marshal output arguments, errCode = 0x8000004a"));
  target.moveBegin = false;
  target.grow = true;
  // grow is set while moveBegin is cleared, so each failure is caused by one change alone.
  EXPECT_EQ(eRemoteBadReplySize, proxy->Read(0, &range));
  EXPECT_TRUE(services.Traced("Failed to marshal output arguments, errCode = 0x8000005c"));

  // A reply with more bytes than the caller's range is refused and nothing
  // past the range is written.
  uint8_t guarded[16];
  std::memset(guarded, 0xEE, sizeof(guarded));
  range = byte_range_t{guarded, guarded + 4};
  // Until reset below, the endpoint answers with replyBytes instead of the stub's reply.
  endpoint.replyOverride = true;
  endpoint.replyBytes = {0, 10, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  EXPECT_EQ(eRemoteBadReplySize, proxy->Read(0, &range));
  // All 16 guard bytes still hold 0xEE, so nothing was copied into or past the 4-byte range.
  for (uint8_t b : guarded) EXPECT_EQ(0xEE, b);
  // Both switches are reset so the Write, GetSize and Flush checks below run against a plain
  // target.
  endpoint.replyOverride = false;
  target.grow = false;

  // A read-only buffer is sent and never written back.
  const uint8_t data[3] = {1, 2, 3};
  // const_cast only fits the const data into byte_range_t's pointer fields; Write takes the range
  // as const.
  const byte_range_t in{const_cast<uint8_t*>(data), const_cast<uint8_t*>(data) + 3};
  EXPECT_EQ(sOk, proxy->Write(5, &in));
  // The three bytes reached the target in order.
  EXPECT_EQ((std::vector<uint8_t>{1, 2, 3}), target.written);
  uint64_t size = 0;
  EXPECT_EQ(sOk, proxy->GetSize(&size));
  EXPECT_EQ(1ull << 40, size);
  EXPECT_EQ(sOk, proxy->Flush());
  EXPECT_EQ(1, target.flushes);
}

TEST_F(GeneratedTest, QueryInterfaceAlwaysAsksThePeer) {
  auto& target = Make<Value32>();
  auto proxy = ProxyOf<IValue32>(&endpoint, &target);
  const size_t before = endpoint.sent.size();
  IValue32* again = nullptr;
  // Its own id goes to the peer and comes back as the one proxy of the facet handle.
  ASSERT_EQ(sOk, proxy->QueryInterface(IValue32::IID, reinterpret_cast<void**>(&again)));
  // Asking a proxy for its own interface returns that same proxy with one more reference, released
  // on the next line.
  EXPECT_EQ(proxy.get(), again);
  again->Release();
  // Exactly one message went out for the query, tagged with the special QueryInterface method id.
  ASSERT_EQ(before + 1, endpoint.sent.size());
  EXPECT_EQ(remote::kQueryInterfaceMethod, endpoint.sent.back().methodId);

  // The far side's refusal travels as an error reply.
  void* none = nullptr;
  // The target does not have IMemoryCache; the peer refuses and the proxy returns eRemotingFailure
  // with a null out.
  EXPECT_EQ(eRemotingFailure, proxy->QueryInterface(IMemoryCache::IID, &none));
  EXPECT_EQ(nullptr, none);
  EXPECT_TRUE(services.Traced("QueryInterface(3667481084) failed with errCode = 0x80000001"));
}

TEST_F(GeneratedTest, StubDispatchOfUnknownSpecialAndPriorityMethods) {
  // A target registered straight into the endpoint, so the test can drive its stub's Invoke by
  // hand.
  struct Handle final : Counted<ITaskHandle> {
    result_t Wait() override { return ++waits, sOk; }
    result_t WaitFor(uint32_t ms) override { return last = ms, sOk; }
    result_t Cancel() override { return sOk; }
    int waits = 0;
    uint32_t last = 0;
  };
  auto& target = Make<Handle>();
  uint64_t handle = 0;
  // RegisterStub yields a handle; FindStub gives the stub that handle names, released at the end
  // of the test.
  ASSERT_EQ(sOk, endpoint.RegisterStub(ITaskHandle::IID, &target, &handle));
  IStub* stub = nullptr;
  ASSERT_EQ(sOk, endpoint.FindStub(handle, &stub));
  Loopback::CallContext context(&endpoint);
  vector_t<uint8_t> reply;

  // Handle has three methods, so index 3 is not a method of the stub.
  EXPECT_EQ(eMethodNotFound, stub->Invoke(3, nullptr, 0, &reply, &context));
  // GetInterface is a special method this stub does not serve; the locator stub below does.
  EXPECT_EQ(eMethodNotFound, stub->Invoke(remote::kGetInterfaceMethod, nullptr, 0, &reply, &context));
  const uint8_t iid[4] = {0x2c, 0xce, 0x80, 0xef};
  // The special QueryInterface id with the priority bit 0x8000 added is not recognised.
  EXPECT_EQ(eMethodNotFound, stub->Invoke(remote::kQueryInterfaceMethod | 0x8000, iid, 4, &reply, &context));
  // The QueryInterface request must be 4 bytes; 3 is refused with a trace.
  EXPECT_EQ(eRemotingFailure, stub->Invoke(remote::kQueryInterfaceMethod, iid, 3, &reply, &context));
  EXPECT_TRUE(services.Traced("YLA remoting, InvokeSpecialMethod2: invalid size of request data = 3. methodId = 1000"));
  // Without a call context the stub refuses the request.
  EXPECT_EQ(eInvalidArgument, stub->Invoke(remote::kQueryInterfaceMethod, iid, 4, &reply, nullptr));

  // QueryInterface of the stub object itself.
  void* face = nullptr;
  // The stub object answers QueryInterface only for IStub, not for the interface of its target.
  EXPECT_EQ(eNoInterface, stub->QueryInterface(ITaskHandle::IID, &face));
  ASSERT_EQ(sOk, stub->QueryInterface(IStub::IID, &face));
  static_cast<IStub*>(face)->Release();
  EXPECT_EQ(sOk, stub->Reserved());

  // 1000: the facet handle of the same object under the asked interface.
  ASSERT_EQ(sOk, stub->Invoke(remote::kQueryInterfaceMethod, iid, 4, &reply, &context));
  // The reply is 12 bytes: a 4-byte status of 0, then the 8-byte handle, here the one already
  // registered for the target.
  ASSERT_EQ(12u, reply.size());
  EXPECT_EQ(0u, remote::GetU32(reply.data()));
  EXPECT_EQ(handle, remote::GetU64(reply.data() + 4));

  // Priority bit: dispatched as method 1, the four trailing bytes left out.
  vector_t<uint8_t> request;
  {
    auto& other = Make<Handle>();
    auto proxy = ProxyOf<ITaskHandle>(&endpoint, &other);
    ASSERT_EQ(sOk, proxy->WaitFor(1234));
    // Copies the argument bytes the proxy sent for WaitFor(1234), to be fed to the stub by hand
    // below.
    request.append(endpoint.sent.back().args.data(), static_cast<uint32_t>(endpoint.sent.back().args.size()));
    // Destroying the proxy and clearing the endpoint drops the earlier registrations, so the
    // target is registered again for a new handle.
    proxy.reset();
    endpoint.Clear();
    ASSERT_EQ(sOk, endpoint.RegisterStub(ITaskHandle::IID, &target, &handle));
  }
  IStub* fresh = nullptr;
  ASSERT_EQ(sOk, endpoint.FindStub(handle, &fresh));
  const uint8_t tail[4] = {9, 9, 9, 9};
  // Four extra bytes go after the arguments; with the priority bit the stub leaves them out.
  request.append(tail, 4);
  // 0x8001 is the priority bit 0x8000 with method 1, WaitFor; the trace shows it as 32769.
  ASSERT_EQ(sOk, fresh->Invoke(0x8001, request.data(), request.size(), &reply, &context));
  EXPECT_EQ(1234u, target.last);
  EXPECT_TRUE(services.Traced("YLA remoting, InvokeAbstractedMethod2: priority flag detected in method.. methodId = "
                              "32769, interface = 4018196012, staticAttr = 0"));
  // Fewer bytes than the tail: refused without reading outside the request.
  EXPECT_EQ(eRemotingFailure, fresh->Invoke(0x8000, tail, 3, &reply, &context));
  fresh->Release();
  stub->Release();
}

// A locator on the far side that answers one interface.
class ValueLocator final : public Counted<IServiceLocator> {
 public:
  result_t GetInterface(iid_t iid, clsid_t, void** out) override {
    // Only IValue32 is answered, through the member's own QueryInterface; every other id gives
    // null and eNotFound.
    if (iid == IValue32::IID) return value.QueryInterface(iid, out);
    *out = nullptr;
    return eNotFound;
  }
  Value32 value;
};

TEST_F(GeneratedTest, ServiceLocatorProxyAndStub) {
  auto& target = Make<ValueLocator>();
  target.value.value = 99;
  auto locator = ProxyOf<IServiceLocator>(&endpoint, &target);
  ASSERT_TRUE(locator);

  // Answered locally, without a call.
  const size_t before = endpoint.sent.size();
  void* self = nullptr;
  // The locator proxy answers its own interface locally with itself.
  ASSERT_EQ(sOk, locator->QueryInterface(IServiceLocator::IID, &self));
  EXPECT_EQ(locator.get(), self);
  static_cast<IServiceLocator*>(self)->Release();
  // Any other interface is refused locally with a null out, unlike the IValue32 proxy above, which
  // asks the peer.
  EXPECT_EQ(eNoInterface, locator->QueryInterface(IValue32::IID, &self));
  EXPECT_EQ(nullptr, self);
  EXPECT_EQ(before, endpoint.sent.size());

  objptr_t<IValue32> value;
  // receive_void gives a void** into the smart pointer, which then owns the returned proxy.
  ASSERT_EQ(sOk, locator->GetInterface(IValue32::IID, 0, value.receive_void()));
  uint32_t out = 0;
  EXPECT_EQ(sOk, value->Get(&out));
  EXPECT_EQ(99u, out);

  // The far locator's failure comes back as data; nothing is made.
  void* missing = reinterpret_cast<void*>(1);
  // The far locator's eNotFound comes back as the call's result.
  EXPECT_EQ(eNotFound, locator->GetInterface(IMemoryCache::IID, 0, &missing));

  // Wrong request lengths at the stub.
  uint64_t handle = 0;
  ASSERT_EQ(sOk, endpoint.RegisterStub(IServiceLocator::IID, &target, &handle));
  IStub* stub = nullptr;
  ASSERT_EQ(sOk, endpoint.FindStub(handle, &stub));
  Loopback::CallContext context(&endpoint);
  vector_t<uint8_t> reply;
  uint8_t bytes[9] = {};
  // A GetInterface request must be exactly 8 bytes; both 7 and 9 are refused.
  EXPECT_EQ(eRemoteBadReplySize, stub->Invoke(remote::kGetInterfaceMethod, bytes, 7, &reply, &context));
  EXPECT_EQ(eRemoteBadReplySize, stub->Invoke(remote::kGetInterfaceMethod, bytes, 9, &reply, &context));
  EXPECT_TRUE(services.Traced("YLA remoting: GetInterface request length is incorrect. Received 9 bytes of 8expected."));
  // The first four bytes now hold 0x1234 and the rest stay zero, an interface the locator does not
  // answer.
  remote::PutU32(bytes, 0x1234);
  ASSERT_EQ(sOk, stub->Invoke(remote::kGetInterfaceMethod, bytes, 8, &reply, &context));
  ASSERT_EQ(12u, reply.size());
  // The stub's Invoke succeeds; the locator's eNotFound and a zero handle travel inside the
  // 12-byte reply.
  EXPECT_EQ(static_cast<uint32_t>(eNotFound), remote::GetU32(reply.data()));
  EXPECT_EQ(0u, remote::GetU64(reply.data() + 4));
  stub->Release();
}

TEST_F(GeneratedTest, ProxiesAreCountedAsLiveObjectsUntilDestroyed) {
  auto& target = Make<Value32>();
  // Baseline of live module objects; a proxy raises it while it exists.
  const int32_t before = detail::ModuleLockCount();
  {
    auto proxy = ProxyOf<IValue32>(&endpoint, &target);
    EXPECT_GT(detail::ModuleLockCount(), before);
    // A table that handed the proxy out again during its final release keeps it alive.
    endpoint.keepProxies = true;
    IValue32* raw = proxy.get();
    // detach gives up the smart pointer's reference, so the two manual Release calls below are the
    // only ones.
    proxy.detach();
    // With keepProxies set, the final release leaves the proxy alive with a count of 1 and returns
    // no handle.
    EXPECT_EQ(1u, raw->Release());
    endpoint.keepProxies = false;
    EXPECT_TRUE(endpoint.released.empty());
    // The second release reaches zero, and this time the handle is given back.
    EXPECT_EQ(0u, raw->Release());
    EXPECT_EQ(1u, endpoint.released.size());
  }
  endpoint.Clear();
  // Once the proxy is destroyed and the endpoint cleared, the live-object count is back at its
  // baseline.
  EXPECT_EQ(before, detail::ModuleLockCount());
  EXPECT_EQ(services.allocator.allocs.load(), services.allocator.frees.load());
}

// Four threads make 50 calls each, 200 in all, through one shared proxy; any wrong code or value
// adds to an atomic count.
TEST_F(GeneratedTest, ConcurrentCallsThroughOneProxy) {
  auto& target = Make<Items>();
  auto proxy = ProxyOf<IItemProperties>(&endpoint, &target);
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        uint64_t v = 0;
        if (proxy->GetLastWriteTime(&v) != sOk || v != 0x1234567890ull) ++failures;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(0, failures.load());
}

TEST(RemotablePSFactoryRows, EighteenRowsInProviderOrder) {
  const iid_t expected[] = {0x84b5bc07, 0,          0x1daa4e9a, 0xef80ce2c, 0xbb80b917, 0xc37cf79a,
                            0x9215f5ec, 0xba90afad, 0xbccf76d2, 0xf3c0101d, 0x9890be5d, 0xac667d1a,
                            0xb9a5309b, 0xda9951fc, 0x79e672f8, 0xbbdf74f6, 0x3a4e9ae4, 0xd7d72096};
  for (uint32_t i = 0; i < remote::kRemotablePSFactoryCount; ++i) {
    // Row i of the table must hold the i-th expected id, so the order of rows is checked, not only
    // their presence.
    EXPECT_EQ(expected[i], remote::kRemotablePSFactories[i].iid);
    // Each id must also be found by the lookup function, which returns the matching row.
    const remote::PSFactoryEntry* entry = remote::FindRemotablePSFactoryEntry(expected[i]);
    ASSERT_NE(nullptr, entry);
    EXPECT_EQ(expected[i], entry->iid);
  }
  // The schedule receiver interface has no row, which is why attaching a non-null receiver fails
  // before sending.
  EXPECT_EQ(nullptr, remote::FindRemotablePSFactoryEntry(IScheduleReceiver::IID));
}

}  // namespace
}  // namespace yla
