// Proxies, stubs and psfactory rows of the 18 remotable framework interfaces.
#include "yla/remote/generated/proxy_stub_base.h"
#include "yla/remote/generated/remotable_interfaces.h"
#include "yla/remote/generated/remoting_ps_factories.h"
#include "yla/remote/marshal/vector_helpers.h"
#include "yla/remote/protocol/wire_protocol.h"
#include "yla/system/memory_cache/memory_cache_interfaces.h"
#include "yla/system/scheduler/scheduler.h"
#include "yla/system/threads/thread_interfaces.h"

namespace yla {
namespace remote {

namespace {

namespace at = argtype;
using ReceiverId = ScheduleReceiverId;

// Cells shared by several interfaces, proxy side (P...) and stub side (S...).
using PId = ProxyIn<ReceiverId, &at::kId16Ptr, const ReceiverId&>;
using SId = StubIn<ReceiverId, &at::kId16Ptr, const ReceiverId&>;
using PU32 = ProxyIn<uint32_t, &at::kInt32Ptr>;
using SU32 = StubIn<uint32_t, &at::kInt32Ptr>;
using PU64 = ProxyIn<uint64_t, &at::kInt64Ptr>;
using SU64 = StubIn<uint64_t, &at::kInt64Ptr>;
using PTime = ProxyIn<uint64_t, &at::kDateTimePtr>;
using STime = StubIn<uint64_t, &at::kDateTimePtr>;
using PText = ProxyIn<wstring_t, &at::kWideStringPtr, const wstring_t&>;
using SText = StubIn<wstring_t, &at::kWideStringPtr, const wstring_t&>;
using PU32Out = ProxyInOut<uint32_t, &at::kInt32Ptr>;
using SU32Out = StubInOut<uint32_t, &at::kInt32Ptr>;
using PI32Out = ProxyInOut<int32_t, &at::kInt32Ptr>;
using SI32Out = StubInOut<int32_t, &at::kInt32Ptr>;
using PU64Out = ProxyInOut<uint64_t, &at::kInt64Ptr>;
using SU64Out = StubInOut<uint64_t, &at::kInt64Ptr>;
using PTimeOut = ProxyInOut<uint64_t, &at::kDateTimePtr>;
using STimeOut = StubInOut<uint64_t, &at::kDateTimePtr>;
using PTextOut = ProxyInOut<wstring_t, &at::kWideStringPtr>;
using STextOut = StubInOut<wstring_t, &at::kWideStringPtr>;

// ---------------------------------------------------------------------------
// IObject: known by no other interface; only the special methods.

class ObjectProxy final : public ProxyBase<IObject> {};

// IObject has no methods of its own, so every incoming id goes straight to the base's Special
// handler.
class ObjectStub final : public StubBase<IObject> {
 public:
  result_t Invoke(uint16_t m, const uint8_t* d, uint32_t n, vector_t<uint8_t>* r, IObject* c) override {
    return Special(m, d, n, r, c);
  }
};

// ---------------------------------------------------------------------------
// IServiceLocator: GetInterface is special method 1001.

class ServiceLocatorProxy final : public ProxyBase<IServiceLocator> {
 public:
  // Answered here without CallRemote. A null out gives eInvalidArgument, iid 0 and the locator IID
  // give this proxy with one added reference, and any other iid writes nullptr and gives
  // eNoInterface.
  result_t QueryInterface(iid_t iid, void** out) override {
    if (!out) return eInvalidArgument;
    if (iid != 0 && iid != IServiceLocator::IID) {
      *out = nullptr;
      return eNoInterface;
    }
    AddRef();
    *out = static_cast<IServiceLocator*>(this);
    return sOk;
  }
  // The whole request goes through RemoteLocatorGetInterface with this proxy's context; the engine
  // tests expect it to give back any handle for which no proxy can be made.
  result_t GetInterface(iid_t iid, clsid_t clsid, void** out) override {
    return RemoteLocatorGetInterface(&m_context, iid, clsid, out);
  }
  // The locator's second operation is never sent to the peer.
  result_t Reserved() { return eNotSupported; }
};

class ServiceLocatorStub final : public StubBase<IServiceLocator> {
 public:
  // Unlike the other stubs, there is no switch: every method id, unmasked, goes to
  // InvokeServiceLocatorStub with this stub's context.
  result_t Invoke(uint16_t m, const uint8_t* d, uint32_t n, vector_t<uint8_t>* r, IObject* c) override {
    return InvokeServiceLocatorStub(&m_context, m, d, n, r, c);
  }
};

// ---------------------------------------------------------------------------
// IScheduler

using PSchedule = ProxyIn<anyptr_t, &at::kScheduleHolderPtr, const anyptr_t*>;
using SSchedule = StubIn<anyptr_t, &at::kScheduleHolderPtr, const anyptr_t*>;
using PScheduleOut = ProxyInOut<anyptr_t, &at::kScheduleHolderPtr>;
using SScheduleOut = StubInOut<anyptr_t, &at::kScheduleHolderPtr>;
using PIds = ProxyInOut<vector_t<ReceiverId>, &at::kId16VectorPtr>;
using SIds = StubInOut<vector_t<ReceiverId>, &at::kId16VectorPtr>;
using PDescriptors = ProxyInOut<vector_t<ScheduleDescriptor>, &at::kScheduleDescriptorVectorPtr>;
using SDescriptors = StubInOut<vector_t<ScheduleDescriptor>, &at::kScheduleDescriptorVectorPtr>;

// Each method passes its index and one proxy cell per argument to CallRemote. The stub's switch
// must use the same index with matching stub cells in the same order. For example, AttachReceiver
// is 0 with PId and ProxyInInterface here, and SId and StubInInterface in SchedulerStub.
class SchedulerProxy final : public ProxyBase<IScheduler> {
 public:
  result_t AttachReceiver(const ReceiverId& id, IScheduleReceiver* receiver) override {
    return CallRemote<PId, ProxyInInterface<IScheduleReceiver>>(0, id, receiver);
  }
  result_t DetachReceiver(const ReceiverId& id) override { return CallRemote<PId>(1, id); }
  // Receiver ids travel under kId16Ptr, singly through PId and as a whole vector through PIds;
  // GetSchedules fills its ScheduleDescriptor vector the same way.
  result_t GetReceivers(vector_t<ReceiverId>* out) override { return CallRemote<PIds>(2, out); }
  result_t GetReceiver(const ReceiverId& id, IScheduleReceiver** out) override {
    return CallRemote<PId, ProxyOutInterface<IScheduleReceiver>>(3, id, out);
  }
  // PSchedule is declared with const anyptr_t*, the type SetSchedule takes, while GetSchedule uses
  // the in-out form to fill the caller's anyptr_t.
  result_t SetSchedule(const ReceiverId& id, uint32_t scheduleId, const anyptr_t* schedule) override {
    return CallRemote<PId, PU32, PSchedule>(4, id, scheduleId, schedule);
  }
  result_t RemoveSchedule(const ReceiverId& id, uint32_t scheduleId) override {
    return CallRemote<PId, PU32>(5, id, scheduleId);
  }
  result_t GetSchedule(const ReceiverId& id, uint32_t scheduleId, anyptr_t* out) override {
    return CallRemote<PId, PU32, PScheduleOut>(6, id, scheduleId, out);
  }
  result_t GetSchedules(const ReceiverId& id, vector_t<ScheduleDescriptor>* out) override {
    return CallRemote<PId, PDescriptors>(7, id, out);
  }
  // Methods without arguments send only their index: CallRemote<> has no cells, and the stub
  // answers them with Handle<>.
  result_t StartScheduling() override { return CallRemote<>(8); }
  result_t StopScheduling() override { return CallRemote<>(9); }
  result_t PumpScheduleEvents() override { return CallRemote<>(10); }
};

class SchedulerStub final : public StubBase<IScheduler> {
 public:
  result_t Invoke(uint16_t m, const uint8_t* d, uint32_t n, vector_t<uint8_t>* r, IObject* c) override {
    // kMethodIndexMask keeps only the index bits of m, so ids differing above the mask reach the
    // same case; an index without a case falls to Special, which receives m unmasked.
    switch (m & kMethodIndexMask) {
      // Each case names the IScheduler member to run and its stub cells, in the proxy's cell
      // order, and passes the request d and n, the reply r and the context c on unchanged.
      case 0: return Handle<SId, StubInInterface<IScheduleReceiver>>(&IScheduler::AttachReceiver, m, d, n, r, c);
      case 1: return Handle<SId>(&IScheduler::DetachReceiver, m, d, n, r, c);
      case 2: return Handle<SIds>(&IScheduler::GetReceivers, m, d, n, r, c);
      case 3: return Handle<SId, StubOutInterface<IScheduleReceiver>>(&IScheduler::GetReceiver, m, d, n, r, c);
      case 4: return Handle<SId, SU32, SSchedule>(&IScheduler::SetSchedule, m, d, n, r, c);
      case 5: return Handle<SId, SU32>(&IScheduler::RemoveSchedule, m, d, n, r, c);
      case 6: return Handle<SId, SU32, SScheduleOut>(&IScheduler::GetSchedule, m, d, n, r, c);
      case 7: return Handle<SId, SDescriptors>(&IScheduler::GetSchedules, m, d, n, r, c);
      case 8: return Handle<>(&IScheduler::StartScheduling, m, d, n, r, c);
      case 9: return Handle<>(&IScheduler::StopScheduling, m, d, n, r, c);
      case 10: return Handle<>(&IScheduler::PumpScheduleEvents, m, d, n, r, c);
      default: return Special(m, d, n, r, c);
    }
  }
};

// ---------------------------------------------------------------------------
// ITaskHandle

class TaskHandleProxy final : public ProxyBase<ITaskHandle> {
 public:
  result_t Wait() override { return CallRemote<>(0); }
  // The timeout goes as a 32-bit value under kInt32Ptr, the cell that the stub's case 1 reads.
  result_t WaitFor(uint32_t ms) override { return CallRemote<PU32>(1, ms); }
  result_t Cancel() override { return CallRemote<>(2); }
};

class TaskHandleStub final : public StubBase<ITaskHandle> {
 public:
  result_t Invoke(uint16_t m, const uint8_t* d, uint32_t n, vector_t<uint8_t>* r, IObject* c) override {
    switch (m & kMethodIndexMask) {
      case 0: return Handle<>(&ITaskHandle::Wait, m, d, n, r, c);
      case 1: return Handle<SU32>(&ITaskHandle::WaitFor, m, d, n, r, c);
      case 2: return Handle<>(&ITaskHandle::Cancel, m, d, n, r, c);
      default: return Special(m, d, n, r, c);
    }
  }
};

// ---------------------------------------------------------------------------
// IMemoryCache: Read and Write carry the whole buffer both ways.

class MemoryCacheProxy final : public ProxyBase<IMemoryCache> {
 public:
  result_t Read(uint64_t position, byte_range_t* range) override {
    // Read sends its range through ProxyBytes and Write through ProxyConstBytes. The stub mirrors
    // them with StubBytes of the mutable and the const pointer type.
    return CallRemote<PU64, ProxyBytes>(0, position, range);
  }
  result_t Write(uint64_t position, const byte_range_t* range) override {
    return CallRemote<PU64, ProxyConstBytes>(1, position, range);
  }
  result_t Flush() override { return CallRemote<>(2); }
  // GetSize uses an in-out 64-bit cell and SetSize a plain 64-bit input, both under the kInt64Ptr
  // tag.
  result_t GetSize(uint64_t* out) override { return CallRemote<PU64Out>(3, out); }
  result_t SetSize(uint64_t size) override { return CallRemote<PU64>(4, size); }
};

class MemoryCacheStub final : public StubBase<IMemoryCache> {
 public:
  result_t Invoke(uint16_t m, const uint8_t* d, uint32_t n, vector_t<uint8_t>* r, IObject* c) override {
    switch (m & kMethodIndexMask) {
      case 0: return Handle<SU64, StubBytes<byte_range_t*>>(&IMemoryCache::Read, m, d, n, r, c);
      case 1: return Handle<SU64, StubBytes<const byte_range_t*>>(&IMemoryCache::Write, m, d, n, r, c);
      case 2: return Handle<>(&IMemoryCache::Flush, m, d, n, r, c);
      case 3: return Handle<SU64Out>(&IMemoryCache::GetSize, m, d, n, r, c);
      case 4: return Handle<SU64>(&IMemoryCache::SetSize, m, d, n, r, c);
      default: return Special(m, d, n, r, c);
    }
  }
};

// ---------------------------------------------------------------------------
// The disk interfaces

class DiskSystemProxy final : public ProxyBase<IDiskSystem> {
 public:
  // Each getter returns an interface through ProxyOutInterface of that interface; the two lookups
  // by name first send the name as a wide string through PText.
  result_t GetLogicalDrives(ILogicalDriveEnumerator** out) override {
    return CallRemote<ProxyOutInterface<ILogicalDriveEnumerator>>(0, out);
  }
  result_t GetPhysicalDisks(IPhysicalDiskEnumerator** out) override {
    return CallRemote<ProxyOutInterface<IPhysicalDiskEnumerator>>(1, out);
  }
  result_t GetLogicalDrive(const wstring_t& name, ILogicalDrive** out) override {
    return CallRemote<PText, ProxyOutInterface<ILogicalDrive>>(2, name, out);
  }
  result_t GetPhysicalDisk(const wstring_t& name, IPhysicalDisk** out) override {
    return CallRemote<PText, ProxyOutInterface<IPhysicalDisk>>(3, name, out);
  }
};

// The cases must keep DiskSystemProxy's order: the enumerators at 0 and 1, the lookups by name at
// 2 and 3.
class DiskSystemStub final : public StubBase<IDiskSystem> {
 public:
  result_t Invoke(uint16_t m, const uint8_t* d, uint32_t n, vector_t<uint8_t>* r, IObject* c) override {
    switch (m & kMethodIndexMask) {
      case 0: return Handle<StubOutInterface<ILogicalDriveEnumerator>>(&IDiskSystem::GetLogicalDrives, m, d, n, r, c);
      case 1: return Handle<StubOutInterface<IPhysicalDiskEnumerator>>(&IDiskSystem::GetPhysicalDisks, m, d, n, r, c);
      case 2: return Handle<SText, StubOutInterface<ILogicalDrive>>(&IDiskSystem::GetLogicalDrive, m, d, n, r, c);
      case 3: return Handle<SText, StubOutInterface<IPhysicalDisk>>(&IDiskSystem::GetPhysicalDisk, m, d, n, r, c);
      default: return Special(m, d, n, r, c);
    }
  }
};

// The three enumerators: Reset, then two methods handing out an item.
template <class E, class Item>
class EnumeratorProxy final : public ProxyBase<E> {
 public:
  // CallRemote is a member of the dependent base ProxyBase<E>, so the call needs this-> and the
  // template keyword to be parsed as a member template call.
  result_t Reset() override { return this->template CallRemote<>(0); }
  // Next and Current share one cell type and differ only in index, 1 and 2, which the stub's cases
  // must match.
  result_t Next(Item** out) override { return this->template CallRemote<ProxyOutInterface<Item>>(1, out); }
  result_t Current(Item** out) override { return this->template CallRemote<ProxyOutInterface<Item>>(2, out); }
};

// One stub template serves all three enumerators: E supplies the member pointers, and Item the
// interface type of the objects handed out.
template <class E, class Item>
class EnumeratorStub final : public StubBase<E> {
 public:
  result_t Invoke(uint16_t m, const uint8_t* d, uint32_t n, vector_t<uint8_t>* r, IObject* c) override {
    switch (m & kMethodIndexMask) {
      case 0: return this->template Handle<>(&E::Reset, m, d, n, r, c);
      case 1: return this->template Handle<StubOutInterface<Item>>(&E::Next, m, d, n, r, c);
      case 2: return this->template Handle<StubOutInterface<Item>>(&E::Current, m, d, n, r, c);
      default: return this->Special(m, d, n, r, c);
    }
  }
};

class LogicalDriveProxy final : public ProxyBase<ILogicalDrive> {
 public:
  result_t GetMountPoints(vector_t<wstring_t>* out) override {
    // Mount points come back as a vector of wide strings under kWideStringVectorPtr, the tag the
    // stub's case 0 also uses.
    return CallRemote<ProxyInOut<vector_t<wstring_t>, &at::kWideStringVectorPtr>>(0, out);
  }
  // GetInfo moves a whole LogicalDriveInfo through ProxyStructure, paired with StubStructure on
  // the stub side; GetGeometry and GetLocation below work the same way.
  result_t GetInfo(LogicalDriveInfo* out) override { return CallRemote<ProxyStructure<LogicalDriveInfo>>(1, out); }
  result_t GetPhysicalDisk(IPhysicalDisk** out) override { return CallRemote<ProxyOutInterface<IPhysicalDisk>>(2, out); }
};

class LogicalDriveStub final : public StubBase<ILogicalDrive> {
 public:
  result_t Invoke(uint16_t m, const uint8_t* d, uint32_t n, vector_t<uint8_t>* r, IObject* c) override {
    switch (m & kMethodIndexMask) {
      case 0:
        return Handle<StubInOut<vector_t<wstring_t>, &at::kWideStringVectorPtr>>(&ILogicalDrive::GetMountPoints, m, d,
                                                                                 n, r, c);
      case 1: return Handle<StubStructure<LogicalDriveInfo>>(&ILogicalDrive::GetInfo, m, d, n, r, c);
      case 2: return Handle<StubOutInterface<IPhysicalDisk>>(&ILogicalDrive::GetPhysicalDisk, m, d, n, r, c);
      default: return Special(m, d, n, r, c);
    }
  }
};

class PhysicalDiskProxy final : public ProxyBase<IPhysicalDisk> {
 public:
  // GetNumber is signed but shares the kInt32Ptr tag with the unsigned cells; only the C++ type
  // differs.
  result_t GetNumber(int32_t* out) override { return CallRemote<PI32Out>(0, out); }
  result_t GetName(wstring_t* out) override { return CallRemote<PTextOut>(1, out); }
  result_t GetGeometry(PhysicalDiskGeometry* out) override {
    return CallRemote<ProxyStructure<PhysicalDiskGeometry>>(2, out);
  }
  // IsRemovable builds its in-out bool cell inline rather than using one of the shared aliases.
  result_t IsRemovable(bool* out) override { return CallRemote<ProxyInOut<bool, &at::kBoolPtr>>(3, out); }
  result_t GetPartitions(IDiskPartitionEnumerator** out) override {
    return CallRemote<ProxyOutInterface<IDiskPartitionEnumerator>>(4, out);
  }
};

class PhysicalDiskStub final : public StubBase<IPhysicalDisk> {
 public:
  result_t Invoke(uint16_t m, const uint8_t* d, uint32_t n, vector_t<uint8_t>* r, IObject* c) override {
    switch (m & kMethodIndexMask) {
      case 0: return Handle<SI32Out>(&IPhysicalDisk::GetNumber, m, d, n, r, c);
      case 1: return Handle<STextOut>(&IPhysicalDisk::GetName, m, d, n, r, c);
      case 2: return Handle<StubStructure<PhysicalDiskGeometry>>(&IPhysicalDisk::GetGeometry, m, d, n, r, c);
      case 3: return Handle<StubInOut<bool, &at::kBoolPtr>>(&IPhysicalDisk::IsRemovable, m, d, n, r, c);
      case 4: return Handle<StubOutInterface<IDiskPartitionEnumerator>>(&IPhysicalDisk::GetPartitions, m, d, n, r, c);
      default: return Special(m, d, n, r, c);
    }
  }
};

class DiskPartitionProxy final : public ProxyBase<IDiskPartition> {
 public:
  result_t GetNumber(int32_t* out) override { return CallRemote<PI32Out>(0, out); }
  result_t GetLogicalDrive(ILogicalDrive** out) override { return CallRemote<ProxyOutInterface<ILogicalDrive>>(1, out); }
  result_t GetLocation(DiskPartitionLocation* out) override {
    return CallRemote<ProxyStructure<DiskPartitionLocation>>(2, out);
  }
  // GetSubPartitions returns the same enumerator interface as IPhysicalDisk::GetPartitions, so
  // both hand out the interface that kDiskPartitionEnumeratorRow serves.
  result_t GetSubPartitions(IDiskPartitionEnumerator** out) override {
    return CallRemote<ProxyOutInterface<IDiskPartitionEnumerator>>(3, out);
  }
};

class DiskPartitionStub final : public StubBase<IDiskPartition> {
 public:
  result_t Invoke(uint16_t m, const uint8_t* d, uint32_t n, vector_t<uint8_t>* r, IObject* c) override {
    switch (m & kMethodIndexMask) {
      case 0: return Handle<SI32Out>(&IDiskPartition::GetNumber, m, d, n, r, c);
      case 1: return Handle<StubOutInterface<ILogicalDrive>>(&IDiskPartition::GetLogicalDrive, m, d, n, r, c);
      case 2: return Handle<StubStructure<DiskPartitionLocation>>(&IDiskPartition::GetLocation, m, d, n, r, c);
      case 3:
        return Handle<StubOutInterface<IDiskPartitionEnumerator>>(&IDiskPartition::GetSubPartitions, m, d, n, r, c);
      default: return Special(m, d, n, r, c);
    }
  }
};

// ---------------------------------------------------------------------------
// Property bag and its enumerator: pointer parameters, null refused.

using PVariantIn = ProxyInPtr<variant_t, &at::kVariantPtr>;
using SVariantIn = StubInPtr<variant_t, &at::kVariantPtr>;
using PVariantOut = ProxyInOutPtr<variant_t, &at::kVariantPtr>;
using SVariantOut = StubInOutPtr<variant_t, &at::kVariantPtr>;
using PCountOut = ProxyInOutPtr<uint32_t, &at::kInt32Ptr>;
using SCountOut = StubInOutPtr<uint32_t, &at::kInt32Ptr>;

class PropertyBagProxy final : public ProxyBase<IPropertyBag> {
 public:
  // The Ptr cell forms take the variant_t* and uint32_t* parameters directly; GetProperty pairs a
  // plain id with an in-out variant, while SetProperty pairs it with an input-only one.
  result_t GetProperty(uint32_t id, variant_t* value) override { return CallRemote<PU32, PVariantOut>(0, id, value); }
  result_t SetProperty(uint32_t id, const variant_t* value) override {
    return CallRemote<PU32, PVariantIn>(1, id, value);
  }
  result_t EnumProperties(IPropertyEnumerator** out) override {
    return CallRemote<ProxyOutInterface<IPropertyEnumerator>>(2, out);
  }
  // GetCount goes through the pointer form PCountOut, not the PU32Out that other 32-bit outputs in
  // this file use.
  result_t GetCount(uint32_t* count) override { return CallRemote<PCountOut>(3, count); }
};

class PropertyBagStub final : public StubBase<IPropertyBag> {
 public:
  result_t Invoke(uint16_t m, const uint8_t* d, uint32_t n, vector_t<uint8_t>* r, IObject* c) override {
    switch (m & kMethodIndexMask) {
      case 0: return Handle<SU32, SVariantOut>(&IPropertyBag::GetProperty, m, d, n, r, c);
      case 1: return Handle<SU32, SVariantIn>(&IPropertyBag::SetProperty, m, d, n, r, c);
      case 2: return Handle<StubOutInterface<IPropertyEnumerator>>(&IPropertyBag::EnumProperties, m, d, n, r, c);
      case 3: return Handle<SCountOut>(&IPropertyBag::GetCount, m, d, n, r, c);
      default: return Special(m, d, n, r, c);
    }
  }
};

class PropertyEnumeratorProxy final : public ProxyBase<IPropertyEnumerator> {
 public:
  result_t Reset() override { return CallRemote<>(0); }
  // Next reuses PCountOut for the property id, which is also a uint32_t out pointer, followed by
  // the variant.
  result_t Next(uint32_t* id, variant_t* value) override { return CallRemote<PCountOut, PVariantOut>(1, id, value); }
  result_t Skip(uint32_t count) override { return CallRemote<PU32>(2, count); }
};

class PropertyEnumeratorStub final : public StubBase<IPropertyEnumerator> {
 public:
  result_t Invoke(uint16_t m, const uint8_t* d, uint32_t n, vector_t<uint8_t>* r, IObject* c) override {
    switch (m & kMethodIndexMask) {
      case 0: return Handle<>(&IPropertyEnumerator::Reset, m, d, n, r, c);
      case 1: return Handle<SCountOut, SVariantOut>(&IPropertyEnumerator::Next, m, d, n, r, c);
      case 2: return Handle<SU32>(&IPropertyEnumerator::Skip, m, d, n, r, c);
      default: return Special(m, d, n, r, c);
    }
  }
};

// ---------------------------------------------------------------------------
// Item properties, a 32-bit value and two actions.

class ItemPropertiesProxy final : public ProxyBase<IItemProperties> {
 public:
  // Attributes and size use the plain integer tags, while the three times are uint64_t values sent
  // under kDateTimePtr. Getters take indices 0 to 5 and setters 6 to 9.
  result_t GetName(wstring_t* out) override { return CallRemote<PTextOut>(0, out); }
  result_t GetAttributes(uint32_t* out) override { return CallRemote<PU32Out>(1, out); }
  result_t GetCreationTime(uint64_t* out) override { return CallRemote<PTimeOut>(2, out); }
  result_t GetLastAccessTime(uint64_t* out) override { return CallRemote<PTimeOut>(3, out); }
  result_t GetLastWriteTime(uint64_t* out) override { return CallRemote<PTimeOut>(4, out); }
  result_t GetSize(uint64_t* out) override { return CallRemote<PU64Out>(5, out); }
  result_t SetAttributes(uint32_t value) override { return CallRemote<PU32>(6, value); }
  result_t SetCreationTime(uint64_t value) override { return CallRemote<PTime>(7, value); }
  result_t SetLastAccessTime(uint64_t value) override { return CallRemote<PTime>(8, value); }
  result_t SetLastWriteTime(uint64_t value) override { return CallRemote<PTime>(9, value); }
};

class ItemPropertiesStub final : public StubBase<IItemProperties> {
 public:
  // X only shortens the member pointers; the case order must stay that of ItemPropertiesProxy.
  result_t Invoke(uint16_t m, const uint8_t* d, uint32_t n, vector_t<uint8_t>* r, IObject* c) override {
    using X = IItemProperties;
    switch (m & kMethodIndexMask) {
      case 0: return Handle<STextOut>(&X::GetName, m, d, n, r, c);
      case 1: return Handle<SU32Out>(&X::GetAttributes, m, d, n, r, c);
      case 2: return Handle<STimeOut>(&X::GetCreationTime, m, d, n, r, c);
      case 3: return Handle<STimeOut>(&X::GetLastAccessTime, m, d, n, r, c);
      case 4: return Handle<STimeOut>(&X::GetLastWriteTime, m, d, n, r, c);
      case 5: return Handle<SU64Out>(&X::GetSize, m, d, n, r, c);
      case 6: return Handle<SU32>(&X::SetAttributes, m, d, n, r, c);
      case 7: return Handle<STime>(&X::SetCreationTime, m, d, n, r, c);
      case 8: return Handle<STime>(&X::SetLastAccessTime, m, d, n, r, c);
      case 9: return Handle<STime>(&X::SetLastWriteTime, m, d, n, r, c);
      default: return Special(m, d, n, r, c);
    }
  }
};

class Value32Proxy final : public ProxyBase<IValue32> {
 public:
  // The engine tests drive this proxy: Get is index 0, the methodId their traces show, and it
  // returns the target's value through the in-out cell.
  result_t Get(uint32_t* out) override { return CallRemote<PU32Out>(0, out); }
  result_t Set(uint32_t value) override { return CallRemote<PU32>(1, value); }
  result_t GetDefault(uint32_t* out) override { return CallRemote<PU32Out>(2, out); }
};

class Value32Stub final : public StubBase<IValue32> {
 public:
  result_t Invoke(uint16_t m, const uint8_t* d, uint32_t n, vector_t<uint8_t>* r, IObject* c) override {
    switch (m & kMethodIndexMask) {
      case 0: return Handle<SU32Out>(&IValue32::Get, m, d, n, r, c);
      case 1: return Handle<SU32>(&IValue32::Set, m, d, n, r, c);
      case 2: return Handle<SU32Out>(&IValue32::GetDefault, m, d, n, r, c);
      default: return Special(m, d, n, r, c);
    }
  }
};

// One proxy template serves both IActionA and IActionB, whose only remote method is Run at index
// 0.
template <class A>
class ActionProxy final : public ProxyBase<A> {
 public:
  result_t Run() override { return this->template CallRemote<>(0); }
};

template <class A>
class ActionStub final : public StubBase<A> {
 public:
  result_t Invoke(uint16_t m, const uint8_t* d, uint32_t n, vector_t<uint8_t>* r, IObject* c) override {
    // No switch is needed: index 0 runs Run, and any other m goes to Special.
    if ((m & kMethodIndexMask) == 0) return this->template Handle<>(&A::Run, m, d, n, r, c);
    return this->Special(m, d, n, r, c);
  }
};

// ---------------------------------------------------------------------------
// Rows

template <class P, class S>
constexpr PSFactoryEntry Row() {
  // The row's iid comes from the proxy type alone, so P and S must serve the same interface; the
  // two creators are instantiated for these exact types.
  return PSFactoryEntry{&CreateProxyObject<P>, &CreateStubObject<S>, P::Interface::IID};
}

// Each row is a namespace-scope object, so its address can be a template argument of
// CreatePSFactoryFor and an entry in FindRemotablePSFactoryEntry's list.
const PSFactoryEntry kServiceLocatorRow = Row<ServiceLocatorProxy, ServiceLocatorStub>();
const PSFactoryEntry kObjectRow = Row<ObjectProxy, ObjectStub>();
const PSFactoryEntry kSchedulerRow = Row<SchedulerProxy, SchedulerStub>();
const PSFactoryEntry kTaskHandleRow = Row<TaskHandleProxy, TaskHandleStub>();
const PSFactoryEntry kActionBRow = Row<ActionProxy<IActionB>, ActionStub<IActionB>>();
const PSFactoryEntry kDiskPartitionRow = Row<DiskPartitionProxy, DiskPartitionStub>();
// The enumerator rows instantiate both templates with the enumerator and its item interface, and
// proxy and stub must be given the same pair.
const PSFactoryEntry kDiskPartitionEnumeratorRow =
    Row<EnumeratorProxy<IDiskPartitionEnumerator, IDiskPartition>, EnumeratorStub<IDiskPartitionEnumerator, IDiskPartition>>();
const PSFactoryEntry kDiskSystemRow = Row<DiskSystemProxy, DiskSystemStub>();
const PSFactoryEntry kLogicalDriveRow = Row<LogicalDriveProxy, LogicalDriveStub>();
const PSFactoryEntry kLogicalDriveEnumeratorRow =
    Row<EnumeratorProxy<ILogicalDriveEnumerator, ILogicalDrive>, EnumeratorStub<ILogicalDriveEnumerator, ILogicalDrive>>();
const PSFactoryEntry kPhysicalDiskRow = Row<PhysicalDiskProxy, PhysicalDiskStub>();
const PSFactoryEntry kPhysicalDiskEnumeratorRow =
    Row<EnumeratorProxy<IPhysicalDiskEnumerator, IPhysicalDisk>, EnumeratorStub<IPhysicalDiskEnumerator, IPhysicalDisk>>();
const PSFactoryEntry kValue32Row = Row<Value32Proxy, Value32Stub>();
const PSFactoryEntry kMemoryCacheRow = Row<MemoryCacheProxy, MemoryCacheStub>();
const PSFactoryEntry kItemPropertiesRow = Row<ItemPropertiesProxy, ItemPropertiesStub>();
const PSFactoryEntry kActionARow = Row<ActionProxy<IActionA>, ActionStub<IActionA>>();
const PSFactoryEntry kPropertyBagRow = Row<PropertyBagProxy, PropertyBagStub>();
const PSFactoryEntry kPropertyEnumeratorRow = Row<PropertyEnumeratorProxy, PropertyEnumeratorStub>();

}  // namespace

// Each entry pairs an iid with a creator bound at compile time to one row; Loopback::FactoryFor
// scans it in order and takes the first matching iid. The iid here is written by hand and must
// equal that row's P::Interface::IID.
const RemotablePSFactoryRow kRemotablePSFactories[kRemotablePSFactoryCount] = {
    {IServiceLocator::IID, &CreatePSFactoryFor<&kServiceLocatorRow>},
    {IObject::IID, &CreatePSFactoryFor<&kObjectRow>},
    {IScheduler::IID, &CreatePSFactoryFor<&kSchedulerRow>},
    {ITaskHandle::IID, &CreatePSFactoryFor<&kTaskHandleRow>},
    {IActionB::IID, &CreatePSFactoryFor<&kActionBRow>},
    {IDiskPartition::IID, &CreatePSFactoryFor<&kDiskPartitionRow>},
    {IDiskPartitionEnumerator::IID, &CreatePSFactoryFor<&kDiskPartitionEnumeratorRow>},
    {IDiskSystem::IID, &CreatePSFactoryFor<&kDiskSystemRow>},
    {ILogicalDrive::IID, &CreatePSFactoryFor<&kLogicalDriveRow>},
    {ILogicalDriveEnumerator::IID, &CreatePSFactoryFor<&kLogicalDriveEnumeratorRow>},
    {IPhysicalDisk::IID, &CreatePSFactoryFor<&kPhysicalDiskRow>},
    {IPhysicalDiskEnumerator::IID, &CreatePSFactoryFor<&kPhysicalDiskEnumeratorRow>},
    {IValue32::IID, &CreatePSFactoryFor<&kValue32Row>},
    {IMemoryCache::IID, &CreatePSFactoryFor<&kMemoryCacheRow>},
    {IItemProperties::IID, &CreatePSFactoryFor<&kItemPropertiesRow>},
    {IActionA::IID, &CreatePSFactoryFor<&kActionARow>},
    {IPropertyBag::IID, &CreatePSFactoryFor<&kPropertyBagRow>},
    {IPropertyEnumerator::IID, &CreatePSFactoryFor<&kPropertyEnumeratorRow>},
};

// Walks the same 18 rows, in the table's order, and returns the first whose iid matches, or
// nullptr; unlike the table, it gives the entry itself rather than a factory creator.
const PSFactoryEntry* FindRemotablePSFactoryEntry(iid_t iid) {
  // A function-local static, initialized once on the first call, even when first callers run
  // concurrently.
  static const PSFactoryEntry* const kRows[kRemotablePSFactoryCount] = {
      &kServiceLocatorRow, &kObjectRow, &kSchedulerRow, &kTaskHandleRow, &kActionBRow, &kDiskPartitionRow,
      &kDiskPartitionEnumeratorRow, &kDiskSystemRow, &kLogicalDriveRow, &kLogicalDriveEnumeratorRow,
      &kPhysicalDiskRow, &kPhysicalDiskEnumeratorRow, &kValue32Row, &kMemoryCacheRow, &kItemPropertiesRow,
      &kActionARow, &kPropertyBagRow, &kPropertyEnumeratorRow};
  for (const PSFactoryEntry* row : kRows)
    if (row->iid == iid) return row;
  return nullptr;
}

}  // namespace remote
}  // namespace yla
