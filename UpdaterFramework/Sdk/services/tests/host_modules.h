#pragma once
// Services of the loaded qr_service module that the host services rely on.
#include <gtest/gtest.h>

#include "testing/loaded_module.h"
#include "yla/rtl/object/objptr.h"

namespace larkspan {
namespace testing {

class QrServiceModule {
 public:
  bool Load() { return m_module.Load("libqr_service.so"); }
  const std::string& Error() const { return m_module.Error(); }

  // An object of `clsid` answering `iid`, or null.
  template <class I>
  yla::objptr_t<I> Create(yla::IServiceLocator* locator, yla::clsid_t clsid) {
    yla::objptr_t<yla::IObjectFactory> factory;
    yla::objptr_t<I> object;
    if (yla::Failed(m_module.getFactory(locator, clsid, factory.receive()))) return object;
    factory->CreateInstance(locator, I::IID, object.receive_void());
    return object;
  }

 private:
  yla::testing::LoadedModule m_module;
};

}  // namespace testing
}  // namespace larkspan
