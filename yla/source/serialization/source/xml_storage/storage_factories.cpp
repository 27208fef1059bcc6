// The XML storage factories and the values-free adapter factory.
#include <string>

#include "values_free_adapter.h"
#include "xml_storage.h"
#include "yla/rtl/object/object.h"
#include "yla/system/storage/storage_classes.h"
#include "yla/system/storage/xml_storage_factory.h"

namespace yla {

namespace {

constexpr const char* kRootName = "root";

// Runs one creation function on a new root object; on failure the object goes
// and the out-pointer stays untouched.
template <class Load>
result_t MakeXmlStorage(IServiceLocator* locator, IStorage** out, Load&& load) {
  // A null out is refused before any storage is made.
  if (!out) return eInvalidArgument;
  XmlStorage* storage = nullptr;
  try {
    // storage is assigned before load runs so the catch can release it if loading throws. If
    // NewRoot itself throws, storage is still null and nothing is released.
    storage = XmlStorage::NewRoot(locator);
    load(storage);
  } catch (...) {
    if (storage) storage->Release();
    // The exception becomes a result code, and *out keeps whatever it held.
    return ResultFromCurrentException();
  }
  *out = storage;
  return sOk;
}

// Each Create method runs one XmlStorage loader inside MakeXmlStorage, so all of them share its
// argument check and its cleanup on failure.
class XmlStorageFactory : public ObjectRootEx<FullServiceStrategy>, public IXmlStorageFactory {
 public:
  using interfaces = InterfaceList<IXmlStorageFactory>;
  explicit XmlStorageFactory(IServiceLocator* locator) : ObjectRootEx(locator) {}

  result_t CreateXmlStorageFromText(const char* text, IStorage** out) override {
    // The lambdas capture by reference, which works because MakeXmlStorage calls them before it
    // returns.
    return MakeXmlStorage(GetLocator(), out, [&](XmlStorage* s) { s->LoadFromText(text); });
  }
  result_t CreateXmlStorage(const wstring_t& path, bool readOnly, IStorage** out) override {
    return MakeXmlStorage(GetLocator(), out, [&](XmlStorage* s) {
      // The parse details collected in info are not passed back; the caller sees only the result
      // code.
      XmlParseErrorInfo info;
      s->LoadFromPath(path, kRootName, readOnly, &info);
    });
  }
  result_t CreateXmlStorageFromStream(IIO* stream, bool readOnly, IStorage** out) override {
    return MakeXmlStorage(GetLocator(), out, [&](XmlStorage* s) {
      XmlParseErrorInfo info;
      s->LoadFromStreamOrCreate(stream, kRootName, readOnly, &info);
    });
  }
  result_t CreateXmlStorageFromWideText(wstring_t* text, bool readOnly, IStorage** out) override {
    return MakeXmlStorage(GetLocator(), out, [&](XmlStorage* s) {
      XmlParseErrorInfo info;
      s->LoadFromWideText(text, kRootName, readOnly, &info);
    });
  }
};

class XmlStorageFactory2 : public ObjectRootEx<FullServiceStrategy>, public IXmlStorageFactory2 {
 public:
  using interfaces = InterfaceList<IXmlStorageFactory2>;
  explicit XmlStorageFactory2(IServiceLocator* locator) : ObjectRootEx(locator) {}

  result_t CreateEmptyXmlStorage(IIO* stream, const string_t& rootName, IStorage** out) override {
    return MakeXmlStorage(GetLocator(), out, [&](XmlStorage* s) { s->CreateOverStream(stream, rootName.c_str()); });
  }
  result_t CreateXmlStorageFromIO(IIO* stream, bool readOnly, IStorage** out) override {
    return MakeXmlStorage(GetLocator(), out, [&](XmlStorage* s) {
      XmlParseErrorInfo info;
      s->LoadFromStream(stream, readOnly, &info);
    });
  }
  result_t CreateXmlStorageFromIOWithErrorInfo(IIO* stream, bool readOnly, IStorage** out,
                                               XmlParseErrorInfo* info) override {
    // Unlike CreateXmlStorageFromIO, this method needs an info to write parse details into, and it
    // checks for one before any storage exists.
    if (!info) return eInvalidArgument;
    return MakeXmlStorage(GetLocator(), out, [&](XmlStorage* s) { s->LoadFromStream(stream, readOnly, info); });
  }
};

class ValuesFreeStorageAdapterFactory : public ObjectRootEx<FullServiceStrategy>,
                                        public IValuesFreeStorageAdapterFactory {
 public:
  using interfaces = InterfaceList<IValuesFreeStorageAdapterFactory>;
  explicit ValuesFreeStorageAdapterFactory(IServiceLocator* locator) : ObjectRootEx(locator) {}

  result_t CreateValuesFreeStorageAdapter(IStorage* inner, IStorage** out) override {
    // Both pointers are checked before the adapter is built over inner.
    if (!inner || !out) return eInvalidArgument;
    try {
      *out = new ValuesFreeStorageAdapter(GetLocator(), inner, std::string(), 0);
      return sOk;
    } catch (...) {
      return ResultFromCurrentException();
    }
  }
};

}  // namespace

// Each of these wraps one factory type in a class factory. StorageTest::SetUp shows how
// CreateInstance on it yields the interface.
result_t MakeXmlStorageFactoryClass(IServiceLocator* locator, IObjectFactory** out) {
  return MakeClassFactory<XmlStorageFactory>(locator, out);
}

result_t MakeXmlStorageFactory2Class(IServiceLocator* locator, IObjectFactory** out) {
  return MakeClassFactory<XmlStorageFactory2>(locator, out);
}

result_t MakeValuesFreeStorageAdapterFactoryClass(IServiceLocator* locator, IObjectFactory** out) {
  return MakeClassFactory<ValuesFreeStorageAdapterFactory>(locator, out);
}

}  // namespace yla
