#pragma once
// IIO over a file descriptor it owns, with 64-bit offsets.
#include <atomic>
#include <cstdint>

#include "yla/rtl/types/basic_string.h"
#include "yla/system/storage/io.h"

namespace yla {

class FileIO final : public IIO {
 public:
  // Takes ownership of `fd` (-1 for none); the count starts at 1.
  explicit FileIO(int fd);
  FileIO(const FileIO&) = delete;
  FileIO& operator=(const FileIO&) = delete;

  // Opens `path` (UTF-16, up to its first NUL, opened as UTF-8) with open(2)
  // flags and mode; *out gets a stream with one reference. System failures
  // come back as ResultFromErrno.
  static result_t Open(const wstring_t& path, int flags, uint32_t mode, IIO** out);
  static result_t Open(const char* path, int flags, uint32_t mode, IIO** out);

  uint32_t AddRef() override;
  uint32_t Release() override;
  result_t QueryInterface(iid_t iid, void** out) override;

  result_t Read(void* buffer, uint32_t size, uint32_t* read) override;
  result_t Write(const void* data, uint32_t size, uint32_t* written) override;
  result_t Seek(uint32_t origin, int64_t offset, uint64_t* newPosition) override;
  result_t GetPosition(uint64_t* position) override;
  result_t GetSize(uint64_t* size) override;
  result_t SetSize(uint64_t size) override;
  result_t Flush() override;

  int Descriptor() const { return m_fd; }

 private:
  ~FileIO();

  std::atomic<int32_t> m_refs;
  int m_fd;
};

}  // namespace yla
