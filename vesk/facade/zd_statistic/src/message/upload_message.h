#pragma once
// The body of one upload request: the packet of queued statistics texts,
// base64-encoded, with one signature whose protected header comes from the
// signature provider or is {"alg":"none"} with its terminating zero.
#include <cstddef>
#include <cstdint>

#include "yla/rtl/serialization/descriptors.h"
#include "yla/rtl/types/types.h"
#include "yla/system/json/json_storage.h"
#include "yla/system/storage/io.h"

namespace vesk {
namespace zd_statistic {

struct Signature {
  static constexpr uint32_t kSerializationId = 0x8bb286f2;
  yla::string_t protectedHeader;  // written as "protected"
};

struct Message {
  static constexpr uint32_t kSerializationId = 0xe688adc8;
  yla::string_t payload;
  yla::vector_t<Signature> signatures;
};

extern const yla::SerObjDescriptor kSignatureDescriptor;
extern const yla::SerObjDescriptor kMessageDescriptor;

// One line, no blanks, "=>" between names and values, no "unique_id": the
// form of the queued items and of the message body.
yla::JsonStorageOptions UploadJsonOptions();

// {"array":[item,item,...]} with the items' bytes as they are.
yla::string_t BuildPacketText(const yla::vector_t<yla::string_t>& items);

// The 15 bytes of {"alg":"none"} and its zero.
yla::byte_vector_t DefaultProtectedHeader();

// payload = base64(packet), one signature with protected = base64(header).
void FillMessage(const yla::string_t& packet, const uint8_t* header, size_t headerSize, Message* message);

// A read-only IIO over its own copy of the text, positioned at its start;
// null when memory runs out.
yla::IIO* CreateTextIO(const yla::string_t& text);

}  // namespace zd_statistic
}  // namespace vesk
