/*
 * Gives each service a view of its parent locator that puts the service's prefix on its trace
 * lines, hands it its own persistent-storage node, and tries its dependency keys first for unkeyed
 * requests. PrefixTracerImpl reserves room for the prefix in front of each message buffer and
 * writes the prefix in at commit. InterceptServiceLocatorImpl wraps the parent's tracer in one at
 * construction and answers GetInterface in the order tracer, storage, dependencies, parent.
 */
#include "locator/intercept_locator.h"

#include <cstring>
#include <new>

#include "yla/system/storage/storage.h"

namespace yla_helpers {

using namespace yla;

// ---------------------------------------------------------------------------
// PrefixTracerImpl

PrefixTracerImpl::PrefixTracerImpl(ITracer* inner, const string_t& prefix) : m_inner(inner), m_prefix(prefix) {
  // With an empty prefix n is 0 and messages pass through unchanged.
  if (!m_prefix.empty()) m_prefix.push_back('\t');
}

result_t PrefixTracerImpl::BeginMessage(int32_t level, char** buffer, uint32_t size) {
  if (!buffer) return eInvalidArgument;
  if (!m_inner) return eNotImplemented;
  // Prefix "Svc" is stored as "Svc" plus a tab, so n is 4: a request for 100 bytes asks the inner
  // tracer for 104 and hands back its block plus 4.
  const uint32_t n = m_prefix.size();
  // Keeps size + n from wrapping past 32 bits.
  if (size > 0xFFFFFFFFu - n) return eOutOfMemory;
  // A message being grown began n bytes before the caller's pointer.
  char* inner = *buffer ? *buffer - n : nullptr;
  result_t r = m_inner->BeginMessage(level, &inner, size + n);
  if (Succeeded(r) && inner) *buffer = inner + n;
  return r;
}

result_t PrefixTracerImpl::CommitMessage(char* buffer, int32_t length) {
  if (!m_inner) return eNotImplemented;
  if (!buffer) return m_inner->CommitMessage(nullptr, length);
  const uint32_t n = m_prefix.size();
  // Resolved here, since the prefix would shift the terminating zero's meaning.
  if (length < 0) length = static_cast<int32_t>(std::strlen(buffer));
  // The prefix fills the reserved bytes with no terminator; text "hello" with length -1 reaches
  // the inner tracer as "Svc", a tab and "hello", length 9.
  std::memcpy(buffer - n, m_prefix.c_str(), n);
  return m_inner->CommitMessage(buffer - n, length + static_cast<int32_t>(n));
}

result_t CreatePrefixTracer(IServiceLocator* locator, ITracer* inner, const string_t& prefix, ITracer** out) {
  if (!out) return eInvalidArgument;
  result_t r = sOk;
  auto* tracer = NewHeapObject<PrefixTracerImpl>(locator, &r, inner, prefix);
  if (!tracer) return r;
  *out = tracer;
  return sOk;
}

// ---------------------------------------------------------------------------
// InterceptServiceLocatorImpl

InterceptServiceLocatorImpl::InterceptServiceLocatorImpl(IServiceLocator* parent,
                                                         const vector_t<uint32_t>& dependencies, uint32_t key,
                                                         const string_t& prefix)
    : ObjectRootEx<InterceptStrategy>(parent), m_parent(parent), m_dependencies(dependencies), m_key(key) {
  objptr_t<ITracer> tracer;
  // Without a parent tracer, or when the wrapper cannot be made, m_prefixTracer stays null and
  // tracer requests go to the parent at the end of GetInterface.
  if (Succeeded(parent->GetInterface(ITracer::IID, 0, tracer.receive_void())) && tracer) {
    ITracer* prefixed = nullptr;
    if (Succeeded(CreatePrefixTracer(parent, tracer.get(), prefix, &prefixed)))
      m_prefixTracer = objptr_t<ITracer>::adopt(prefixed);
  }
}

result_t InterceptServiceLocatorImpl::GetInterface(iid_t iid, clsid_t clsid, void** out) {
  if (!out) return eInvalidArgument;
  if (iid == ITracer::IID && m_prefixTracer) return m_prefixTracer->QueryInterface(ITracer::IID, out);
  if (iid == IPersistentStorage::IID) {
    objptr_t<ITestPStorageProvider> provider;
    {
      // The provider is looked up once and cached under the mutex, then copied out so GetStorage
      // runs unlocked; a failed lookup is tried again on the next request.
      std::lock_guard<std::recursive_mutex> guard(m_mutex);
      if (!m_storageProvider) {
        objptr_t<ITestPStorageProvider> found;
        if (Succeeded(m_parent->GetInterface(ITestPStorageProvider::IID, 0, found.receive_void())))
          m_storageProvider = std::move(found);
      }
      provider = m_storageProvider;
    }
    if (provider) {
      IPersistentStorage* storage = nullptr;
      // Each service gets the node for its own m_key; on failure any storage returned is released
      // and the request falls through to the dependencies and the parent.
      result_t r = provider->GetStorage(m_key, &storage);
      if (Succeeded(r) && storage) {
        *out = storage;
        return sOk;
      }
      if (storage) storage->Release();
    }
  }
  if (clsid == 0) {
    // Dependencies are tried in list order and the first that answers wins: with {A, B} both
    // offering the interface, A's object is returned.
    for (uint32_t key : m_dependencies) {
      *out = nullptr;
      if (Succeeded(m_parent->GetInterface(iid, key, out)) && *out) return sOk;
    }
  }
  *out = nullptr;
  return m_parent->GetInterface(iid, clsid, out);
}

result_t CreateInterceptServiceLocator(IServiceLocator* parent, const vector_t<uint32_t>& dependencies, uint32_t key,
                                       const string_t& prefix, IServiceLocator** out) {
  if (!out || !parent) return eInvalidArgument;
  result_t r = sOk;
  auto* locator = NewHeapObject<InterceptServiceLocatorImpl>(parent, &r, parent, dependencies, key, prefix);
  if (!locator) return r;
  *out = locator;
  return sOk;
}

}  // namespace yla_helpers
