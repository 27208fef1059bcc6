#pragma once
// A backing store for memory caches over one file.
#include <cstdint>

#include "yla/system/memory_cache/memory_cache_interfaces.h"

namespace yla {

namespace file_cache_store_flags {
// Empty the file when opening it.
constexpr uint32_t kTruncate = 0x1;
}  // namespace file_cache_store_flags

// Opens (creating it, owner-only, when missing) the file at the UTF-16 path and
// hands out a store over it; the allocator comes from the locator. Errors of
// the system calls come back errno-mapped.
result_t CreateFileCacheStore(IServiceLocator* locator, const char16_t* path, uint32_t flags,
                              IMemoryCacheStore** out);

}  // namespace yla
