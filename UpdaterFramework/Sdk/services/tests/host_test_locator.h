#pragma once
// A locator for the host services' tests: the fake allocator and tracer, plus
// objects answered by interface id.
#include <map>

#include "testing/fake_services.h"
#include "yla/rtl/object/objptr.h"

namespace larkspan {
namespace testing {

class HostTestLocator : public yla::testing::FakeLocator {
 public:
  HostTestLocator() {
    allocator = &m_allocator;
    tracer = &m_tracer;
  }
  ~HostTestLocator() {
    for (auto& e : m_objects) e.second->Release();
  }

  // Answers `iid` with `object` (a reference is kept).
  void Provide(yla::iid_t iid, yla::IObject* object) {
    object->AddRef();
    auto it = m_objects.find(iid);
    if (it != m_objects.end()) it->second->Release();
    m_objects[iid] = object;
  }
  void Forget(yla::iid_t iid) {
    auto it = m_objects.find(iid);
    if (it == m_objects.end()) return;
    it->second->Release();
    m_objects.erase(it);
  }

  yla::result_t GetInterface(yla::iid_t iid, yla::clsid_t clsid, void** out) override {
    auto it = m_objects.find(iid);
    if (it != m_objects.end()) return it->second->QueryInterface(iid, out);
    return FakeLocator::GetInterface(iid, clsid, out);
  }

  yla::testing::CountingAllocator m_allocator;
  yla::testing::CapturingTracer m_tracer;

 private:
  std::map<yla::iid_t, yla::IObject*> m_objects;
};

}  // namespace testing
}  // namespace larkspan
