// Argument descriptors built from static entry lists, and the type records.
#include "yla/remote/marshal/method_frame.h"
#include "yla/remote/marshal/vector_helpers.h"

namespace yla {
namespace remote {

namespace {
constexpr uint32_t kPtr = static_cast<uint32_t>(sizeof(void*));
constexpr uint32_t kVectorSize = static_cast<uint32_t>(sizeof(vector_t<uint8_t>));
const char kNoName[] = "";
}  // namespace

const RemotingVectorHelper<uint8_t> kByteVectorHelper;
const RemotingVectorHelper<ScheduleReceiverId> kId16VectorHelper;
const RemotingVectorHelper<wstring_t> kWideStringVectorHelper;
const RemotingVectorHelper<ScheduleDescriptor> kScheduleDescriptorVectorHelper;

namespace argtype {
const FieldTypeRecord kPlaceholder{37, 0xf, 0, nullptr};
const FieldTypeRecord kInt32Ptr{18, 0x10, kPtr, nullptr};
const FieldTypeRecord kInt64Ptr{19, 0x10, kPtr, nullptr};
const FieldTypeRecord kHandle{19, 0, 8, nullptr};
const FieldTypeRecord kBoolPtr{38, 0x10, kPtr, nullptr};
const FieldTypeRecord kDateTimePtr{39, 0x10, kPtr, nullptr};
const FieldTypeRecord kVariantPtr{40, 0x10, kPtr, nullptr};
const FieldTypeRecord kByteRange{41, 0, 2 * kPtr, nullptr};
const FieldTypeRecord kWideStringPtr{64, 0x10, kPtr, nullptr};
const FieldTypeRecord kId16Ptr{15, 0x4010, 16, nullptr};
const FieldTypeRecord kByteVectorPtr{15, 0xa000, kVectorSize, &kByteVectorHelper};
const FieldTypeRecord kId16VectorPtr{15, 0xe000, kVectorSize, &kId16VectorHelper};
const FieldTypeRecord kWideStringVectorPtr{64, 0xa000, kVectorSize, &kWideStringVectorHelper};
const FieldTypeRecord kScheduleDescriptorVectorPtr{ScheduleDescriptor::kSerializationId, 0x1a000, kVectorSize,
                                                   &kScheduleDescriptorVectorHelper};
const FieldTypeRecord kScheduleHolderPtr{ScheduleBase::kSerializationId, 0x38000,
                                         static_cast<uint32_t>(sizeof(anyptr_t)), nullptr};
}  // namespace argtype

const SerObjDescriptor* BuildArgsDescriptor(const ArgEntry* list, SerFieldDescriptor* table,
                                            SerObjDescriptor* header) {
  header->SerializationId = 0;
  header->name = nullptr;
  header->size = 0;
  header->fields = table;
  header->helper = nullptr;
  uint32_t n = 0;
  for (; list && list[n].type && n < kMaxArgFields; ++n) {
    const FieldTypeRecord* t = list[n].type;
    table[n] = SerFieldDescriptor{t->typeCode, kNoName, t->flags, list[n].offset, t->size,
                                  nullptr, nullptr, t->helper, 0};
  }
  table[n] = SerFieldEnd();
  return header;
}

}  // namespace remote
}  // namespace yla
