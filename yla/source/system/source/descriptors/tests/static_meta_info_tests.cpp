// The static providers' tables, the descriptors they hold and the value
// operations of those descriptors.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "module/class_switches.h"
#include "testing/fake_services.h"
#include "yla/rtl/net/ip_address.h"
#include "yla/rtl/serialization/meta_info.h"
#include "yla/system/descriptors/static_meta_info.h"
#include "yla/system/scheduler/schedule_records.h"

namespace yla {
namespace {

// Creates providers through the system module's object factory and releases all of them in
// TearDown. It then requires the allocator to be back at one reference with allocations and frees
// balanced, so a reference leaked anywhere fails the test.
class StaticProviders : public ::testing::Test {
 protected:
  // The factory is released right after use. The provider is recorded in `made`, so TearDown owns
  // its only reference and tests never release providers themselves.
  IMetaInfoProvider* Make(clsid_t clsid) {
    IObjectFactory* factory = nullptr;
    EXPECT_EQ(sOk, SystemGetObjectFactory(&services.locator, clsid, &factory));
    IMetaInfoProvider* provider = nullptr;
    EXPECT_EQ(sOk, factory->CreateInstance(&services.locator, 0, out_ptr(&provider)));
    factory->Release();
    made.push_back(provider);
    return provider;
  }
  void TearDown() override {
    for (IMetaInfoProvider* p : made) p->Release();
    EXPECT_EQ(1u, services.allocator.refs.load());
    EXPECT_EQ(services.allocator.allocs.load(), services.allocator.frees.load());
  }
  // Copies the enumerated ids into a std::vector so they compare directly with the expected lists.
  static std::vector<uint32_t> Ids(IMetaInfoProvider* p) {
    vector_t<uint32_t> ids;
    EXPECT_EQ(sOk, p->EnumerateIds(&ids));
    return std::vector<uint32_t>(ids.begin(), ids.end());
  }

  testing::TestServices services;
  std::vector<IMetaInfoProvider*> made;
};

// Expected ids in table order. These must match the provider tables row for row, including the
// rows that the schedule and system lists share.
const std::vector<uint32_t> kScheduleIds = {0xe3e842c7, 0xa27cc0f9, 0x8afdef28, 0x5aaf69c8, 0xa8860bae,
                                            0x6e3fbe91, 0x874a7faa, 0xd6426858, 0x141c3d6c, 0xd5974e38,
                                            0xfa494d3a, 0xa263242d, 0xb2a50d78, 0xe29cd1eb};
const std::vector<uint32_t> kThreadIds = {0x8447e76f, 0xb169848c, 0x31752e60};
const std::vector<uint32_t> kSystemIds = {0x58e5a230, 0x5b61765e, 0xb1550054, 0xfadbe59c, 0x16e07b03, 0x0202d02f,
                                          0xb5a0cbe9, 0x5381c7b1, 0xe3e842c7, 0xa27cc0f9, 0x8afdef28, 0x5aaf69c8,
                                          0xa8860bae, 0x6e3fbe91, 0x874a7faa, 0xd6426858, 0x141c3d6c, 0xd5974e38,
                                          0xfa494d3a, 0xb169848c, 0x8447e76f, 0x554ba3b3, 0x224c9325};

// For each provider, checks the enumerated order and that every id resolves to a descriptor whose
// SerializationId equals that id and which has both a helper and a field list.
TEST_F(StaticProviders, TablesListTheirIdsInOrderWithMatchingDescriptors) {
  const struct {
    clsid_t clsid;
    const std::vector<uint32_t>* ids;
  } tables[] = {{kScheduleMetaInfoProviderClsid, &kScheduleIds},
                {kThreadMetaInfoProviderClsid, &kThreadIds},
                {kSystemMetaInfoProviderClsid, &kSystemIds}};
  for (const auto& t : tables) {
    IMetaInfoProvider* p = Make(t.clsid);
    EXPECT_EQ(*t.ids, Ids(p));
    for (uint32_t id : *t.ids) {
      const SerObjDescriptor* d = nullptr;
      ASSERT_EQ(sOk, p->GetMetaInfo(id, &d));
      EXPECT_EQ(id, d->SerializationId);
      ASSERT_NE(nullptr, d->helper);
      ASSERT_NE(nullptr, d->fields);
    }
  }
}

// The preexisting 7 stays first and the three thread ids follow it, showing that enumeration
// appends.
TEST_F(StaticProviders, EnumerationAppends) {
  vector_t<uint32_t> ids;
  ids.push_back(7);
  ASSERT_EQ(sOk, Make(kThreadMetaInfoProviderClsid)->EnumerateIds(&ids));
  EXPECT_EQ((std::vector<uint32_t>{7, 0x8447e76f, 0xb169848c, 0x31752e60}), std::vector<uint32_t>(ids.begin(), ids.end()));
}

// The same id looked up through two providers yields one descriptor object, not copies. A provider
// that lacks the id, or is given id 0, returns eNotFound and leaves the output pointer untouched.
TEST_F(StaticProviders, SharedStructuresHaveOneDescriptor) {
  const SerObjDescriptor* a = nullptr;
  const SerObjDescriptor* b = nullptr;
  ASSERT_EQ(sOk, Make(kScheduleMetaInfoProviderClsid)->GetMetaInfo(0xa27cc0f9, &a));
  ASSERT_EQ(sOk, Make(kSystemMetaInfoProviderClsid)->GetMetaInfo(0xa27cc0f9, &b));
  EXPECT_EQ(a, b);
  EXPECT_EQ(&kScheduleBaseDescriptor, a);
  const SerObjDescriptor* untouched = a;
  IMetaInfoProvider* threads = Make(kThreadMetaInfoProviderClsid);
  EXPECT_EQ(eNotFound, threads->GetMetaInfo(0xa27cc0f9, &untouched));
  EXPECT_EQ(eNotFound, threads->GetMetaInfo(0, &untouched));
  EXPECT_EQ(a, untouched);
}

// Registration is refused both through the provider and through the registry interface obtained by
// QueryInterface, while lookups still work through the registry. The registry reference is
// released on its own because QueryInterface added one.
TEST_F(StaticProviders, ReadOnlyOnBothFaces) {
  IMetaInfoProvider* p = Make(kSystemMetaInfoProviderClsid);
  EXPECT_EQ(eNotImplemented, p->RegisterMetaInfo(&kIpv4Descriptor));
  EXPECT_EQ(eNotImplemented, p->UnregisterMetaInfo(0x58e5a230));
  IMetaInfoRegistry* registry = nullptr;
  ASSERT_EQ(sOk, p->QueryInterface(IMetaInfoRegistry::IID, out_ptr(&registry)));
  EXPECT_EQ(eNotImplemented, registry->RegisterMetaInfo(&kIpv4Descriptor));
  EXPECT_EQ(eNotImplemented, registry->RegisterMetaInfo(1, &kIpv4Descriptor));
  const SerObjDescriptor* d = nullptr;
  EXPECT_EQ(sOk, registry->GetMetaInfo(0x58e5a230, &d));
  EXPECT_EQ(&kIpv4Descriptor, d);
  registry->Release();
  // 23 is the number of rows in the system table.
  EXPECT_EQ(23u, Ids(p).size());
  // The output is preset to a non-null value so the test can see that a refused QueryInterface
  // nulls it.
  void* out = &out;
  EXPECT_EQ(eNoInterface, p->QueryInterface(IMetaInfoProviderRegistry::IID, &out));
  EXPECT_EQ(nullptr, out);
}

// One expected field row: the name, plus the type code and flags compared as raw numbers.
struct FieldExpect {
  const char* name;
  uint32_t type;
  uint32_t flags;
};

// Walks the field list up to its end marker and checks each entry against the expected rows in
// order. A field with a null name is compared as "<base>". The final count must match, so both
// missing and extra fields fail.
void ExpectFields(const SerObjDescriptor& d, const char* name, uint32_t size, std::vector<FieldExpect> fields) {
  EXPECT_STREQ(name, d.name);
  EXPECT_EQ(size, d.size) << name;
  size_t i = 0;
  for (const SerFieldDescriptor* f = d.fields; !f->IsEnd(); ++f, ++i) {
    ASSERT_LT(i, fields.size()) << name;
    EXPECT_STREQ(fields[i].name, f->name ? f->name : "<base>") << name;
    EXPECT_EQ(fields[i].type, f->type) << name << "." << fields[i].name;
    EXPECT_EQ(fields[i].flags, f->flags) << name << "." << fields[i].name;
  }
  EXPECT_EQ(fields.size(), i) << name;
}

// Pins the field tables of several descriptors. A nested record field reaches its descriptor
// through Record(), while the custom IP handler's record has no descriptor.
TEST(StaticDescriptors, FieldTables) {
  ExpectFields(kScheduleConditionsDescriptor, "ScheduleConditions", sizeof(ScheduleConditions),
               {{"from", 0x12, 0}, {"duration", 0x12, 0}, {"weekDays", 0x0f, 0}, {"monthDays", 0x12, 0},
                {"scheduleFrom", 0x27, 0}, {"scheduleTo", 0x27, 0}});
  ExpectFields(kScheduleBaseDescriptor, "ScheduleBase", sizeof(ScheduleBase),
               {{"flags", 0x12, 0}, {"executionCount", 0x12, 0}, {"postponeTime", 0x12, 0},
                {"conditions", 0xe3e842c7, 0x20010000}, {"timeType", 0x12, 0}});
  ExpectFields(kWeeklyScheduleDescriptor, "WeeklySchedule", sizeof(WeeklySchedule),
               {{"<base>", 0xa27cc0f9, 0x20040080}, {"weekDays", 0x0f, 0}, {"timeOfDay", 0x12, 0}});
  ExpectFields(kScheduleDescriptorDescriptor, "ScheduleDescriptor", sizeof(ScheduleDescriptor),
               {{"scheduleReceiverId", 0x0f, 0x4000}, {"scheduleId", 0x12, 0}, {"schedule", 0xa27cc0f9, 0x30000}});
  ExpectFields(kScheduleEntryDescriptor, "ScheduleEntry", sizeof(ScheduleEntry),
               {{"schedule", 0x141c3d6c, 0x20010000}, {"lastDeliveryTimeForStorage", 0x27, 0}, {"isDisabled", 0x26, 0}});
  ExpectFields(kThreadPoolParamsDescriptor, "ThreadPoolParams", 32,
               {{"MinimumThreads", 0x12, 0}, {"MaximumThreads", 0x12, 0}, {"DefaultThreadPriority", 0x12, 0},
                {"AllowTerminating", 0x26, 0}, {"TerminateTimeout", 0x12, 0}, {"YieldTimeout", 0x12, 0},
                {"TasksQueueMaxLen", 0x12, 0}, {"MaxIdleTimeout", 0x12, 0}});
  ExpectFields(kLogicalDriveInfoDescriptor, "LogicalDriveInfo", sizeof(LogicalDriveInfo),
               {{"DeviceType", 0x12, 0}, {"SerialNumber", 0x12, 0}, {"FileSystemType", 0x12, 0},
                {"Clusters", 0x12, 0}, {"BytesPerCluster", 0x12, 0}, {"Bootable", 0x26, 0}, {"Removable", 0x26, 0}});
  // The endpoint's single field has an empty name rather than a null one, so it is expected as ""
  // and not as "<base>".
  ExpectFields(kIpEndpointDescriptor, "ip_endpoint_t", sizeof(ip_endpoint_t), {{"", 0x0202d02f, 0x60010000}});
  ExpectFields(kMac48AddressDescriptor, "mac48_address_t", 6, {{"address", 0x6e547f42, 0x20010000}});
  ExpectFields(kMac64ValueTypeDescriptor, "mac64_value_type", 8, {{"addr", 0x0f, 0x4000}});

  // The address values' single field hands the whole value to its custom handler.
  const SerFieldDescriptor& ip = kIpDescriptor.fields[0];
  EXPECT_EQ(&net::kIpCustomHelper, ip.custom);
  ASSERT_NE(nullptr, ip.Record());
  EXPECT_EQ(nullptr, ip.Record()->Descriptor());
  EXPECT_EQ(&kScheduleConditionsDescriptor, kScheduleBaseDescriptor.fields[3].Record()->Descriptor());
  // Field offsets follow the real structure layout, checked against offsetof.
  EXPECT_EQ(offsetof(ScheduleEntry, isDisabled), kScheduleEntryDescriptor.fields[2].offset);
}

// The fixed six-byte array helper resizes only to its own length (6 succeeds, 7 gives eUnexpected)
// and rejects a null target. Index 5 is the last valid item and 6 is out of range. The items have
// no descriptor, so GetItemDescriptor reports eNotFound and nulls the pointer. Each item is one
// byte.
TEST(StaticDescriptors, MacArrayOperations) {
  const SerVectorHelper* helper = kMac48ValueTypeDescriptor.fields[0].VectorHelper();
  ASSERT_NE(nullptr, helper);
  mac48_value_type mac{};
  EXPECT_EQ(sOk, helper->Resize(&mac, 6));
  EXPECT_EQ(eUnexpected, helper->Resize(&mac, 7));
  EXPECT_EQ(eInvalidArgument, helper->Resize(nullptr, 6));
  uint32_t count = 0;
  EXPECT_EQ(sOk, helper->GetSize(&mac, &count));
  EXPECT_EQ(6u, count);
  void* item = nullptr;
  EXPECT_EQ(sOk, helper->GetItem(&mac, 5, &item));
  EXPECT_EQ(&mac.addr[5], item);
  EXPECT_EQ(eInvalidArgument, helper->GetItem(&mac, 6, &item));
  const SerObjDescriptor* d = &kIpDescriptor;
  EXPECT_EQ(eNotFound, helper->GetItemDescriptor(&d));
  EXPECT_EQ(nullptr, d);
  uint32_t size = 0;
  EXPECT_EQ(sOk, helper->GetItemSize(&size));
  EXPECT_EQ(1u, size);
  // The 64-bit helper reports 8 even when handed the six-byte value, so the count comes from the
  // helper's fixed length, not from the object.
  EXPECT_EQ(8u, (kMac64ValueTypeDescriptor.fields[0].VectorHelper()->GetSize(&mac, &count), count));
}

// The buffer is refilled with 0xAB before each Construct, so any member a constructor leaves unset
// shows up as 0xAB. It is sized for ScheduleEntry, aligned to 8 and reused for the smaller types.
TEST(StaticDescriptors, DefaultConstruction) {
  alignas(8) unsigned char place[sizeof(ScheduleEntry)];
  std::memset(place, 0xAB, sizeof(place));
  kScheduleConditionsDescriptor.helper->Construct(place, nullptr);
  const auto* conditions = reinterpret_cast<const ScheduleConditions*>(place);
  // Constructing through the helper gives the same weekDays and monthDays values that a plain
  // ScheduleConditions() has.
  EXPECT_EQ(127, conditions->weekDays);
  EXPECT_EQ(0x7fffffffu, conditions->monthDays);
  EXPECT_EQ(0u, conditions->scheduleFrom);

  std::memset(place, 0xAB, sizeof(place));
  kScheduleEntryDescriptor.helper->Construct(place, nullptr);
  auto* entry = reinterpret_cast<ScheduleEntry*>(place);
  EXPECT_EQ(0u, entry->lastDeliveryTimeForStorage);
  EXPECT_FALSE(entry->isDisabled);
  EXPECT_EQ(nullptr, entry->schedule.schedule.object);
  EXPECT_EQ(0x7fffffffu, ScheduleConditions().monthDays);
  // Only the entry is destroyed before the buffer is reused; the other constructed values are
  // simply overwritten.
  kScheduleEntryDescriptor.helper->Destroy(place);

  std::memset(place, 0xAB, sizeof(place));
  kIpEndpointDescriptor.helper->Construct(place, nullptr);
  const auto* endpoint = reinterpret_cast<const ip_endpoint_t*>(place);
  EXPECT_EQ(kIpKindNone, endpoint->kind);
  // Constructing an endpoint sets its kind, but the port still reads the fill pattern. The test
  // therefore depends on the constructor not zeroing the rest of the value.
  EXPECT_EQ(0xABABu, endpoint->v6.port);

  std::memset(place, 0xAB, sizeof(place));
  kIpv6EndpointDescriptor.helper->Construct(place, nullptr);
  EXPECT_EQ(0u, reinterpret_cast<const ipv6_endpoint_t*>(place)->scopeId);
  std::memset(place, 0xAB, sizeof(place));
  kMac64AddressDescriptor.helper->Construct(place, nullptr);
  EXPECT_EQ(0, reinterpret_cast<const mac64_address_t*>(place)->address.addr[7]);
}

// Assigning or creating from an entry with no schedule leaves the copy empty and costs one
// allocation, for the clone itself. Copying an entry that holds a schedule gives a separate
// schedule object with the same values, including the default conditions it was created with. At
// the end every allocation has been freed and the allocator is back to one reference.
TEST(StaticDescriptors, CopyingAnEntryClonesItsScheduleOnlyWhenHeld) {
  testing::CountingAllocator allocator;
  {
    ScheduleEntry empty;
    ScheduleEntry copy;
    kScheduleEntryDescriptor.helper->Assign(&empty, &copy);
    EXPECT_EQ(nullptr, copy.schedule.schedule.object);
    void* clone = kScheduleEntryDescriptor.helper->Create(&empty, &allocator);
    ASSERT_NE(nullptr, clone);
    EXPECT_EQ(1, allocator.allocs.load());
    EXPECT_EQ(nullptr, static_cast<ScheduleEntry*>(clone)->schedule.schedule.object);
    kScheduleEntryDescriptor.helper->Destroy(clone);
    // Create took memory from the given allocator, so the clone is destroyed and its memory
    // returned in two separate steps.
    allocator.Free(clone);
  }
  {
    ScheduleEntry held;
    void* daily = kDailyScheduleDescriptor.helper->Create(nullptr, &allocator);
    static_cast<DailySchedule*>(daily)->periodInDays = 3;
    // From here the entry holds the daily schedule. Nothing frees that schedule explicitly, so the
    // balance check at the end relies on the entry's destruction releasing it through this
    // allocator.
    held.schedule.schedule = anyptr_t(daily, &kDailyScheduleDescriptor, &allocator);
    ScheduleEntry copy;
    kScheduleEntryDescriptor.helper->Assign(&held, &copy);
    ASSERT_NE(nullptr, copy.schedule.schedule.object);
    EXPECT_NE(daily, copy.schedule.schedule.object);
    EXPECT_EQ(3u, static_cast<DailySchedule*>(copy.schedule.schedule.object)->periodInDays);
    EXPECT_EQ(127, static_cast<DailySchedule*>(copy.schedule.schedule.object)->conditions.weekDays);
  }
  EXPECT_EQ(allocator.allocs.load(), allocator.frees.load());
  EXPECT_EQ(1u, allocator.refs.load());
}

}  // namespace
}  // namespace yla
