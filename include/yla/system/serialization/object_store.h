/*
 * A factory binds an IObjectStore to one IStorage node. The store then loads, saves, deletes and
 * tests objects by wide-string name, each carried as an anyptr_t, and hands out an enumerator that
 * walks the stored objects one at a time.
 */
#pragma once
// Named serialisable objects kept as child nodes of one storage node.
#include "yla/rtl/object/interfaces.h"
#include "yla/rtl/serialization/descriptors.h"
#include "yla/rtl/types/basic_string.h"
#include "yla/system/storage/storage.h"

namespace yla {

constexpr clsid_t kObjectStoreFactoryClsid = 0x3138f78d;

struct IObjectStoreEnumerator : IObject {
  static constexpr iid_t IID = 0xa548c767;
  virtual result_t Reset() = 0;
  // sFalse once past the last object.
  virtual result_t MoveNext() = 0;
  virtual result_t GetName(wstring_t* name) = 0;
  virtual result_t Get(wstring_t* name, anyptr_t* object) = 0;

 protected:
  ~IObjectStoreEnumerator() = default;
};

struct IObjectStore : IObject {
  static constexpr iid_t IID = 0xde276f45;
  virtual result_t Load(const wstring_t* name, anyptr_t* object) = 0;
  virtual result_t Save(const wstring_t* name, const anyptr_t* object) = 0;
  virtual result_t Delete(const wstring_t* name) = 0;
  // 0 when stored, 1 otherwise.
  virtual result_t Exists(const wstring_t* name) = 0;
  virtual result_t Enumerate(IObjectStoreEnumerator** out) = 0;
  virtual result_t Clear() = 0;

 protected:
  ~IObjectStore() = default;
};

struct IObjectStoreFactory : IObject {
  static constexpr iid_t IID = 0x6e70fd8a;
  virtual result_t CreateObjectStore(IStorage* storage, IObjectStore** out) = 0;

 protected:
  ~IObjectStoreFactory() = default;
};

}  // namespace yla
