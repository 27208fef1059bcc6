/*
 * Reads manifest XML and registers each component it describes with a service locator.
 * ParseEsmFile opens the file through an XML storage factory and passes each "component" node to
 * ParseESM. ParseESM reads the module, clsid, optional service key, trace prefix and name, and
 * collects interface iids from child nodes, plus dependency keys when asked. It then calls
 * AddServices and attaches the dependencies and trace prefix to the service holder. The module
 * path is resolved against the running executable's directory. Failures throw SystemException
 * tagged with a fixed source name and line, and ParseESM wraps any Exception from its registration
 * step in a RuntimeError that names the component and module.
 */
#include "lp_vesk_tools/esmmisc.h"

#include <unistd.h>

#include <cerrno>
#include <memory>

#include "locator/locator_interfaces.h"
#include "locator/module_loading.h"
#include "yla/rtl/exceptions/exceptions.h"
#include "yla/rtl/object/objptr.h"
#include "yla/rtl/result/result_text.h"
#include "yla/rtl/serialization/meta_info.h"
#include "yla/rtl/serialization/variant.h"
#include "yla/rtl/types/text_conversion.h"
#include "yla/system/interfaces/ps_factory.h"
#include "yla/system/storage/xml_storage_factory.h"

namespace yla_helpers {

using namespace yla;

namespace {

// Failures of the manifest reader name this header and these lines.
constexpr const char* kEsmSource = "include/lp_vesk_tools/esmmisc";

// Throws with the fixed manifest source name and the line number passed in by the caller.
[[noreturn]] void ThrowEsm(int32_t line, result_t code, const char16_t* text) {
  throw SystemException(kEsmSource, line, code, text);
}

// Throws only when the result is a failure code; success codes pass through.
void CheckEsm(result_t r, int32_t line, const char16_t* text) {
  if (Failed(r)) ThrowEsm(line, r, text);
}

// Builds the message by appending the value name, converted to wide text, and gives no source
// location.
[[noreturn]] void ThrowValueError(const char* name) {
  wstring_t message(u"ParseESM error GetValueAs for: ");
  message.append(MultibyteToWide(name));
  throw RuntimeError(nullptr, 0, message);
}

// false when the value is missing or does not read as that type.
bool ReadValue(IStorage* node, const char* name, uint32_t type, variant_t* value) {
  // The variant is reset to the wanted type before the read, and the type is compared after it, so
  // a value stored as another type counts as missing.
  if (Failed(VariantResetToType(value, type))) return false;
  return Succeeded(node->GetValue(name, value, nullptr)) && value->type == type;
}

// ParseESM returns early for these two modules and registers nothing for them.
bool IsSkippedModule(const wstring_t& module) {
  return module.view() == std::u16string_view(u"mailer") || module.view() == std::u16string_view(u"prremote");
}

// Returns an empty pointer with r set to the failure code, or to eNoInterface when no controller
// is returned. Otherwise r is GetServiceHolder's result, which callers check before using the
// holder.
objptr_t<IServiceHolder> HolderOf(IServiceLocator* locator, uint32_t key, result_t* r) {
  objptr_t<ILocatorController> controller;
  *r = locator->GetInterface(ILocatorController::IID, 0, controller.receive_void());
  if (Failed(*r)) return {};
  if (!controller) {
    *r = eNoInterface;
    return {};
  }
  objptr_t<IServiceHolder> holder;
  *r = controller->GetServiceHolder(key, holder.receive());
  return holder;
}

}  // namespace

// Keeps the executable's path up to, but not including, its last slash: "/opt/app/bin/tool" gives
// "/opt/app/bin", "/tool" gives "/", and a path with no slash gives an empty string.
result_t GetStartDirectory(wstring_t* out) {
  if (!out) return eInvalidArgument;
  constexpr size_t kSize = 4096;
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[kSize]);
  if (!buffer) return eOutOfMemory;
  ssize_t length = readlink("/proc/self/exe", buffer.get(), kSize);
  if (length < 0) return ResultFromErrno(errno);
  // readlink does not terminate the text and cuts long paths to the buffer size, so a result that
  // fills the buffer is treated as possibly cut and rejected.
  if (static_cast<size_t>(length) == kSize) return eFail;
  ssize_t cut = -1;
  for (ssize_t i = 0; i < length; ++i)
    if (buffer[i] == '/') cut = i;
  size_t keep = cut < 0 ? 0 : (cut == 0 ? 1 : static_cast<size_t>(cut));
  wstring_t text;
  try {
    // Only the kept bytes are converted to UTF-16, and out is assigned only after a successful
    // conversion.
    const result_t r = Utf8ToUtf16(buffer.get(), buffer.get() + keep, text, 0);
    if (Failed(r)) return r;
    *out = text;
  } catch (...) {
    // Any exception thrown during conversion or assignment is turned into a result code instead of
    // escaping.
    return ResultFromCurrentException();
  }
  return sOk;
}

// Throws when the value is missing or not stored as an unsigned 32-bit value.
uint32_t GetValueAs(IStorage* node, const char* name) {
  variant_t value;
  if (!ReadValue(node, name, vt::kU32, &value)) ThrowValueError(name);
  return value.u32;
}

string_t ReadNodeName(IStorage* node) {
  uint32_t size = 0;
  // The first call, with no buffer, only asks for the size. The second call fills the string, and
  // the resize trims it to the size reported.
  CheckEsm(node->GetName(nullptr, &size), 23, nullptr);
  string_t name(size, '\0');
  CheckEsm(node->GetName(size ? &name[0] : nullptr, &size), 26, nullptr);
  name.resize(size);
  return name;
}

result_t AddServiceDepends(IServiceLocator* locator, uint32_t key, const vector_t<uint32_t>& keys) {
  if (!locator) return eInvalidArgument;
  result_t r;
  objptr_t<IServiceHolder> holder = HolderOf(locator, key, &r);
  if (Failed(r)) return r;
  // The holder is found by key, then the whole key list is passed as its dependencies.
  return holder->AddDependencies(&keys);
}

result_t AddServiceTracePrefix(IServiceLocator* locator, uint32_t key, const string_t& prefix) {
  if (!locator) return eInvalidArgument;
  result_t r;
  objptr_t<IServiceHolder> holder = HolderOf(locator, key, &r);
  if (Failed(r)) return r;
  return holder->SetTracePrefix(&prefix);
}

namespace {

// Gets the registry interface from the locator, creates the provider by clsid, and registers it. A
// null registry or provider returns eNoInterface.
template <class IRegistry, class IProvider>
result_t RegisterProviderClass(IServiceLocator* locator, uint32_t clsid) {
  if (!locator) return eInvalidArgument;
  objptr_t<IRegistry> registry;
  result_t r = locator->GetInterface(IRegistry::IID, 0, registry.receive_void());
  if (Failed(r)) return r;
  if (!registry) return eNoInterface;
  objptr_t<IProvider> provider;
  r = CreateClassInstance(locator, clsid, IProvider::IID, provider.receive_void());
  if (Failed(r)) return r;
  if (!provider) return eNoInterface;
  return registry->Register(provider.get());
}

}  // namespace

result_t RegisterMetaInfoProviderClass(IServiceLocator* locator, uint32_t clsid) {
  return RegisterProviderClass<IMetaInfoProviderRegistry, IMetaInfoProvider>(locator, clsid);
}

result_t RegisterPSFactoryProviderClass(IServiceLocator* locator, uint32_t clsid) {
  return RegisterProviderClass<IPSFactoryProviderRegistry, IPSFactoryProvider>(locator, clsid);
}

void ParseESM(IServiceLocator* locator, IStorage* component, bool readDepends) {
  variant_t value;
  // The module value is required, and its absence throws before any registration happens.
  if (!ReadValue(component, "module", vt::kWString, &value)) ThrowValueError("module");
  const wstring_t module = value.wstr();
  if (IsSkippedModule(module)) return;

  wstring_t path;
  // Failures here and in the clsid read happen before the try block, so they are not wrapped with
  // the component name.
  CheckEsm(GetStartDirectory(&path), 61, u"ParseESM: Can't get current directory");
  const uint32_t clsid = GetValueAs(component, "clsid");
  if (!module.empty()) {
    // Joins the directory and module with exactly one slash: "/opt/x" with "lib.so" gives
    // "/opt/x/lib.so", and "/" gives "/lib.so". An empty module leaves the bare directory.
    if (path.empty() || path[path.size() - 1] != u'/') path.push_back(u'/');
    path.append(module);
  }
  uint32_t key = 0;
  if (ReadValue(component, "service_key", vt::kU32, &value)) key = value.u32;
  string_t prefix;
  if (ReadValue(component, "trace_prefix", vt::kString, &value)) prefix = value.str();
  wstring_t name;
  if (ReadValue(component, "name", vt::kWString, &value)) name = value.wstr();

  try {
    uint32_t count = 0;
    CheckEsm(component->GetNodeCount(&count), 73, u"ParseESM: Can't get nodes count");
    vector_t<uint32_t> iids;
    vector_t<uint32_t> depends;
    // Only "interface" children add iids, and "depends" children count only when readDepends is
    // set. Children with any other name are ignored.
    for (uint32_t i = 0; i < count; ++i) {
      objptr_t<IStorage> child;
      CheckEsm(component->OpenNodeByIndex(i, child.receive()), 80, u"ParseESM: Can't get node");
      string_t childName = ReadNodeName(child.get());
      if (childName.view() == std::string_view("interface"))
        iids.push_back(GetValueAs(child.get(), "iid"));
      else if (readDepends && childName.view() == std::string_view("depends"))
        depends.push_back(GetValueAs(child.get(), "service_key"));
    }
    CheckEsm(AddServices(locator, clsid, &iids, path.c_str(), key), 97, u"ParseESM: yla_helpers::AddServices failed");
    // A key of 0 means none was given, so the holder is looked up by clsid instead.
    const uint32_t entryKey = key ? key : clsid;
    if (!depends.empty())
      CheckEsm(AddServiceDepends(locator, entryKey, depends), 103,
               u"ParseESM: yla_helpers::AddServiceDepends failed");
    if (!prefix.empty())
      CheckEsm(AddServiceTracePrefix(locator, entryKey, prefix), 105,
               u"ParseESM: yla_helpers::AddServiceTracePrefix failed");
  } catch (const Exception& e) {
    wstring_t message(u"ParseESM error processing '");
    message.append(name);
    message.append(u"' from module ");
    message.append(module);
    RuntimeError wrapped(nullptr, 0, message);
    // The original exception is cloned and nested, so the cause stays attached to the wrapped
    // error.
    wrapped.SetNested(e.Clone());
    throw wrapped;
  }
}

void ParseEsmFile(IServiceLocator* locator, const wstring_t& path, bool readDepends) {
  objptr_t<IXmlStorageFactory> factory;
  CheckEsm(CreateClassInstance(locator, kXmlStorageFactoryClsid, IXmlStorageFactory::IID, factory.receive_void()), 122,
           u"ParseESM: Can't get XmlStorageFatory");
  if (!factory) ThrowEsm(122, eNoInterface, u"ParseESM: Can't get XmlStorageFatory");
  objptr_t<IStorage> storage;
  CheckEsm(factory->CreateXmlStorage(path, true, storage.receive()), 125, u"ParseESM: Can't create XmlStorage");
  if (!storage) ThrowEsm(125, eFail, u"ParseESM: Can't create XmlStorage");
  uint32_t count = 0;
  CheckEsm(storage->GetNodeCount(&count), 128, u"ParseESM: Can't get nodes count");
  for (uint32_t i = 0; i < count; ++i) {
    objptr_t<IStorage> child;
    CheckEsm(storage->OpenNodeByIndex(i, child.receive()), 133, u"ParseESM: Can't get node");
    // Only top-level nodes named "component" are parsed. Every other node is skipped, but reading
    // its name can still throw.
    if (ReadNodeName(child.get()).view() == std::string_view("component")) ParseESM(locator, child.get(), readDepends);
  }
}

}  // namespace yla_helpers
