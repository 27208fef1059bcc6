// The three read-only meta-information providers over constant tables.
#include "yla/rtl/object/object.h"
#include "yla/rtl/serialization/meta_info.h"
#include "yla/system/descriptors/static_meta_info.h"
#include "yla/system/memory_cache/memory_cache_interfaces.h"
#include "yla/system/scheduler/schedule_records.h"

namespace yla {

namespace {

// One row of a constant table: the serialization id a caller asks for and the descriptor handed
// back for it. Rows are searched in table order, so if an id ever appeared twice the first row
// would win.
struct ProviderEntry {
  uint32_t id;
  const SerObjDescriptor* descriptor;
};

// The order of these rows is the order EnumerateIds reports, and the tests pin it. Rows whose id
// also appears in the system table point at the same descriptor objects, so both providers hand
// out identical pointers for those ids.
const ProviderEntry kScheduleTable[] = {
    {0xe3e842c7, &kScheduleConditionsDescriptor}, {0xa27cc0f9, &kScheduleBaseDescriptor},
    {0x8afdef28, &kDailyScheduleDescriptor},      {0x5aaf69c8, &kExactTimeScheduleDescriptor},
    {0xa8860bae, &kMonthlyScheduleDescriptor},    {0x6e3fbe91, &kOnStartScheduleDescriptor},
    {0x874a7faa, &kSecondsScheduleDescriptor},    {0xd6426858, &kWeeklyScheduleDescriptor},
    {0x141c3d6c, &kScheduleDescriptorDescriptor}, {0xd5974e38, &kScheduleEntryDescriptor},
    {0xfa494d3a, &kSchedulerSettingsDescriptor},  {0xa263242d, &kPhysicalDiskGeometryDescriptor},
    {0xb2a50d78, &kDiskPartitionLocationDescriptor}, {0xe29cd1eb, &kLogicalDriveInfoDescriptor},
};

const ProviderEntry kThreadTable[] = {
    {0x8447e76f, &kThreadPoolSettingsDescriptor},
    {0xb169848c, &kThreadManagerSettingsDescriptor},
    {0x31752e60, &kThreadPoolParamsDescriptor},
};

const ProviderEntry kSystemTable[] = {
    {0x58e5a230, &kIpv4Descriptor},
    {0x5b61765e, &kIpv6Descriptor},
    {0xb1550054, &kIpDescriptor},
    {0xfadbe59c, &kIpv4EndpointDescriptor},
    {0x16e07b03, &kIpv6EndpointDescriptor},
    {0x0202d02f, &kIpEndpointDescriptor},
    {0xb5a0cbe9, &kMac48AddressDescriptor},
    {0x5381c7b1, &kMac64AddressDescriptor},
    {0xe3e842c7, &kScheduleConditionsDescriptor},
    {0xa27cc0f9, &kScheduleBaseDescriptor},
    {0x8afdef28, &kDailyScheduleDescriptor},
    {0x5aaf69c8, &kExactTimeScheduleDescriptor},
    {0xa8860bae, &kMonthlyScheduleDescriptor},
    {0x6e3fbe91, &kOnStartScheduleDescriptor},
    {0x874a7faa, &kSecondsScheduleDescriptor},
    {0xd6426858, &kWeeklyScheduleDescriptor},
    {0x141c3d6c, &kScheduleDescriptorDescriptor},
    {0xd5974e38, &kScheduleEntryDescriptor},
    {0xfa494d3a, &kSchedulerSettingsDescriptor},
    {0xb169848c, &kThreadManagerSettingsDescriptor},
    {0x8447e76f, &kThreadPoolSettingsDescriptor},
    {0x554ba3b3, &kMemoryCacheSettings2Descriptor},
    {0x224c9325, &kMemoryCacheSettings3Descriptor},
};

// Each adapter exposes one array through static Begin and Count, so the provider template needs no
// per-instance state. Count is computed from sizeof, e.g. 14 rows for the schedule table and 3 for
// the thread table.
struct ScheduleTable {
  static const ProviderEntry* Begin() { return kScheduleTable; }
  static uint32_t Count() { return sizeof(kScheduleTable) / sizeof(kScheduleTable[0]); }
};
struct ThreadTable {
  static const ProviderEntry* Begin() { return kThreadTable; }
  static uint32_t Count() { return sizeof(kThreadTable) / sizeof(kThreadTable[0]); }
};
struct SystemTable {
  static const ProviderEntry* Begin() { return kSystemTable; }
  static uint32_t Count() { return sizeof(kSystemTable) / sizeof(kSystemTable[0]); }
};

// Read-only provider over one Table. It answers both interfaces in `interfaces`, but every
// mutating registry call reports eNotImplemented.
template <class Table>
class StaticMetaInfoProvider : public ObjectRootEx<AllocatorStrategy>,
                               public IMetaInfoProvider,
                               public IMetaInfoRegistry {
 public:
  using interfaces = InterfaceList<IMetaInfoProvider, IMetaInfoRegistry>;
  explicit StaticMetaInfoProvider(IServiceLocator* locator) : ObjectRootEx(locator) {}

  // Appends the table's ids after whatever the vector already holds, since it is never cleared.
  // For example, a vector holding {7} becomes 7 followed by the three thread ids. It reserves only
  // when capacity is below the row count, and any exception from the vector becomes a result code.
  result_t EnumerateIds(vector_t<uint32_t>* ids) override {
    if (!ids) return eInvalidArgument;
    try {
      if (ids->capacity() < Table::Count()) ids->reserve(Table::Count());
      for (uint32_t i = 0; i < Table::Count(); ++i) ids->push_back(Table::Begin()[i].id);
      return sOk;
    } catch (...) {
      return ResultFromCurrentException();
    }
  }

  // Linear scan for the first row with a matching id. *out is written only on a match, so on
  // eNotFound the caller's pointer keeps its previous value, which the tests rely on.
  result_t GetMetaInfo(uint32_t id, const SerObjDescriptor** out) override {
    if (!out) return eInvalidArgument;
    for (uint32_t i = 0; i < Table::Count(); ++i) {
      if (Table::Begin()[i].id == id) {
        *out = Table::Begin()[i].descriptor;
        return sOk;
      }
    }
    return eNotFound;
  }

  // Both registration forms and unregistration are refused, so what each provider serves is fixed
  // by its table.
  result_t RegisterMetaInfo(const SerObjDescriptor*) override { return eNotImplemented; }
  result_t RegisterMetaInfo(uint32_t, const SerObjDescriptor*) override { return eNotImplemented; }
  result_t UnregisterMetaInfo(uint32_t) override { return eNotImplemented; }
};

}  // namespace

// Each maker binds one table to the shared provider template and builds a class factory for it;
// the three differ only in the table they bind.
result_t MakeScheduleMetaInfoProviderClass(IServiceLocator* locator, IObjectFactory** out) {
  return MakeClassFactory<StaticMetaInfoProvider<ScheduleTable>>(locator, out);
}

result_t MakeThreadMetaInfoProviderClass(IServiceLocator* locator, IObjectFactory** out) {
  return MakeClassFactory<StaticMetaInfoProvider<ThreadTable>>(locator, out);
}

result_t MakeSystemMetaInfoProviderClass(IServiceLocator* locator, IObjectFactory** out) {
  return MakeClassFactory<StaticMetaInfoProvider<SystemTable>>(locator, out);
}

}  // namespace yla
