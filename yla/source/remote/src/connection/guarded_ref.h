#pragma once
// A reference that another thread may clear while calls use it. Users raise
// the holder count only while it is not 0, take their own reference, and lower
// it again; whoever brings the count to 0 drops the holder's reference.
#include <atomic>
#include <cstdint>

#include "yla/rtl/object/objptr.h"

namespace yla {
namespace remote {

template <class I>
class GuardedRef {
 public:
  GuardedRef() = default;
  GuardedRef(const GuardedRef&) = delete;
  GuardedRef& operator=(const GuardedRef&) = delete;
  ~GuardedRef() { Clear(); }

  // eInvalidState when something was installed before, eUnexpected on a lost race.
  result_t Install(I* object) {
    uint32_t expected = 0;
    if (!m_count.compare_exchange_strong(expected, 1)) return eInvalidState;
    object->AddRef();
    I* none = nullptr;
    if (!m_ptr.compare_exchange_strong(none, object)) {
      object->Release();
      return eUnexpected;
    }
    m_held = object;
    return sOk;
  }

  // The object with a reference of the caller's own, or null when gone.
  objptr_t<I> Get() {
    uint32_t c = m_count.load();
    do {
      if (c == 0) return objptr_t<I>();
    } while (!m_count.compare_exchange_weak(c, c + 1));
    objptr_t<I> result(m_ptr.load());
    Drop();
    return result;
  }

  // Takes the object out; the caller gets a reference, null when none was set.
  objptr_t<I> Clear() {
    I* old = m_ptr.exchange(nullptr);
    if (!old) return objptr_t<I>();
    objptr_t<I> result(old);
    Drop();
    return result;
  }

  bool IsSet() const { return m_ptr.load() != nullptr; }

 private:
  void Drop() {
    if (m_count.fetch_sub(1) == 1) {
      I* held = m_held.exchange(nullptr);
      if (held) held->Release();
    }
  }

  std::atomic<I*> m_ptr{nullptr};
  std::atomic<uint32_t> m_count{0};
  std::atomic<I*> m_held{nullptr};
};

}  // namespace remote
}  // namespace yla
