/*
 * Ed25519 keys through libcrypto: trusted public keys are read from PEM text, block by block, and
 * a detached signature is accepted when any one of them verifies it. The index tool uses the same
 * code to make a key pair in two new files and to sign data with the private file. SigningKey owns
 * one EVP_PKEY, and the unique_ptr aliases own BIOs and digest contexts, so every early return
 * frees them. LoadTrustedKeys reads the file with ReadRegularFile and hands the text to AddPem.
 * Failures come back as text in `error`, prefixed with the path.
 */
#include "index/index_signature.h"

#include <fcntl.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "index/regular_file.h"

namespace updater_module {

// Owns the EVP_PKEY it is given and frees it when destroyed; copying is deleted so that no key is
// freed twice.
class SigningKey {
 public:
  explicit SigningKey(EVP_PKEY* key) : m_key(key) {}
  ~SigningKey() { EVP_PKEY_free(m_key); }
  SigningKey(const SigningKey&) = delete;
  SigningKey& operator=(const SigningKey&) = delete;
  EVP_PKEY* Get() const { return m_key; }

 private:
  EVP_PKEY* m_key;
};

namespace {

struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
struct ContextFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};
using Bio = std::unique_ptr<BIO, BioFree>;
using Context = std::unique_ptr<EVP_MD_CTX, ContextFree>;

// Counts overlapping occurrences, because each new search starts one byte after the last match:
// "aaa" holds "aa" twice.
size_t CountOf(const std::string& text, const char* what) {
  size_t count = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

// Takes the first queued libcrypto error and clears the rest of the queue, so a later call cannot
// report a stale error; with nothing queued, only `what` is returned.
std::string OpenSslError(const char* what) {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  char text[256] = {};
  if (code) ERR_error_string_n(code, text, sizeof text);
  return code ? std::string(what) + ": " + text : std::string(what);
}

// Writes a new file that must not exist yet.
bool WriteNewFile(const std::string& path, const std::string& text, mode_t mode, std::string* error) {
  // O_EXCL makes the open fail when the file already exists, and O_NOFOLLOW refuses a final
  // symbolic link, so an existing key file is never overwritten.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (fd < 0) {
    *error = path + ": " + std::strerror(errno);
    return false;
  }
  bool ok = yla::WriteAll(fd, text.data(), text.size());
  // fsync and close run even after a failed write, and each result is folded into ok, so an
  // earlier failure is not hidden by a later success.
  ok = ::fsync(fd) == 0 && ok;
  ok = ::close(fd) == 0 && ok;
  if (!ok) {
    *error = path + ": " + std::strerror(errno ? errno : EIO);
    ::unlink(path.c_str());
  }
  return ok;
}

// Returns an empty string on any failure, which MakeKeyPair treats as an error; the private PEM is
// written with no cipher and no passphrase.
std::string PemOf(EVP_PKEY* key, bool privatePart) {
  Bio bio(BIO_new(BIO_s_mem()));
  if (!bio) return std::string();
  const int ok = privatePart ? PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr)
                             : PEM_write_bio_PUBKEY(bio.get(), key);
  if (ok != 1) return std::string();
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio.get(), &data);
  return size > 0 ? std::string(data, static_cast<size_t>(size)) : std::string();
}

}  // namespace

TrustedKeys::TrustedKeys() = default;
TrustedKeys::~TrustedKeys() = default;

bool TrustedKeys::AddPem(const std::string& pem, std::string* error) {
  // Every block must be a key that was read: a certificate or a private key
  // in the file would otherwise be passed over without a word.
  const size_t blocks = CountOf(pem, "-----BEGIN ");
  // Only a blank text means no keys: a key without its PEM lines (its bare
  // base64, or DER bytes) must not leave every index unchecked.
  if (blocks == 0 && pem.find_first_not_of(" \t\r\n") != std::string::npos) {
    *error = "holds no PEM public key: each key stands between the lines \"-----BEGIN PUBLIC KEY-----\" and "
             "\"-----END PUBLIC KEY-----\"";
    return false;
  }
  std::vector<std::unique_ptr<SigningKey>> read;
  Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) {
    *error = "out of memory";
    return false;
  }
  ERR_clear_error();
  // Stops after `blocks` keys or at the first block that is not a public key: a text with two
  // BEGIN lines, one of them a certificate, stops at the certificate, so read.size() falls short
  // and the check below refuses the text.
  while (read.size() < blocks) {
    EVP_PKEY* key = PEM_read_bio_PUBKEY(bio.get(), nullptr, nullptr, nullptr);
    if (!key) break;
    // The key is wrapped before its type is checked so that the early return frees it; keys wait
    // in `read` and reach m_keys only after every check passes, so a refused text adds nothing.
    read.emplace_back(new SigningKey(key));
    if (EVP_PKEY_id(key) != EVP_PKEY_ED25519) {
      *error = "a key of the trusted keys is not an Ed25519 key";
      return false;
    }
  }
  // The read that ended the loop leaves an error on the queue; clearing it keeps that error out of
  // later OpenSslError messages.
  ERR_clear_error();
  if (read.size() != blocks || CountOf(pem, "-----END ") != blocks) {
    *error = "the trusted keys hold something other than PEM public keys";
    return false;
  }
  for (auto& k : read) m_keys.push_back(std::move(k));
  return true;
}

// Returns false with no keys at all. A fresh context is made for each key, and the error queue is
// cleared after each attempt, so a failed check leaves nothing queued.
bool TrustedKeys::Verifies(const std::string& data, const std::string& signature) const {
  if (signature.size() != kSignatureBytes) return false;
  for (const auto& key : m_keys) {
    Context context(EVP_MD_CTX_new());
    if (!context) return false;
    const bool ok =
        EVP_DigestVerifyInit(context.get(), nullptr, nullptr, nullptr, key->Get()) == 1 &&
        EVP_DigestVerify(context.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                         reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
    ERR_clear_error();
    if (ok) return true;
  }
  return false;
}

bool LoadTrustedKeys(const std::string& path, TrustedKeys* keys, std::string* error) {
  std::string text;
  int code = 0;
  if (!ReadRegularFile(AT_FDCWD, path, kMaxTrustedKeysBytes, &text, &code)) {
    // A missing file is not an error and leaves `keys` unchanged; a blank file reaches AddPem,
    // which adds nothing and succeeds.
    if (code == ENOENT) return true;
    *error = path + ": " + RegularFileFailure(code);
    return false;
  }
  if (!keys->AddPem(text, error)) {
    *error = path + ": " + *error;
    return false;
  }
  return true;
}

bool MakeKeyPair(const std::string& privatePath, const std::string& publicPath, std::string* error) {
  EVP_PKEY* made = EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519");
  if (!made) {
    *error = OpenSslError("the key pair cannot be made");
    return false;
  }
  SigningKey key(made);
  const std::string privatePem = PemOf(key.Get(), true), publicPem = PemOf(key.Get(), false);
  if (privatePem.empty() || publicPem.empty()) {
    *error = OpenSslError("the key pair cannot be written");
    return false;
  }
  if (!WriteNewFile(privatePath, privatePem, 0600, error)) return false;
  // The private file is removed when the public one cannot be written, so a failed call does not
  // leave a private key without its public half.
  if (!WriteNewFile(publicPath, publicPem, 0644, error)) {
    ::unlink(privatePath.c_str());
    return false;
  }
  return true;
}

bool SignWithKeyFile(const std::string& privatePath, const std::string& data, std::string* signature,
                     std::string* error) {
  std::string pem;
  int code = 0;
  if (!ReadRegularFile(AT_FDCWD, privatePath, kMaxTrustedKeysBytes, &pem, &code)) {
    *error = privatePath + ": " + RegularFileFailure(code);
    return false;
  }
  Bio bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  EVP_PKEY* read = bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr;
  // Wipes the private key's text as soon as it has been parsed, whether or not parsing succeeded.
  if (!pem.empty()) OPENSSL_cleanse(&pem[0], pem.size());
  if (!read) {
    *error = OpenSslError((privatePath + ": not a PEM private key").c_str());
    return false;
  }
  SigningKey key(read);
  if (EVP_PKEY_id(key.Get()) != EVP_PKEY_ED25519) {
    *error = privatePath + ": not an Ed25519 key";
    return false;
  }
  Context context(EVP_MD_CTX_new());
  // EVP_DigestSign writes into the 64-byte buffer and sets size to the bytes it wrote; any size
  // other than kSignatureBytes counts as a failure.
  size_t size = kSignatureBytes;
  signature->assign(kSignatureBytes, '\0');
  if (!context || EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key.Get()) != 1 ||
      EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(&(*signature)[0]), &size,
                     reinterpret_cast<const unsigned char*>(data.data()), data.size()) != 1 ||
      size != kSignatureBytes) {
    *error = OpenSslError("the index cannot be signed");
    return false;
  }
  return true;
}

}  // namespace updater_module
