// The binary stream reader on any bytes, into the described test structures
// (nested, vectors, polymorphic values and variants). The first byte picks
// the stream flags.
#include <cstdint>

#include "binary/binary_serializer.h"
#include "serializers/tests/test_structures.h"
#include "testing/fake_services.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace yla;
  if (size == 0) return 0;
  static testing::TestServices services;
  services.tracer.Clear();
  static testing::TestMetaInfo meta;
  static BinarySerializer* serializer = [] {
    auto* s = new BinarySerializer(&services.locator, &meta, 0, false);
    s->AddRef();
    return s;
  }();
  const uint8_t choice = data[0];
  uint32_t flags[2] = {0, 0};
  if (choice & 1) flags[0] |= binflags::kNoHeader;
  if (choice & 2) flags[0] |= binflags::kStreamHeader;
  if (choice & 4) flags[0] |= binflags::kStrictRead;
  if (choice & 8) flags[0] |= binflags::kNoObjectFraming;
  if (choice & 16) flags[0] |= binflags::kAbsoluteFraming;
  byte_range_t range{const_cast<uint8_t*>(data + 1), const_cast<uint8_t*>(data + size)};
  // Either the stream names its type, or the reader asks for an Outer.
  anyptr_t target(nullptr, (choice & 32) ? &testing::kOuterDescriptor : nullptr);
  ISerializationErrorInfo* error = nullptr;
  static_cast<IBinarySerializer2*>(serializer)->Deserialize(&target, flags, &range, &error);
  if (error) error->Release();
  return 0;
}
