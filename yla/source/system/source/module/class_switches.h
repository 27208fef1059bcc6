#pragma once
// The class-id switches of the qr_service module, asked in order by
// ylaGetObjectFactory. Each makes a fresh factory for one of its own class ids
// or answers 0x80000043 so the next one is asked. Components of this module
// that need another of its classes call them directly.
#include "yla/rtl/object/interfaces.h"

namespace yla {

result_t SerializationGetObjectFactory(IServiceLocator* locator, clsid_t clsid, IObjectFactory** out);
result_t SystemGetObjectFactory(IServiceLocator* locator, clsid_t clsid, IObjectFactory** out);
result_t PSFactoryProviderGetObjectFactory(IServiceLocator* locator, clsid_t clsid, IObjectFactory** out);
result_t RootServiceLocatorGetObjectFactory(IServiceLocator* locator, clsid_t clsid, IObjectFactory** out);

// The four switches in order.
result_t ModuleGetObjectFactory(IServiceLocator* locator, clsid_t clsid, IObjectFactory** out);

// Makes an object of one of this module's classes through its switch.
result_t ModuleCreateInstance(IServiceLocator* locator, clsid_t clsid, iid_t iid, void** out);

}  // namespace yla
