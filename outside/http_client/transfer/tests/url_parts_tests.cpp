// Addresses as libcurl's parser reads them, in the parts our readers check.
#include <gtest/gtest.h>

#include <string>

#include "transfer/url_parts.h"

namespace {

using network_services::ParseUrl;
using network_services::SchemeOf;
using network_services::UrlParts;

TEST(UrlParts, TheReadersSeeWhatTheTransferWillFetch) {
  struct Case {
    const char* url;
    const char* defaultScheme;
    bool read;
    const char* scheme;
    const char* host;
    const char* port;
    bool schemeGiven;
    bool userInfo;
    bool queryOrFragment;
  } cases[] = {
      {"HTTPS://Updates.Example:8443/a/", nullptr, true, "https", "Updates.Example", "8443", true, false, false},
      {"http://user:pw@[::1]:80/?q#f", nullptr, true, "http", "::1", "80", true, true, true},
      {"file:///srv/up dates", nullptr, true, "file", "", "", true, false, false},
      // "host:port" is a proxy's address, not scheme "host", once a default is given.
      {"proxy.lan:3128", "http", true, "http", "proxy.lan", "3128", false, false, false},
      {"ftp.lan:21", "http", true, "http", "ftp.lan", "21", false, false, false},
      {"https://proxy.lan", "http", true, "https", "proxy.lan", "", true, false, false},
      {"proxy.lan:3128", nullptr, false, "", "", "", false, false, false},
      {"http://a b/", nullptr, false, "", "", "", false, false, false},
      {"http://h:99999/", nullptr, false, "", "", "", false, false, false},
      {"/srv/updates", nullptr, false, "", "", "", false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    UrlParts parts;
    ASSERT_EQ(ParseUrl(c.url, &parts, c.defaultScheme), c.read);
    EXPECT_EQ(parts.scheme, c.scheme);
    EXPECT_EQ(parts.host, c.host);
    EXPECT_EQ(parts.port, c.port);
    EXPECT_EQ(parts.schemeGiven, c.schemeGiven);
    EXPECT_EQ(parts.userInfo, c.userInfo);
    EXPECT_EQ(parts.query || parts.fragment, c.queryOrFragment);
  }
  UrlParts withNul;
  EXPECT_FALSE(ParseUrl(std::string("http://h/\0x", 11), &withNul));
}

TEST(UrlParts, OnlyHttpAndHttpsAreTransferSchemes) {
  EXPECT_EQ(SchemeOf("HTTP://h/"), "http");
  EXPECT_EQ(SchemeOf("https://h/"), "https");
  EXPECT_EQ(SchemeOf("ftp://h/"), "");
  EXPECT_EQ(SchemeOf("http://a b/"), "");
  EXPECT_EQ(SchemeOf("h:80"), "");
}

}  // namespace
