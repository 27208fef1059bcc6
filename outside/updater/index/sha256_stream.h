#pragma once
// SHA-256 over pieces of data, from libcrypto.
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

#include "index/update_index.h"

namespace updater_module {

class Sha256Stream {
 public:
  Sha256Stream() : m_context(EVP_MD_CTX_new()) { Reset(); }
  ~Sha256Stream() { EVP_MD_CTX_free(m_context); }
  Sha256Stream(const Sha256Stream&) = delete;
  Sha256Stream& operator=(const Sha256Stream&) = delete;

  bool Ok() const { return m_ok; }
  void Reset() { m_ok = m_context && EVP_DigestInit_ex(m_context, EVP_sha256(), nullptr) == 1; }
  void Update(const void* data, size_t size) {
    m_ok = m_ok && EVP_DigestUpdate(m_context, data, size) == 1;
  }
  // False when libcrypto failed on the way.
  bool Final(Sha256* digest) {
    unsigned int length = 0;
    m_ok = m_ok && EVP_DigestFinal_ex(m_context, digest->data(), &length) == 1 && length == digest->size();
    return m_ok;
  }

 private:
  EVP_MD_CTX* m_context;
  bool m_ok = false;
};

// The digest and size of an open file, read from where it stands to its end
// through `buffer` (`bufferSize` bytes); false with `error` (an errno; EIO
// when libcrypto failed).
inline bool HashToEnd(int fd, char* buffer, size_t bufferSize, Sha256* digest, uint64_t* size, int* error) {
  Sha256Stream hash;
  *size = 0;
  for (;;) {
    const ssize_t n = ::read(fd, buffer, bufferSize);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = errno;
      return false;
    }
    if (n == 0) break;
    *size += static_cast<uint64_t>(n);
    hash.Update(buffer, static_cast<size_t>(n));
  }
  if (hash.Final(digest)) return true;
  *error = EIO;
  return false;
}

}  // namespace updater_module
