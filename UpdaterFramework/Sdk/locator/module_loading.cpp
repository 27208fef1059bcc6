#include "locator/module_loading.h"

#include <dlfcn.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "locator/service_locator.h"
#include "yla/rtl/trace/trace_stream.h"
#include "yla/util/file_helpers.h"

namespace yla_helpers {

using namespace yla;

namespace {

constexpr int32_t kLoaderError = -2;
constexpr const char* kNoLoaderText = "dlerror returned NULL";

string_t LoaderText() {
  const char* text = dlerror();
  return string_t(text ? text : kNoLoaderText);
}

string_t ErrnoText(int code) {
  char buffer[256] = {0};
  // GNU strerror_r may return a static text instead of filling the buffer.
  const char* text = strerror_r(code, buffer, sizeof buffer);
  return string_t(text ? text : "");
}

// How many of our factories hold each library open. The loader hands out one
// handle per library however often it is opened, and unmaps it only with the
// last close: only the last of our factories can pull its code away.
class OpenModules {
 public:
  static OpenModules& Get() {
    // Never destroyed: a factory may go during the process's own exit.
    static OpenModules* modules = new OpenModules;
    return *modules;
  }
  void Opened(void* handle) {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_count[handle];
  }
  // True when no other factory of ours still holds the library.
  bool Closing(void* handle) {
    std::lock_guard<std::mutex> lock(m_mutex);
    auto it = m_count.find(handle);
    if (it == m_count.end() || --it->second == 0) {
      if (it != m_count.end()) m_count.erase(it);
      return true;
    }
    return false;
  }

 private:
  std::mutex m_mutex;
  std::unordered_map<void*, int> m_count;
};

}  // namespace

wstring_t ModuleFileName(const char16_t* moduleName) {
  wstring_t name(moduleName ? moduleName : u"");
  uint32_t baseStart = 0;
  for (uint32_t i = 0; i < name.size(); ++i)
    if (name[i] == u'/') baseStart = i + 1;
  wstring_t file(name.c_str(), baseStart);
  file.append(u"lib", 3);
  file.append(name.c_str() + baseStart, name.size() - baseStart);
  file.append(u".so", 3);
  return file;
}

ModuleLoadResult LoadComponentModule(DllFactoryImpl* factory, clsid_t clsid, const char16_t* moduleName) {
  ModuleLoadResult result;
  wstring_t file = ModuleFileName(moduleName);
  string_t path;
  if (Failed(PathToUtf8(file, path))) {
    result.code = EINVAL;
    return result;
  }
  dlerror();
  void* handle = dlopen(path.c_str(), RTLD_NOW);
  if (!handle) {
    result.code = kLoaderError;
    result.text = LoaderText();
    return result;
  }
  dlerror();
  void* entry = dlsym(handle, "_ylaGetObjectFactory@16");
  if (!entry) {
    dlerror();
    entry = dlsym(handle, "ylaGetObjectFactory");
    if (!entry) {
      result.code = kLoaderError;
      result.text = LoaderText();
      dlclose(handle);
      return result;
    }
  }
  OpenModules::Get().Opened(handle);
  factory->SetHandle(handle);
  factory->SetEntry(clsid, reinterpret_cast<GetObjectFactoryFn>(entry));
  return result;
}

// ---------------------------------------------------------------------------

result_t FactoryImpl::CreateInstance(IServiceLocator* locator, iid_t iid, void** out) {
  if (!out) return eInvalidArgument;
  if (!m_create) return eNotImplemented;
  IObjectFactory* factory = nullptr;
  result_t r;
  try {
    r = m_create(locator, m_clsid, &factory);
  } catch (...) {
    r = ResultFromCurrentException();
  }
  if (Succeeded(r) && factory) r = factory->CreateInstance(locator, iid, out);
  else if (Succeeded(r)) r = eNotImplemented;
  if (factory) factory->Release();
  return r;
}

DllFactoryImpl::~DllFactoryImpl() {
  void* handle = Handle();
  SetHandle(nullptr);
  if (!handle) return;
  // A module whose objects still live (a request finishing on its own thread,
  // a handle someone holds) keeps its code mapped: unmapping it would pull the
  // code from under them. It gets a moment to finish; after that it stays
  // loaded until the process ends. While another factory holds the library
  // this close unmaps nothing, so it need not wait (the host library's
  // objects live on until the last locator goes).
  const bool last = OpenModules::Get().Closing(handle);
  const auto canUnload =
      last ? reinterpret_cast<CanUnloadModuleFn>(dlsym(handle, "ylaCanUnloadModule")) : nullptr;
  if (canUnload) {
    constexpr int kWaitMs = 200;
    for (int waited = 0; canUnload() != 0; ++waited) {
      if (waited >= kWaitMs) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  dlclose(handle);
}

result_t RegisterModuleFactory(IServiceLocator* locator, clsid_t clsid, const char16_t* moduleName) {
  if (!locator) return eInvalidArgument;
  result_t r = sOk;
  auto* made = NewHeapObject<DllFactoryImpl>(locator, &r);
  if (!made) return eFail;
  objptr_t<IObjectFactory> factory = objptr_t<IObjectFactory>::adopt(made);
  ModuleLoadResult load;
  try {
    load = LoadComponentModule(made, clsid, moduleName);
  } catch (...) {
    ReportCurrentExceptionToLocator(locator, kObjectConstructionPrefix);
    return eFail;
  }
  if (load.code != 0) {
    objptr_t<ITracer> tracer;
    if (Succeeded(locator->GetInterface(ITracer::IID, 0, tracer.receive_void())) && tracer) {
      string_t systemText = (load.code == kLoaderError && !load.text.empty()) ? load.text : ErrnoText(load.code);
      Trace(tracer.get(), 300, "Failed to load module '", moduleName ? moduleName : u"", "': ",
            "System error code(", static_cast<int>(load.code), "): ", systemText);
    }
    return eFail;
  }
  objptr_t<IFactoryRegistry> registry;
  if (Failed(locator->GetInterface(IFactoryRegistry::IID, 0, registry.receive_void())) || !registry) return eFail;
  return registry->RegisterClassFactory(clsid, factory.get());
}

result_t AddServices(IServiceLocator* locator, clsid_t clsid, const vector_t<uint32_t>* iids,
                     const char16_t* moduleName, uint32_t key) {
  result_t r = RegisterModuleFactory(locator, clsid, moduleName);
  if (Failed(r)) return r;
  return AddServiceHolder(locator, clsid, iids, nullptr, key);
}

result_t CreateClassInstance(IServiceLocator* locator, clsid_t clsid, iid_t iid, void** out) {
  if (!locator || !out) return eInvalidArgument;
  objptr_t<IFactoryRegistry> registry;
  result_t r = locator->GetInterface(IFactoryRegistry::IID, 0, registry.receive_void());
  if (Failed(r)) return r;
  if (!registry) return eNoInterface;
  objptr_t<IObjectFactory> factory;
  r = registry->GetClassFactory(clsid, factory.receive());
  if (Failed(r)) return r;
  if (!factory) return eNotImplemented;
  return factory->CreateInstance(locator, iid, out);
}

}  // namespace yla_helpers
