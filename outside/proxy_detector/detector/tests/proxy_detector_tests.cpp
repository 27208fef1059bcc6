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

TEST(ProxyDetector, AnswersLocalityAndFindsNoProxyThroughItsModule) {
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
  yla::vector_t<ps::DetectedProxy> found;
  found.push_back(ps::DetectedProxy());
  EXPECT_EQ(detector->DetectProxy(yla::wstring_t(u"http://updates.example/"), 1, 0, &found), yla::sOk);
  EXPECT_TRUE(found.empty());
  EXPECT_EQ(detector->DetectProxy(yla::wstring_t(u"x"), 1, 0, nullptr), yla::eInvalidArgument);
}

}  // namespace
