#include "detector/proxy_detector.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "yla/rtl/types/text_conversion.h"

namespace proxy_module {

namespace {

// libcurl's port for a proxy address that names none.
constexpr uint16_t kDefaultProxyPort = 1080;

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

std::string Variable(const char* lower, const char* upper) {
  const char* value = std::getenv(lower);
  if ((!value || !*value) && upper) value = std::getenv(upper);
  return value ? std::string(value) : std::string();
}

std::string SchemeOf(const std::string& url) {
  const size_t colon = url.find("://");
  return colon == std::string::npos ? std::string() : Lower(url.substr(0, colon));
}

// "[scheme://][user[:password]@]host[:port][/...]"; other schemes give none.
SystemProxy ParseProxy(const std::string& value) {
  SystemProxy proxy;
  std::string rest = value;
  std::string scheme = "http";
  const size_t colon = rest.find("://");
  if (colon != std::string::npos) {
    scheme = Lower(rest.substr(0, colon));
    rest = rest.substr(colon + 3);
  }
  if (scheme != "http" && scheme != "https") return proxy;
  rest = rest.substr(0, rest.find_first_of("/?#"));
  const size_t at = rest.rfind('@');
  if (at != std::string::npos) rest = rest.substr(at + 1);
  std::string host = rest, port;
  if (!rest.empty() && rest.front() == '[') {
    const size_t close = rest.find(']');
    if (close == std::string::npos) return proxy;
    host = rest.substr(1, close - 1);
    if (close + 1 < rest.size() && rest[close + 1] == ':') port = rest.substr(close + 2);
  } else {
    const size_t c = rest.rfind(':');
    if (c != std::string::npos) {
      host = rest.substr(0, c);
      port = rest.substr(c + 1);
    }
  }
  if (host.empty() || !std::all_of(host.begin(), host.end(), [](unsigned char c) { return c > 0x20 && c < 0x7f; }))
    return proxy;
  unsigned long number = kDefaultProxyPort;
  if (!port.empty()) {
    if (port.size() > 5 || !std::all_of(port.begin(), port.end(), [](unsigned char c) { return std::isdigit(c); }))
      return proxy;
    number = std::stoul(port);
    if (number == 0 || number > 65535) return proxy;
  }
  proxy.host = host;
  proxy.port = static_cast<uint16_t>(number);
  proxy.kind = scheme == "https" ? 2 : 1;
  return proxy;
}

}  // namespace

std::string UrlHost(const std::string& url) {
  const size_t scheme = url.find("://");
  if (scheme == std::string::npos) return std::string();
  size_t start = scheme + 3;
  size_t end = url.find_first_of("/?#", start);
  if (end == std::string::npos) end = url.size();
  std::string authority = url.substr(start, end - start);
  const size_t at = authority.rfind('@');
  if (at != std::string::npos) authority = authority.substr(at + 1);
  if (!authority.empty() && authority.front() == '[') {
    const size_t close = authority.find(']');
    return close == std::string::npos ? authority.substr(1) : authority.substr(1, close - 1);
  }
  const size_t colon = authority.find(':');
  return colon == std::string::npos ? authority : authority.substr(0, colon);
}

bool IsLocalHostName(const std::string& host) {
  const std::string h = Lower(host);
  if (h.empty() || h == "localhost" || h == "::1" || h.compare(0, 4, "127.") == 0) return true;
  char name[256] = {};
  return ::gethostname(name, sizeof name - 1) == 0 && h == Lower(name);
}

bool ExemptFromProxy(const std::string& host, const std::string& noProxy) {
  const std::string h = Lower(host);
  size_t start = 0;
  while (start < noProxy.size()) {
    size_t end = noProxy.find_first_of(", \t", start);
    if (end == std::string::npos) end = noProxy.size();
    std::string entry = Lower(noProxy.substr(start, end - start));
    start = end + 1;
    if (entry.empty()) continue;
    if (entry == "*") return true;
    // A port of the entry is not looked at.
    if (entry.front() == '[') {
      entry = entry.substr(1, entry.find(']') - 1);
    } else if (std::count(entry.begin(), entry.end(), ':') == 1) {
      entry = entry.substr(0, entry.find(':'));
    }
    if (entry.front() == '.') entry.erase(0, 1);
    if (entry.empty()) continue;
    if (h == entry) return true;
    if (h.size() > entry.size() && h.compare(h.size() - entry.size(), entry.size(), entry) == 0 &&
        h[h.size() - entry.size() - 1] == '.')
      return true;
  }
  return false;
}

SystemProxy ProxyFor(const std::string& url, const std::string& httpProxy, const std::string& httpsProxy,
                     const std::string& noProxy) {
  const std::string scheme = SchemeOf(url);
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
    return IsLocalHostName(UrlHost(std::string(utf8.data(), utf8.size()))) ? yla::sOk : yla::sFalse;
  } catch (...) {
    return yla::ResultFromCurrentException();
  }
}

yla::result_t ProxyGetObjectFactory(yla::IServiceLocator* locator, yla::clsid_t clsid, yla::IObjectFactory** out) {
  if (!out) return yla::eInvalidArgument;
  if (clsid == ProxyDetector::CLSID) return yla::MakeClassFactory<ProxyDetector>(locator, out);
  *out = nullptr;
  return yla::eNotImplemented;
}

}  // namespace proxy_module
