/*
 * A growable, NUL-terminated string of 8-bit or 16-bit characters that keeps up to 15 narrow or 7
 * UTF-16 characters in its own buffer and moves to a heap block from its Allocator when it needs
 * more. Every growth path follows the same steps: grown_capacity picks the new size,
 * allocate_block gets the block, the text is copied in, and replace_block swaps it in and frees
 * the old block or hands it to a RetainedBuffer. set_size writes the terminator after every change
 * of length. Edits that can make the string longer go through resize_extra_at, and the caller then
 * fills the gap it opens.
 */
#pragma once
// The runtime string. Its layout is shared by every module that passes strings
// inside structures, so fields, growth and limits must not change:
//   data pointer, u32 size, u32 capacity, IAllocator*, 16-byte inline buffer.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <ostream>
#include <stdexcept>
#include <string_view>

#include "yla/rtl/types/allocator.h"

namespace yla {

// Comparison is bytewise (memcmp), for both character widths.
template <class C>
struct char_traits {
  typedef C char_type;

  // Narrow strings use strlen; UTF-16 strings scan for the first zero unit, so the text must be
  // terminated.
  static std::size_t length(const C* s) noexcept {
    if constexpr (sizeof(C) == 1) {
      return std::strlen(reinterpret_cast<const char*>(s));
    } else {
      const C* p = s;
      while (*p) ++p;
      return static_cast<std::size_t>(p - s);
    }
  }
  static void copy(C* dst, const C* src, uint32_t n) noexcept {
    if (n) std::memcpy(dst, src, std::size_t(n) * sizeof(C));
  }
  static void move(C* dst, const C* src, uint32_t n) noexcept {
    if (n) std::memmove(dst, src, std::size_t(n) * sizeof(C));
  }
  static void assign(C* dst, uint32_t n, C c) noexcept {
    for (uint32_t i = 0; i < n; ++i) dst[i] = c;
  }
  // memcmp compares raw bytes, so for char16_t the order follows byte order in memory, not unit
  // values.
  static int compare(const C* a, const C* b, uint32_t n) noexcept {
    return n ? std::memcmp(a, b, std::size_t(n) * sizeof(C)) : 0;
  }
  static const C* find(const C* s, uint32_t n, C c) noexcept {
    for (uint32_t i = 0; i < n; ++i)
      if (s[i] == c) return s + i;
    return nullptr;
  }
};

namespace types {

// Keeps a string's previous heap block alive after the string moved to a new
// one, so a caller can still read from it. Freed through the owner's allocator.
template <class C>
class RetainedBuffer {
 public:
  RetainedBuffer() noexcept = default;
  RetainedBuffer(const RetainedBuffer&) = delete;
  RetainedBuffer& operator=(const RetainedBuffer&) = delete;
  ~RetainedBuffer() { reset(); }

  const C* data() const noexcept { return m_block; }
  // Characters including the NUL.
  uint32_t size() const noexcept { return m_size; }

  // Any block held before is freed first, so one RetainedBuffer keeps at most one block.
  void retain(C* block, IAllocator* const* allocator, uint32_t size) noexcept {
    reset();
    m_block = block;
    m_allocator = allocator;
    m_size = size;
  }
  void reset() noexcept {
    // The allocator is read through the owner's field at this point, so the owning string must
    // still exist when the buffer is reset or destroyed.
    if (m_block) AllocatorFree(m_allocator ? *m_allocator : nullptr, m_block);
    m_block = nullptr;
    m_allocator = nullptr;
    m_size = 0;
  }

 private:
  C* m_block = nullptr;
  IAllocator* const* m_allocator = nullptr;
  uint32_t m_size = 0;
};

template <class C, class Traits = yla::char_traits<C>, class Alloc = yla::Allocator<C>>
class basic_string_t {
  static_assert(sizeof(C) == 1 || sizeof(C) == 2, "narrow or UTF-16 characters only");

 public:
  typedef C value_type;
  typedef Traits traits_type;
  typedef Alloc allocator_type;
  typedef uint32_t size_type;
  typedef C* iterator;
  typedef const C* const_iterator;

  static constexpr size_type npos = 0xFFFFFFFFu;
  static constexpr size_type kInlineBytes = 16;
  // One slot of the inline buffer is kept for the NUL: 16/1-1 = 15 narrow characters, or 16/2-1 =
  // 7 UTF-16 units.
  static constexpr size_type kInlineCapacity = kInlineBytes / sizeof(C) - 1;
  // These limits keep (capacity + 1) * sizeof(C) within 32 bits: (0xFFFFFFFD+1)*1 = 0xFFFFFFFE,
  // and (0x7FFFFFFE+1)*2 = 0xFFFFFFFE. They also stay below npos.
  static constexpr size_type kMaxSize = sizeof(C) == 1 ? 0xFFFFFFFDu : 0x7FFFFFFEu;

  basic_string_t() noexcept { init_empty(); }
  explicit basic_string_t(const Alloc& alloc) noexcept : m_alloc(alloc) { init_empty(); }

  // A null text gives an empty string.
  basic_string_t(const C* text, const Alloc& alloc = Alloc()) : m_alloc(alloc) {
    init_empty();
    if (text) append(text, checked_length(Traits::length(text), kGrowText));
  }
  basic_string_t(const C* text, size_type count, const Alloc& alloc = Alloc()) : m_alloc(alloc) {
    init_empty();
    append(text, count);
  }
  explicit basic_string_t(std::basic_string_view<C> text, const Alloc& alloc = Alloc()) : m_alloc(alloc) {
    init_empty();
    append(text.data(), checked_length(text.size(), kGrowText));
  }
  basic_string_t(size_type count, C ch, const Alloc& alloc = Alloc()) : m_alloc(alloc) {
    // A count equal to npos is refused here; other counts above kMaxSize are refused by
    // reserve_extra.
    if (count == 0xFFFFFFFFu) throw std::length_error("yla::basic_string_t fill constructor");
    init_empty();
    append_fill(count, ch);
  }

  // Shares the source's allocator; starts inline and grows like any append.
  basic_string_t(const basic_string_t& other) : m_alloc(other.m_alloc) {
    init_empty();
    append(other.m_data, other.m_size);
  }
  basic_string_t(const basic_string_t& other, const Alloc& alloc) : m_alloc(alloc) {
    init_empty();
    append(other.m_data, other.m_size);
  }
  // Takes a heap block over, copies an inline text; the source ends up empty.
  basic_string_t(basic_string_t&& other) noexcept : m_alloc(other.m_alloc) {
    // m_alloc was copied from the source, which also keeps its own reference, so a block taken
    // over is later freed by the same allocator.
    init_empty();
    take_over(other);
  }

  ~basic_string_t() { free_heap(); }

  basic_string_t& operator=(const basic_string_t& other) {
    if (this == &other) return *this;
    // With the same allocator the existing block can be reused. Otherwise copy-and-swap hands this
    // string the source's allocator and frees the old block through the old one.
    if (m_alloc.get() == other.m_alloc.get()) {
      assign(other.m_data, other.m_size);
    } else {
      // The target ends up with the source's allocator.
      basic_string_t tmp(other);
      swap(tmp);
    }
    return *this;
  }
  basic_string_t& operator=(basic_string_t&& other) noexcept {
    if (this == &other) return *this;
    // The old block is freed while m_alloc still holds the allocator it came from; only then is
    // the source's allocator copied in.
    free_heap();
    init_empty();
    m_alloc = other.m_alloc;
    take_over(other);
    return *this;
  }
  basic_string_t& operator=(const C* text) { return assign(text); }

  // --- access
  const C* data() const noexcept { return m_data; }
  C* data() noexcept { return m_data; }
  const C* c_str() const noexcept { return m_data; }
  size_type size() const noexcept { return m_size; }
  size_type length() const noexcept { return m_size; }
  size_type capacity() const noexcept { return m_capacity; }
  bool empty() const noexcept { return m_size == 0; }
  static constexpr size_type max_size() noexcept { return kMaxSize; }
  const Alloc& get_allocator() const noexcept { return m_alloc; }
  IAllocator* allocator() const noexcept { return m_alloc.get(); }
  std::basic_string_view<C> view() const noexcept { return {m_data, m_size}; }

  C& operator[](std::size_t i) noexcept { return m_data[i]; }
  const C& operator[](std::size_t i) const noexcept { return m_data[i]; }
  C& at(std::size_t i) {
    if (i >= m_size) throw std::out_of_range("yla::basic_string_t::at");
    return m_data[i];
  }
  const C& at(std::size_t i) const { return const_cast<basic_string_t*>(this)->at(i); }
  C& front() noexcept { return m_data[0]; }
  const C& front() const noexcept { return m_data[0]; }
  C& back() noexcept { return m_data[m_size - 1]; }
  const C& back() const noexcept { return m_data[m_size - 1]; }

  iterator begin() noexcept { return m_data; }
  iterator end() noexcept { return m_data + m_size; }
  const_iterator begin() const noexcept { return m_data; }
  const_iterator end() const noexcept { return m_data + m_size; }
  const_iterator cbegin() const noexcept { return m_data; }
  const_iterator cend() const noexcept { return m_data + m_size; }

  // --- growth
  // Room for n more characters. The old heap block is freed, or handed to
  // `retained` when given.
  void reserve_extra(size_type n, RetainedBuffer<C>* retained = nullptr) {
    // The subtraction cannot underflow, because size never exceeds capacity.
    if (m_capacity - m_size >= n) return;
    if (n > kMaxSize - m_size) throw std::length_error(kGrowText);
    const size_type cap = grown_capacity(n);
    C* block = allocate_block(cap);
    // size + 1 copies the terminator along with the text.
    Traits::copy(block, m_data, m_size + 1);
    replace_block(block, cap, retained);
  }
  // Room for at least n characters in total.
  void reserve(size_type n) {
    if (n > m_size) reserve_extra(n - m_size);
  }

  // Prepares a replace: the caller writes count + extra characters at pos.
  // Text before pos stays, text after pos + count moves up by extra. When the
  // block grows the count characters at pos are not copied.
  void resize_extra_at(RetainedBuffer<C>* retained, size_type extra, size_type pos, size_type count) {
    // Worked case: "abcdef" (size 6), pos 2, count 2, extra 3. The tail is "ef" (2 characters) and
    // moves from index 4 to 7. The size becomes 9, and the caller writes 5 characters at 2..6.
    if (pos > m_size) throw std::out_of_range(kResizeText);
    // count is clamped so the replaced range ends at the string's end; npos works here.
    if (count > m_size - pos) count = m_size - pos;
    const size_type tail = m_size - pos - count;
    if (m_capacity - m_size >= extra) {
      // memmove, because the source and target ranges overlap when extra is less than the tail.
      Traits::move(m_data + pos + count + extra, m_data + pos + count, tail);
    } else {
      if (extra > kMaxSize - m_size) throw std::length_error(kResizeText);
      const size_type cap = grown_capacity(extra);
      C* block = allocate_block(cap);
      Traits::copy(block, m_data, pos);
      // Only the head and the tail reach the new block; the gap of count + extra characters is
      // left for the caller to write.
      Traits::copy(block + pos + count + extra, m_data + pos + count, tail);
      replace_block(block, cap, retained);
    }
    // set_size writes the new NUL; in the in-place path it falls past the moved tail.
    set_size(m_size + extra);
  }

  void resize(size_type n, C fill = C()) {
    if (n <= m_size)
      set_size(n);
    else
      append_fill(n - m_size, fill);
  }

  // Keeps the heap block for reuse.
  void clear() noexcept { set_size(0); }

  // --- append
  // Safe when the text lies inside this string: the old block is freed only
  // after the new one is filled.
  basic_string_t& append(const C* text, size_type count) {
    if (count == 0) return *this;
    if (m_capacity - m_size >= count) {
      // memmove, since the text may lie inside this string's own block.
      Traits::move(m_data + m_size, text, count);
    } else {
      if (count > kMaxSize - m_size) throw std::length_error(kGrowText);
      const size_type cap = grown_capacity(count);
      C* block = allocate_block(cap);
      // Old text and new text are copied into the new block before replace_block frees the old
      // one, so a source inside the old block is still readable.
      Traits::copy(block, m_data, m_size);
      Traits::copy(block + m_size, text, count);
      replace_block(block, cap, nullptr);
    }
    set_size(m_size + count);
    return *this;
  }
  basic_string_t& append(const C* text) {
    return text ? append(text, checked_length(Traits::length(text), kGrowText)) : *this;
  }
  basic_string_t& append(const basic_string_t& other) { return append(other.m_data, other.m_size); }
  basic_string_t& append(std::basic_string_view<C> text) {
    return append(text.data(), checked_length(text.size(), kGrowText));
  }

  // Narrow: count copies of ch.
  template <class X = C, std::enable_if_t<sizeof(X) == 1, int> = 0>
  basic_string_t& append(size_type count, C ch) {
    append_fill(count, ch);
    return *this;
  }
  // UTF-16: count copies of one unit; a unit above 0xFFFF appends nothing.
  // Returns the number of units appended.
  template <class X = C, std::enable_if_t<sizeof(X) == 2, int> = 0>
  size_type append(size_type count, uint32_t unit) {
    if (count == 0 || unit > 0xFFFF) return 0;
    append_fill(count, static_cast<C>(unit));
    return count;
  }

  void push_back(C ch) { append(&ch, 1); }
  void pop_back() noexcept {
    if (m_size) set_size(m_size - 1);
  }
  basic_string_t& operator+=(const basic_string_t& other) { return append(other); }
  basic_string_t& operator+=(const C* text) { return append(text); }
  basic_string_t& operator+=(C ch) {
    push_back(ch);
    return *this;
  }

  // --- assign
  basic_string_t& assign(const C* text, size_type count) {
    // When the new text fits the current capacity, the block is kept even if the new text is
    // shorter.
    if (count <= m_capacity) {
      Traits::move(m_data, text, count);
      set_size(count);
    } else {
      // Grows without copying the old text, which is overwritten anyway. The
      // source cannot be inside this string: it is longer than the capacity.
      resize_extra_at(nullptr, count - m_size, 0, m_size);
      // After resize_extra_at the size is already count, and its terminator is in place.
      Traits::copy(m_data, text, count);
    }
    return *this;
  }
  basic_string_t& assign(const C* text) {
    if (!text) {
      clear();
      return *this;
    }
    return assign(text, checked_length(Traits::length(text), kResizeText));
  }
  basic_string_t& assign(const basic_string_t& other) { return *this = other; }

  // --- insert, erase, replace
  basic_string_t& insert(size_type pos, const C* text, size_type count) {
    // pos is checked before the empty case, so an insert of nothing at a bad position still
    // throws.
    if (pos > m_size) throw std::out_of_range(kInsertText);
    if (count > kMaxSize - m_size) throw std::length_error(kInsertText);
    if (count == 0) return *this;
    // A source inside this string is copied out first, since resize_extra_at may move it or free
    // its block.
    if (overlaps(text, count)) {
      basic_string_t copy(text, count, m_alloc);
      return insert(pos, copy.m_data, count);
    }
    resize_extra_at(nullptr, count, pos, 0);
    Traits::copy(m_data + pos, text, count);
    return *this;
  }
  basic_string_t& insert(size_type pos, const C* text) {
    return insert(pos, text, checked_length(Traits::length(text), kInsertText));
  }
  basic_string_t& insert(size_type pos, const basic_string_t& other) {
    return insert(pos, other.m_data, other.m_size);
  }

  basic_string_t& erase(size_type pos = 0, size_type count = npos) {
    if (pos > m_size) throw std::out_of_range("yla::basic_string_t::erase");
    if (count > m_size - pos) count = m_size - pos;
    // Worked case: erase(1, 2) on "hello" moves "lo" down to index 1, giving "hlo" with size 3.
    // With the default npos everything from pos on is removed.
    Traits::move(m_data + pos, m_data + pos + count, m_size - pos - count);
    set_size(m_size - count);
    return *this;
  }

  basic_string_t& replace(size_type pos, size_type count, const C* text, size_type length) {
    if (pos > m_size) throw std::out_of_range("yla::basic_string_t::replace");
    if (count > m_size - pos) count = m_size - pos;
    if (overlaps(text, length)) {
      basic_string_t copy(text, length, m_alloc);
      return replace(pos, count, copy.m_data, length);
    }
    // When the text is at least as long as the range, the gap opened by resize_extra_at is
    // overwritten in full. Otherwise the text overwrites the start of the range and erase removes
    // the rest.
    if (length >= count) {
      resize_extra_at(nullptr, length - count, pos, count);
      Traits::copy(m_data + pos, text, length);
    } else {
      Traits::copy(m_data + pos, text, length);
      erase(pos + length, count - length);
    }
    return *this;
  }
  basic_string_t& replace(size_type pos, size_type count, const basic_string_t& other) {
    return replace(pos, count, other.m_data, other.m_size);
  }

  // The result uses this string's allocator.
  basic_string_t substr(size_type pos = 0, size_type count = npos) const {
    if (pos > m_size) throw std::out_of_range("yla::basic_string_t::substr");
    if (count > m_size - pos) count = m_size - pos;
    return basic_string_t(m_data + pos, count, m_alloc);
  }

  // --- search
  size_type find(C ch, size_type pos = 0) const noexcept {
    if (pos >= m_size) return npos;
    const C* p = Traits::find(m_data + pos, m_size - pos, ch);
    return p ? static_cast<size_type>(p - m_data) : npos;
  }
  size_type find(const C* text, size_type pos, size_type count) const noexcept {
    if (pos > m_size || count > m_size - pos) return npos;
    // This is a plain scan of every start position. An empty text matches at pos whenever pos <=
    // size.
    for (size_type i = pos; i + count <= m_size; ++i)
      if (Traits::compare(m_data + i, text, count) == 0) return i;
    return npos;
  }
  size_type find(const basic_string_t& other, size_type pos = 0) const noexcept {
    return find(other.m_data, pos, other.m_size);
  }
  size_type rfind(C ch, size_type pos = npos) const noexcept {
    if (m_size == 0) return npos;
    // The scan starts at min(pos, size - 1) and runs down to 0. For size 5 and pos 2, i starts at
    // 3, so indices 2, 1 and 0 are checked.
    for (size_type i = pos < m_size ? pos + 1 : m_size; i-- > 0;)
      if (m_data[i] == ch) return i;
    return npos;
  }

  // --- comparison
  // Compares the first min(n, size - pos, length) characters bytewise; on a
  // tie the shorter side is the lesser.
  int compare(size_type pos, size_type n, const C* text, size_type length) const {
    if (pos > m_size) throw std::out_of_range("yla::basic_string_t::compare");
    // Worked case: "abc" against "ab" gives left 3, common 2 and an equal prefix; left > length,
    // so the result is 1.
    const size_type left = n < m_size - pos ? n : m_size - pos;
    const size_type common = left < length ? left : length;
    const int r = Traits::compare(m_data + pos, text, common);
    if (r != 0) return r < 0 ? -1 : 1;
    if (left == length) return 0;
    return left < length ? -1 : 1;
  }
  int compare(const basic_string_t& other) const noexcept {
    return compare(0, npos, other.m_data, other.m_size);
  }
  int compare(const C* text) const {
    return compare(0, npos, text, checked_length(Traits::length(text), kGrowText));
  }

  void swap(basic_string_t& other) noexcept {
    if (this == &other) return;
    const bool thisInline = is_inline();
    const bool otherInline = other.is_inline();
    // The whole 16-byte buffers are exchanged, not only the used part, so inline text moves with
    // its string.
    C buffer[sizeof(m_buffer) / sizeof(C)];
    std::memcpy(buffer, m_buffer, sizeof(m_buffer));
    std::memcpy(m_buffer, other.m_buffer, sizeof(m_buffer));
    std::memcpy(other.m_buffer, buffer, sizeof(m_buffer));
    std::swap(m_data, other.m_data);
    std::swap(m_size, other.m_size);
    std::swap(m_capacity, other.m_capacity);
    m_alloc.swap(other.m_alloc);
    // A pointer swapped from an inline string still points into the other object, so it is pointed
    // back at this object's own buffer.
    if (otherInline) m_data = m_buffer;
    if (thisInline) other.m_data = other.m_buffer;
  }

  bool is_inline() const noexcept { return m_data == m_buffer; }

 private:
  static constexpr const char* kGrowText = "yla::basic_string_t::reserve_extra()";
  static constexpr const char* kResizeText = "yla::basic_string_t::resize_extra_at";
  static constexpr const char* kInsertText = "yla::basic_string_t::insert";

  // The check comes before the narrowing to 32 bits, so a huge length cannot wrap to a small one.
  static size_type checked_length(std::size_t n, const char* what) {
    if (n > kMaxSize) throw std::length_error(what);
    return static_cast<size_type>(n);
  }

  void init_empty() noexcept {
    m_data = m_buffer;
    m_size = 0;
    m_capacity = kInlineCapacity;
    m_buffer[0] = C();
  }
  void set_size(size_type n) noexcept {
    m_size = n;
    // n must not exceed capacity; the slot at index capacity is always allocated for this NUL.
    m_data[n] = C();
  }

  // max(size + n, 2 * capacity), kept within the limit so the block size
  // still fits 32 bits.
  size_type grown_capacity(size_type n) const noexcept {
    // The sum is done in 64 bits so it cannot wrap. Worked case: size 10, capacity 15, n 10: want
    // 20, doubled 30, giving 30 and a 31-byte block for narrow characters.
    uint64_t want = uint64_t(m_size) + n;
    const uint64_t doubled = uint64_t(m_capacity) * 2;
    if (doubled > want) want = doubled;
    return want > kMaxSize ? kMaxSize : static_cast<size_type>(want);
  }

  C* allocate_block(size_type capacity) {
    // The +1 makes room for the terminator.
    return static_cast<C*>(m_alloc.allocate_bytes((capacity + 1) * static_cast<uint32_t>(sizeof(C))));
  }
  void replace_block(C* block, size_type capacity, RetainedBuffer<C>* retained) noexcept {
    C* old = m_data;
    const size_type oldCapacity = m_capacity;
    m_data = block;
    m_capacity = capacity;
    // The inline buffer is part of the object and is never freed or retained.
    if (old == m_buffer) return;
    // The retained size counts the old block's NUL slot, matching what RetainedBuffer::size
    // reports.
    if (retained)
      retained->retain(old, m_alloc.address(), oldCapacity + 1);
    else
      m_alloc.deallocate_bytes(old);
  }
  void free_heap() noexcept {
    if (!is_inline()) m_alloc.deallocate_bytes(m_data);
  }

  void append_fill(size_type count, C ch) {
    reserve_extra(count);
    Traits::assign(m_data + m_size, count, ch);
    set_size(m_size + count);
  }

  // Expects this string empty and inline, holding the source's allocator.
  void take_over(basic_string_t& other) noexcept {
    if (other.is_inline()) {
      // Inline text has to be copied, because the source's buffer stays with the source; size + 1
      // includes the NUL.
      Traits::copy(m_buffer, other.m_buffer, other.m_size + 1);
      m_size = other.m_size;
    } else {
      m_data = other.m_data;
      m_size = other.m_size;
      m_capacity = other.m_capacity;
    }
    other.init_empty();
  }

  bool overlaps(const C* text, size_type count) const noexcept {
    // std::less_equal gives a total order even for pointers into unrelated objects. The upper
    // bound includes the terminator's position.
    std::less_equal<const C*> le;
    return count && le(m_data, text) && le(text, m_data + m_size);
  }

  C* m_data;
  uint32_t m_size;
  uint32_t m_capacity;
  Alloc m_alloc;
  C m_buffer[kInlineBytes / sizeof(C)];
};

template <class C, class T, class A>
inline bool operator==(const basic_string_t<C, T, A>& a, const basic_string_t<C, T, A>& b) noexcept {
  // The sizes are compared first, so memcmp only ever runs over equal lengths.
  return a.size() == b.size() && T::compare(a.data(), b.data(), a.size()) == 0;
}
template <class C, class T, class A>
inline bool operator!=(const basic_string_t<C, T, A>& a, const basic_string_t<C, T, A>& b) noexcept {
  return !(a == b);
}
template <class C, class T, class A>
inline bool operator==(const basic_string_t<C, T, A>& a, const C* b) noexcept {
  const std::size_t n = T::length(b);
  return a.size() == n && T::compare(a.data(), b, a.size()) == 0;
}
template <class C, class T, class A>
inline bool operator==(const C* a, const basic_string_t<C, T, A>& b) noexcept {
  return b == a;
}
template <class C, class T, class A>
inline bool operator!=(const basic_string_t<C, T, A>& a, const C* b) noexcept {
  return !(a == b);
}
template <class C, class T, class A>
inline bool operator!=(const C* a, const basic_string_t<C, T, A>& b) noexcept {
  return !(b == a);
}
template <class C, class T, class A>
inline bool operator<(const basic_string_t<C, T, A>& a, const basic_string_t<C, T, A>& b) noexcept {
  return a.compare(b) < 0;
}

template <class C, class T, class A>
inline basic_string_t<C, T, A> operator+(const basic_string_t<C, T, A>& a, const basic_string_t<C, T, A>& b) {
  basic_string_t<C, T, A> r(a);
  r.append(b);
  return r;
}
template <class C, class T, class A>
inline basic_string_t<C, T, A> operator+(const basic_string_t<C, T, A>& a, const C* b) {
  basic_string_t<C, T, A> r(a);
  r.append(b);
  return r;
}

template <class C, class T, class A>
inline void swap(basic_string_t<C, T, A>& a, basic_string_t<C, T, A>& b) noexcept {
  a.swap(b);
}

template <class T, class A>
inline std::ostream& operator<<(std::ostream& os, const basic_string_t<char, T, A>& s) {
  return os.write(s.data(), s.size());
}

typedef basic_string_t<char> string_t;
typedef basic_string_t<char16_t> wstring_t;

}  // namespace types

using types::basic_string_t;
using types::RetainedBuffer;
using types::string_t;
using types::wstring_t;

}  // namespace yla

namespace std {
template <class C, class T, class A>
struct hash<yla::types::basic_string_t<C, T, A>> {
  std::size_t operator()(const yla::types::basic_string_t<C, T, A>& s) const noexcept {
    // The hash comes from the string_view hash, so a string hashes like a view of the same
    // characters.
    return std::hash<std::basic_string_view<C>>()(s.view());
  }
};
}  // namespace std
