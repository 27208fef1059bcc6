#pragma once
// A doubly linked list over links embedded in its items. The list owns no
// references; callers keep their own counting.
#include <cstddef>

namespace yla {
namespace threads {

struct ListLink {
  ListLink* prev = nullptr;
  ListLink* next = nullptr;
  bool linked = false;
};

template <class T>
class IntrusiveList {
 public:
  bool empty() const { return m_head == nullptr; }
  size_t size() const { return m_size; }
  T* front() const { return static_cast<T*>(m_head); }
  T* back() const { return static_cast<T*>(m_tail); }
  static T* next(T* item) { return static_cast<T*>(static_cast<ListLink*>(item)->next); }
  static T* prev(T* item) { return static_cast<T*>(static_cast<ListLink*>(item)->prev); }

  void push_front(T* item) { insert_after(nullptr, item); }
  void push_back(T* item) { insert_after(back(), item); }

  // after == null inserts at the front.
  void insert_after(T* after, T* item) {
    ListLink* l = item;
    ListLink* a = after;
    l->prev = a;
    l->next = a ? a->next : m_head;
    if (l->next)
      l->next->prev = l;
    else
      m_tail = l;
    if (a)
      a->next = l;
    else
      m_head = l;
    l->linked = true;
    ++m_size;
  }

  T* pop_front() {
    T* item = front();
    if (item) remove(item);
    return item;
  }

  void remove(T* item) {
    ListLink* l = item;
    if (l->prev)
      l->prev->next = l->next;
    else
      m_head = l->next;
    if (l->next)
      l->next->prev = l->prev;
    else
      m_tail = l->prev;
    l->prev = l->next = nullptr;
    l->linked = false;
    --m_size;
  }

  // Moves every item to `to` (which must be empty).
  void move_to(IntrusiveList& to) {
    to.m_head = m_head;
    to.m_tail = m_tail;
    to.m_size = m_size;
    m_head = m_tail = nullptr;
    m_size = 0;
  }

 private:
  ListLink* m_head = nullptr;
  ListLink* m_tail = nullptr;
  size_t m_size = 0;
};

}  // namespace threads
}  // namespace yla
