/*
 * A growable array of T kept as three raw pointers (begin, end, end of storage) plus an allocator
 * object that hands out raw bytes. Every path that needs more room (emplace_back, both appends,
 * resize, reserve) builds any new items in a fresh block first, then moves the old items across,
 * and only then calls adopt() to free the old block. A throw along the way frees the fresh block
 * and leaves the vector as it was. Trivially copyable items are copied with memcpy and zeroed with
 * memset. Sizes are 32-bit and kept at or below kMaxSize.
 */
#pragma once
// The runtime vector. Shared between modules by value, so the layout is fixed:
// begin, end, end of storage, IAllocator*.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <new>
#include <stdexcept>
#include <type_traits>
#include <utility>

#include "yla/rtl/types/allocator.h"

namespace yla {
namespace types {

// A is used only through allocate_bytes, deallocate_bytes, get and swap.
template <class T, class A = yla::Allocator<T>>
class vector_t {
 public:
  typedef T value_type;
  typedef A allocator_type;
  typedef uint32_t size_type;
  typedef T* iterator;
  typedef const T* const_iterator;
  typedef T& reference;
  typedef const T& const_reference;

  // The item count stays below (2^32 - 1) / sizeof(T), so the storage size
  // always fits 32 bits.
  static constexpr size_type kMaxSize = static_cast<size_type>(0xFFFFFFFFu / sizeof(T)) - 1;

  // All three pointers start null, and nothing is allocated until the first item is added.
  vector_t() noexcept = default;
  explicit vector_t(const A& alloc) noexcept : m_alloc(alloc) {}
  explicit vector_t(size_type n, const A& alloc = A()) : m_alloc(alloc) { resize(n); }
  vector_t(size_type n, const T& value, const A& alloc = A()) : m_alloc(alloc) { resize(n, value); }
  vector_t(const T* items, size_type n, const A& alloc = A()) : m_alloc(alloc) { append(items, n); }
  vector_t(std::initializer_list<T> items, const A& alloc = A()) : m_alloc(alloc) {
    append(items.begin(), static_cast<size_type>(items.size()));
  }
  // Shares the source's allocator.
  vector_t(const vector_t& other) : m_alloc(other.m_alloc) { append(other.m_begin, other.size()); }
  // The allocator is copied, not swapped, so both sides can still free the storage they end up
  // holding. The source keeps its allocator but is left with no storage.
  vector_t(vector_t&& other) noexcept : m_alloc(other.m_alloc) {
    std::swap(m_begin, other.m_begin);
    std::swap(m_end, other.m_end);
    std::swap(m_endOfStorage, other.m_endOfStorage);
  }
  ~vector_t() { release_storage(); }

  // The target takes the source's allocator, as strings do.
  vector_t& operator=(const vector_t& other) {
    // Copy and swap: a throwing copy leaves this vector untouched. After the swap, the temporary
    // frees the old block through the allocator that allocated it.
    if (this != &other) vector_t(other).swap(*this);
    return *this;
  }
  vector_t& operator=(vector_t&& other) noexcept {
    if (this != &other) vector_t(std::move(other)).swap(*this);
    return *this;
  }

  void swap(vector_t& other) noexcept {
    std::swap(m_begin, other.m_begin);
    std::swap(m_end, other.m_end);
    std::swap(m_endOfStorage, other.m_endOfStorage);
    m_alloc.swap(other.m_alloc);
  }

  // --- access
  size_type size() const noexcept { return static_cast<size_type>(m_end - m_begin); }
  size_type capacity() const noexcept { return static_cast<size_type>(m_endOfStorage - m_begin); }
  bool empty() const noexcept { return m_begin == m_end; }
  static constexpr size_type max_size() noexcept { return kMaxSize; }
  const A& get_allocator() const noexcept { return m_alloc; }
  IAllocator* allocator() const noexcept { return m_alloc.get(); }

  T* data() noexcept { return m_begin; }
  const T* data() const noexcept { return m_begin; }
  iterator begin() noexcept { return m_begin; }
  iterator end() noexcept { return m_end; }
  const_iterator begin() const noexcept { return m_begin; }
  const_iterator end() const noexcept { return m_end; }
  const_iterator cbegin() const noexcept { return m_begin; }
  const_iterator cend() const noexcept { return m_end; }

  // No bounds check; at() is the checked form.
  T& operator[](std::size_t i) noexcept { return m_begin[i]; }
  const T& operator[](std::size_t i) const noexcept { return m_begin[i]; }
  T& at(std::size_t i) {
    if (i >= size()) throw std::out_of_range("yla::vector_t::at()");
    return m_begin[i];
  }
  // Uses the non-const at() so both share one bounds check.
  const T& at(std::size_t i) const { return const_cast<vector_t*>(this)->at(i); }
  T& front() noexcept { return *m_begin; }
  const T& front() const noexcept { return *m_begin; }
  // The vector must not be empty, as for front().
  T& back() noexcept { return m_end[-1]; }
  const T& back() const noexcept { return m_end[-1]; }

  // --- growth
  void reserve(size_type n) {
    // Only grows, and the new block is exactly n items.
    if (n <= capacity()) return;
    if (n > kMaxSize) throw std::length_error("vector::reserve");
    reserve_exact(n);
  }

  // Growing always moves to a new block; new items are value-initialised.
  void resize(size_type n) {
    resize_impl(n, [](T* p, size_type count) { value_init(p, count); });
  }
  void resize(size_type n, const T& value) {
    resize_impl(n, [&value](T* p, size_type count) { fill_init(p, count, value); });
  }

  void push_back(const T& value) { emplace_back(value); }
  void push_back(T&& value) { emplace_back(std::move(value)); }

  template <class... Args>
  T& emplace_back(Args&&... args) {
    // Room is left, so the item is built in place with no reallocation.
    if (m_end != m_endOfStorage) {
      ::new (static_cast<void*>(m_end)) T(std::forward<Args>(args)...);
      return *m_end++;
    }
    check_extra(1, "vector::append");
    const size_type count = size();
    // Example: with 5 items and a full block, the new block holds 10.
    const size_type cap = grown_capacity(count + 1);
    T* block = allocate(cap);
    // Built first: the arguments may refer to items of this vector.
    try {
      ::new (static_cast<void*>(block + count)) T(std::forward<Args>(args)...);
    } catch (...) {
      m_alloc.deallocate_bytes(block);
      throw;
    }
    try {
      relocate_into(block);
    } catch (...) {
      // The new item was built, so it is destroyed before its block is freed.
      block[count].~T();
      m_alloc.deallocate_bytes(block);
      throw;
    }
    adopt(block, count + 1, cap);
    return block[count];
  }

  // Appends copies of n items, which may lie inside this vector.
  void append(const T* items, size_type n) {
    if (n == 0) return;
    // No reallocation here, so items inside this vector stay valid while they are copied to the
    // end.
    if (size_type(m_endOfStorage - m_end) >= n) {
      copy_init(m_end, items, n);
      m_end += n;
      return;
    }
    check_extra(n, "vector::append");
    const size_type count = size();
    const size_type cap = grown_capacity(count + n);
    T* block = allocate(cap);
    try {
      // The copies are made while the old block is still alive, so a source inside this vector can
      // still be read.
      copy_init(block + count, items, n);
    } catch (...) {
      m_alloc.deallocate_bytes(block);
      throw;
    }
    try {
      relocate_into(block);
    } catch (...) {
      destroy(block + count, block + count + n);
      m_alloc.deallocate_bytes(block);
      throw;
    }
    adopt(block, count + n, cap);
  }
  void append(size_type n, const T& value) {
    if (n == 0) return;
    if (size_type(m_endOfStorage - m_end) < n) {
      // The value may be an item of this vector.
      T copy(value);
      check_extra(n, "vector::append");
      // If fill_init then throws, the vector keeps its larger block and its old items.
      reserve_exact(grown_capacity(size() + n));
      fill_init(m_end, n, copy);
    } else {
      fill_init(m_end, n, value);
    }
    m_end += n;
  }

  iterator insert(const_iterator pos, const T& value) { return insert(pos, &value, 1); }
  iterator insert(const_iterator pos, T&& value) {
    // The position is kept as an index because emplace_back may reallocate and make pos invalid.
    // Example: with 3 items, inserting at 1 appends at 3, then rotate over [1, 4) brings it to 1.
    const size_type index = static_cast<size_type>(pos - m_begin);
    check_extra(1, "vector::insert");
    emplace_back(std::move(value));
    std::rotate(m_begin + index, m_end - 1, m_end);
    return m_begin + index;
  }
  iterator insert(const_iterator pos, const T* items, size_type n) {
    // append handles items that alias this vector; rotate then moves the n new items from the old
    // end to index.
    const size_type index = static_cast<size_type>(pos - m_begin);
    check_extra(n, "vector::insert");
    const size_type count = size();
    append(items, n);
    std::rotate(m_begin + index, m_begin + count, m_end);
    return m_begin + index;
  }

  iterator erase(const_iterator first, const_iterator last) {
    // Turns the const iterators into writable pointers by their offsets.
    T* f = m_begin + (first - m_begin);
    T* l = m_begin + (last - m_begin);
    if (f != l) {
      // Example: with 5 items, erasing [1, 3) moves items 3 and 4 to slots 1 and 2, then destroys
      // the old slots 3 and 4, leaving 3 items.
      T* newEnd = std::move(l, m_end, f);
      destroy(newEnd, m_end);
      m_end = newEnd;
    }
    return f;
  }
  iterator erase(const_iterator pos) { return erase(pos, pos + 1); }

  void pop_back() noexcept {
    // The vector must not be empty.
    --m_end;
    m_end->~T();
  }
  // Keeps the storage.
  void clear() noexcept {
    destroy(m_begin, m_end);
    m_end = m_begin;
  }

 private:
  // Items that may be moved with memcpy and zeroed with memset.
  static constexpr bool kBitwise = std::is_trivially_copyable<T>::value;

  void check_extra(size_type n, const char* what) const {
    // Written as a subtraction so that size() + n cannot overflow; size() never exceeds kMaxSize.
    if (n > kMaxSize - size()) throw std::length_error(what);
  }
  // max(new size, 2 * old size), within the limit.
  size_type grown_capacity(size_type newSize) const noexcept {
    // Doubled in 64 bits so the product cannot wrap. Example: 4 items needing 5 gives 8; 0 items
    // needing 1 gives 1.
    uint64_t cap = uint64_t(size()) * 2;
    if (cap < newSize) cap = newSize;
    return cap > kMaxSize ? kMaxSize : static_cast<size_type>(cap);
  }

  T* allocate(size_type n) {
    // n is at most kMaxSize, so the byte count fits 32 bits.
    return static_cast<T*>(m_alloc.allocate_bytes(n * static_cast<uint32_t>(sizeof(T))));
  }

  static void destroy(T* first, T* last) noexcept {
    if constexpr (!std::is_trivially_destructible<T>::value)
      for (; first != last; ++first) first->~T();
  }
  static void value_init(T* p, size_type n) {
    if constexpr (kBitwise && std::is_trivially_default_constructible<T>::value) {
      // Value-initialising a trivial type gives zero bytes, so one memset replaces the loop.
      if (n) std::memset(static_cast<void*>(p), 0, std::size_t(n) * sizeof(T));
    } else {
      size_type i = 0;
      try {
        for (; i < n; ++i) ::new (static_cast<void*>(p + i)) T();
      } catch (...) {
        // Only the items built before the throw are destroyed; the caller frees the block.
        destroy(p, p + i);
        throw;
      }
    }
  }
  static void fill_init(T* p, size_type n, const T& value) {
    size_type i = 0;
    try {
      for (; i < n; ++i) ::new (static_cast<void*>(p + i)) T(value);
    } catch (...) {
      destroy(p, p + i);
      throw;
    }
  }
  static void copy_init(T* p, const T* items, size_type n) {
    if constexpr (kBitwise) {
      if (n) std::memcpy(static_cast<void*>(p), items, std::size_t(n) * sizeof(T));
    } else {
      size_type i = 0;
      try {
        for (; i < n; ++i) ::new (static_cast<void*>(p + i)) T(items[i]);
      } catch (...) {
        destroy(p, p + i);
        throw;
      }
    }
  }
  // Moves (or copies, when moving may throw) the items into uninitialised
  // storage; the originals stay until adopt().
  void relocate_into(T* block) {
    const size_type n = size();
    if constexpr (kBitwise) {
      if (n) std::memcpy(static_cast<void*>(block), m_begin, std::size_t(n) * sizeof(T));
    } else {
      size_type i = 0;
      try {
        // move_if_noexcept copies when a move could throw, so a failure part-way leaves every
        // original intact.
        for (; i < n; ++i) ::new (static_cast<void*>(block + i)) T(std::move_if_noexcept(m_begin[i]));
      } catch (...) {
        destroy(block, block + i);
        throw;
      }
    }
  }
  // Drops the old items and storage and switches to the new block.
  void adopt(T* block, size_type count, size_type cap) noexcept {
    // The old items, possibly moved-from, are destroyed and their block freed through this
    // vector's allocator.
    release_storage();
    m_begin = block;
    m_end = block + count;
    m_endOfStorage = block + cap;
  }
  void release_storage() noexcept {
    destroy(m_begin, m_end);
    // A vector that never allocated has a null begin and nothing to free.
    if (m_begin) m_alloc.deallocate_bytes(m_begin);
  }
  void reserve_exact(size_type cap) {
    // Callers only pass a capacity above the current one and within kMaxSize.
    T* block = allocate(cap);
    const size_type count = size();
    try {
      relocate_into(block);
    } catch (...) {
      m_alloc.deallocate_bytes(block);
      throw;
    }
    adopt(block, count, cap);
  }

  template <class Init>
  void resize_impl(size_type n, Init init) {
    const size_type count = size();
    // Shrinking destroys the tail but keeps the storage.
    if (n <= count) {
      destroy(m_begin + n, m_end);
      m_end = m_begin + n;
      return;
    }
    check_extra(n - count, "vector::append");
    const size_type cap = grown_capacity(n);
    T* block = allocate(cap);
    try {
      // New items are built at their final slots before the old ones move, so a throwing
      // initialiser leaves the vector unchanged.
      init(block + count, n - count);
    } catch (...) {
      m_alloc.deallocate_bytes(block);
      throw;
    }
    try {
      relocate_into(block);
    } catch (...) {
      destroy(block + count, block + n);
      m_alloc.deallocate_bytes(block);
      throw;
    }
    adopt(block, n, cap);
  }

  T* m_begin = nullptr;
  T* m_end = nullptr;
  T* m_endOfStorage = nullptr;
  A m_alloc;
};

template <class T, class A>
inline bool operator==(const vector_t<T, A>& a, const vector_t<T, A>& b) {
  // Compares the items with T's ==; the allocators are not compared.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}
template <class T, class A>
inline bool operator!=(const vector_t<T, A>& a, const vector_t<T, A>& b) {
  return !(a == b);
}
template <class T, class A>
inline void swap(vector_t<T, A>& a, vector_t<T, A>& b) noexcept {
  a.swap(b);
}

}  // namespace types

using types::vector_t;

}  // namespace yla
