/*
 * Two helpers over the framework's serialization services, both reached through an
 * IServiceLocator. GetMetaInfo resolves a serialization id to its descriptor, trying the registry
 * before the provider. SerializeToJson puts a growable memory stream over the caller's string,
 * opens a JSON storage on it through IJsonStorageFactory, runs IStorageSerializer2 on the
 * described object and flushes the storage. A serializer failure is reported with the object name,
 * field name and item index when the error object can supply them.
 */
#pragma once
// Descriptor look-up by serialization id and the JSON text of a described
// structure, for trace dumps and statistics. Failures throw framework
// exceptions that carry the failing result.
#include <cstdint>

#include "yla/rtl/exceptions/exceptions.h"
#include "yla/rtl/format/format.h"
#include "yla/rtl/object/objptr.h"
#include "yla/rtl/serialization/descriptors.h"
#include "yla/rtl/serialization/meta_info.h"
#include "yla/rtl/types/basic_string.h"
#include "yla/rtl/types/text_conversion.h"
#include "yla/system/json/json_storage.h"
#include "yla/system/serialization/serializers.h"
#include "yla/system/storage/memory_io.h"

namespace vesk_tools {

namespace json_detail {

inline void Check(yla::result_t result, const char* file, int32_t line, const char16_t* message) {
  if (yla::Failed(result)) throw yla::SystemException(file, line, result, message);
}

}  // namespace json_detail

// The descriptor of a serialization id: the locator's IMetaInfoRegistry first,
// then its IMetaInfoProvider.
inline const yla::SerObjDescriptor* GetMetaInfo(yla::IServiceLocator* locator, uint32_t id) {
  // A registry that is missing, fails or yields no descriptor is not an error here; only the
  // provider path below can throw.
  const yla::SerObjDescriptor* descriptor = nullptr;
  yla::objptr_t<yla::IMetaInfoRegistry> registry;
  if (yla::Succeeded(locator->GetInterface(yla::IMetaInfoRegistry::IID, 0, registry.receive_void())) && registry &&
      yla::Succeeded(registry->GetMetaInfo(id, &descriptor)) && descriptor)
    return descriptor;
  yla::objptr_t<yla::IMetaInfoProvider> provider;
  yla::result_t r = locator->GetInterface(yla::IMetaInfoProvider::IID, 0, provider.receive_void());
  // A successful result with a null provider is reported as eNoInterface, so the exception always
  // carries a failing code.
  if (yla::Failed(r) || !provider)
    throw yla::InvalidResultException(YLA_SOURCE_FILE, __LINE__, yla::Failed(r) ? r : yla::eNoInterface,
                                      u"No meta info provider");
  descriptor = nullptr;
  r = provider->GetMetaInfo(id, &descriptor);
  // In the same way, a success with a null descriptor is reported as eMetaInfoNotFound.
  if (yla::Failed(r) || !descriptor)
    throw yla::InvalidResultException(YLA_SOURCE_FILE, __LINE__, yla::Failed(r) ? r : yla::eMetaInfoNotFound,
                                      u"This structure is not registered at meta info provider");
  return descriptor;
}

// Writes the described object as JSON text into `out`. Serialize takes the
// options' first flag as its flags.
inline void SerializeToJson(yla::IServiceLocator* locator, const yla::anyptr_t& object,
                            const yla::JsonStorageOptions& options, yla::string_t& out) {
  using json_detail::Check;
  // The stream is created over out, so out is the buffer the JSON storage writes into.
  yla::objptr_t<yla::IIO> io = yla::objptr_t<yla::IIO>::adopt(yla::SizeableMemoryIO::Create(out));
  if (!io) throw yla::SystemException(YLA_SOURCE_FILE, __LINE__, yla::eOutOfMemory, u"CreateIOFromBuffer");

  yla::objptr_t<yla::IJsonStorageFactory> factory;
  yla::result_t r = locator->GetInterface(yla::IJsonStorageFactory::IID, 0, factory.receive_void());
  Check(r, YLA_SOURCE_FILE, __LINE__, u"Failed to get yla::IJsonStorageFactory");
  // A success with no factory object is turned into eNoInterface, which makes Check throw.
  if (!factory) Check(yla::eNoInterface, YLA_SOURCE_FILE, __LINE__, u"Failed to get yla::IJsonStorageFactory");

  yla::objptr_t<yla::IStorage> storage;
  Check(factory->CreateJsonStorage(io.get(), &options, storage.receive()), YLA_SOURCE_FILE, __LINE__,
        u"CreateJsonStorage");

  yla::objptr_t<yla::IStorageSerializer2> serializer;
  r = locator->GetInterface(yla::IStorageSerializer2::IID, 0, serializer.receive_void());
  Check(r, YLA_SOURCE_FILE, __LINE__, u"Failed to get yla::IStorageSerializer2");
  if (!serializer) Check(yla::eNoInterface, YLA_SOURCE_FILE, __LINE__, u"Failed to get yla::IStorageSerializer2");

  // Serialize may fill error; it is read only when Serialize fails, to enrich the message.
  yla::objptr_t<yla::ISerializationErrorInfo> error;
  r = serializer->Serialize(&object, storage.get(), options.skipUniqueId ? 1u : 0u, error.receive());
  if (yla::Failed(r)) {
    yla::wstring_t message(u"Serialize");
    yla::objptr_t<yla::IStorageSerializationContext> context;
    yla::SerializationErrorLocation location;
    // -1 means no item index, so ", Index:" is appended only when GetContext sets one. A failure
    // at element 3 of a list gives "Serialize, Object name: X, Field name: Y, Index: 3".
    location.itemIndex = -1;
    if (error && yla::Succeeded(error->QueryInterface(yla::IStorageSerializationContext::IID, context.receive_void())) &&
        context && yla::Succeeded(context->GetContext(&location))) {
      message.append(u", Object name: ");
      message.append(yla::MultibyteToWide(location.objectName));
      message.append(u", Field name: ");
      message.append(yla::MultibyteToWide(location.fieldName));
      if (location.itemIndex != -1) {
        message.append(u", Index: ");
        yla::FormatSignedWide(message, yla::FormatSpec::Plain(), location.itemIndex);
      }
    }
    throw yla::SystemException(YLA_SOURCE_FILE, __LINE__, r, message);
  }
  // The storage is flushed only after a successful Serialize; a failed flush throws like the steps
  // before it.
  Check(storage->Flush(), YLA_SOURCE_FILE, __LINE__, u"IStorage::Flush");
}

}  // namespace vesk_tools
