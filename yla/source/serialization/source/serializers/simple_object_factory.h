#pragma once
// The class factory of the serializer classes built on SimpleObjectBase: the
// object is made with operator new, and construction failures are reported
// with "Can't create object".
#include <exception>
#include <utility>

#include "yla/rtl/exceptions/exceptions.h"
#include "yla/rtl/object/object.h"

namespace yla {

constexpr const char* kCantCreateObjectPrefix = "Can't create object";

// Maker: T* (*)(IServiceLocator*) building the object with its constructor arguments.
template <class T, T* (*Maker)(IServiceLocator*)>
class SimpleClassFactory : public ObjectRootEx<NoServiceStrategy>, public IObjectFactory {
 public:
  using interfaces = InterfaceList<IObjectFactory>;

  result_t CreateInstance(IServiceLocator* locator, iid_t iid, void** out) override {
    if (!out) return eInvalidArgument;
    T* obj = nullptr;
    try {
      obj = Maker(locator);  // memory of a throwing constructor is freed by new
      obj->AddRef();
      result_t r = obj->QueryInterface(iid, out);
      obj->Release();
      return r;
    } catch (const std::exception&) {
      if (obj) obj->Release();
      return ReportCurrentExceptionToLocator(locator, kCantCreateObjectPrefix);
    }
  }
};

template <class T, T* (*Maker)(IServiceLocator*)>
result_t MakeSimpleClassFactory(IServiceLocator* locator, IObjectFactory** out) {
  using FactoryObject = Object<SimpleClassFactory<T, Maker>, SimpleObjectFactory>;
  if (!out) return eInvalidArgument;
  result_t r = sOk;
  FactoryObject* factory = NewHeapObject<SimpleClassFactory<T, Maker>>(locator, &r);
  if (!factory) return r;
  r = factory->QueryInterface(IObjectFactory::IID, reinterpret_cast<void**>(out));
  factory->Release();
  return r;
}

}  // namespace yla
