#pragma once
// Factories of XML storages and of the values-free adapter.
#include <cstdint>

#include "yla/rtl/object/interfaces.h"
#include "yla/rtl/types/basic_string.h"
#include "yla/system/storage/io.h"
#include "yla/system/storage/storage.h"

namespace yla {

// Class ids of the factories.
constexpr clsid_t kXmlStorageFactoryClsid = 0x624d978f;
constexpr clsid_t kXmlStorageFactory2Clsid = 0x6332d8fd;
constexpr clsid_t kValuesFreeStorageAdapterFactoryClsid = 0x51efb850;

// Filled by the loading functions on a parse or read failure.
struct XmlParseErrorInfo {
  wstring_t message;
  int32_t line = 0;    // from 1
  int32_t column = 0;  // from 1
  int32_t code = 0;    // parse error kind
};

struct IXmlStorageFactory : IObject {
  static constexpr iid_t IID = 0x570372fa;
  // Read-only, no flush target.
  virtual result_t CreateXmlStorageFromText(const char* text, IStorage** out) = 0;
  // A missing or empty file gives a new "root" document (eFail when readOnly).
  virtual result_t CreateXmlStorage(const wstring_t& path, bool readOnly, IStorage** out) = 0;
  // An empty stream gives a new "root" document (eFail when readOnly).
  virtual result_t CreateXmlStorageFromStream(IIO* stream, bool readOnly, IStorage** out) = 0;
  // The caller's string is read and rewritten by Flush; it must outlive the storage.
  virtual result_t CreateXmlStorageFromWideText(wstring_t* text, bool readOnly, IStorage** out) = 0;

 protected:
  ~IXmlStorageFactory() = default;
};

struct IXmlStorageFactory2 : IObject {
  static constexpr iid_t IID = 0x47eaa67d;
  // A new writable document; the stream is not read and Flush replaces its content.
  virtual result_t CreateEmptyXmlStorage(IIO* stream, const string_t& rootName, IStorage** out) = 0;
  // The stream must hold a document.
  virtual result_t CreateXmlStorageFromIO(IIO* stream, bool readOnly, IStorage** out) = 0;
  virtual result_t CreateXmlStorageFromIOWithErrorInfo(IIO* stream, bool readOnly, IStorage** out,
                                                       XmlParseErrorInfo* info) = 0;

 protected:
  ~IXmlStorageFactory2() = default;
};

struct IValuesFreeStorageAdapterFactory : IObject {
  static constexpr iid_t IID = 0xcfd465f9;
  virtual result_t CreateValuesFreeStorageAdapter(IStorage* inner, IStorage** out) = 0;

 protected:
  ~IValuesFreeStorageAdapterFactory() = default;
};

}  // namespace yla
