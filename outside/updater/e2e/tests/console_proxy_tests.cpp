// Larkspan-Console -u -k mirrors a source of thousands of small files from
// nginx through tinyproxy (which closes every client connection after one
// answer without saying so, and allows 20 clients): over plain http without
// and with proxy credentials, and over https through the proxy's CONNECT
// tunnel, with the source's private authority trusted through SSL_CERT_FILE.
#include <sys/stat.h>

#include "console_fixture.h"
#include "index/index_signature.h"
#include "testing/demo_source.h"

namespace updater_module {
namespace testing {
namespace {

constexpr int kFiles = 3000;

class ConsoleProxyTest : public ConsoleFixture {
 protected:
  void SetUp() override {
    ConsoleFixture::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    source = temp / "source";
    // Small files of different sizes and bytes as the antivirus bases, and
    // the updater's own configuration in the second index.
    XmlTestLocator locator;
    DemoSource bases(&locator), updaters(&locator);
    for (int i = 0; i < kFiles; ++i) {
      const std::string name = std::to_string(i);
      std::string content = "file " + name + "\n";
      content.resize(40 + static_cast<size_t>(i * 37 % 400), static_cast<char>('a' + i % 26));
      bases.Put("bases/d" + std::to_string(i % 30) + "/f" + name + ".dat", content);
    }
    updaters.Put("updaters/updcfg.xml", "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<UpdaterConfig version=\"1.0\"/>\n",
                 {"Updater"});
    // Signed with the demo key, which the bundle's trusted keys hold, and so
    // saying their paths and serials as our index tool writes them.
    bases.serial = updaters.serial = 1;
    bases.WriteTo(source, "index/u0607g.xml");
    updaters.WriteTo(source, "index/u1313g.xml");
    for (const char* index : {"index/u0607g.xml", "index/u1313g.xml"}) {
      std::string signature, error;
      ASSERT_TRUE(SignWithKeyFile((kBin.parent_path() / "demo_key/private.pem").string(), ReadFile(source / index),
                                  &signature, &error))
          << error;
      WriteFile(source / (std::string(index) + kSignatureSuffix), signature);
    }
  }

  // The mirror holds every file of the source, byte for byte.
  void ExpectMirrored() {
    const std::vector<std::string> files = FilesBelow(source);
    ASSERT_EQ(files.size(), static_cast<size_t>(kFiles) + 5);
    EXPECT_EQ(FilesBelow(temp / "mirror"), files);
    size_t differing = 0;
    for (const std::string& f : files) differing += ReadFile(temp / "mirror" / f) != ReadFile(source / f);
    EXPECT_EQ(differing, 0u);
  }

  fs::path source;
};

TEST_F(ConsoleProxyTest, ThousandsOfFilesThroughTinyproxy) {
  StartNginx(source);
  StartTinyproxy(false);
  if (IsSkipped() || HasFatalFailure()) return;
  WriteSettings(ProxySettings(""));
  std::string output;
  EXPECT_EQ(RunConsole(&output), 0) << output;
  EXPECT_NE(output.find("Retranslation successful"), std::string::npos) << output;
  ExpectMirrored();
}

TEST_F(ConsoleProxyTest, ThousandsOfFilesThroughTinyproxyWithCredentials) {
  StartNginx(source);
  StartTinyproxy(true);
  if (IsSkipped() || HasFatalFailure()) return;
  WriteSettings(ProxySettings(kPassword));
  std::string output;
  EXPECT_EQ(RunConsole(&output), 0) << output;
  EXPECT_NE(output.find("Retranslation successful"), std::string::npos) << output;
  ExpectMirrored();
}

TEST_F(ConsoleProxyTest, AnHttpsSourceThroughTheProxysTunnelWithItsOwnAuthority) {
  // The source's certificate is its own authority, known to no system store.
  const network_services::testing::TestCertificate certificate = network_services::testing::TestCertificate::Make();
  ASSERT_FALSE(certificate.certificatePem.empty());
  const fs::path authority = temp / "authority.pem", key = temp / "key.pem";
  WriteFile(authority, certificate.certificatePem);
  WriteFile(key, certificate.keyPem);
  ::chmod(key.c_str(), 0600);
  StartNginx(source, authority, key);
  StartTinyproxy(true);
  if (IsSkipped() || HasFatalFailure()) return;
  WriteSettings(ProxySettings(kPassword));

  // Not trusted: nothing is fetched.
  std::string output;
  EXPECT_EQ(RunConsole(&output), 252) << output;
  EXPECT_NE(output.find("\nUpdate source is unavailable\n"), std::string::npos) << output;
  EXPECT_FALSE(fs::exists(temp / "mirror/index/u0607g.xml"));

  // Trusted through the environment, as for OpenSSL's tools.
  EXPECT_EQ(RunConsole(&output, {"SSL_CERT_FILE=" + authority.string()}), 0) << output;
  EXPECT_NE(output.find("Retranslation successful"), std::string::npos) << output;
  ExpectMirrored();
  EXPECT_NE(ReadFile(ProxyLogFile()).find("CONNECT"), std::string::npos);
}

}  // namespace
}  // namespace testing
}  // namespace updater_module
