#pragma once
// Interfaces of the host's service locator: the controller of its service table,
// the service holders, the constructor callers and the persistent-storage provider.
#include <cstdint>

#include "yla/rtl/object/interfaces.h"
#include "yla/rtl/types/basic_string.h"
#include "yla/rtl/types/vector.h"
#include "yla/system/storage/storage.h"

namespace yla_helpers {

using yla::clsid_t;
using yla::iid_t;
using yla::result_t;

struct IServiceHolder;
struct IConstuctorCaller;

// Options of the locator's own tracer; neither program sets them.
struct TraceOptions {
  uint32_t level;
  const char* filePath;  // may be null or empty
};

struct ILocatorController : yla::IObject {
  static constexpr iid_t IID = 0xba32ef77;
  // 0, or 1 (sFalse) when the key is taken; the holder is then not added.
  virtual result_t AddServiceHolder(uint32_t key, const yla::vector_t<uint32_t>* iids, IServiceHolder* holder) = 0;
  // eNotFound when no holder has the key.
  virtual result_t GetServiceHolder(uint32_t key, IServiceHolder** out) = 0;
  virtual result_t SetTraceOptions(const TraceOptions* options) = 0;
  virtual result_t RemoveServiceHolder(uint32_t key) = 0;

 protected:
  ~ILocatorController() = default;
};

struct IServiceHolder : yla::IObject {
  static constexpr iid_t IID = 0xc7b41aa6;
  // Makes the service on first request through the class factory of its class id.
  virtual result_t GetObject(yla::IServiceLocator* locator, iid_t iid, void** out) = 0;
  virtual result_t Shutdown() = 0;
  // 0 when the holder may drop its object, else eFound.
  virtual result_t CanRelease() = 0;
  virtual result_t AddDependencies(const yla::vector_t<uint32_t>* keys) = 0;
  virtual result_t SetTracePrefix(const yla::string_t* prefix) = 0;
  virtual result_t SetConstructorCaller(IConstuctorCaller* caller) = 0;

 protected:
  ~IServiceHolder() = default;
};

// Hands a newly created object its settings (spelled this way in the system).
struct IConstuctorCaller : yla::IObject {
  static constexpr iid_t IID = 0x1078604f;
  virtual result_t Call(yla::IObject* object) = 0;

 protected:
  ~IConstuctorCaller() = default;
};

// Gives each service its own node of the persistent state file.
struct ITestPStorageProvider : yla::IObject {
  static constexpr iid_t IID = 0xf57d9d71;
  virtual result_t GetStorage(uint32_t serviceKey, yla::IPersistentStorage** out) = 0;

 protected:
  ~ITestPStorageProvider() = default;
};

// Service key of the host's environment service, asked by the locator's IEnvironment face.
constexpr uint32_t kHostEnvironmentKey = 0xdadac663;

}  // namespace yla_helpers
