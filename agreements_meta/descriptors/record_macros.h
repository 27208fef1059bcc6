#pragma once
// Assignment shared by the agreements records: copy-and-swap, so a failed copy
// leaves the target as it was and the target ends up with the source's allocators.
#include <utility>

namespace licensing {
namespace agreements {
namespace detail {

template <class T>
T& CopyAssign(T& target, const T& source) {
  if (&target != &source) {
    T copy(source);
    target.swap(copy);
  }
  return target;
}

template <class T>
T& MoveAssign(T& target, T&& source) noexcept {
  if (&target != &source) {
    T moved(std::move(source));
    target.swap(moved);
  }
  return target;
}

}  // namespace detail
}  // namespace agreements
}  // namespace licensing

// Both assignment operators of record T.
#define LICENSING_RECORD_ASSIGNMENT(T)                                                                    \
  T& T::operator=(const T& other) { return ::licensing::agreements::detail::CopyAssign(*this, other); } \
  T& T::operator=(T&& other) noexcept { return ::licensing::agreements::detail::MoveAssign(*this, std::move(other)); }

// A field record of T: type code, name, flags, offset, size, type information.
#define LICENSING_FIELD(T, member, type, flags, info)                                                         \
  ::yla::SerFieldDescriptor {                                                                                \
    (type), #member, (flags), uint32_t(offsetof(T, member)), uint32_t(sizeof(T::member)), nullptr, nullptr, \
        (info), 0                                                                                            \
  }
