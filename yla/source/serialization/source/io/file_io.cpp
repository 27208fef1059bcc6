/*
 * Wraps a POSIX file descriptor in a reference-counted IIO stream. Its reads, writes, seeks, size
 * changes and flushes go straight to system calls, and errno is turned into result codes by
 * ResultFromErrno. Open is the only way to get one: it opens the path with O_CLOEXEC added,
 * retrying on EINTR, and returns the new object holding its one reference. The UTF-16 overload
 * converts the path to UTF-8 and calls the narrow one. The object owns the descriptor and closes
 * it when Release drops the count to zero.
 */
#include "yla/system/storage/file_io.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <new>

#include "yla/rtl/object/module_counter.h"
#include "yla/rtl/result/result_text.h"
#include "yla/rtl/types/text_conversion.h"

namespace yla {

// The count starts at 1 for the reference Open returns; each live object also holds one module
// lock, which the destructor gives back.
FileIO::FileIO(int fd) : m_refs(1), m_fd(fd) { detail::ModuleLockIncrement(); }

FileIO::~FileIO() {
  if (m_fd >= 0) ::close(m_fd);  // nothing useful to do with a close failure here
  detail::ModuleLockDecrement();
}

// EINTR means the call was interrupted before anything was opened, so the loop just retries; any
// other error returns without creating an object.
result_t FileIO::Open(const char* path, int flags, uint32_t mode, IIO** out) {
  if (!path || !out) return eInvalidArgument;
  int fd;
  do {
    fd = ::open(path, flags | O_CLOEXEC, static_cast<mode_t>(mode));
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return ResultFromErrno(errno);
  // If allocation fails, the descriptor is closed here so it is not left open with no owner.
  FileIO* io = new (std::nothrow) FileIO(fd);
  if (!io) {
    ::close(fd);
    return eOutOfMemory;
  }
  *out = io;
  return sOk;
}

result_t FileIO::Open(const wstring_t& path, int flags, uint32_t mode, IIO** out) {
  if (!out) return eInvalidArgument;
  const char16_t* begin = path.data();
  // The scan stops at the first NUL or at the end of the string, so a path followed by a NUL and
  // more units opens only the part before the NUL.
  const char16_t* end = begin;
  while (end != path.data() + path.size() && *end) ++end;
  string_t utf8;
  result_t r = Utf16ToUtf8(begin, end, utf8, 0);
  if (Failed(r)) return r;
  return Open(utf8.c_str(), flags, mode, out);
}

uint32_t FileIO::AddRef() { return static_cast<uint32_t>(m_refs.fetch_add(1) + 1); }

uint32_t FileIO::Release() {
  // Returns the count that is left; at zero the object is deleted, which closes the descriptor,
  // and it must not be touched again.
  int32_t left = m_refs.fetch_sub(1) - 1;
  if (left == 0) delete this;
  return static_cast<uint32_t>(left);
}

result_t FileIO::QueryInterface(iid_t iid, void** out) {
  if (!out) return eInvalidArgument;
  // An iid of 0 is answered like IIO::IID; a successful answer adds a reference that the caller
  // must release.
  if (iid != 0 && iid != IIO::IID) {
    *out = nullptr;
    return eNoInterface;
  }
  *out = static_cast<IIO*>(this);
  AddRef();
  return sOk;
}

result_t FileIO::Read(void* buffer, uint32_t size, uint32_t* read) {
  if (!read || (!buffer && size)) return eInvalidArgument;
  ssize_t n;
  do {
    n = ::read(m_fd, buffer, size);
  } while (n < 0 && errno == EINTR);
  // A count of 0 with sOk means end of file; fewer bytes than asked is not an error, so callers
  // have to loop.
  if (n < 0) return ResultFromErrno(errno);
  *read = static_cast<uint32_t>(n);
  return sOk;
}

result_t FileIO::Write(const void* data, uint32_t size, uint32_t* written) {
  if (!written || (!data && size)) return eInvalidArgument;
  ssize_t n;
  do {
    n = ::write(m_fd, data, size);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return ResultFromErrno(errno);
  *written = static_cast<uint32_t>(n);
  return sOk;
}

result_t FileIO::Seek(uint32_t origin, int64_t offset, uint64_t* newPosition) {
  int whence;
  switch (origin) {
    case kSeekBegin: whence = SEEK_SET; break;
    case kSeekCurrent: whence = SEEK_CUR; break;
    case kSeekEnd: whence = SEEK_END; break;
    default: return eInvalidArgument;
  }
  off64_t pos = ::lseek64(m_fd, offset, whence);
  if (pos < 0) return ResultFromErrno(errno);
  // newPosition may be null when only the move matters.
  if (newPosition) *newPosition = static_cast<uint64_t>(pos);
  return sOk;
}

result_t FileIO::GetPosition(uint64_t* position) {
  if (!position) return eInvalidArgument;
  off64_t pos = ::lseek64(m_fd, 0, SEEK_CUR);
  if (pos < 0) return ResultFromErrno(errno);
  *position = static_cast<uint64_t>(pos);
  return sOk;
}

result_t FileIO::GetSize(uint64_t* size) {
  if (!size) return eInvalidArgument;
  struct stat64 st;
  if (::fstat64(m_fd, &st) != 0) return ResultFromErrno(errno);
  *size = static_cast<uint64_t>(st.st_size);
  return sOk;
}

result_t FileIO::SetSize(uint64_t size) {
  // Values of 2^63 and above would turn negative as off64_t, so they are rejected before
  // ftruncate64 is reached.
  if (static_cast<int64_t>(size) < 0) return eInvalidArgument;
  int rc;
  do {
    rc = ::ftruncate64(m_fd, static_cast<off64_t>(size));
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return ResultFromErrno(errno);
  return sOk;
}

result_t FileIO::Flush() {
  if (::fsync(m_fd) != 0) return ResultFromErrno(errno);
  return sOk;
}

}  // namespace yla
