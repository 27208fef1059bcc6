#pragma once
// Throwing helpers for taking services and faces.
#include "yla/rtl/exceptions/exceptions.h"
#include "yla/rtl/object/interfaces.h"

namespace yla {
namespace objclient {

// Source name and line that a failed lookup reports.
constexpr const char* kSourceName = "objclient";
constexpr int32_t kGetInterfaceLine = 110;

// Asks the locator for the default implementation of I; the caller owns the reference.
template <class I>
I* GetInterface(IServiceLocator* locator) {
  void* p = nullptr;
  result_t r = locator ? locator->GetInterface(I::IID, 0, &p) : eInvalidArgument;
  if (Failed(r) || !p) {
    if (Succeeded(r)) r = eNoInterface;
    throw GetInterfaceException(I::IID, kSourceName, kGetInterfaceLine, r);
  }
  return static_cast<I*>(p);
}

}  // namespace objclient

constexpr const char* kQueryInterfaceCastSource = "query_interface_cast";
constexpr int32_t kQueryInterfaceCastLine = 55;

// QueryInterface that throws BadQueryInterfaceException; the caller owns the reference.
template <class I>
I* query_interface_cast(IObject* obj) {
  void* p = nullptr;
  if (!obj || Failed(obj->QueryInterface(I::IID, &p)) || !p)
    throw BadQueryInterfaceException(kQueryInterfaceCastSource, kQueryInterfaceCastLine, I::IID);
  return static_cast<I*>(p);
}

}  // namespace yla
