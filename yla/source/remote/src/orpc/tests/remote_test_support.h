/*
 * Supplies in-process doubles for endpoint tests. A MemoryPipe cross-links two MemoryStreamEnds:
 * Send appends to the peer's inbox, and the peer's own thread hands each message to its receiver
 * outside the lock, optionally in chunks. RawPeer reassembles 16-byte-header frames from whatever
 * chunks arrive, so tests can inspect the wire format. TestRegistry hands out one TestPSFactory
 * that builds RecordingStubs and SimpleProxies and counts live ones in atomics that tests read.
 * RemoteTestLocator answers the registry, a thread-per-task pool and an optional hook, then falls
 * back to the fake locator.
 */
#pragma once
// Test doubles for the endpoint: an in-memory stream pair with one delivery
// thread per direction, a psfactory registry with recording stubs and simple
// proxies, and a locator that answers them.
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "../../testing/counted_object.h"
#include "testing/fake_services.h"
#include "yla/rtl/object/objptr.h"
#include "yla/remote/engines/stub.h"
#include "yla/remote/orpc/orpc_interfaces.h"
#include "yla/remote/protocol/wire_protocol.h"
#include "yla/remote/transport/byte_stream.h"
#include "yla/system/interfaces/ps_factory.h"
#include "yla/system/threads/thread_interfaces.h"

namespace yla {
namespace remotetest {

using remote::ByteRangeList;
using remote::IByteStream;
using remote::IStreamReceiver;

// One end of an in-memory connection. Bytes sent on one end are delivered on
// the other end's thread, in chunks of `chunkSize` (0: as sent).
class MemoryStreamEnd final : public testing::Counted<IByteStream> {
 public:
  result_t Send(const ByteRangeList* list) override {
    // A failing end rejects the whole send before onSend runs.
    if (failSends) return eFail;
    if (onSend) onSend();
    // All ranges are joined into one message, so the peer sees them as a single delivery that only
    // chunkSize splits.
    std::vector<uint8_t> bytes;
    for (const ByteRange* r = list->begin; r != list->end; ++r) bytes.insert(bytes.end(), r->begin, r->end);
    return peer->Enqueue(std::move(bytes));
  }
  result_t SetReceiver(IStreamReceiver* r) override {
    std::lock_guard<std::mutex> g(mutex);
    // The new receiver gains a reference before the old one loses its own, so passing the same
    // receiver again is harmless. The notify wakes the loop, which holds delivery while no
    // receiver is set.
    if (r) r->AddRef();
    if (receiver) receiver->Release();
    receiver = r;
    cv.notify_all();
    return sOk;
  }

  result_t Enqueue(std::vector<uint8_t> bytes) {
    std::lock_guard<std::mutex> g(mutex);
    // Once closed, by a hang-up or a failed OnData, the end accepts nothing, and the sender's Send
    // returns eFail.
    if (closed) return eFail;
    inbox.push_back(std::move(bytes));
    cv.notify_all();
    return sOk;
  }

  // Hands bytes to the receiver on the calling thread, as if just read; for
  // a test that feeds this end by no other way.
  result_t DeliverHere(const std::vector<uint8_t>& bytes) {
    IStreamReceiver* r;
    {
      std::lock_guard<std::mutex> g(mutex);
      // The receiver is referenced under the lock but called outside it, so OnData may call back
      // into this end, for example SetReceiver, without deadlocking the non-recursive mutex.
      r = receiver;
      if (!r) return eFail;
      r->AddRef();
    }
    const ByteRange range{bytes.data(), bytes.data() + bytes.size()};
    const result_t result = r->OnData(&range);
    r->Release();
    return result;
  }

  void Start() {
    // Must run once, before traffic. The thread captures this, so Stop must join it before the end
    // is destroyed.
    thread = std::thread([this] { Loop(); });
  }
  // Hangs up: the receiver hears OnClosed(1) once.
  void HangUp() {
    std::lock_guard<std::mutex> g(mutex);
    hangUp = true;
    cv.notify_all();
  }
  void Stop() {
    {
      std::lock_guard<std::mutex> g(mutex);
      stop = true;
      cv.notify_all();
    }
    // Joined before the receiver is dropped, so no delivery is in flight when it goes. Undelivered
    // inbox bytes are discarded.
    if (thread.joinable()) thread.join();
    std::lock_guard<std::mutex> g(mutex);
    if (receiver) receiver->Release();
    receiver = nullptr;
  }

  MemoryStreamEnd* peer = nullptr;
  // For example, a 10-byte message with chunkSize 4 arrives as OnData calls of 4, 4 and 2 bytes.
  uint32_t chunkSize = 0;
  std::atomic<bool> failSends{false};
  // Runs on the sending thread as each send begins.
  std::function<void()> onSend;

 private:
  void Loop() {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      // Wakes for stop, a pending hang-up, or data to deliver to a receiver. Stop is checked first
      // and wins over the others.
      cv.wait(lock, [this] { return stop || (hangUp && !closed) || (!closed && receiver && !inbox.empty()); });
      if (stop) return;
      if (hangUp && !closed) {
        // Closing before OnClosed runs means later Enqueue calls fail. A second hang-up request
        // finds closed set and is not reported again.
        closed = true;
        IStreamReceiver* r = receiver;
        if (r) r->AddRef();
        lock.unlock();
        if (r) {
          r->OnClosed(1);
          r->Release();
        }
        lock.lock();
        continue;
      }
      if (closed || !receiver || inbox.empty()) continue;
      std::vector<uint8_t> bytes = std::move(inbox.front());
      inbox.pop_front();
      IStreamReceiver* r = receiver;
      r->AddRef();
      // The receiver is called unlocked so it can send, enqueue or replace itself meanwhile.
      lock.unlock();
      result_t result = sOk;
      size_t step = chunkSize ? chunkSize : bytes.size();
      // Delivery stops at the first failing chunk; the rest of the message is dropped.
      for (size_t at = 0; at < bytes.size() && Succeeded(result); at += step) {
        size_t n = std::min(step, bytes.size() - at);
        ByteRange range{bytes.data() + at, bytes.data() + at + n};
        result = r->OnData(&range);
      }
      // A failed delivery is reported as OnClosed(2), and the end closes.
      if (Failed(result)) r->OnClosed(2);
      r->Release();
      lock.lock();
      if (Failed(result)) closed = true;
    }
  }

  std::mutex mutex;
  std::condition_variable cv;
  std::deque<std::vector<uint8_t>> inbox;
  IStreamReceiver* receiver = nullptr;
  bool closed = false;
  bool hangUp = false;
  bool stop = false;
  std::thread thread;
};

struct MemoryPipe {
  MemoryStreamEnd a, b;
  MemoryPipe() {
    a.peer = &b;
    b.peer = &a;
    // Each end is started only after both peer links are set, so no Send finds a null peer.
    a.Start();
    b.Start();
  }
  ~MemoryPipe() {
    // Both threads are joined here, before the members themselves are destroyed.
    a.Stop();
    b.Stop();
  }
};

// Reads frames sent to a raw end of a pipe, for checking the wire format.
class RawPeer final : public IStreamReceiver {
 public:
  // Frame header: type at offset 0, call number at 4, payload size at 12, then the payload.
  struct Frame {
    uint32_t type;
    uint64_t callNumber;
    std::vector<uint8_t> payload;
  };
  // Fixed counts: a RawPeer lives on the test's stack.
  uint32_t AddRef() override { return 2; }
  uint32_t Release() override { return 1; }
  result_t QueryInterface(iid_t, void** out) override {
    *out = nullptr;
    return eNoInterface;
  }
  result_t OnData(const ByteRange* data) override {
    std::lock_guard<std::mutex> g(mutex);
    buffer.insert(buffer.end(), data->begin, data->end);
    // Only whole frames are taken. For example, a header declaring 8 payload bytes followed by 4
    // of them stays buffered until 4 more arrive.
    while (buffer.size() >= 16) {
      uint32_t size = remote::GetU32(buffer.data() + 12);
      if (buffer.size() < 16 + size) break;
      frames.push_back({remote::GetU32(buffer.data()), remote::GetU64(buffer.data() + 4),
                        std::vector<uint8_t>(buffer.begin() + 16, buffer.begin() + 16 + size)});
      buffer.erase(buffer.begin(), buffer.begin() + 16 + size);
    }
    cv.notify_all();
    return sOk;
  }
  result_t OnClosed(uint32_t) override {
    std::lock_guard<std::mutex> g(mutex);
    closedSeen = true;
    cv.notify_all();
    return sOk;
  }
  // Waits for the n-th frame (0-based); the bound is a guard only, far above
  // what a busy machine needs.
  bool WaitFrame(size_t n, Frame* out, int ms = 60000) {
    std::unique_lock<std::mutex> lock(mutex);
    // Returns false on timeout and leaves out untouched.
    if (!cv.wait_for(lock, std::chrono::milliseconds(ms), [&] { return frames.size() > n; })) return false;
    *out = frames[n];
    return true;
  }
  size_t Count() {
    std::lock_guard<std::mutex> g(mutex);
    return frames.size();
  }

  std::mutex mutex;
  std::condition_variable cv;
  std::vector<uint8_t> buffer;
  std::vector<Frame> frames;
  bool closedSeen = false;
};

inline std::vector<uint8_t> FrameBytes(uint32_t type, uint64_t callNumber, const std::vector<uint8_t>& payload) {
  // Writes the same layout RawPeer parses. A 3-byte payload gives 19 bytes.
  std::vector<uint8_t> bytes(16);
  remote::PutU32(bytes.data(), type);
  remote::PutU64(bytes.data() + 4, callNumber);
  remote::PutU32(bytes.data() + 12, static_cast<uint32_t>(payload.size()));
  bytes.insert(bytes.end(), payload.begin(), payload.end());
  return bytes;
}

inline std::vector<uint8_t> CallRequest(uint32_t low, uint32_t high, uint16_t methodId,
                                        const std::vector<uint8_t>& args, int32_t lengthDelta = 0) {
  std::vector<uint8_t> bytes(18);
  remote::WriteCallRequestHeader(bytes.data(), low, high, methodId,
                                 static_cast<uint32_t>(static_cast<int32_t>(args.size()) + lengthDelta));
  bytes.insert(bytes.end(), args.begin(), args.end());
  return bytes;
}

// A stub that echoes its arguments after the method id; method 99 fails with
// eInvalidArgument; method 77 calls `nestedTarget` back through the caller's
// endpoint and answers the thread it ran on.
class RecordingStub final : public IStub {
 public:
  // live goes up here and down on deletion; tests read it as liveStubs.
  explicit RecordingStub(std::atomic<int>* live) : live(live) { ++*live; }
  uint32_t AddRef() override { return ++refs; }
  uint32_t Release() override {
    uint32_t r = --refs;
    if (r == 0) {
      --*live;
      delete this;
    }
    return r;
  }
  result_t QueryInterface(iid_t iid, void** out) override {
    // Answers iid 0 and IStub only.
    if (iid == 0 || iid == IStub::IID) {
      *out = static_cast<IStub*>(this);
      AddRef();
      return sOk;
    }
    *out = nullptr;
    return eNoInterface;
  }
  result_t Invoke(uint16_t methodId, const uint8_t* data, uint32_t size, vector_t<uint8_t>* reply,
                  IObject* callContext) override;
  result_t Reserved() override { return sOk; }

  std::atomic<uint32_t> refs{1};
  std::atomic<int>* live;
  // Shared by every stub; tests set it before using method 77.
  static std::function<result_t(IObject* callContext, vector_t<uint8_t>* reply)> onNested;
};

inline std::function<result_t(IObject*, vector_t<uint8_t>*)> RecordingStub::onNested;

inline result_t RecordingStub::Invoke(uint16_t methodId, const uint8_t* data, uint32_t size,
                                      vector_t<uint8_t>* reply, IObject* callContext) {
  if (methodId == 99) return eInvalidArgument;
  // Method 77 without onNested falls through to the echo. For example, method 5 with args {a, b}
  // replies with 2 bytes of method id followed by a and b.
  if (methodId == 77 && onNested) return onNested(callContext, reply);
  uint8_t id[2];
  remote::PutU16(id, methodId);
  reply->append(id, 2);
  if (size) reply->append(data, size);
  return sOk;
}

// A proxy that gives its handle back through the table on its final release.
class SimpleProxy final : public IObject {
 public:
  SimpleProxy(IOrpcClient* client, uint64_t handle, std::atomic<int>* live)
      : client(client), handle(handle), live(live) {
    // The client reference is returned when the proxy is deleted.
    client->AddRef();
    ++*live;
  }
  uint32_t AddRef() override { return ++refs; }
  uint32_t Release() override {
    uint32_t r = --refs;
    if (r == 0) {
      objptr_t<IObjectTable> table;
      // If the client exposes no table, as when unattached, the proxy frees itself without
      // returning its handle.
      client->QueryInterface(IObjectTable::IID, table.receive_void());
      // A return of 1 means GetProxy revived the proxy during this release, so it must stay alive.
      if (table && table->ReleaseProxy(handle, client) == 1) return 0;
      client->Release();
      --*live;
      delete this;
    }
    return r;
  }
  result_t QueryInterface(iid_t, void** out) override {
    *out = static_cast<IObject*>(this);
    AddRef();
    return sOk;
  }
  std::atomic<uint32_t> refs{1};
  IOrpcClient* client;
  uint64_t handle;
  std::atomic<int>* live;
};

class TestPSFactory final : public IPSFactory {
 public:
  uint32_t AddRef() override { return ++refs; }
  // Never deletes: the factory is embedded in the registry.
  uint32_t Release() override { return --refs; }
  result_t QueryInterface(iid_t, void** out) override {
    *out = static_cast<IPSFactory*>(this);
    AddRef();
    return sOk;
  }
  result_t CreateProxy(iid_t, IOrpcClient* client, uint32_t low, uint32_t high, void** out) override {
    ++proxiesMade;
    *out = static_cast<IObject*>(new SimpleProxy(client, remote::MakeHandle(low, high), &liveProxies));
    return sOk;
  }
  result_t CreateStub(iid_t, IObject*, IStub** out) override {
    ++stubsMade;
    *out = new RecordingStub(&liveStubs);
    return sOk;
  }
  std::atomic<uint32_t> refs{1};
  std::atomic<int> liveStubs{0};
  std::atomic<int> liveProxies{0};
  std::atomic<int> stubsMade{0};
  std::atomic<int> proxiesMade{0};
};

class TestRegistry final : public IPSFactoryRegistry {
 public:
  uint32_t AddRef() override { return ++refs; }
  uint32_t Release() override { return --refs; }
  result_t QueryInterface(iid_t, void** out) override {
    *out = static_cast<IPSFactoryRegistry*>(this);
    AddRef();
    return sOk;
  }
  result_t RegisterFactory(iid_t, IPSFactory*) override { return eNotImplemented; }
  result_t UnregisterFactory(iid_t) override { return eNotImplemented; }
  result_t GetFactory(iid_t iid, IPSFactory** out) override {
    // Only 0xdead lacks a factory; every other iid shares the one factory.
    if (iid == 0xdeadu) {
      *out = nullptr;
      return eNotFound;
    }
    *out = &factory;
    factory.AddRef();
    return sOk;
  }
  result_t EnumerateIds(vector_t<uint32_t>*) override { return eNotImplemented; }
  std::atomic<uint32_t> refs{1};
  TestPSFactory factory;
};

// A pool that runs every task on a thread of its own.
class ThreadPerTaskPool final : public IThreadPool2, public IThreadPoolFactory {
 public:
  // No task thread outlives the pool.
  ~ThreadPerTaskPool() { WaitForAllTasks(); }
  uint32_t AddRef() override { return ++refs; }
  uint32_t Release() override { return --refs; }
  result_t QueryInterface(iid_t iid, void** out) override {
    if (iid == IThreadPoolFactory::IID)
      *out = static_cast<IThreadPoolFactory*>(this);
    else if (iid == 0 || iid == IThreadPool2::IID)
      *out = static_cast<IThreadPool2*>(this);
    else {
      *out = nullptr;
      return eNoInterface;
    }
    AddRef();
    return sOk;
  }
  result_t CreateThreadPool(const ThreadPoolSettings* settings, IThreadContextGenerator*, IThreadPool2** out) override {
    // Returns itself and keeps the settings for tests to inspect.
    created = *settings;
    *out = this;
    AddRef();
    return sOk;
  }
  result_t AddTask(IRunnable* task, ITaskHandle** out) override {
    if (out) *out = nullptr;
    // The task stays referenced until its thread finishes Run.
    task->AddRef();
    std::lock_guard<std::mutex> g(mutex);
    threads.emplace_back([task] {
      task->Run(0);
      task->Release();
    });
    return sOk;
  }
  result_t WaitForAllTasks() override {
    // Repeats because running tasks may add new ones. A task that waits on the pool detaches its
    // own thread, since joining itself would fail.
    for (;;) {
      std::vector<std::thread> taken;
      {
        std::lock_guard<std::mutex> g(mutex);
        taken.swap(threads);
      }
      if (taken.empty()) return sOk;
      for (auto& t : taken)
        if (t.get_id() == std::this_thread::get_id()) t.detach(); else t.join();
    }
  }
  result_t CancelAllTasks() override { return sOk; }

  std::atomic<uint32_t> refs{1};
  ThreadPoolSettings created{};
  std::mutex mutex;
  std::vector<std::thread> threads;
};

// Allocator, tracer and the psfactory registry.
class RemoteTestLocator final : public testing::FakeLocator {
 public:
  RemoteTestLocator() {
    allocator = &ownAllocator;
    tracer = &ownTracer;
  }
  result_t GetInterface(iid_t iid, clsid_t clsid, void** out) override {
    // Answered in order: registry (only if hasRegistry), pool, the extra hook, whose eNotFound
    // falls through, then FakeLocator.
    if (iid == IPSFactoryRegistry::IID && hasRegistry) return registry.QueryInterface(iid, out);
    if (iid == IThreadPoolFactory::IID) return pool.QueryInterface(iid, out);
    if (extra) {
      result_t r = extra(iid, out);
      if (r != eNotFound) return r;
    }
    return FakeLocator::GetInterface(iid, clsid, out);
  }
  testing::CountingAllocator ownAllocator;
  testing::CapturingTracer ownTracer;
  TestRegistry registry;
  ThreadPerTaskPool pool;
  bool hasRegistry = true;
  std::function<result_t(iid_t, void**)> extra;
};

inline bool HasLine(testing::CapturingTracer& tracer, const std::string& part, int32_t level = -1) {
  for (auto& l : tracer.Lines())
    if (l.text.find(part) != std::string::npos && (level < 0 || l.level == level)) return true;
  return false;
}

inline int CountLines(testing::CapturingTracer& tracer, const std::string& part) {
  int n = 0;
  for (auto& l : tracer.Lines())
    if (l.text.find(part) != std::string::npos) ++n;
  return n;
}

}  // namespace remotetest
}  // namespace yla
