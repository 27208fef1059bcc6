#pragma once
// A locator for the processor's tests: the fake allocator and tracer, plus
// objects answered by interface id, and failures chosen per id.
#include <map>
#include <mutex>

#include "testing/fake_services.h"
#include "yla/rtl/object/objptr.h"

namespace larkspan {
namespace testing {

class ProcessorTestLocator : public yla::testing::FakeLocator {
 public:
  ProcessorTestLocator() {
    allocator = &m_allocator;
    tracer = &m_tracer;
  }
  ~ProcessorTestLocator() {
    for (auto& e : m_objects) e.second->Release();
  }

  void Provide(yla::iid_t iid, yla::IObject* object) {
    std::lock_guard<std::mutex> lock(m_mutex);
    object->AddRef();
    auto it = m_objects.find(iid);
    if (it != m_objects.end()) it->second->Release();
    m_objects[iid] = object;
  }
  // The count is the last thing touched, so a waiter on it may destroy the locator.
  uint32_t Release() override { return --refs; }

  void Fail(yla::iid_t iid, yla::result_t result) { m_failures[iid] = result; }

  yla::result_t GetInterface(yla::iid_t iid, yla::clsid_t clsid, void** out) override {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      auto failure = m_failures.find(iid);
      if (failure != m_failures.end()) {
        *out = nullptr;
        return failure->second;
      }
      auto it = m_objects.find(iid);
      if (it != m_objects.end()) {
        // Components answer with the object itself, as a class-only lookup would.
        it->second->AddRef();
        *out = it->second;
        return yla::sOk;
      }
    }
    return FakeLocator::GetInterface(iid, clsid, out);
  }

  std::vector<yla::testing::CapturingTracer::Line> Lines() { return m_tracer.Lines(); }

  yla::testing::CountingAllocator m_allocator;
  yla::testing::CapturingTracer m_tracer;

 private:
  std::mutex m_mutex;
  std::map<yla::iid_t, yla::IObject*> m_objects;
  std::map<yla::iid_t, yla::result_t> m_failures;
};

}  // namespace testing
}  // namespace larkspan
