// The fields-only entry of the binary serializer: the object's fields as the
// stream writes the top-level object's, without header and structure id.
#include "binary_serializer.h"

namespace yla {

namespace {

// Fields a complete read must have filled: all but the placeholders.
uint32_t FieldsToRead(const SerObjDescriptor* descriptor) {
  uint32_t n = 0;
  if (descriptor->fields)
    for (const SerFieldDescriptor* f = descriptor->fields; !f->IsEnd(); ++f)
      if (f->type != sertype::kSkipped) ++n;
  return n;
}

}  // namespace

result_t BinarySerializer::SerializeFields(const void* object, const SerObjDescriptor* descriptor,
                                           IAllocator* allocator, uint8_t** buffer, uint32_t* size) {
  try {
    if (!buffer || !size) return eInvalidArgument;
    *buffer = nullptr;
    *size = 0;
    if (!object || !descriptor) return eInvalidArgument;
    BinaryOutput out(nullptr, 0, allocator, false);
    BinaryContext c;
    c.descriptor = descriptor;
    c.out = &out;
    c.flags = binflags::kNoHeader;
    PreWrite(&c);
    uint32_t count = 0;
    result_t r = PostWrite(&c, WriteFields(&c, descriptor, object, 0, &count));
    if (Failed(r)) return r;
    if (out.Overflowed()) return eBufferTooSmall;  // no allocator to grow into
    *size = out.Length();
    if (out.Length()) *buffer = out.Detach();
    return sOk;
  } catch (...) {
    return ResultFromCurrentException();
  }
}

result_t BinarySerializer::DeserializeFields(const uint8_t* data, uint32_t size, void* object,
                                             const SerObjDescriptor* descriptor) {
  try {
    if (!object || !descriptor || (!data && size)) return eInvalidArgument;
    static const uint8_t kNothing = 0;
    BinaryInput in(data ? data : &kNothing, size);
    BinaryContext c;
    c.descriptor = descriptor;
    c.in = &in;
    c.flags = binflags::kNoHeader;
    // A peer's unknown or missing items are errors here, not older versions.
    c.strict = true;
    PreRead(&c);
    void* target = object;
    uint32_t count = 0;
    result_t r = PostRead(&c, ReadFields(&c, descriptor, &target, 0, &count));
    if (Failed(r)) return r;
    // The stream's versioning rule ends the field loop quietly when the bytes
    // run out; on the wire that is a short request or reply.
    // Bytes after the last field are a newer peer's fields: skipped unread.
    return count < FieldsToRead(descriptor) ? eOutOfSpace : sOk;
  } catch (...) {
    return ResultFromCurrentException();
  }
}

}  // namespace yla
