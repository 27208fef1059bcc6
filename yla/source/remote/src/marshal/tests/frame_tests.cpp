// Argument descriptors and the vector helpers.
#include <gtest/gtest.h>

#include "yla/remote/marshal/frame_cells.h"
#include "yla/remote/marshal/vector_helpers.h"

namespace yla {
namespace remote {
namespace {

TEST(ArgsDescriptor, OneRecordPerEntryThenTheClosingRecord) {
  const ArgEntry list[] = {{&argtype::kPlaceholder, 0}, {&argtype::kInt32Ptr, 8}, {&argtype::kWideStringVectorPtr, 16},
                           {nullptr, 0}};
  ArgsDescriptorWorkspace ws;
  const SerObjDescriptor* d = BuildArgsDescriptor(list, ws.fields, &ws.header);
  ASSERT_EQ(&ws.header, d);
  EXPECT_EQ(0u, d->SerializationId);
  EXPECT_EQ(nullptr, d->name);
  EXPECT_EQ(0u, d->size);
  EXPECT_EQ(nullptr, d->helper);
  EXPECT_EQ(37u, d->fields[0].type);
  EXPECT_EQ(0xfu, d->fields[0].flags);
  EXPECT_STREQ("", d->fields[1].name);
  EXPECT_EQ(18u, d->fields[1].type);
  EXPECT_EQ(8u, d->fields[1].offset);
  EXPECT_EQ(sizeof(void*), d->fields[1].size);
  EXPECT_EQ(&kWideStringVectorHelper, d->fields[2].typeInfo);
  EXPECT_EQ(0xa000u, d->fields[2].flags);
  EXPECT_TRUE(d->fields[3].IsEnd());
  EXPECT_EQ(nullptr, d->fields[3].name);
}

TEST(ArgsDescriptor, EntriesPastTheEleventhAreDropped) {
  ArgEntry list[14];
  for (uint32_t i = 0; i < 13; ++i) list[i] = ArgEntry{&argtype::kHandle, i * 8};
  list[13] = ArgEntry{nullptr, 0};
  ArgsDescriptorWorkspace ws;
  const SerObjDescriptor* d = BuildArgsDescriptor(list, ws.fields, &ws.header);
  EXPECT_EQ(80u, d->fields[10].offset);
  EXPECT_TRUE(d->fields[kMaxArgFields].IsEnd());
}

TEST(ArgsDescriptor, FramesShareOneWorkspaceBetweenDirections) {
  uint32_t value = 0;
  ProxyFrame<ProxyInOut<uint32_t, &argtype::kInt32Ptr>, ProxyIn<uint64_t, &argtype::kInt64Ptr>> frame(&value,
                                                                                                     uint64_t{5});
  const SerObjDescriptor* in = frame.GetIncomingDescriptor();
  EXPECT_EQ(18u, in->fields[0].type);  // the result comes back
  EXPECT_EQ(37u, in->fields[2].type);  // the input does not
  const SerObjDescriptor* out = frame.GetOutgoingDescriptor();
  EXPECT_EQ(in, out);
  EXPECT_EQ(37u, out->fields[0].type);
  EXPECT_EQ(19u, out->fields[2].type);
  EXPECT_TRUE(out->fields[3].IsEnd());
  EXPECT_EQ(frame.GetIncomingArgs(), frame.GetOutgoingArgs());
  // The block's cell for the in-out value points at the caller's variable.
  const auto* block = static_cast<const uint8_t*>(frame.GetOutgoingArgs());
  EXPECT_EQ(&value, *reinterpret_cast<uint32_t* const*>(block + out->fields[1].offset));
}

TEST(ArgsDescriptor, AMethodWithoutParametersHasOneEntry) {
  ProxyFrame<> frame;
  EXPECT_TRUE(frame.GetOutgoingDescriptor()->fields[1].IsEnd());
  EXPECT_EQ(sOk, frame.Marshal(nullptr));
  EXPECT_EQ(sOk, frame.Demarshal(nullptr));
}

TEST(VectorHelpers, ResizeGetSizeGetItem) {
  vector_t<wstring_t> v;
  uint32_t n = 9;
  EXPECT_EQ(eInvalidArgument, kWideStringVectorHelper.Resize(nullptr, 1));
  EXPECT_EQ(eInvalidArgument, kWideStringVectorHelper.GetSize(&v, nullptr));
  ASSERT_EQ(sOk, kWideStringVectorHelper.Resize(&v, 3));
  ASSERT_EQ(sOk, kWideStringVectorHelper.GetSize(&v, &n));
  EXPECT_EQ(3u, n);
  void* item = nullptr;
  EXPECT_EQ(sOk, kWideStringVectorHelper.GetItem(&v, 2, &item));
  EXPECT_EQ(&v[2], item);
  EXPECT_EQ(eInvalidArgument, kWideStringVectorHelper.GetItem(&v, 3, &item));
  const SerObjDescriptor* d = nullptr;
  EXPECT_EQ(eNotFound, kWideStringVectorHelper.GetItemDescriptor(&d));
  uint32_t size = 0;
  EXPECT_EQ(sOk, kId16VectorHelper.GetItemSize(&size));
  EXPECT_EQ(16u, size);
  // Growing past the largest vector becomes a result, not an exception.
  EXPECT_LT(kWideStringVectorHelper.Resize(&v, 0xFFFFFFFFu), 0);
}

// Counts destructions of the schedule objects held by descriptors.
int destroyed = 0;
struct CountedSchedule : ScheduleBase {
  ~CountedSchedule() override { ++destroyed; }
};
class Helper : public SerObjDescriptorHelper {
 public:
  void Construct(void* place, const void*) const override { new (place) CountedSchedule(); }
  void* Create(const void*, IAllocator*) const override { return nullptr; }
  void Destroy(void* object) const override { static_cast<CountedSchedule*>(object)->~CountedSchedule(); }
  void Assign(const void*, void*) const override {}
  uint32_t Reserved() const override { return 0; }
};

class MallocAllocator : public IAllocator {
 public:
  uint32_t AddRef() override { return 1; }
  uint32_t Release() override { return 1; }
  result_t QueryInterface(iid_t, void**) override { return eNoInterface; }
  void* Alloc(uint32_t size) override { return std::malloc(size); }
  void* Realloc(void* b, uint32_t size) override { return std::realloc(b, size); }
  void Free(void* b) override { std::free(b); }
};

TEST(VectorHelpers, ShrinkingScheduleDescriptorsDestroysExactlyTheRemovedSchedules) {
  static const Helper helper;
  static const SerObjDescriptor descriptor{ScheduleBase::kSerializationId, "s", sizeof(CountedSchedule), nullptr,
                                           &helper};
  MallocAllocator allocator;
  destroyed = 0;
  {
    vector_t<ScheduleDescriptor> v;
    ASSERT_EQ(sOk, kScheduleDescriptorVectorHelper.Resize(&v, 4));
    for (auto& d : v) {
      void* p = allocator.Alloc(sizeof(CountedSchedule));
      new (p) CountedSchedule();
      d.schedule = anyptr_t(p, &descriptor, &allocator);
    }
    ASSERT_EQ(sOk, kScheduleDescriptorVectorHelper.Resize(&v, 4));
    EXPECT_EQ(0, destroyed);
    ASSERT_EQ(sOk, kScheduleDescriptorVectorHelper.Resize(&v, 1));
    EXPECT_EQ(3, destroyed);
  }
  EXPECT_EQ(4, destroyed);
}

}  // namespace
}  // namespace remote
}  // namespace yla
