// Locality of URLs and proxy detection.
#include <gtest/gtest.h>

#include "detector/proxy_detector.h"
#include "testing/fake_services.h"
#include "testing/loaded_module.h"
#include "yla/rtl/object/objptr.h"

namespace {

using namespace proxy_module;

TEST(ProxyDetector, UrlHostIsTakenFromTheAuthority) {
  struct Case {
    const char* url;
    const char* host;
  } cases[] = {
      {"http://updates.example:8080/index.xml", "updates.example"},
      {"https://user:pw@Host.Example/", "Host.Example"},
      {"http://[::1]:80/", "::1"},
      {"ftp://127.0.0.1", "127.0.0.1"},
      {"http://h?q=1", "h"},
      {"/local/folder", ""},
      {"file:///srv/updates", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(UrlHost(c.url), c.host) << c.url;
}

TEST(ProxyDetector, TheEnvironmentsProxyFitsTheAddress) {
  const std::string http = "http://user:pw@proxy.lan:3128/", https = "https://secure.lan:8443",
                    exempt = "localhost, .internal.example,10.0.0.7 ,mirror.example:8080";
  struct Case {
    const char* url;
    const char* httpProxy;
    const char* httpsProxy;
    const char* host;
    uint16_t port;
    uint32_t kind;
  } cases[] = {
      {"http://updates.example/index.xml", http.c_str(), https.c_str(), "proxy.lan", 3128, 1},
      {"https://updates.example/index.xml", http.c_str(), https.c_str(), "secure.lan", 8443, 2},
      {"HTTPS://updates.example/", http.c_str(), "", "", 0, 0},
      {"https://updates.example/", "", "proxy.lan", "proxy.lan", 1080, 1},
      {"http://updates.example/", "[::1]:8080", "", "::1", 8080, 1},
      {"http://a.internal.example/", http.c_str(), "", "", 0, 0},
      {"http://internal.example/", http.c_str(), "", "", 0, 0},
      {"http://notinternal.example/", http.c_str(), "", "proxy.lan", 3128, 1},
      {"http://10.0.0.7:81/", http.c_str(), "", "", 0, 0},
      {"http://mirror.example/", http.c_str(), "", "", 0, 0},
      {"ftp://updates.example/", http.c_str(), https.c_str(), "", 0, 0},
      {"http://updates.example/", "socks5://proxy.lan:1080", "", "", 0, 0},
      {"http://updates.example/", "http://proxy.lan:99999", "", "", 0, 0},
      // A host that reads otherwise once named to libcurl is none.
      {"http://updates.example/", "%378", "", "", 0, 0},
      {"http://updates.example/", "%3%377", "", "", 0, 0},
      {"http://updates.example/", "127.1:81", "", "127.0.0.1", 81, 1},
  };
  for (const Case& c : cases) {
    const SystemProxy p = ProxyFor(c.url, c.httpProxy, c.httpsProxy, exempt);
    EXPECT_EQ(p.host, c.host) << c.url << " " << c.httpProxy;
    EXPECT_EQ(p.port, c.port) << c.url;
    EXPECT_EQ(p.kind, c.kind) << c.url;
  }
  EXPECT_TRUE(ExemptFromProxy("anything", "x, *"));
}

TEST(ProxyDetector, AnswersLocalityAndTheSystemProxyThroughItsModule) {
  yla::testing::LoadedModule module;
  ASSERT_TRUE(module.Load("libproxy_detector.so")) << module.Error();
  yla::testing::TestServices services;
  yla::objptr_t<yla::IObjectFactory> factory;
  ASSERT_EQ(module.getFactory(&services.locator, ps::kProxyDetectorClsid, factory.receive()), yla::sOk);
  yla::objptr_t<ps::IHostLocalityChecker> checker;
  ASSERT_EQ(factory->CreateInstance(&services.locator, ps::IHostLocalityChecker::IID, checker.receive_void()),
            yla::sOk);
  struct Case {
    const char16_t* url;
    yla::result_t result;
  } cases[] = {
      {u"http://localhost/x", yla::sOk},      {u"http://LOCALHOST:81/", yla::sOk},
      {u"http://127.1.2.3/", yla::sOk},       {u"http://[::1]/", yla::sOk},
      {u"file:///srv/u", yla::sOk},           {u"/srv/u", yla::sOk},
      {u"http://updates.example/", yla::sFalse}, {u"", yla::eInvalidArgument},
  };
  for (const Case& c : cases) EXPECT_EQ(checker->IsLocalHost(yla::wstring_t(c.url)), c.result);

  yla::objptr_t<ps::IProxyDetector> detector;
  ASSERT_EQ(checker->QueryInterface(ps::IProxyDetector::IID, detector.receive_void()), yla::sOk);
  ::setenv("https_proxy", "http://user:secret@proxy.lan:3128", 1);
  ::setenv("no_proxy", "local.example", 1);
  ::unsetenv("HTTPS_PROXY");
  ::unsetenv("NO_PROXY");
  yla::vector_t<ps::DetectedProxy> found;
  found.push_back(ps::DetectedProxy());
  EXPECT_EQ(detector->DetectProxy(yla::wstring_t(u"https://updates.example/"), 1, 0, &found), yla::sOk);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].address.view(), u"proxy.lan");
  EXPECT_EQ(found[0].port, 3128);
  EXPECT_EQ(found[0].kind, 1u);
  EXPECT_TRUE(found[0].text1.empty() && found[0].text2.empty()) << "credentials are not handed on";
  EXPECT_EQ(detector->DetectProxy(yla::wstring_t(u"https://a.local.example/"), 1, 0, &found), yla::sOk);
  EXPECT_TRUE(found.empty());
  EXPECT_EQ(detector->DetectProxy(yla::wstring_t(u"http://updates.example/"), 1, 0, &found), yla::sOk);
  EXPECT_TRUE(found.empty()) << "no http_proxy is set";
  ::unsetenv("https_proxy");
  ::unsetenv("no_proxy");
  EXPECT_EQ(detector->DetectProxy(yla::wstring_t(u"x"), 1, 0, nullptr), yla::eInvalidArgument);
}

}  // namespace
