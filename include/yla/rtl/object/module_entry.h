#pragma once
// What every module exports: ylaGetObjectFactory and ylaCanUnloadModule.
#include "yla/rtl/object/interfaces.h"
#include "yla/rtl/object/module_counter.h"

#define YLA_MODULE_EXPORT __attribute__((visibility("default")))

namespace yla {

// 0 when no object of the module is alive, else 1.
inline int ModuleCanUnload() { return detail::ModuleLockCount() == 0 ? 0 : 1; }

typedef result_t (*GetObjectFactoryFn)(IServiceLocator* locator, clsid_t clsid, IObjectFactory** out);
typedef int (*CanUnloadModuleFn)();

}  // namespace yla
