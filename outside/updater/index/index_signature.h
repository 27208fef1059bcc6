#pragma once
// Signed indexes. An index "<path>" may have a detached signature beside it,
// "<path>.sig": the raw 64-byte Ed25519 signature of the index file's bytes,
// exactly as served. It can be checked by hand with
//   openssl pkeyutl -verify -pubin -inkey public.pem -rawin -in INDEX -sigfile INDEX.sig
//
// An installation trusts the public keys of its trusted-keys file
// (kTrustedKeysFile beside the programs): PEM blocks "PUBLIC KEY" of Ed25519
// keys, as many as wanted. A missing or blank file holds no keys; anything
// else must yield keys, or it is refused. When it holds keys, every index
// must carry a signature that one of them verifies, and must say inside
// the path and serial it was signed for (see update_index.h).
#include <memory>
#include <string>
#include <vector>

namespace updater_module {

constexpr const char* kSignatureSuffix = ".sig";
constexpr size_t kSignatureBytes = 64;
// The trusted-keys file, as the host's environment names it.
constexpr const char16_t* kTrustedKeysFile = u"%ProductFolder%/trusted_keys.pem";
// A trusted-keys file larger than this is refused.
constexpr size_t kMaxTrustedKeysBytes = 1 << 20;

// One Ed25519 key of libcrypto.
class SigningKey;

class TrustedKeys {
 public:
  TrustedKeys();
  ~TrustedKeys();
  TrustedKeys(const TrustedKeys&) = delete;
  TrustedKeys& operator=(const TrustedKeys&) = delete;

  // Adds every key of a PEM text; false with `error` when the text holds
  // anything but Ed25519 public keys, or is not blank and holds none (and
  // then nothing is added).
  bool AddPem(const std::string& pem, std::string* error);
  bool Empty() const { return m_keys.empty(); }
  size_t Count() const { return m_keys.size(); }
  // True when one of the keys made `signature` over `data`.
  bool Verifies(const std::string& data, const std::string& signature) const;

 private:
  std::vector<std::unique_ptr<SigningKey>> m_keys;
};

// The trusted-keys file at `path` into `keys`: a missing or blank file holds
// no keys; one that cannot be read, or holds anything else, is an error.
bool LoadTrustedKeys(const std::string& path, TrustedKeys* keys, std::string* error);

// For the index tool: a new key pair in two PEM files (the private one made
// readable by its owner alone; neither may exist yet), and a signature.
bool MakeKeyPair(const std::string& privatePath, const std::string& publicPath, std::string* error);
bool SignWithKeyFile(const std::string& privatePath, const std::string& data, std::string* signature,
                     std::string* error);

}  // namespace updater_module
