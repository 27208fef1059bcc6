#pragma once
// SHA-256 over pieces of data, from libcrypto.
#include <openssl/evp.h>

#include <cstddef>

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

}  // namespace updater_module
