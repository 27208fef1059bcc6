#pragma once
// JSON storages: IStorage trees kept as JSON text in an IIO stream.
#include <cstdint>

#include "yla/rtl/object/interfaces.h"
#include "yla/system/storage/io.h"
#include "yla/system/storage/storage.h"

namespace yla {

constexpr clsid_t kJsonStorageFactoryClsid = 0x0d08a85c;

// Layout and behaviour of a JSON storage; copied at creation.
struct JsonStorageOptions {
  // Negative: brackets stay on the line; else brackets break lines and this is
  // added to the indentation of each member's value.
  int32_t valueIndent = 4;
  // Negative: no indentation step and no blanks after separators.
  int32_t itemIndent = 2;
  // SetValue of "unique_id" stores nothing.
  bool skipUniqueId = false;
  // Members written with "=>" instead of ":".
  bool useArrow = false;
};

// Low byte of `flags`: write the document when its last object is released
// (only when it changed).
constexpr uint32_t kJsonStorageAutoFlush = 0x1;

struct IJsonStorageFactory : IObject {
  static constexpr iid_t IID = 0x2d52630a;
  // A new, empty document bound to the stream; nothing is read.
  virtual result_t CreateJsonStorage(IIO* stream, const JsonStorageOptions* options, IStorage** out) = 0;
  // A document read from the stream's current position; detached storages
  // keep no stream and cannot be flushed.
  virtual result_t ReadJsonStorage(IIO* stream, bool detached, const JsonStorageOptions* options,
                                   IStorage** out) = 0;
  virtual result_t CreateJsonStorageEx(IIO* stream, const JsonStorageOptions* options, uint32_t flags,
                                       IStorage** out) = 0;
  virtual result_t ReadJsonStorageEx(IIO* stream, bool detached, const JsonStorageOptions* options, uint32_t flags,
                                     IStorage** out) = 0;

 protected:
  ~IJsonStorageFactory() = default;
};

struct IJsonStorageFactory2 : IObject {
  static constexpr iid_t IID = 0xfa2d0570;
  virtual result_t CreateJsonStorageEx(IIO* stream, const JsonStorageOptions* options, uint32_t flags,
                                       IStorage** out) = 0;
  virtual result_t ReadJsonStorageEx(IIO* stream, bool detached, const JsonStorageOptions* options, uint32_t flags,
                                     IStorage** out) = 0;

 protected:
  ~IJsonStorageFactory2() = default;
};

// Class factory of the JSON storage factory, for the module's class switch.
result_t MakeJsonStorageFactoryClass(IServiceLocator* locator, IObjectFactory** out);

}  // namespace yla
