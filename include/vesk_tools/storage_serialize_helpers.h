#pragma once
// Reading a described structure from a storage node with the locator's
// storage serializer; a failure names the structure and field it stopped on.
#include <cstdint>
#include <string>

#include "yla/rtl/exceptions/exceptions.h"
#include "yla/rtl/object/objptr.h"
#include "yla/rtl/serialization/descriptors.h"
#include "yla/system/serialization/serializers.h"
#include "yla/system/storage/storage.h"

namespace vesk_tools {

constexpr const char* kStorageSerializeHelpersSource = "include/vesk_tools/storage_serialize_helpers";

namespace serialize_detail {

// Structure and field names come from compiled-in descriptors and are ASCII;
// any other byte shows as U+FFFD rather than being guessed at.
inline void AppendAscii(yla::wstring_t& out, const char* text, size_t size) {
  for (size_t i = 0; i < size; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    const char16_t wide = c < 0x80 ? static_cast<char16_t>(c) : u'\uFFFD';
    out.append(&wide, 1);
  }
}

}  // namespace serialize_detail

// "Deserialize" and, when the serializer tells, where it stopped.
inline yla::wstring_t DeserializeMessage(yla::ISerializationErrorInfo* error) {
  yla::wstring_t message(u"Deserialize");
  try {
    yla::objptr_t<yla::IStorageSerializationContext> context;
    yla::SerializationErrorLocation location{};
    location.itemIndex = -1;
    if (!error || yla::Failed(error->QueryInterface(yla::IStorageSerializationContext::IID, context.receive_void())) ||
        !context || yla::Failed(context->GetContext(&location)))
      return message;
    message.append(u", Object name: ");
    serialize_detail::AppendAscii(message, location.objectName.data(), location.objectName.size());
    message.append(u", Field name: ");
    serialize_detail::AppendAscii(message, location.fieldName.data(), location.fieldName.size());
    if (location.itemIndex != -1) {
      message.append(u", Index: ");
      const std::string index = std::to_string(location.itemIndex);
      serialize_detail::AppendAscii(message, index.data(), index.size());
    }
  } catch (...) {
    // Only memory can run out here; the bare "Deserialize" still says what failed.
  }
  return message;
}

// Fills `object` from `node`; throws SystemException on failure.
inline void DeserializeFromStorage(yla::IServiceLocator* locator, yla::anyptr_t* object, yla::IStorage* node) {
  yla::objptr_t<yla::IStorageSerializer2> serializer;
  yla::result_t r = locator->GetInterface(yla::IStorageSerializer2::IID, 0, serializer.receive_void());
  if (yla::Succeeded(r) && !serializer) r = yla::eNoInterface;
  if (yla::Failed(r))
    throw yla::SystemException(kStorageSerializeHelpersSource, __LINE__, r, u"Failed to get yla::IStorageSerializer2");
  yla::objptr_t<yla::ISerializationErrorInfo> error;
  r = serializer->Deserialize(object, node, 1, error.receive());
  if (r != yla::sOk) throw yla::SystemException(kStorageSerializeHelpersSource, __LINE__, r, DeserializeMessage(error.get()));
}

}  // namespace vesk_tools
