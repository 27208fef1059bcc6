#pragma once
// The special members every agreements record declares. Copies keep the
// source's allocators; both assignments are copy-and-swap (defined with
// LICENSING_RECORD_ASSIGNMENT), so a failed copy leaves the target as it was
// and the target ends up with the source's allocators. Each record defines its
// own allocator constructor and `swap`.
#define LICENSING_RECORD_MEMBERS(T)                  \
  T() noexcept = default;                            \
  explicit T(::yla::IAllocator* allocator) noexcept; \
  T(const T&) = default;                             \
  T(T&&) noexcept = default;                         \
  T& operator=(const T& other);                      \
  T& operator=(T&& other) noexcept
