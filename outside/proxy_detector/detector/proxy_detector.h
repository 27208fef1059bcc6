#pragma once
// Our proxy detector and host-locality checker. The system proxy is the one
// the environment names: "https_proxy" (or "HTTPS_PROXY") for https
// addresses, "http_proxy" for http ones (the upper-case form of the latter
// is left alone, as a web server's CGI environment may carry it), minus the
// hosts that "no_proxy" (or "NO_PROXY") exempts. Credentials written into
// such a variable are never handed on. Locality is decided from the URL's host
// alone.
#include <string>

#include "outside/proxy/proxy_interfaces.h"
#include "yla/rtl/object/object.h"

namespace proxy_module {

// The host part of a URL as libcurl reads it; IPv6 hosts without brackets. A
// text without a scheme, or one libcurl refuses, has no host.
std::string UrlHost(const std::string& url);

// Whether the host names this machine: empty, "localhost", 127.0.0.0/8, ::1,
// or the machine's own name.
bool IsLocalHostName(const std::string& host);

struct SystemProxy {
  std::string host;  // empty: none
  uint16_t port = 0;
  uint32_t kind = 0;  // 1 http proxy, 2 https proxy
};

// The proxy for the URL from these variable values (empty: unset).
SystemProxy ProxyFor(const std::string& url, const std::string& httpProxy, const std::string& httpsProxy,
                     const std::string& noProxy);

// Whether a "no_proxy" list (comma or blank separated) exempts the host:
// "*" exempts all; "example.com" and ".example.com" exempt that domain and
// every name below it; an address exempts itself.
bool ExemptFromProxy(const std::string& host, const std::string& noProxy);

class ProxyDetector : public yla::ObjectRootEx<yla::AllocatorStrategy>,
                      public ps::IProxyDetector,
                      public ps::IHostLocalityChecker {
 public:
  using interfaces = yla::InterfaceList<ps::IProxyDetector, ps::IHostLocalityChecker>;
  static constexpr yla::clsid_t CLSID = ps::kProxyDetectorClsid;
  explicit ProxyDetector(yla::IServiceLocator* locator) : ObjectRootEx(locator) {}

  // One entry for the system proxy of the URL, or none.
  yla::result_t DetectProxy(const yla::wstring_t& url, uint32_t mode, uint32_t flags,
                            yla::vector_t<ps::DetectedProxy>* out) override;
  yla::result_t IsLocalHost(const yla::wstring_t& url) override;
};

yla::result_t ProxyGetObjectFactory(yla::IServiceLocator* locator, yla::clsid_t clsid, yla::IObjectFactory** out);

}  // namespace proxy_module
