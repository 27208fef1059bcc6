#pragma once
// Our proxy detector and host-locality checker. Detection reads no system
// proxy configuration (the programs read no process environment), so it finds
// none; locality is decided from the URL's host alone.
#include <string>

#include "outside/proxy/proxy_interfaces.h"
#include "yla/rtl/object/object.h"

namespace proxy_module {

// The host part of a URL: after "scheme://" and any "user@", before the port
// or path; IPv6 hosts without brackets. A text without "://" has no host.
std::string UrlHost(const std::string& url);

// Whether the host names this machine: empty, "localhost", 127.0.0.0/8, ::1,
// or the machine's own name.
bool IsLocalHostName(const std::string& host);

class ProxyDetector : public yla::ObjectRootEx<yla::AllocatorStrategy>,
                      public ps::IProxyDetector,
                      public ps::IHostLocalityChecker {
 public:
  using interfaces = yla::InterfaceList<ps::IProxyDetector, ps::IHostLocalityChecker>;
  static constexpr yla::clsid_t CLSID = ps::kProxyDetectorClsid;
  explicit ProxyDetector(yla::IServiceLocator* locator) : ObjectRootEx(locator) {}

  yla::result_t DetectProxy(const yla::wstring_t& url, uint32_t mode, uint32_t flags,
                            yla::vector_t<ps::DetectedProxy>* out) override;
  yla::result_t IsLocalHost(const yla::wstring_t& url) override;
};

yla::result_t ProxyGetObjectFactory(yla::IServiceLocator* locator, yla::clsid_t clsid, yla::IObjectFactory** out);

}  // namespace proxy_module
