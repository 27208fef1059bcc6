#pragma once
// The argument frame of one remote method call: where the call's values lie,
// how they are described to the binary serializer, how interface pointers
// among them become handles and back, and (stub side) how the target is called.
#include <cstdint>

#include "yla/rtl/object/interfaces.h"
#include "yla/rtl/serialization/descriptors.h"

namespace yla {

struct IOrpcClient;
struct IObjectTable;

namespace remote {

// The call header a generated proxy method or stub handler fills per call.
struct MethodCallInfo {
  iid_t iid;
  uint16_t methodId;    // stub side: the received value, priority bit included
  uint16_t staticAttr;  // 0 in all generated code; only traced
};

// What Marshal and Demarshal may use of the endpoint.
struct MarshalContext {
  IOrpcClient* client;
  IObjectTable* objectTable;
};

// How one argument travels in one direction. `helper` is set for vectors only.
struct FieldTypeRecord {
  uint32_t typeCode;
  uint32_t flags;
  uint32_t size;
  const SerVectorHelper* helper;
};

// One argument: its type record and the offset of its field in the argument block.
// A list ends with a null type.
struct ArgEntry {
  const FieldTypeRecord* type;
  uint32_t offset;
};

constexpr uint32_t kMaxArgFields = 11;

// Room for the descriptor a frame hands to the serializer; rebuilt per request.
struct ArgsDescriptorWorkspace {
  SerFieldDescriptor fields[kMaxArgFields + 1];
  SerObjDescriptor header;
};

// Fills `table` (kMaxArgFields + 1 records) and `header` from `list`; entries
// past the eleventh are dropped.
const SerObjDescriptor* BuildArgsDescriptor(const ArgEntry* list, SerFieldDescriptor* table,
                                            SerObjDescriptor* header);

// The field type records argument entries use.
namespace argtype {
extern const FieldTypeRecord kPlaceholder;       // 37: not serialized in this direction
extern const FieldTypeRecord kInt32Ptr;          // 18, pointer
extern const FieldTypeRecord kInt64Ptr;          // 19, pointer
extern const FieldTypeRecord kHandle;            // 19, the u64 itself
extern const FieldTypeRecord kBoolPtr;           // 38, pointer
extern const FieldTypeRecord kDateTimePtr;       // 39, pointer
extern const FieldTypeRecord kVariantPtr;        // 40, pointer
extern const FieldTypeRecord kByteRange;         // 41, {begin, end}
extern const FieldTypeRecord kWideStringPtr;     // 64, pointer
extern const FieldTypeRecord kId16Ptr;           // 15, pointer to 16 bytes
extern const FieldTypeRecord kByteVectorPtr;     // 15, pointer to vector_t<uint8_t>
extern const FieldTypeRecord kId16VectorPtr;     // 15, pointer to vector_t of 16-byte values
extern const FieldTypeRecord kWideStringVectorPtr;    // 64, pointer to vector_t<wstring_t>
extern const FieldTypeRecord kScheduleDescriptorVectorPtr;  // 0x141c3d6c, pointer to vector_t
extern const FieldTypeRecord kScheduleHolderPtr;  // 0xa27cc0f9, pointer to anyptr_t
}  // namespace argtype

// A structure of serialization id `id` in a 12-byte holder (proxy side) or
// through a pointer to one (stub side).
struct StructureTypeRecords {
  FieldTypeRecord holder;         // flags 0x20000
  FieldTypeRecord holderPointer;  // flags 0x28000
};
constexpr StructureTypeRecords MakeStructureTypeRecords(uint32_t id) {
  return StructureTypeRecords{
      {id, 0x20000, static_cast<uint32_t>(sizeof(SerObjectPointerRecord)), nullptr},
      {id, 0x28000, static_cast<uint32_t>(sizeof(SerObjectPointerRecord)), nullptr}};
}

// The frame of one call. Frames own nothing and live on the caller's stack.
class MethodArgsFrame {
 public:
  virtual ~MethodArgsFrame() = default;
  // Outgoing direction: checks pointers this side writes through; interface pointers to handles.
  virtual result_t Marshal(const MarshalContext* context) = 0;
  // Incoming direction, after deserialization: handles to interface pointers.
  virtual result_t Demarshal(const MarshalContext* context) = 0;
  // Proxy: the inputs; stub: the result and outputs. Valid until the next descriptor request.
  virtual const SerObjDescriptor* GetOutgoingDescriptor() = 0;
  virtual const SerObjDescriptor* GetIncomingDescriptor() = 0;
  virtual void* GetOutgoingArgs() = 0;
  virtual void* GetIncomingArgs() = 0;
  // Stub side: calls the target method and stores its result. Proxy side: nothing.
  virtual void Invoke(void* target) = 0;
};

}  // namespace remote
}  // namespace yla
