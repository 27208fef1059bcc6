#pragma once
// Reference-holding interface pointer: a copy takes a reference, assignment takes
// the new reference before dropping the old one, reset and destruction release.
#include <utility>

#include "yla/rtl/object/interfaces.h"

namespace yla {

template <class I>
class objptr_t {
 public:
  objptr_t() = default;
  objptr_t(std::nullptr_t) {}
  // Takes a new reference to p.
  explicit objptr_t(I* p) : m_p(p) {
    if (m_p) m_p->AddRef();
  }
  objptr_t(const objptr_t& o) : m_p(o.m_p) {
    if (m_p) m_p->AddRef();
  }
  objptr_t(objptr_t&& o) noexcept : m_p(o.m_p) { o.m_p = nullptr; }
  ~objptr_t() { reset(); }

  objptr_t& operator=(const objptr_t& o) {
    assign(o.m_p);
    return *this;
  }
  objptr_t& operator=(objptr_t&& o) noexcept {
    if (this != &o) {
      I* old = m_p;
      m_p = o.m_p;
      o.m_p = nullptr;
      if (old) old->Release();
    }
    return *this;
  }
  objptr_t& operator=(I* p) {
    assign(p);
    return *this;
  }

  // Adopts a pointer that already carries a reference (an out-parameter).
  static objptr_t adopt(I* p) {
    objptr_t r;
    r.m_p = p;
    return r;
  }

  void reset() {
    I* old = m_p;
    m_p = nullptr;
    if (old) old->Release();
  }
  // Gives up ownership of the reference without releasing it.
  I* detach() {
    I* p = m_p;
    m_p = nullptr;
    return p;
  }
  // For out-parameters: drops the current reference and returns the slot.
  I** receive() {
    reset();
    return &m_p;
  }
  void** receive_void() { return reinterpret_cast<void**>(receive()); }

  I* get() const { return m_p; }
  I* operator->() const { return m_p; }
  I& operator*() const { return *m_p; }
  explicit operator bool() const { return m_p != nullptr; }
  bool operator==(const objptr_t& o) const { return m_p == o.m_p; }
  bool operator!=(const objptr_t& o) const { return m_p != o.m_p; }

 private:
  void assign(I* p) {
    if (p) p->AddRef();
    I* old = m_p;
    m_p = p;
    if (old) old->Release();
  }

  I* m_p = nullptr;
};

// Drops a raw reference and clears the pointer first, so the object's release
// never sees it still set.
template <class I>
void ReleaseAndClear(I*& p) {
  I* old = p;
  p = nullptr;
  if (old) old->Release();
}

}  // namespace yla
