#pragma once
// The framework library's own service locator, made by class id, and the two
// interfaces it offers besides IServiceLocator.
#include <cstdint>

#include "yla/rtl/object/interfaces.h"
#include "yla/rtl/types/vector.h"

namespace yla {

constexpr clsid_t kRootServiceLocatorClsid = 0x27c14243;

// Further locators asked, in order of addition, after the built-in services.
struct IChildLocators : IObject {
  static constexpr iid_t IID = 0xd7afc705;
  virtual result_t AddChildLocator(IServiceLocator* locator) = 0;
  virtual result_t RemoveChildLocator(IServiceLocator* locator) = 0;

 protected:
  ~IChildLocators() = default;
};

// Objects registered by class id under the interface ids they answer.
struct IServiceRegistry : IObject {
  static constexpr iid_t IID = 0x8e3f07a2;
  // eAlreadyDone when the class id is registered already.
  virtual result_t RegisterService(clsid_t clsid, const vector_t<uint32_t>& iids, IObject* object) = 0;
  // sFalse when nothing was registered under the class id.
  virtual result_t UnregisterService(clsid_t clsid) = 0;

 protected:
  ~IServiceRegistry() = default;
};

// The class switch getter for kRootServiceLocatorClsid.
result_t RootLocatorGetObjectFactory(IServiceLocator* locator, clsid_t clsid, IObjectFactory** out);

}  // namespace yla
