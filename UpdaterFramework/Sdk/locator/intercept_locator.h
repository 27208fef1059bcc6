#pragma once
// What a service sees of the host locator: its own tracer with its prefix, its own
// persistent-storage node, and its dependencies tried first.
#include <cstdint>
#include <mutex>

#include "locator/locator_interfaces.h"
#include "yla/rtl/object/object.h"
#include "yla/rtl/object/objptr.h"

namespace yla_helpers {

class PrefixTracerImpl : public yla::ITracer, public yla::ObjectRootEx<yla::NoServiceStrategy> {
 public:
  using interfaces = yla::InterfaceList<yla::ITracer>;
  PrefixTracerImpl(yla::ITracer* inner, const yla::string_t& prefix);
  virtual ~PrefixTracerImpl() = default;

  result_t BeginMessage(int32_t level, char** buffer, uint32_t size) override;
  result_t CommitMessage(char* buffer, int32_t length) override;

 private:
  yla::objptr_t<yla::ITracer> m_inner;
  yla::string_t m_prefix;  // the service's prefix and a tab, or empty
};

using InterceptStrategy = yla::CompositeServiceStrategyHelper<
    yla::ServiceStrategyAdapter<yla::AllocatorProvider>, yla::ServiceStrategyAdapter<yla::TracerProvider>>;

class InterceptServiceLocatorImpl : public yla::IServiceLocator, public yla::ObjectRootEx<InterceptStrategy> {
 public:
  using interfaces = yla::InterfaceList<yla::IServiceLocator>;
  // Throws GetInterfaceException when the parent lacks an allocator or a tracer.
  InterceptServiceLocatorImpl(yla::IServiceLocator* parent, const yla::vector_t<uint32_t>& dependencies,
                              uint32_t key, const yla::string_t& prefix);
  virtual ~InterceptServiceLocatorImpl() = default;

  result_t GetInterface(iid_t iid, clsid_t clsid, void** out) override;

 private:
  yla::objptr_t<yla::IServiceLocator> m_parent;
  yla::vector_t<uint32_t> m_dependencies;
  uint32_t m_key;
  yla::objptr_t<yla::ITracer> m_prefixTracer;
  yla::objptr_t<ITestPStorageProvider> m_storageProvider;
  std::recursive_mutex m_mutex;
};

result_t CreatePrefixTracer(yla::IServiceLocator* locator, yla::ITracer* inner, const yla::string_t& prefix,
                            yla::ITracer** out);
result_t CreateInterceptServiceLocator(yla::IServiceLocator* parent, const yla::vector_t<uint32_t>& dependencies,
                                       uint32_t key, const yla::string_t& prefix, yla::IServiceLocator** out);

}  // namespace yla_helpers
