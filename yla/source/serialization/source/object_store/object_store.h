#pragma once
// The object store and its enumerator: one recursive mutex per store guards
// every operation of the store and of its enumerators.
#include <pthread.h>

#include "yla/rtl/object/object.h"
#include "yla/system/serialization/object_store.h"
#include "yla/system/serialization/serializers.h"

namespace yla {

// UTF-16 names to the UTF-8 node names and back.
result_t ObjectNameToUtf8(const wstring_t& name, string_t* out);
result_t ObjectNameFromUtf8(const char* text, uint32_t length, wstring_t* out);

class ObjectStore : public ObjectRootEx<FullServiceStrategy>, public IObjectStore {
 public:
  using interfaces = InterfaceList<IObjectStore>;

  explicit ObjectStore(IServiceLocator* locator);
  virtual ~ObjectStore();

  // Keeps the storage and takes the storage serializer from the locator.
  result_t Attach(IStorage* storage);

  result_t Load(const wstring_t* name, anyptr_t* object) override;
  result_t Save(const wstring_t* name, const anyptr_t* object) override;
  result_t Delete(const wstring_t* name) override;
  result_t Exists(const wstring_t* name) override;
  result_t Enumerate(IObjectStoreEnumerator** out) override;
  result_t Clear() override;

  pthread_mutex_t* Mutex() { return &m_mutex; }

 private:
  // Writes the object into a scratch XML storage first, so that a failing
  // serialisation never touches the stored entry.
  result_t TrySerialize(const anyptr_t* object);

  IStorageSerializer* m_serializer = nullptr;
  IStorage* m_storage = nullptr;
  pthread_mutex_t m_mutex;
};

class ObjectStoreEnumerator : public ObjectRootEx<FullServiceStrategy>, public IObjectStoreEnumerator {
 public:
  using interfaces = InterfaceList<IObjectStoreEnumerator>;

  explicit ObjectStoreEnumerator(IServiceLocator* locator) : ObjectRootEx(locator) {}
  virtual ~ObjectStoreEnumerator();

  // Holds the store (and so its mutex), its serializer and its storage.
  result_t Init(IObjectStore* store, pthread_mutex_t* mutex, IStorageSerializer* serializer, IStorage* storage);

  result_t Reset() override;
  result_t MoveNext() override;
  result_t GetName(wstring_t* name) override;
  result_t Get(wstring_t* name, anyptr_t* object) override;

 private:
  IObjectStore* m_store = nullptr;
  IStorageSerializer* m_serializer = nullptr;
  IStorage* m_storage = nullptr;
  int32_t m_index = -1;
  pthread_mutex_t* m_mutex = nullptr;
};

class ObjectStoreFactory : public ObjectRootEx<FullServiceStrategy>, public IObjectStoreFactory {
 public:
  using interfaces = InterfaceList<IObjectStoreFactory>;
  static constexpr clsid_t CLSID = kObjectStoreFactoryClsid;

  explicit ObjectStoreFactory(IServiceLocator* locator) : ObjectRootEx(locator) {}
  result_t CreateObjectStore(IStorage* storage, IObjectStore** out) override;
};

}  // namespace yla
