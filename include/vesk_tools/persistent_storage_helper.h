/*
 * Finds a service's persistent storage and storage serializer once, in Init, then moves one
 * described structure into or out of a named child node of that storage. Load and Save need both
 * members set; without them they throw with eNotInitialized. Each failure becomes a
 * SystemException that carries kSource and a fixed number.
 */
#pragma once
// Loads and saves one structure as a child node of a service's persistent storage.
#include "yla/rtl/exceptions/exceptions.h"
#include "yla/rtl/object/objptr.h"
#include "yla/rtl/serialization/descriptors.h"
#include "yla/system/serialization/serializers.h"
#include "yla/system/storage/storage.h"

namespace vesk_tools {

class PersistentStorageHelper {
 public:
  static constexpr const char* kSource = "include/vesk_tools/persistent_storage_helper";

  // Takes the service's IPersistentStorage, then IStorageSerializer, from its locator.
  void Init(yla::IServiceLocator* locator) {
    yla::objptr_t<yla::IPersistentStorage> storage;
    yla::result_t r = Get(locator, yla::IPersistentStorage::IID, storage.receive_void());
    if (yla::Failed(r)) Throw(19, r, u"IPersistentStorage is not available");
    yla::objptr_t<yla::IStorageSerializer> serializer;
    r = Get(locator, yla::IStorageSerializer::IID, serializer.receive_void());
    if (yla::Failed(r)) Throw(27, r, u"IStorageSerializer is not available");
    // The members are set only after both lookups succeed, so a failed Init leaves the earlier
    // members as they were.
    m_serializer = std::move(serializer);
    m_storage = storage;
    // The root node is the storage object itself, viewed as IStorage.
    m_node = yla::objptr_t<yla::IStorage>(static_cast<yla::IStorage*>(storage.get()));
  }

  // Fills `object` from the child node `name`; a missing node leaves it as it was.
  void Load(const char* name, void* object, const yla::SerObjDescriptor* descriptor) {
    if (!m_node || !m_serializer) Throw(45, yla::eNotInitialized, u"PersistentStorageHelper not initialized");
    yla::objptr_t<yla::IStorage> child;
    yla::result_t r = m_node->OpenNode(name, child.receive());
    // A missing node is not an error: the object keeps the values it had, so a caller should fill
    // in defaults first.
    if (r == yla::eNotFound || r == yla::ePathNotFound) return;
    // A success code with a null child still throws, with eFail.
    if (yla::Failed(r) || !child) Throw(51, yla::Failed(r) ? r : yla::eFail, u"Can't get node");
    // Deserialize gets the address of a local copy, so nothing it writes there reaches the
    // caller's pointer variable.
    void* target = object;
    r = m_serializer->Deserialize(child.get(), &target, descriptor);
    if (yla::Failed(r)) Throw(53, r, u"Can not deserialize from node");
  }

  // Replaces the child node `name` by the serialised structure and writes the file.
  void Save(const char* name, const void* object, const yla::SerObjDescriptor* descriptor) {
    if (!m_node || !m_serializer) Throw(33, yla::eNotInitialized, u"PersistentStorageHelper not initialized");
    // The result is ignored, so a node that does not exist yet is no error, and no old fields
    // carry over into the new node.
    m_node->DeleteNode(name);
    yla::objptr_t<yla::IStorage> child;
    yla::result_t r = m_node->CreateNode(name, child.receive());
    if (yla::Failed(r) || !child) Throw(37, yla::Failed(r) ? r : yla::eFail, u"Can not append node");
    r = m_serializer->Serialize(child.get(), object, descriptor);
    if (yla::Failed(r)) Throw(38, r, u"Can not serialize node");
    r = m_storage->Flush();
    if (yla::Failed(r)) Throw(39, r, u"Can not Flush storage");
  }

 private:
  static yla::result_t Get(yla::IServiceLocator* locator, yla::iid_t iid, void** out) {
    if (!locator) return yla::eInvalidArgument;
    yla::result_t r = locator->GetInterface(iid, 0, out);
    // A success with a null pointer becomes eNoInterface, so Init only has to test Failed.
    if (yla::Succeeded(r) && !*out) r = yla::eNoInterface;
    return r;
  }
  [[noreturn]] static void Throw(int32_t line, yla::result_t code, const char16_t* message) {
    throw yla::SystemException(kSource, line, code, message);
  }

  yla::objptr_t<yla::IStorageSerializer> m_serializer;
  yla::objptr_t<yla::IPersistentStorage> m_storage;
  yla::objptr_t<yla::IStorage> m_node;
};

}  // namespace vesk_tools
