/*
 * A fake locator that also builds the framework's two XML storage factories and answers requests
 * for their interfaces with them, passing every other request to FakeLocator. Tests reach the
 * factories directly through Factory and Factory2, and can set withXml to false so the locator
 * refuses both interfaces while the objects stay alive.
 */
#pragma once
// A test locator that answers the host's XML storage factories from the
// framework's classes, as the host's locator does.
#include "testing/fake_services.h"
#include "yla/rtl/object/objptr.h"
#include "yla/system/storage/storage_classes.h"
#include "yla/system/storage/xml_storage_factory.h"

namespace updater_module {
namespace testing {

class XmlTestLocator : public yla::testing::FakeLocator {
 public:
  XmlTestLocator() {
    allocator = &m_services.allocator;
    tracer = &m_services.tracer;
    yla::objptr_t<yla::IObjectFactory> classes;
    // A class that fails to build leaves its pointer null, and GetInterface then falls through to
    // the base locator.
    if (yla::Succeeded(yla::MakeXmlStorageFactoryClass(this, classes.receive())))
      classes->CreateInstance(this, yla::IXmlStorageFactory::IID, m_factory.receive_void());
    classes.reset();
    if (yla::Succeeded(yla::MakeXmlStorageFactory2Class(this, classes.receive())))
      classes->CreateInstance(this, yla::IXmlStorageFactory2::IID, m_factory2.receive_void());
  }
  ~XmlTestLocator() {
    // m_factory is released before m_factory2.
    m_factory.reset();
    m_factory2.reset();
  }

  yla::result_t GetInterface(yla::iid_t iid, yla::clsid_t clsid, void** out) override {
    if (iid == yla::IXmlStorageFactory::IID && m_factory && withXml) return m_factory->QueryInterface(iid, out);
    if (iid == yla::IXmlStorageFactory2::IID && m_factory2 && withXml) return m_factory2->QueryInterface(iid, out);
    return FakeLocator::GetInterface(iid, clsid, out);
  }

  yla::IXmlStorageFactory* Factory() { return m_factory.get(); }
  yla::IXmlStorageFactory2* Factory2() { return m_factory2.get(); }
  yla::testing::CapturingTracer& Tracer() { return m_services.tracer; }

  // When false, both XML interfaces fall through to the base locator, although Factory() and
  // Factory2() still return them.
  bool withXml = true;

 private:
  yla::testing::TestServices m_services;
  yla::objptr_t<yla::IXmlStorageFactory> m_factory;
  yla::objptr_t<yla::IXmlStorageFactory2> m_factory2;
};

}  // namespace testing
}  // namespace updater_module
