#pragma once
// A PEM public key in the forms a trusted-keys file must not take for no keys:
// its bare base64 body, and its DER bytes.
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <sstream>
#include <string>

namespace updater_module {
namespace testing {

// The base64 body of a PEM text, without its lines of armour.
inline std::string BodyOf(const std::string& pem) {
  std::string body;
  std::istringstream lines(pem);
  for (std::string line; std::getline(lines, line);)
    if (line.compare(0, 5, "-----") != 0) body += line + "\n";
  return body;
}

// The DER bytes of the public key in a PEM text (empty when it holds none).
inline std::string DerOf(const std::string& pem) {
  BIO* in = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  EVP_PKEY* key = in ? PEM_read_bio_PUBKEY(in, nullptr, nullptr, nullptr) : nullptr;
  unsigned char* der = nullptr;
  const int size = key ? i2d_PUBKEY(key, &der) : 0;
  std::string bytes(reinterpret_cast<const char*>(der), size > 0 ? static_cast<size_t>(size) : 0);
  OPENSSL_free(der);
  EVP_PKEY_free(key);
  BIO_free(in);
  return bytes;
}

}  // namespace testing
}  // namespace updater_module
