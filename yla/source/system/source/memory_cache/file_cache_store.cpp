/*
 * Creates a cache store backed by one file. CreateFileCacheStore builds the object through the
 * locator, opens the path after converting it from UTF-16 to UTF-8, and returns its
 * IMemoryCacheStore face. Reads and writes use pread and pwrite at explicit positions, so no
 * shared file offset is involved. They retry on EINTR and loop over partial transfers. The
 * destructor closes the descriptor.
 */
#include "yla/system/memory_cache/file_cache_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "yla/rtl/object/object.h"
#include "yla/rtl/result/result_text.h"
#include "yla/util/file_helpers.h"

namespace yla {

namespace {

// Positioned reads and writes over a descriptor the store owns.
class FileCacheStore : public ObjectRootEx<AllocatorStrategy>, public IMemoryCacheStore {
 public:
  using interfaces = InterfaceList<IMemoryCacheStore>;

  explicit FileCacheStore(IServiceLocator* locator) : ObjectRootEx(locator) {}
  virtual ~FileCacheStore() {
    if (m_fd >= 0) ::close(m_fd);
  }

  result_t Open(const char16_t* path, uint32_t flags) {
    string_t name;
    uint32_t length = 0;
    while (path[length]) ++length;
    const result_t r = PathToUtf8(path, length, name);
    if (Failed(r)) return r;
    int mode = O_RDWR | O_CREAT | O_CLOEXEC;
    // The file is created if missing and is emptied only when kTruncate is set.
    if (flags & file_cache_store_flags::kTruncate) mode |= O_TRUNC;
    // Cache files hold whatever the caller caches: owner-only.
    m_fd = ::open(name.c_str(), mode, 0600);
    return m_fd < 0 ? ResultFromErrno(errno) : sOk;
  }

  // On return range->end marks the bytes actually read. Example: asking for 100 bytes where only
  // 40 remain past position gives end = begin + 40 and sOk. After an error, end marks what was
  // read before it.
  result_t Read(uint64_t position, byte_range_t* range) override {
    if (!range || range->end < range->begin) return eInvalidArgument;
    uint8_t* at = range->begin;
    while (at < range->end) {
      const ssize_t n = ::pread(m_fd, at, static_cast<size_t>(range->end - at), static_cast<off_t>(position));
      if (n < 0) {
        if (errno == EINTR) continue;
        const result_t r = ResultFromErrno(errno);
        range->end = at;
        return r;
      }
      if (n == 0) break;  // end of file
      at += n;
      position += static_cast<uint64_t>(n);
    }
    range->end = at;
    return sOk;
  }

  // Loops until the whole range is written. Unlike Read, it does not report how much was written
  // before an error.
  result_t Write(uint64_t position, const byte_range_t* range) override {
    if (!range || range->end < range->begin) return eInvalidArgument;
    const uint8_t* at = range->begin;
    while (at < range->end) {
      const ssize_t n = ::pwrite(m_fd, at, static_cast<size_t>(range->end - at), static_cast<off_t>(position));
      if (n < 0) {
        if (errno == EINTR) continue;
        return ResultFromErrno(errno);
      }
      at += n;
      position += static_cast<uint64_t>(n);
    }
    return sOk;
  }

  // fsync waits until the written data reaches storage.
  result_t Flush() override { return ::fsync(m_fd) == 0 ? sOk : ResultFromErrno(errno); }

  result_t GetSize(uint64_t* out) override {
    if (!out) return eInvalidArgument;
    struct stat64 st;
    if (::fstat64(m_fd, &st) != 0) return ResultFromErrno(errno);
    *out = static_cast<uint64_t>(st.st_size);
    return sOk;
  }

 private:
  int m_fd = -1;
};

}  // namespace

result_t CreateFileCacheStore(IServiceLocator* locator, const char16_t* path, uint32_t flags,
                              IMemoryCacheStore** out) {
  if (!out) return eInvalidArgument;
  *out = nullptr;
  if (!path) return eInvalidArgument;
  result_t r = sOk;
  // r carries the creation failure when no object is made.
  auto* store = NewLocatorObject<FileCacheStore>(locator, &r);
  if (!store) return r;
  r = store->Open(path, flags);
  if (Succeeded(r)) r = store->QueryInterface(IMemoryCacheStore::IID, out_ptr(out));
  // Drops the creation reference. On success the caller's reference from QueryInterface keeps the
  // store alive; otherwise the store is destroyed and its descriptor closed.
  store->Release();
  return r;
}

}  // namespace yla
