#pragma once
// Class factories of the storage classes, for the module's class switch.
#include "yla/rtl/object/interfaces.h"

namespace yla {

result_t MakeXmlStorageFactoryClass(IServiceLocator* locator, IObjectFactory** out);
result_t MakeXmlStorageFactory2Class(IServiceLocator* locator, IObjectFactory** out);
result_t MakeValuesFreeStorageAdapterFactoryClass(IServiceLocator* locator, IObjectFactory** out);

}  // namespace yla
