/*
 * Finds the environment's proxy for a URL and decides whether a URL's host is this machine,
 * serving both interfaces of ProxyDetector. ProxyFor picks the http or https variable by the URL's
 * scheme and lets the no_proxy list exempt the host. ParseProxy then reads the variable with
 * libcurl's parser, keeping only host, port and kind. DetectProxy and IsLocalHost convert the
 * UTF-16 URL to UTF-8 and turn exceptions into result codes.
 */
#include "detector/proxy_detector.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "transfer/url_parts.h"
#include "yla/rtl/types/text_conversion.h"
#include "yla/util/ascii_text.h"

namespace proxy_module {

namespace {

// libcurl's port for a proxy address that names none.
constexpr uint16_t kDefaultProxyPort = 1080;

std::string Variable(const char* lower, const char* upper) {
  const char* value = std::getenv(lower);
  // An empty lower-case value falls back to the upper-case name; with a null upper name only the
  // lower one is read.
  if ((!value || !*value) && upper) value = std::getenv(upper);
  return value ? std::string(value) : std::string();
}

// "[scheme://][user[:password]@]host[:port][/...]"; a scheme other than http
// or https gives none, as does port 0.
SystemProxy ParseProxy(const std::string& value) {
  SystemProxy proxy;
  network_services::UrlParts url;
  // With "http" as the default, "proxy.lan:3128" is read as host and port rather than as scheme
  // "proxy.lan".
  if (!network_services::ParseUrl(value, &url, "http") || url.host.empty()) return proxy;
  if (url.scheme != "http" && url.scheme != "https") return proxy;
  unsigned long number = kDefaultProxyPort;
  if (!url.port.empty()) {
    // A port given in the text is read in decimal, and 0 is refused.
    number = std::strtoul(url.port.c_str(), nullptr, 10);
    if (number == 0 || number > 65535) return proxy;
  }
  proxy.host = url.host;
  // Named to libcurl, the host must read back as it is: escapes ("%378") are
  // decoded once more there, and what they spell may be another host (an
  // IPv4 address, here).
  const bool v6 = proxy.host.find(':') != std::string::npos;
  network_services::UrlParts named;
  // An IPv6 host is put back in brackets so the round trip compares it as "::1" on both sides.
  if (!network_services::ParseUrl(v6 ? "http://[" + proxy.host + "]" : "http://" + proxy.host, &named) ||
      named.host != proxy.host)
    return SystemProxy();
  proxy.port = static_cast<uint16_t>(number);
  // The kind numbers follow SystemProxy: 2 for an https proxy, 1 for an http one.
  proxy.kind = url.scheme == "https" ? 2 : 1;
  return proxy;
}

}  // namespace

std::string UrlHost(const std::string& url) {
  network_services::UrlParts parts;
  return network_services::ParseUrl(url, &parts) ? parts.host : std::string();
}

bool IsLocalHostName(const std::string& host) {
  const std::string h = yla::AsciiLower(host);
  if (h.empty() || h == "localhost" || h == "::1" || h.compare(0, 4, "127.") == 0) return true;
  char name[256] = {};
  // The buffer is zeroed and one byte less than its size is passed, so the name ends in NUL even
  // when cut short.
  return ::gethostname(name, sizeof name - 1) == 0 && h == yla::AsciiLower(name);
}

bool ExemptFromProxy(const std::string& host, const std::string& noProxy) {
  const std::string h = yla::AsciiLower(host);
  size_t start = 0;
  while (start < noProxy.size()) {
    // Entries are split at commas, blanks and tabs; runs of separators give empty entries, which
    // are skipped.
    size_t end = noProxy.find_first_of(", \t", start);
    if (end == std::string::npos) end = noProxy.size();
    std::string entry = yla::AsciiLower(noProxy.substr(start, end - start));
    start = end + 1;
    if (entry.empty()) continue;
    if (entry == "*") return true;
    // A port of the entry is not looked at.
    if (entry.front() == '[') {
      // "[::1]:8080" becomes "::1"; a bare IPv6 address has several colons and is kept whole.
      entry = entry.substr(1, entry.find(']') - 1);
    } else if (std::count(entry.begin(), entry.end(), ':') == 1) {
      entry = entry.substr(0, entry.find(':'));
    }
    if (entry.front() == '.') entry.erase(0, 1);
    if (entry.empty()) continue;
    if (h == entry) return true;
    // A suffix match must start at a dot: "example.com" exempts "a.example.com" but not
    // "badexample.com".
    if (h.size() > entry.size() && h.compare(h.size() - entry.size(), entry.size(), entry) == 0 &&
        h[h.size() - entry.size() - 1] == '.')
      return true;
  }
  return false;
}

SystemProxy ProxyFor(const std::string& url, const std::string& httpProxy, const std::string& httpsProxy,
                     const std::string& noProxy) {
  const std::string scheme = network_services::SchemeOf(url);
  // Any scheme other than http or https, or a URL libcurl refuses, gets an empty value and so no
  // proxy.
  const std::string& value = scheme == "https" ? httpsProxy : scheme == "http" ? httpProxy : std::string();
  if (value.empty() || ExemptFromProxy(UrlHost(url), noProxy)) return SystemProxy();
  return ParseProxy(value);
}

yla::result_t ProxyDetector::DetectProxy(const yla::wstring_t& url, uint32_t, uint32_t,
                                         yla::vector_t<ps::DetectedProxy>* out) {
  if (!out) return yla::eInvalidArgument;
  try {
    out->clear();
    yla::string_t utf8;
    const yla::result_t r = yla::Utf16ToUtf8(url.data(), url.data() + url.size(), utf8, 0);
    if (yla::Failed(r)) return r;
    const SystemProxy proxy = ProxyFor(std::string(utf8.data(), utf8.size()), Variable("http_proxy", nullptr),
                                       Variable("https_proxy", "HTTPS_PROXY"), Variable("no_proxy", "NO_PROXY"));
    // No proxy is still success, with the list left empty.
    if (proxy.host.empty()) return yla::sOk;
    ps::DetectedProxy detected;
    for (unsigned char c : proxy.host) detected.address.push_back(static_cast<char16_t>(c));
    detected.port = proxy.port;
    detected.kind = proxy.kind;
    out->push_back(detected);
    return yla::sOk;
  } catch (...) {
    return yla::ResultFromCurrentException();
  }
}

yla::result_t ProxyDetector::IsLocalHost(const yla::wstring_t& url) {
  if (url.empty()) return yla::eInvalidArgument;
  try {
    yla::string_t utf8;
    const yla::result_t r = yla::Utf16ToUtf8(url.data(), url.data() + url.size(), utf8, 0);
    if (yla::Failed(r)) return r;
    // A URL that libcurl refuses, or one without a scheme, has an empty host and so counts as
    // local.
    return IsLocalHostName(UrlHost(std::string(utf8.data(), utf8.size()))) ? yla::sOk : yla::sFalse;
  } catch (...) {
    return yla::ResultFromCurrentException();
  }
}

yla::result_t ProxyGetObjectFactory(yla::IServiceLocator* locator, yla::clsid_t clsid, yla::IObjectFactory** out) {
  if (!out) return yla::eInvalidArgument;
  // Any other class id clears *out and reports eNotImplemented.
  if (clsid == ProxyDetector::CLSID) return yla::MakeClassFactory<ProxyDetector>(locator, out);
  *out = nullptr;
  return yla::eNotImplemented;
}

}  // namespace proxy_module
