// Any bytes as an update index: parsed through the host's XML storage, never
// crashing, and every accepted entry passing the path rule.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "index/relative_path.h"
#include "index/update_index.h"
#include "yla/rtl/object/objptr.h"
#include "yla/system/storage/storage_classes.h"

namespace {

class FuzzServices final : public yla::IServiceLocator, public yla::IAllocator {
 public:
  uint32_t AddRef() override { return 2; }
  uint32_t Release() override { return 1; }
  yla::result_t QueryInterface(yla::iid_t iid, void** out) override {
    *out = iid == 0 || iid == yla::IServiceLocator::IID ? static_cast<yla::IServiceLocator*>(this) : nullptr;
    return *out ? yla::sOk : yla::eNoInterface;
  }
  yla::result_t GetInterface(yla::iid_t iid, yla::clsid_t, void** out) override {
    *out = iid == yla::IAllocator::IID ? static_cast<yla::IAllocator*>(this) : nullptr;
    return *out ? yla::sOk : yla::eNotFound;
  }
  void* Alloc(uint32_t size) override { return std::malloc(size); }
  void* Realloc(void* block, uint32_t size) override { return std::realloc(block, size); }
  void Free(void* block) override { std::free(block); }
};

yla::IXmlStorageFactory2* Factory() {
  static FuzzServices services;
  static yla::IXmlStorageFactory2* factory = [] {
    yla::objptr_t<yla::IObjectFactory> classes;
    yla::IXmlStorageFactory2* made = nullptr;
    if (yla::Succeeded(yla::MakeXmlStorageFactory2Class(&services, classes.receive())))
      classes->CreateInstance(&services, yla::IXmlStorageFactory2::IID, reinterpret_cast<void**>(&made));
    return made;
  }();
  return factory;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  updater_module::UpdateIndex index;
  const std::string text(reinterpret_cast<const char*>(data), size);
  const updater_module::IndexParseResult r = updater_module::ParseIndex(Factory(), text, &index);
  if (r.status == updater_module::IndexStatus::kOk)
    for (const updater_module::IndexEntry& e : index.entries)
      if (!updater_module::CheckRelativePath(e.path, nullptr) || e.size > updater_module::kMaxIndexedFileSize) abort();
  return 0;
}
