/*
 * Opens libcurl by its ABI name at run time, looks up each function the transfers call into a
 * CurlLibrary table, then runs libcurl's global setup. OpenCurlLibrary does this at most once per
 * process and hands every caller the same table, or null when the library, any symbol or the
 * global setup failed.
 */
#include "transfer/curl_library.h"

#include <dlfcn.h>

#include <mutex>

namespace network_services {

namespace {

// The ABI name of libcurl 7 and 8 (the one the build links against otherwise).
constexpr const char* kLibraryName = "libcurl.so.4";

// Casts dlsym's result to the member's pointer type; the member is null and the answer false when
// the name is absent.
template <typename F>
bool Find(void* library, const char* name, F* out) {
  *out = reinterpret_cast<F>(dlsym(library, name));
  return *out != nullptr;
}

bool Load(CurlLibrary* c) {
  void* library = dlopen(kLibraryName, RTLD_NOW | RTLD_LOCAL);
  if (!library) return false;
  // The && chain stops at the first missing name, so later members stay zero (the table is a
  // static), and global_init runs only when every name was found.
  const bool all =
      Find(library, "curl_global_init", &c->global_init) && Find(library, "curl_easy_strerror", &c->easy_strerror) &&
      Find(library, "curl_easy_init", &c->easy_init) && Find(library, "curl_easy_duphandle", &c->easy_duphandle) &&
      Find(library, "curl_easy_cleanup", &c->easy_cleanup) && Find(library, "curl_easy_setopt", &c->easy_setopt) &&
      Find(library, "curl_easy_getinfo", &c->easy_getinfo) && Find(library, "curl_multi_init", &c->multi_init) &&
      Find(library, "curl_multi_add_handle", &c->multi_add_handle) &&
      Find(library, "curl_multi_remove_handle", &c->multi_remove_handle) &&
      Find(library, "curl_multi_perform", &c->multi_perform) && Find(library, "curl_multi_poll", &c->multi_poll) &&
      Find(library, "curl_multi_info_read", &c->multi_info_read) &&
      Find(library, "curl_multi_cleanup", &c->multi_cleanup) && Find(library, "curl_share_init", &c->share_init) &&
      Find(library, "curl_share_setopt", &c->share_setopt) && Find(library, "curl_share_cleanup", &c->share_cleanup) &&
      Find(library, "curl_slist_append", &c->slist_append) && Find(library, "curl_slist_free_all", &c->slist_free_all) &&
      Find(library, "curl_url", &c->url) && Find(library, "curl_url_cleanup", &c->url_cleanup) &&
      Find(library, "curl_url_set", &c->url_set) && Find(library, "curl_url_get", &c->url_get) &&
      Find(library, "curl_free", &c->free);
  // A library without all of them stays open: closing one whose constructors
  // ran gains nothing.
  return all && c->global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
}

}  // namespace

const CurlLibrary* OpenCurlLibrary() {
  static std::once_flag once;
  static CurlLibrary library;
  static bool ready = false;
  // Concurrent first callers wait for the one load; a failed load is never retried, so every later
  // call returns null too.
  std::call_once(once, [] { ready = Load(&library); });
  return ready ? &library : nullptr;
}

}  // namespace network_services
