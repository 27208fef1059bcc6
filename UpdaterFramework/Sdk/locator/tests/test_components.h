/*
 * Provides test doubles for the service locator: TestService answers three test interfaces and can
 * hold another service from the locator, PlainService answers only ITestService, and TestFactory
 * builds either kind, optionally failing its first calls. A Journal shared through ServiceSpec
 * collects creation counts and construct and destroy events across threads. CapturingLocator keeps
 * the trace texts committed to it. Tests set up specs and factories first, then read the journal
 * and captured lines once the locator has done its work.
 */
#pragma once
// Small services and factories for exercising the host locator without modules.
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "locator/service_locator.h"
#include "yla/rtl/object/object.h"
#include "yla/rtl/object/objptr.h"

namespace locator_testing {

using namespace yla;

struct ITestService : IObject {
  static constexpr iid_t IID = 0x7e570001;
  virtual int Id() = 0;
  virtual IServiceLocator* Locator() = 0;

 protected:
  ~ITestService() = default;
};

struct ITestOther : IObject {
  static constexpr iid_t IID = 0x7e570002;

 protected:
  ~ITestOther() = default;
};

struct ITestConstruct : IObject {
  static constexpr iid_t IID = 0x7e570003;
  virtual result_t Construct(const int* settings) = 0;

 protected:
  ~ITestConstruct() = default;
};

// Shared record of what the services did.
struct Journal {
  // Guards events only; created is atomic and is counted without it.
  std::mutex mutex;
  std::vector<std::string> events;
  std::atomic<int> created{0};
  void Add(const std::string& e) {
    std::lock_guard<std::mutex> g(mutex);
    events.push_back(e);
  }
};

struct ServiceSpec {
  int id = 0;
  Journal* journal = nullptr;
  // Zero holds nothing; a nonzero key is looked up when the service is constructed.
  uint32_t holdKey = 0;        // a service this one keeps a reference to
  bool constructible = false;  // answers ITestConstruct
};

class TestService : public ITestService, public ITestOther, public ITestConstruct,
                    public ObjectRootEx<NoServiceStrategy> {
 public:
  using interfaces = InterfaceList<ITestService, ITestOther, ITestConstruct>;
  TestService(IServiceLocator* locator, const ServiceSpec& spec) : m_locator(locator), m_spec(spec) {
    if (spec.holdKey) m_locator->GetInterface(ITestService::IID, spec.holdKey, m_held.receive_void());
  }
  virtual ~TestService() {
    // Released before journaling: if this drops the held service's last reference, its line comes
    // first, so service 1 holding service 2 logs "destroyed 2" and then "destroyed 1".
    m_held.reset();
    if (m_spec.journal) m_spec.journal->Add("destroyed " + std::to_string(m_spec.id));
  }
  int Id() override { return m_spec.id; }
  IServiceLocator* Locator() override { return m_locator.get(); }
  result_t Construct(const int* settings) override {
    if (m_spec.journal) m_spec.journal->Add("constructed " + std::to_string(*settings));
    // Settings must not be null; a negative setting is returned as the result, so -5 yields -5 and
    // any other value yields sOk.
    return *settings < 0 ? *settings : sOk;
  }

 private:
  objptr_t<IServiceLocator> m_locator;
  objptr_t<ITestService> m_held;
  ServiceSpec m_spec;
};

// Answers only IObject and ITestService: lacks the construct interface.
class PlainService : public ITestService, public ObjectRootEx<NoServiceStrategy> {
 public:
  using interfaces = InterfaceList<ITestService>;
  explicit PlainService(int id) : m_id(id) {}
  virtual ~PlainService() = default;
  int Id() override { return m_id; }
  IServiceLocator* Locator() override { return nullptr; }

 private:
  int m_id;
};

class TestFactory : public IObjectFactory, public ObjectRootEx<NoServiceStrategy> {
 public:
  using interfaces = InterfaceList<IObjectFactory>;
  explicit TestFactory(const ServiceSpec& spec, int failures = 0, bool plain = false)
      : m_spec(spec), m_failures(failures), m_plain(plain) {}
  virtual ~TestFactory() = default;

  // With failures = 2 the first two calls return eUnexpected and count nothing in the journal; the
  // third creates an object and raises created to 1.
  result_t CreateInstance(IServiceLocator* locator, iid_t iid, void** out) override {
    if (m_failures > 0) {
      --m_failures;
      return eUnexpected;
    }
    if (m_spec.journal) m_spec.journal->created++;
    if (m_plain) {
      auto* obj = new Object<PlainService, SimpleObjectFactory>(m_spec.id);
      result_t r = obj->QueryInterface(iid, out);
      // Drops the creation reference: the caller keeps the object only through out, and a failed
      // QueryInterface frees it here.
      obj->Release();
      return r;
    }
    auto* obj = new Object<TestService, SimpleObjectFactory>(locator, m_spec);
    result_t r = obj->QueryInterface(iid, out);
    obj->Release();
    return r;
  }

 private:
  ServiceSpec m_spec;
  int m_failures;
  bool m_plain;
};

inline objptr_t<IObjectFactory> MakeFactory(const ServiceSpec& spec, int failures = 0, bool plain = false) {
  return objptr_t<IObjectFactory>::adopt(new Object<TestFactory, SimpleObjectFactory>(spec, failures, plain));
}

// A locator whose tracer records the committed texts instead of printing them.
class CapturingLocator : public yla_helpers::SLocImpl {
 public:
  result_t BeginMessage(int32_t, char** buffer, uint32_t size) override {
    if (!buffer) return eInvalidArgument;
    // Grows or replaces the caller's buffer; if realloc fails the old block stays in *buffer.
    char* block = static_cast<char*>(std::realloc(*buffer, size));
    if (!block) return eOutOfMemory;
    *buffer = block;
    return sOk;
  }
  result_t CommitMessage(char* buffer, int32_t length) override {
    if (!buffer) return eInvalidArgument;
    {
      std::lock_guard<std::mutex> g(m_mutex);
      // A negative length takes the text up to its terminating zero.
      lines.emplace_back(buffer, length < 0 ? std::strlen(buffer) : static_cast<size_t>(length));
    }
    // The buffer is freed here, so it must come from malloc or realloc, as BeginMessage provides.
    std::free(buffer);
    return sOk;
  }
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> g(m_mutex);
    // Returns a copy, so callers read it without holding the lock.
    return lines;
  }

 private:
  std::mutex m_mutex;
  std::vector<std::string> lines;
};

using TestLocator = AutoObject<CapturingLocator>;

inline vector_t<uint32_t> Ids(std::initializer_list<uint32_t> ids) { return vector_t<uint32_t>(ids); }

}  // namespace locator_testing
