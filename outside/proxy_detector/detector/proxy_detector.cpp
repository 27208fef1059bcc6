#include "detector/proxy_detector.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>

#include "yla/rtl/types/text_conversion.h"

namespace proxy_module {

namespace {

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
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

yla::result_t ProxyDetector::DetectProxy(const yla::wstring_t&, uint32_t, uint32_t,
                                         yla::vector_t<ps::DetectedProxy>* out) {
  if (!out) return yla::eInvalidArgument;
  out->clear();
  return yla::sOk;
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
