/*
 * Fakes and helpers that let a scheduler be created and driven in tests without a real timer or
 * file. SchedulerEnv puts ScheduleMetaInfo, a FakeTimer and a serializer into one service locator.
 * It then registers a TestPersistentStorage over an XML storage read from its in-memory document.
 * Calling OpenStorage again re-reads that same text, so a new scheduler sees what the last one
 * wrote. The FakeTimer keeps only the last task given to Set and runs it only when a test calls
 * Fire, while TestReceiver records each delivered id; Held and the time helpers build the
 * schedules and timestamps passed in.
 */
#pragma once
// Services the scheduler needs, for tests: a registry of the schedule
// descriptors, a persistent storage over an in-memory XML document, a timer
// that only records, receivers that count, and schedule builders.
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "../../threads/tests/thread_test_support.h"
#include "module/class_switches.h"
#include "trace/testing/trace_test_support.h"
#include "yla/rtl/serialization/meta_info.h"
#include "yla/system/scheduler/scheduler.h"
#include "yla/system/serialization/serializers.h"
#include "yla/system/storage/memory_io.h"
#include "yla/system/storage/xml_storage_factory.h"
#include "yla/system/timer/timer.h"

namespace yla {
namespace testing {

// Serves the schedule descriptors by id.
class ScheduleMetaInfo : public IMetaInfoRegistry {
 public:
  // Reference counting does nothing and always reports 1: the registry is a plain member of
  // SchedulerEnv and is never deleted through Release.
  uint32_t AddRef() override { return 1; }
  uint32_t Release() override { return 1; }
  result_t QueryInterface(iid_t iid, void** out) override {
    // An iid of 0 is accepted like the registry's own; any other iid leaves out untouched and
    // gives eNoInterface.
    if (iid != 0 && iid != IMetaInfoRegistry::IID) return eNoInterface;
    *out = static_cast<IMetaInfoRegistry*>(this);
    return sOk;
  }
  result_t GetMetaInfo(uint32_t id, const SerObjDescriptor** out) override {
    // The four fixed descriptors are matched by SerializationId first, and the first match wins.
    for (const SerObjDescriptor* d : {&kScheduleConditionsDescriptor, &kScheduleDescriptorDescriptor,
                                      &kScheduleEntryDescriptor, &kSchedulerSettingsDescriptor}) {
      if (d->SerializationId == id) {
        *out = d;
        return sOk;
      }
    }
    // Any other id is looked up among the schedule kinds; an unknown id gives eNotFound with out
    // unchanged.
    const SerObjDescriptor* d = FindScheduleDescriptor(id);
    if (!d) return eNotFound;
    *out = d;
    return sOk;
  }
  // Registration is refused, so the set of known descriptors cannot grow during a test.
  result_t RegisterMetaInfo(uint32_t, const SerObjDescriptor*) override { return eNotImplemented; }
  result_t RegisterMetaInfo(const SerObjDescriptor*) override { return eNotImplemented; }
};

// IPersistentStorage over another storage, with failures to order.
class TestPersistentStorage final : public IPersistentStorage {
 public:
  // Keeps its own reference to the inner storage through m_inner, so the caller may drop theirs.
  explicit TestPersistentStorage(IStorage* inner) : m_inner(inner) {}
  // Counting starts at 1 and never deletes: SchedulerEnv owns the object through a unique_ptr, and
  // refs only lets tests see outstanding references.
  uint32_t AddRef() override { return ++refs; }
  uint32_t Release() override { return --refs; }
  result_t QueryInterface(iid_t iid, void** out) override {
    // Answers 0, IStorage and IPersistentStorage with the same pointer and takes a reference for
    // the caller.
    if (iid != 0 && iid != IStorage::IID && iid != IPersistentStorage::IID) return eNoInterface;
    *out = static_cast<IPersistentStorage*>(this);
    AddRef();
    return sOk;
  }
  result_t CreateNode(const char* name, IStorage** out) override {
    // With failCreateNode set, every top-level node creation fails before the inner storage is
    // touched.
    if (failCreateNode) return eOutOfSpace;
    objptr_t<IStorage> node;
    result_t r = m_inner->CreateNode(name, node.receive());
    if (Failed(r)) return r;
    // Children of "schedules" fail once the allowance is used up.
    if (std::string(name) == "schedules") {
      // The wrapper starts at one reference, which becomes the caller's, and it keeps its own
      // reference to the inner node. Only a node made through CreateNode is wrapped; a "schedules"
      // node reached through OpenNode or OpenNodeByIndex is the plain inner one and is not
      // counted.
      auto* wrapped = new ChildStorage(node.get(), this);
      *out = wrapped;
      return sOk;
    }
    *out = node.detach();
    return sOk;
  }
  // Every other call goes straight to the inner storage.
  result_t DeleteNode(const char* name) override { return m_inner->DeleteNode(name); }
  result_t OpenNode(const char* name, IStorage** out) override { return m_inner->OpenNode(name, out); }
  result_t GetName(char* b, uint32_t* s) override { return m_inner->GetName(b, s); }
  result_t GetNodeCount(uint32_t* c) override { return m_inner->GetNodeCount(c); }
  result_t GetNodeName(uint32_t i, char* b, uint32_t* s) override { return m_inner->GetNodeName(i, b, s); }
  result_t OpenNodeByIndex(uint32_t i, IStorage** out) override { return m_inner->OpenNodeByIndex(i, out); }
  result_t GetValueCount(uint32_t* c) override { return m_inner->GetValueCount(c); }
  result_t GetValueName(uint32_t i, char* b, uint32_t* s) override { return m_inner->GetValueName(i, b, s); }
  result_t SetValue(const char* n, const variant_t* v, ValueTextConverter* c) override {
    return m_inner->SetValue(n, v, c);
  }
  result_t GetValue(const char* n, variant_t* v, ValueTextConverter* c) override { return m_inner->GetValue(n, v, c); }
  result_t GetValueByIndex(uint32_t i, variant_t* v, ValueTextConverter* c) override {
    return m_inner->GetValueByIndex(i, v, c);
  }
  result_t Flush() override {
    // Counted before forwarding, so a flush the inner storage fails is still counted.
    ++flushes;
    return m_inner->Flush();
  }

  std::atomic<uint32_t> refs{1};
  std::atomic<int> flushes{0};
  // Set by a test to make later top-level CreateNode calls fail with eOutOfSpace.
  bool failCreateNode = false;
  // Shared with every ChildStorage: a positive value is spent one per child node created under
  // "schedules", and at 0 further creations fail.
  int descriptorAllowance = -1;  // -1: no limit

 private:
  // The "schedules" node: counts the "descriptor" children it makes.
  class ChildStorage final : public IStorage {
   public:
    ChildStorage(IStorage* inner, TestPersistentStorage* owner) : m_inner(inner), m_owner(owner) {}
    virtual ~ChildStorage() = default;
    uint32_t AddRef() override { return ++m_refs; }
    // Unlike the outer storage, a wrapper deletes itself when its last reference goes, since
    // nothing else owns it.
    uint32_t Release() override {
      uint32_t left = --m_refs;
      if (left == 0) delete this;
      return left;
    }
    // Refuses every interface, IStorage included.
    result_t QueryInterface(iid_t, void**) override { return eNoInterface; }
    result_t CreateNode(const char* name, IStorage** out) override {
      // Every child creation is counted, whatever its name. With an allowance of 2, the first two
      // creations succeed and lower it to 0, and the third returns eOutOfSpace without reaching
      // the inner node.
      if (m_owner->descriptorAllowance == 0) return eOutOfSpace;
      if (m_owner->descriptorAllowance > 0) --m_owner->descriptorAllowance;
      return m_inner->CreateNode(name, out);
    }
    result_t DeleteNode(const char* name) override { return m_inner->DeleteNode(name); }
    result_t OpenNode(const char* name, IStorage** out) override { return m_inner->OpenNode(name, out); }
    result_t GetName(char* b, uint32_t* s) override { return m_inner->GetName(b, s); }
    result_t GetNodeCount(uint32_t* c) override { return m_inner->GetNodeCount(c); }
    result_t GetNodeName(uint32_t i, char* b, uint32_t* s) override { return m_inner->GetNodeName(i, b, s); }
    result_t OpenNodeByIndex(uint32_t i, IStorage** out) override { return m_inner->OpenNodeByIndex(i, out); }
    result_t GetValueCount(uint32_t* c) override { return m_inner->GetValueCount(c); }
    result_t GetValueName(uint32_t i, char* b, uint32_t* s) override { return m_inner->GetValueName(i, b, s); }
    result_t SetValue(const char* n, const variant_t* v, ValueTextConverter* c) override {
      return m_inner->SetValue(n, v, c);
    }
    result_t GetValue(const char* n, variant_t* v, ValueTextConverter* c) override {
      return m_inner->GetValue(n, v, c);
    }
    result_t GetValueByIndex(uint32_t i, variant_t* v, ValueTextConverter* c) override {
      return m_inner->GetValueByIndex(i, v, c);
    }
    result_t Flush() override { return m_inner->Flush(); }

   private:
    objptr_t<IStorage> m_inner;
    // Not owned: the wrapper reads and lowers the owner's allowance, so it must not outlive the
    // TestPersistentStorage that made it.
    TestPersistentStorage* m_owner;
    std::atomic<uint32_t> m_refs{1};
  };

  objptr_t<IStorage> m_inner;
};

// Records what it is asked; runs nothing by itself.
class FakeTimer : public ITimer {
 public:
  // Counts without ever deleting; the timer is a member of SchedulerEnv.
  uint32_t AddRef() override { return ++refs; }
  uint32_t Release() override { return --refs; }
  result_t QueryInterface(iid_t iid, void** out) override {
    if (iid != 0 && iid != ITimer::IID) return eNoInterface;
    *out = static_cast<ITimer*>(this);
    AddRef();
    return sOk;
  }
  // Records every delay in call order but keeps only the latest task, releasing the task it
  // replaces and referencing the new one. setResult is returned whatever the task, so a test can
  // make arming report failure while the delay is still recorded.
  result_t Set(IRunnable* task, duration_t delay) override {
    std::lock_guard<std::mutex> g(mutex);
    delays.push_back(delay);
    if (armed) armed->Release();
    armed = task;
    task->AddRef();
    return setResult;
  }
  // Only Set is supported as a way to arm.
  result_t SetUnbounded(IRunnable*, duration_t) override { return eNotImplemented; }
  result_t SetBounded(IRunnable*, duration_t, duration_t) override { return eNotImplemented; }
  result_t Cancel(IRunnable* task) override {
    std::lock_guard<std::mutex> g(mutex);
    // Counted on every call, whether or not the task matched.
    ++cancels;
    // Cancelling a task other than the armed one, or with nothing armed, changes nothing and gives
    // sFalse.
    if (!armed || armed != task) return sFalse;
    armed->Release();
    armed = nullptr;
    return sOk;
  }
  // With no thread of its own there is nothing to wait for, so this is plain Cancel.
  result_t CancelAndWait(IRunnable* task) override { return Cancel(task); }
  // Runs the armed task as the timer's pool would; false when none is armed.
  bool Fire() {
    IRunnable* task;
    {
      std::lock_guard<std::mutex> g(mutex);
      // Fire does not disarm: the task stays armed unless it calls Cancel itself or Set replaces
      // it.
      task = armed;
      if (!task) return false;
      // A reference is taken under the lock and the task runs after the lock is released. This
      // lets the task call Set or Cancel on this timer without deadlocking on the non-recursive
      // mutex, and a Cancel from inside Run cannot free the task mid-run.
      task->AddRef();
    }
    task->Run(0);
    task->Release();
    return true;
  }
  // Returns a copy, so the caller may read it while the scheduler keeps arming.
  std::vector<duration_t> Delays() {
    std::lock_guard<std::mutex> g(mutex);
    return delays;
  }
  bool IsArmed() {
    std::lock_guard<std::mutex> g(mutex);
    return armed != nullptr;
  }
  // Drops the reference on a task still armed when the timer goes.
  ~FakeTimer() {
    if (armed) armed->Release();
  }

  std::atomic<uint32_t> refs{1};
  std::mutex mutex;
  std::vector<duration_t> delays;
  // Holds one reference while set; only Set, Cancel and the destructor change it.
  IRunnable* armed = nullptr;
  int cancels = 0;
  // What Set answers: sOk unless a test changes it.
  result_t setResult = sOk;
};

// Reference counting never deletes; tests read refs to check that the scheduler gave back every
// reference it took, with 1 meaning none is held.
class TestReceiver final : public IScheduleReceiver {
 public:
  uint32_t AddRef() override { return ++refs; }
  uint32_t Release() override { return --refs; }
  result_t QueryInterface(iid_t, void**) override { return eNoInterface; }
  result_t OnSchedule(uint32_t scheduleId) override {
    // The hook runs before the lock and before the id is recorded. A hook that blocks therefore
    // holds no lock, and its id shows up only after it returns.
    if (onSchedule) onSchedule(scheduleId);
    std::lock_guard<std::mutex> g(mutex);
    ids.push_back(scheduleId);
    // answer lets a test make deliveries fail.
    return answer;
  }
  std::vector<uint32_t> Ids() {
    std::lock_guard<std::mutex> g(mutex);
    return ids;
  }
  std::atomic<uint32_t> refs{1};
  std::mutex mutex;
  std::vector<uint32_t> ids;
  result_t answer = sOk;
  std::function<void(uint32_t)> onSchedule;
};

inline ScheduleReceiverId ReceiverIdOf(uint8_t first) {
  ScheduleReceiverId id{};
  // Bytes are first, first+1, and so on, wrapping modulo 256. ReceiverIdOf(1) gives bytes 1 to 16,
  // traced as {01020304-0506-0708-090A-0B0C0D0E0F10}, and ids with different firsts differ in
  // their first byte.
  for (int i = 0; i < 16; ++i) id.bytes[i] = static_cast<uint8_t>(first + i);
  return id;
}

// Interface-form time of a UTC calendar date-time.
inline uint64_t InterfaceTime(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
  // Seconds times 10,000,000 plus schedtime::kEpochOffset. For example, 9:00 and 8:00 on one day
  // differ by 3600 * 10,000,000 = 36,000,000,000.
  return static_cast<uint64_t>(UtcSeconds(year, month, day, hour, minute, second)) * 10000000ull +
         schedtime::kEpochOffset;
}
// The same tick count, without the epoch offset.
inline int64_t InternalTime(int year, int month, int day, int hour = 0, int minute = 0, int second = 0) {
  return UtcSeconds(year, month, day, hour, minute, second) * 10000000ll;
}

// A schedule of kind T in a holder that does not own it.
template <class T>
struct Held {
  // Declared before holder, so it is built first and destroyed after holder.
  T value;
  anyptr_t holder;
  // The holder points at value with its kind's descriptor; Descriptor() gives null for a T with no
  // schedule descriptor.
  Held() : holder(&value, Descriptor(), nullptr) {}
  // Copying is forbidden because a copy's holder would still point at the original's value.
  Held(const Held&) = delete;
  ~Held() { holder.object = nullptr; }  // the value is not the holder's
  T* operator->() { return &value; }
  // What SetSchedule takes; it stays valid only while this Held lives.
  const anyptr_t* get() const { return &holder; }
  static const SerObjDescriptor* Descriptor() { return FindScheduleDescriptor(T::kSerializationId); }
};

// Allocator, tracer, thread manager, registry, serializer, an XML storage over
// `document`, and a fake timer behind one locator.
struct SchedulerEnv {
  // Registry and timer go in first, so the serializer and the storage factory are created through
  // a locator that already holds them.
  SchedulerEnv() {
    env.locator.Put(IMetaInfoRegistry::IID, &registry);
    env.locator.Put(ITimer::IID, &timer);
    ModuleCreateInstance(&env.locator, kStorageSerializerClsid, IStorageSerializer::IID, serializer.receive_void());
    env.locator.Put(IStorageSerializer::IID, serializer.get());
    OpenStorage();
  }
  ~SchedulerEnv() {
    // Clearing the locator in the body runs before any member is destroyed, so no registered
    // pointer outlives what it points at.
    env.locator.Clear();
  }
  // A storage over the current document text, as after a restart.
  void OpenStorage() {
    // The old storage leaves the locator before it is deleted, so the locator never holds a freed
    // pointer.
    RemoveService(IPersistentStorage::IID);
    persistent.reset();
    objptr_t<IXmlStorageFactory> factory;
    ModuleCreateInstance(&env.locator, kXmlStorageFactoryClsid, IXmlStorageFactory::IID, factory.receive_void());
    // Reads document as it stands now, including whatever an earlier scheduler wrote into it.
    auto io = objptr_t<IIO>::adopt(SizeableMemoryIO::Create(document));
    objptr_t<IStorage> xml;
    factory->CreateXmlStorageFromStream(io.get(), false, xml.receive());
    // The new wrapper takes its own reference to xml, so xml may go at the end of this call.
    persistent.reset(new TestPersistentStorage(xml.get()));
    env.locator.Put(IPersistentStorage::IID, persistent.get());
  }
  void RemoveService(iid_t iid) {
    std::lock_guard<std::mutex> g(removedMutex);
    // Erases the entry directly, so a test can take a service such as the persistent storage out
    // before creating the scheduler.
    env.locator.services.erase(iid);
  }
  result_t Create(objptr_t<IScheduler>& out) {
    objptr_t<IObjectFactory> factory;
    // A failure to get the class's factory is returned as is, leaving out empty.
    result_t r = SystemGetObjectFactory(&env.locator, kSchedulerClsid, factory.receive());
    if (Failed(r)) return r;
    return factory->CreateInstance(&env.locator, IScheduler::IID, out.receive_void());
  }
  bool Traced(const std::string& text) {
    // Matches any substring of any traced line.
    for (auto& line : env.services.tracer.Lines())
      if (line.text.find(text) != std::string::npos) return true;
    return false;
  }

  // Declared first so the locator is built before, and destroyed after, every service registered
  // in it.
  ThreadEnv env;
  ScheduleMetaInfo registry;
  FakeTimer timer;
  objptr_t<IStorageSerializer> serializer;
  // Outlives every OpenStorage, which is how schedules survive a restart.
  string_t document;
  std::unique_ptr<TestPersistentStorage> persistent;
  std::mutex removedMutex;
};

}  // namespace testing
}  // namespace yla
