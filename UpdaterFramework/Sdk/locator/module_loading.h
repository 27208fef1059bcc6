#pragma once
// Loading the framework's libraries by module name, the host's class factories,
// and the constructor callers that hand new components their settings.
#include <cstdint>

#include "locator/locator_interfaces.h"
#include "yla/rtl/exceptions/exceptions.h"
#include "yla/rtl/object/module_entry.h"
#include "yla/rtl/object/object.h"
#include "yla/rtl/object/objptr.h"
#include "yla/system/interfaces/factory_registry.h"

namespace yla_helpers {

// Makes objects through a creation function with the module entry's signature.
class FactoryImpl : public yla::ObjectRootEx<yla::NoServiceStrategy>, public yla::IObjectFactory {
 public:
  using interfaces = yla::InterfaceList<yla::IObjectFactory>;
  FactoryImpl() = default;
  FactoryImpl(clsid_t clsid, yla::GetObjectFactoryFn create) : m_clsid(clsid), m_create(create) {}
  virtual ~FactoryImpl() = default;

  result_t CreateInstance(yla::IServiceLocator* locator, iid_t iid, void** out) override;

  void SetEntry(clsid_t clsid, yla::GetObjectFactoryFn create) {
    m_clsid = clsid;
    m_create = create;
  }
  clsid_t ClassId() const { return m_clsid; }

 private:
  clsid_t m_clsid = 0;
  yla::GetObjectFactoryFn m_create = nullptr;
};

// One registered class of a module; keeps its own handle of the library.
class DllFactoryImpl : public FactoryImpl {
 public:
  DllFactoryImpl() = default;
  ~DllFactoryImpl() override;
  void SetHandle(void* handle) { m_handle = handle; }
  void* Handle() const { return m_handle; }

 private:
  void* m_handle = nullptr;
};

// System error code of a load: 0, -2 (loader's text), 22 (name not valid UTF-16) or an errno.
struct ModuleLoadResult {
  int32_t code = 0;
  yla::string_t text;
};

// The library file of a module name: folder part, "lib", base name, ".so" (UTF-16).
yla::wstring_t ModuleFileName(const char16_t* moduleName);

ModuleLoadResult LoadComponentModule(DllFactoryImpl* factory, clsid_t clsid, const char16_t* moduleName);
// 0 or the registry's result; eFail when the module does not load.
result_t RegisterModuleFactory(yla::IServiceLocator* locator, clsid_t clsid, const char16_t* moduleName);
// RegisterModuleFactory, then AddServiceHolder with no object.
result_t AddServices(yla::IServiceLocator* locator, clsid_t clsid, const yla::vector_t<uint32_t>* iids,
                     const char16_t* moduleName, uint32_t key);
// A new object of the class straight from the locator's class factories.
result_t CreateClassInstance(yla::IServiceLocator* locator, clsid_t clsid, iid_t iid, void** out);

// Calls IConstruct::Construct(&settings) on each object its holder makes.
template <class IConstruct, class Settings>
class ConstuctorCaller : public IConstuctorCaller, public yla::ObjectRootEx<yla::NoServiceStrategy> {
 public:
  using interfaces = yla::InterfaceList<IConstuctorCaller>;
  explicit ConstuctorCaller(const Settings& settings) : m_settings(settings) {}
  virtual ~ConstuctorCaller() = default;

  result_t Call(yla::IObject* object) override {
    if (!object) return yla::eNoInterface;
    IConstruct* construct = nullptr;
    if (yla::Failed(object->QueryInterface(IConstruct::IID, yla::out_ptr(&construct))) || !construct)
      return yla::eNoInterface;
    result_t r;
    try {
      r = construct->Construct(&m_settings);
    } catch (...) {
      r = yla::ResultFromCurrentException();
    }
    construct->Release();
    return r;
  }

 private:
  Settings m_settings;
};

// Gives the holder of `clsid` (the class id is the key) a constructor caller with the settings.
template <class IConstruct, class Settings>
result_t AddClassConstructor(yla::IServiceLocator* locator, clsid_t clsid, const Settings& settings) {
  result_t r = yla::sOk;
  auto* caller = yla::NewHeapObject<ConstuctorCaller<IConstruct, Settings>>(locator, &r, settings);
  if (!caller) return r;
  yla::objptr_t<IConstuctorCaller> callerRef = yla::objptr_t<IConstuctorCaller>::adopt(caller);
  yla::objptr_t<ILocatorController> controller;
  if (!locator) return yla::eInvalidArgument;
  r = locator->GetInterface(ILocatorController::IID, 0, controller.receive_void());
  if (yla::Failed(r)) return r;
  if (!controller) return yla::eNoInterface;
  yla::objptr_t<IServiceHolder> holder;
  r = controller->GetServiceHolder(clsid, holder.receive());
  if (yla::Failed(r)) return r;
  return holder->SetConstructorCaller(callerRef.get());
}

}  // namespace yla_helpers
