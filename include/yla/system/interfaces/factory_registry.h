/*
 * Declares an interface that keeps class factories by class id, with one call each to register,
 * unregister and look up a factory.
 */
#pragma once
#include "yla/rtl/object/interfaces.h"

namespace yla {

// Class factories by class id.
struct IFactoryRegistry : IObject {
  static constexpr iid_t IID = 0x0ff1d94d;
  virtual result_t RegisterClassFactory(clsid_t clsid, IObjectFactory* factory) = 0;
  virtual result_t UnregisterClassFactory(clsid_t clsid) = 0;
  virtual result_t GetClassFactory(clsid_t clsid, IObjectFactory** out) = 0;

 protected:
  ~IFactoryRegistry() = default;
};

}  // namespace yla
