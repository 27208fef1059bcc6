#include "services/storage/pstorage_provider.h"

#include <cstdio>
#include <mutex>

#include "yla/rtl/object/object.h"
#include "yla/rtl/object/objptr.h"
#include "yla/system/interfaces/environment.h"
#include "yla/system/storage/xml_storage_factory.h"

namespace updater_helpers {

using namespace yla;

namespace {

// IPersistentStorage over one node; every operation goes to the node unchanged.
class PersistentStorageImpl : public ObjectRootEx<FullServiceStrategy>, public IPersistentStorage {
 public:
  using interfaces = InterfaceList<Face<IPersistentStorage, AlsoIds<IStorage::IID>>>;

  PersistentStorageImpl(IServiceLocator* locator, IStorage* node) : ObjectRootEx(locator), m_node(node) {}

  result_t CreateNode(const char* name, IStorage** out) override { return m_node->CreateNode(name, out); }
  result_t DeleteNode(const char* name) override { return m_node->DeleteNode(name); }
  result_t OpenNode(const char* name, IStorage** out) override { return m_node->OpenNode(name, out); }
  result_t GetName(char* buffer, uint32_t* size) override { return m_node->GetName(buffer, size); }
  result_t GetNodeCount(uint32_t* count) override { return m_node->GetNodeCount(count); }
  result_t GetNodeName(uint32_t index, char* buffer, uint32_t* size) override {
    return m_node->GetNodeName(index, buffer, size);
  }
  result_t OpenNodeByIndex(uint32_t index, IStorage** out) override { return m_node->OpenNodeByIndex(index, out); }
  result_t GetValueCount(uint32_t* count) override { return m_node->GetValueCount(count); }
  result_t GetValueName(uint32_t index, char* buffer, uint32_t* size) override {
    return m_node->GetValueName(index, buffer, size);
  }
  result_t SetValue(const char* name, const variant_t* value, ValueTextConverter* converter) override {
    return m_node->SetValue(name, value, converter);
  }
  result_t GetValue(const char* name, variant_t* value, ValueTextConverter* converter) override {
    return m_node->GetValue(name, value, converter);
  }
  result_t GetValueByIndex(uint32_t index, variant_t* value, ValueTextConverter* converter) override {
    return m_node->GetValueByIndex(index, value, converter);
  }
  result_t Flush() override { return m_node->Flush(); }

 private:
  objptr_t<IStorage> m_node;
};

class TestPStorageProviderImpl : public ObjectRootEx<FullServiceStrategy>, public yla_helpers::ITestPStorageProvider {
 public:
  using interfaces = InterfaceList<yla_helpers::ITestPStorageProvider>;

  explicit TestPStorageProviderImpl(IServiceLocator* locator) : ObjectRootEx(locator) {}

  ~TestPStorageProviderImpl() {
    if (m_root) m_root->Flush();
  }

  // Opens the document once; a missing or empty file gives an empty one.
  result_t FinalConstruct() {
    result_t r = GetLocator()->GetInterface(IXmlStorageFactory::IID, 0, m_factory.receive_void());
    if (Failed(r)) return r;
    if (!m_factory) return eNoInterface;
    r = m_factory->CreateXmlStorage(StatePath(), false, m_root.receive());
    if (Succeeded(r) && !m_root) r = eFail;
    return r;
  }

  result_t GetStorage(uint32_t serviceKey, IPersistentStorage** out) override {
    if (!out) return eInvalidArgument;
    try {
      const std::string name = PStorageNodeName(serviceKey);
      objptr_t<IStorage> node;
      {
        std::lock_guard<std::recursive_mutex> lock(m_mutex);
        result_t r = m_root->OpenNode(name.c_str(), node.receive());
        if (Failed(r) || !node) {
          r = m_root->CreateNode(name.c_str(), node.receive());
          if (Failed(r)) return r;
          if (!node) return eFail;
        }
      }
      result_t r = sOk;
      auto* wrapper = NewHeapObject<PersistentStorageImpl>(GetLocator(), &r, GetLocator(), node.get());
      if (!wrapper) return r;
      *out = static_cast<IPersistentStorage*>(wrapper);
      return sOk;
    } catch (...) {
      return ReportCurrentExceptionToLocator(GetLocator(), kObjectConstructionPrefix);
    }
  }

 private:
  wstring_t StatePath() {
    objptr_t<IEnvironment> env;
    result_t r = GetLocator()->GetInterface(IEnvironment::IID, 0, env.receive_void());
    if (Succeeded(r) && env) {
      wstring_t path;
      if (Succeeded(env->ExpandEnvironmentVars(u"%Data%/pstor.xml", &path))) return path;
    }
    return wstring_t(u"pstor.xml");
  }

  objptr_t<IXmlStorageFactory> m_factory;
  objptr_t<IStorage> m_root;
  std::recursive_mutex m_mutex;
};

}  // namespace

std::string PStorageNodeName(uint32_t serviceKey) {
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "0x%x", static_cast<unsigned>(serviceKey));
  return buffer;
}

result_t GetPStorageProviderFactory(IServiceLocator* locator, clsid_t clsid, IObjectFactory** out) {
  if (!out) return eInvalidArgument;
  if (clsid != kTestPStorageProviderClsid) return eNotImplemented;
  return MakeClassFactory<TestPStorageProviderImpl>(locator, out);
}

}  // namespace updater_helpers
