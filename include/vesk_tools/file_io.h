#pragma once
// The host's stream over a file descriptor that its user opened itself.
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>

#include "yla/rtl/object/object.h"
#include "yla/rtl/result/result_text.h"
#include "yla/system/storage/io.h"

namespace yla {
namespace detail {

// Made as Object<FileIO, SimpleObjectFactory>. Offsets and sizes stay within the
// signed 32-bit range the stream was made for, although IIO carries 64 bits.
class FileIO : public ObjectRootEx<NoServiceStrategy>, public IIO {
 public:
  using interfaces = InterfaceList<IIO>;

  FileIO() = default;
  FileIO(const FileIO&) = delete;
  FileIO& operator=(const FileIO&) = delete;
  virtual ~FileIO() {
    if (m_fd != -1) close(m_fd);
  }

  // Takes over a descriptor the caller opened; closed with the last reference.
  void Attach(int fd) { m_fd = fd; }

  result_t Read(void* buffer, uint32_t size, uint32_t* read) override {
    const ssize_t n = ::read(m_fd, buffer, size);
    if (n < 0) return ResultFromErrno(errno);
    if (read) *read = static_cast<uint32_t>(n);
    return sOk;
  }
  result_t Write(const void* data, uint32_t size, uint32_t* written) override {
    const ssize_t n = ::write(m_fd, data, size);
    if (n < 0) return ResultFromErrno(errno);
    if (written) *written = static_cast<uint32_t>(n);
    return sOk;
  }
  result_t Seek(uint32_t origin, int64_t offset, uint64_t* newPosition) override {
    if (origin > kSeekEnd || offset < INT32_MIN || offset > INT32_MAX) return eInvalidArgument;
    const off_t at = lseek(m_fd, static_cast<off_t>(offset), static_cast<int>(origin));
    if (at < 0) return ResultFromErrno(errno);
    if (newPosition) *newPosition = static_cast<uint64_t>(at);
    return sOk;
  }
  result_t GetPosition(uint64_t* position) override {
    if (!position) return eInvalidArgument;
    return Seek(kSeekCurrent, 0, position);
  }
  result_t GetSize(uint64_t* size) override {
    if (!size) return eInvalidArgument;
    struct stat st {};
    if (fstat(m_fd, &st) != 0) return ResultFromErrno(errno);
    *size = static_cast<uint64_t>(st.st_size);
    return sOk;
  }
  result_t SetSize(uint64_t size) override {
    if (size > 0x7fffffffu) return eInvalidArgument;
    return ftruncate(m_fd, static_cast<off_t>(size)) != 0 ? ResultFromErrno(errno) : sOk;
  }
  result_t Flush() override { return fsync(m_fd) != 0 ? ResultFromErrno(errno) : sOk; }

 private:
  int m_fd = -1;
};

}  // namespace detail
}  // namespace yla
