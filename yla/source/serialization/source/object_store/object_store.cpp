/*
 * Keeps named objects as child nodes of one attached IStorage, each written and read by an
 * IStorageSerializer that Attach fetches from the service locator; the factory makes a store and
 * attaches the storage before handing it out. Object names are UTF-16 and become UTF-8 node names
 * through the two converters. Every store call runs under one recursive mutex, and each enumerator
 * takes a pointer to that same mutex along with references to the store, serializer and storage,
 * so the store and its mutex outlive it. Save serializes into a scratch XML storage first, so an
 * object that can't be serialized leaves any existing node alone.
 */
#include "object_store.h"

#include "../../../system/source/module/class_switches.h"
#include "yla/rtl/object/objptr.h"
#include "yla/rtl/result/lock_traits.h"
#include "yla/rtl/types/text_conversion.h"
#include "yla/system/storage/xml_storage_factory.h"

namespace yla {

namespace {

// Locks in the constructor and unlocks in the destructor, so every early return in the store's
// methods releases the mutex; copying is removed so the unlock happens once.
class MutexGuard {
 public:
  explicit MutexGuard(pthread_mutex_t* m) : m_mutex(m) { lock_traits<pthread_mutex_t>::lock(m_mutex); }
  MutexGuard(const MutexGuard&) = delete;
  MutexGuard& operator=(const MutexGuard&) = delete;
  ~MutexGuard() {
    try {
      lock_traits<pthread_mutex_t>::unlock(m_mutex);
    } catch (...) {
      // A destructor must not throw, and an unlock failure has nobody to tell.
    }
  }

 private:
  pthread_mutex_t* m_mutex;
};

// A name by the storage's name-buffer convention: size first, then the name.
template <class Get>
result_t ReadName(Get get, string_t* out, result_t sizeFailure) {
  // The first call passes no buffer to learn the size; a nonzero sizeFailure replaces that call's
  // error, which is how GetName reports a bad position as eInvalidIndex.
  uint32_t size = 0;
  result_t r = get(nullptr, &size);
  if (Failed(r)) return sizeFailure ? sizeFailure : r;
  string_t name;
  name.resize(size);
  // An empty name needs no second call, which could not be given &name[0] of an empty string.
  if (size == 0) {
    out->clear();
    return sOk;
  }
  r = get(&name[0], &size);
  if (Failed(r)) return r;
  // Shrinks to the size the second call reports, which may be below the first.
  name.resize(size);
  out->swap(name);
  return sOk;
}

}  // namespace

// ---------------------------------------------------------------------------
// Names

result_t ObjectNameToUtf8(const wstring_t& name, string_t* out) {
  // Converts into a local and swaps, so *out is untouched when conversion fails.
  string_t text;
  result_t r = Utf16ToUtf8(name.data(), name.data() + name.size(), text, 0);
  if (Failed(r)) return r;
  out->swap(text);
  return sOk;
}

result_t ObjectNameFromUtf8(const char* text, uint32_t length, wstring_t* out) {
  // Names keep a lone surrogate as its own 3-byte sequence.
  return Utf8ToUtf16(text, text + length, *out, 0, InvalidUtf8::kFail, LoneSurrogates::kAllow);
}

// ---------------------------------------------------------------------------
// Store

ObjectStore::ObjectStore(IServiceLocator* locator) : ObjectRootEx(locator) {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  // Recursive, so a thread that already holds the lock can take it again without deadlock.
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  int e = pthread_mutex_init(&m_mutex, &attr);
  pthread_mutexattr_destroy(&attr);
  // A failure to set up the mutex is thrown, as a constructor has no result to return.
  if (e) throw SystemException(YLA_SOURCE_FILE, __LINE__, ResultFromErrno(e));
}

ObjectStore::~ObjectStore() {
  pthread_mutex_destroy(&m_mutex);
  if (m_storage) m_storage->Release();
  if (m_serializer) m_serializer->Release();
}

// Takes the new reference before dropping the old one, so attaching the storage already held does
// not free it in between. The serializer is fetched again each time; if that fails the storage
// stays attached, m_serializer stays null and the error is returned.
result_t ObjectStore::Attach(IStorage* storage) {
  if (!storage) return eInvalidArgument;
  storage->AddRef();
  if (m_storage) m_storage->Release();
  m_storage = storage;
  if (m_serializer) m_serializer->Release();
  m_serializer = nullptr;
  void* p = nullptr;
  result_t r = GetLocator()->GetInterface(IStorageSerializer::IID, kStorageSerializerClsid, &p);
  if (Succeeded(r)) m_serializer = static_cast<IStorageSerializer*>(p);
  return r;
}

result_t ObjectStore::Load(const wstring_t* name, anyptr_t* object) {
  try {
    MutexGuard guard(&m_mutex);
    // Checked under the lock; the node name is the UTF-8 form of the object name, and a missing
    // node's OpenNode error comes back as is.
    if (!name || !object) return eInvalidArgument;
    string_t node;
    result_t r = ObjectNameToUtf8(*name, &node);
    if (Failed(r)) return r;
    objptr_t<IStorage> child;
    r = m_storage->OpenNode(node.c_str(), child.receive());
    if (Failed(r)) return r;
    return m_serializer->Deserialize(object, child.get());
  } catch (...) {
    return ResultFromCurrentException();
  }
}

// Serializes into a throwaway XML storage built over an empty wide text, so a failure shows before
// the real storage is touched; on success the object is serialized twice.
result_t ObjectStore::TrySerialize(const anyptr_t* object) {
  objptr_t<IXmlStorageFactory> factory;
  result_t r = ModuleCreateInstance(GetLocator(), kXmlStorageFactoryClsid, IXmlStorageFactory::IID,
                                    factory.receive_void());
  if (Failed(r)) return r;
  wstring_t text;
  objptr_t<IStorage> scratch;
  r = factory->CreateXmlStorageFromWideText(&text, false, scratch.receive());
  if (Failed(r)) return r;
  return m_serializer->Serialize(object, scratch.get());
}

result_t ObjectStore::Save(const wstring_t* name, const anyptr_t* object) {
  try {
    MutexGuard guard(&m_mutex);
    if (!name || !object) return eInvalidArgument;
    string_t node;
    result_t r = ObjectNameToUtf8(*name, &node);
    if (Failed(r)) return r;
    r = TrySerialize(object);
    if (Failed(r)) return r;
    {
      objptr_t<IStorage> old;
      // An existing node of that name is deleted before the new one is created, so the name is not
      // left with two nodes.
      if (Succeeded(m_storage->OpenNode(node.c_str(), old.receive()))) {
        // Releases the opened child before deleting the node it stands for.
        old.reset();
        r = m_storage->DeleteNode(node.c_str());
        if (Failed(r)) return r;
      }
    }
    objptr_t<IStorage> child;
    r = m_storage->CreateNode(node.c_str(), child.receive());
    if (Failed(r)) return r;
    r = m_serializer->Serialize(object, child.get());
    // A failed serialization removes the half-written node and returns the serializer's error,
    // ignoring the delete's own result; by then the old node is already gone.
    if (Failed(r)) {
      child.reset();
      m_storage->DeleteNode(node.c_str());
    }
    return r;
  } catch (...) {
    return ResultFromCurrentException();
  }
}

result_t ObjectStore::Delete(const wstring_t* name) {
  try {
    MutexGuard guard(&m_mutex);
    if (!name) return eInvalidArgument;
    string_t node;
    result_t r = ObjectNameToUtf8(*name, &node);
    if (Failed(r)) return r;
    return m_storage->DeleteNode(node.c_str());
  } catch (...) {
    return ResultFromCurrentException();
  }
}

result_t ObjectStore::Exists(const wstring_t* name) {
  try {
    MutexGuard guard(&m_mutex);
    // Answers only sOk or sFalse: a null or unconvertible name, a missing node and a thrown
    // exception all give sFalse.
    if (!name) return sFalse;
    string_t node;
    if (Failed(ObjectNameToUtf8(*name, &node))) return sFalse;
    objptr_t<IStorage> child;
    return Succeeded(m_storage->OpenNode(node.c_str(), child.receive())) ? sOk : sFalse;
  } catch (...) {
    return sFalse;
  }
}

result_t ObjectStore::Enumerate(IObjectStoreEnumerator** out) {
  try {
    MutexGuard guard(&m_mutex);
    if (!out) return eInvalidArgument;
    result_t r = sOk;
    // On failure NewLocatorObject returns null and leaves its reason in r.
    auto* e = NewLocatorObject<ObjectStoreEnumerator>(GetLocator(), &r);
    if (!e) return r;
    // Init refuses a null serializer with eUnexpected, so a store whose Attach failed cannot
    // enumerate.
    r = e->Init(this, &m_mutex, m_serializer, m_storage);
    if (Failed(r)) {
      e->Release();
      return r;
    }
    *out = e;
    return sOk;
  } catch (...) {
    return ResultFromCurrentException();
  }
}

result_t ObjectStore::Clear() {
  try {
    MutexGuard guard(&m_mutex);
    uint32_t count = 0;
    result_t r = m_storage->GetNodeCount(&count);
    if (Failed(r)) return r;
    // The count is taken once and node 0 is deleted each pass, since every delete shifts the rest
    // down; a failure stops the loop with the remaining nodes kept.
    for (uint32_t i = 0; i < count; ++i) {
      string_t name;
      r = ReadName([&](char* b, uint32_t* s) { return m_storage->GetNodeName(0, b, s); }, &name, sOk);
      if (Failed(r)) return r;
      r = m_storage->DeleteNode(name.c_str());
      if (Failed(r)) return r;
    }
    return sOk;
  } catch (...) {
    return ResultFromCurrentException();
  }
}

// ---------------------------------------------------------------------------
// Enumerator

ObjectStoreEnumerator::~ObjectStoreEnumerator() {
  // The store goes last, since its mutex is the one this enumerator locks.
  if (m_storage) m_storage->Release();
  if (m_serializer) m_serializer->Release();
  if (m_store) m_store->Release();
}

result_t ObjectStoreEnumerator::Init(IObjectStore* store, pthread_mutex_t* mutex, IStorageSerializer* serializer,
                                     IStorage* storage) {
  if (!store || !mutex || !serializer || !storage) return eUnexpected;
  // The store reference keeps the store, and so the mutex pointed to, alive as long as the
  // enumerator.
  store->AddRef();
  m_store = store;
  m_mutex = mutex;
  serializer->AddRef();
  m_serializer = serializer;
  storage->AddRef();
  m_storage = storage;
  return sOk;
}

result_t ObjectStoreEnumerator::Reset() {
  try {
    MutexGuard guard(m_mutex);
    // -1 is before the first node; the next MoveNext moves to index 0.
    m_index = -1;
    return sOk;
  } catch (...) {
    return ResultFromCurrentException();
  }
}

result_t ObjectStoreEnumerator::MoveNext() {
  try {
    MutexGuard guard(m_mutex);
    // Stops at INT32_MAX so calls past the end cannot overflow the index.
    if (m_index < INT32_MAX) ++m_index;
    uint32_t count = 0;
    // The count is read on every call, so nodes added or deleted since the last call are taken
    // into account.
    if (Failed(m_storage->GetNodeCount(&count))) return eFail;
    return static_cast<uint32_t>(m_index) < count ? sOk : sFalse;
  } catch (...) {
    return ResultFromCurrentException();
  }
}

result_t ObjectStoreEnumerator::GetName(wstring_t* name) {
  try {
    MutexGuard guard(m_mutex);
    if (!name) return eInvalidArgument;
    // Before the first MoveNext there is no current node.
    if (m_index < 0) return eInvalidIndex;
    string_t text;
    const uint32_t index = static_cast<uint32_t>(m_index);
    result_t r = ReadName([&](char* b, uint32_t* s) { return m_storage->GetNodeName(index, b, s); }, &text,
                          eInvalidIndex);
    if (Failed(r)) return r;
    return ObjectNameFromUtf8(text.data(), text.size(), name);
  } catch (...) {
    return ResultFromCurrentException();
  }
}

result_t ObjectStoreEnumerator::Get(wstring_t* name, anyptr_t* object) {
  try {
    MutexGuard guard(m_mutex);
    if (!name || !object) return eInvalidArgument;
    if (m_index < 0) return eInvalidIndex;
    objptr_t<IStorage> node;
    // A position past the end, such as after nodes were deleted, is eInvalidIndex.
    if (Failed(m_storage->OpenNodeByIndex(static_cast<uint32_t>(m_index), node.receive()))) return eInvalidIndex;
    string_t text;
    // The name comes from the opened node itself rather than by index on the storage.
    result_t r = ReadName([&](char* b, uint32_t* s) { return node->GetName(b, s); }, &text, sOk);
    if (Failed(r)) return r;
    r = ObjectNameFromUtf8(text.data(), text.size(), name);
    if (Failed(r)) return r;
    return m_serializer->Deserialize(object, node.get());
  } catch (...) {
    return ResultFromCurrentException();
  }
}

// ---------------------------------------------------------------------------
// Factory

result_t ObjectStoreFactory::CreateObjectStore(IStorage* storage, IObjectStore** out) {
  try {
    if (!out) return eInvalidArgument;
    if (!storage) return eInvalidArgument;
    result_t r = sOk;
    auto* store = NewLocatorObject<ObjectStore>(GetLocator(), &r);
    if (!store) return r;
    r = store->Attach(storage);
    if (Failed(r)) {
      store->Release();
      return r;
    }
    *out = store;
    return sOk;
  } catch (...) {
    return ResultFromCurrentException();
  }
}

}  // namespace yla
