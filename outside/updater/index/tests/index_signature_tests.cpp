// Signed indexes: key pairs, signatures, and the trusted-keys file with what
// it may and may not hold.
#include "index/index_signature.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <sys/stat.h>

#include "testing/key_forms.h"
#include "testing/temp_files.h"

namespace updater_module {
namespace testing {
namespace {

// A public key of another algorithm, as PEM.
std::string EcPublicKeyPem() {
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_PUBKEY(bio, key);
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  std::string pem(data, static_cast<size_t>(size));
  BIO_free(bio);
  EVP_PKEY_free(key);
  return pem;
}

class IndexSignatureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(MakeKeyPair((temp / "a.pem").string(), (temp / "a.pub").string(), &error)) << error;
    ASSERT_TRUE(MakeKeyPair((temp / "b.pem").string(), (temp / "b.pub").string(), &error)) << error;
  }
  std::string Sign(const std::string& key, const std::string& data) {
    std::string signature, error;
    EXPECT_TRUE(SignWithKeyFile((temp / key).string(), data, &signature, &error)) << error;
    return signature;
  }
  TempFolder temp;
};

TEST_F(IndexSignatureTest, OnlyASignatureOfATrustedKeyOverTheSameBytesVerifies) {
  struct stat st;
  ASSERT_EQ(::stat((temp / "a.pem").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u) << "the private key is its owner's alone";
  std::string error;
  EXPECT_FALSE(MakeKeyPair((temp / "a.pem").string(), (temp / "c.pub").string(), &error)) << "never overwritten";

  const std::string index = "<index format=\"1\"/>\n";
  const std::string signature = Sign("a.pem", index);
  ASSERT_EQ(signature.size(), kSignatureBytes);
  TrustedKeys keys;
  ASSERT_TRUE(LoadTrustedKeys((temp / "a.pub").string(), &keys, &error)) << error;
  EXPECT_TRUE(keys.Verifies(index, signature));
  EXPECT_FALSE(keys.Verifies(index + " ", signature)) << "tampered index";
  EXPECT_FALSE(keys.Verifies(index, Sign("b.pem", index))) << "untrusted key";
  EXPECT_FALSE(keys.Verifies(index, signature.substr(1))) << "cut signature";
  EXPECT_FALSE(keys.Verifies(index, std::string())) << "no signature";

  // Several keys in one file: any of them will do.
  WriteFile(temp / "both.pem", ReadFile(temp / "b.pub") + "\n" + ReadFile(temp / "a.pub"));
  TrustedKeys both;
  ASSERT_TRUE(LoadTrustedKeys((temp / "both.pem").string(), &both, &error)) << error;
  EXPECT_EQ(both.Count(), 2u);
  EXPECT_TRUE(both.Verifies(index, signature));
  EXPECT_TRUE(both.Verifies(index, Sign("b.pem", index)));
}

TEST_F(IndexSignatureTest, ATrustedKeysFileHoldsEd25519PublicKeysOrIsRefused) {
  const std::string key = ReadFile(temp / "a.pub");
  ASSERT_FALSE(DerOf(key).empty());
  struct Case {
    const char* name;
    std::string text;
    bool ok;
    size_t keys;
    const char* reason;  // of a refusal, after the file's name
  } cases[] = {
      {"empty", "", true, 0, ""},
      {"blank lines", "\n\n", true, 0, ""},
      {"one key", key, true, 1, ""},
      {"a private key", ReadFile(temp / "a.pem"), false, 0, "other than PEM public keys"},
      {"a key of another kind", EcPublicKeyPem(), false, 0, "not an Ed25519 key"},
      {"a good key and a broken one", key + "-----BEGIN PUBLIC KEY-----\nAAAA\n-----END PUBLIC KEY-----\n", false, 0,
       "other than PEM public keys"},
      {"a cut key", key.substr(0, 60), false, 0, "other than PEM public keys"},
      // Without armour a key is no key: each of these once let every index through unchecked.
      {"garbage text", "these are my keys\n", false, 0, "holds no PEM public key"},
      {"the bare base64 body of a key", BodyOf(key), false, 0, "holds no PEM public key"},
      {"a DER key", DerOf(key), false, 0, "holds no PEM public key"},
  };
  for (const Case& c : cases) {
    WriteFile(temp / "keys.pem", c.text);
    TrustedKeys keys;
    std::string error;
    EXPECT_EQ(LoadTrustedKeys((temp / "keys.pem").string(), &keys, &error), c.ok) << c.name << ": " << error;
    EXPECT_EQ(keys.Count(), c.keys) << c.name;
    if (!c.ok) {
      EXPECT_EQ(error.find((temp / "keys.pem").string() + ": "), 0u) << c.name << ": " << error;
      EXPECT_NE(error.find(c.reason), std::string::npos) << c.name << ": " << error;
    }
  }
  // No file: no keys. A FIFO in its place is refused at once, not waited on.
  TrustedKeys none;
  std::string error;
  EXPECT_TRUE(LoadTrustedKeys((temp / "missing.pem").string(), &none, &error));
  EXPECT_TRUE(none.Empty());
  ASSERT_EQ(::mkfifo((temp / "fifo.pem").c_str(), 0644), 0);
  EXPECT_FALSE(LoadTrustedKeys((temp / "fifo.pem").string(), &none, &error));
  EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
  // A link, even to a good key file, is not followed: the line says what must stand there.
  WriteFile(temp / "keys.pem", key);
  fs::create_symlink(temp / "keys.pem", temp / "link.pem");
  EXPECT_FALSE(LoadTrustedKeys((temp / "link.pem").string(), &none, &error));
  EXPECT_EQ(error, (temp / "link.pem").string() + ": a symbolic link, which is not followed: it must be a regular file");
  EXPECT_TRUE(none.Empty());
}

}  // namespace
}  // namespace testing
}  // namespace updater_module
