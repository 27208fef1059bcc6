#pragma once
// Proxy contract: the host's proxy settings provider that the updater's HTTP
// side asks, and the proxy detector and host-locality checker that the host asks.
#include <cstdint>

#include "yla/rtl/object/interfaces.h"
#include "yla/rtl/types/types.h"

namespace ps {

struct ProxyCredentials {
  yla::wstring_t userName;
  yla::wstring_t password;

  ProxyCredentials() = default;
  ProxyCredentials(const ProxyCredentials&) = default;
  ProxyCredentials& operator=(const ProxyCredentials&) = default;
  // The password does not stay readable in freed memory.
  ~ProxyCredentials() {
    for (auto& c : password) c = u'z';
  }
};

struct ProxyEntry {
  yla::wstring_t address;
  uint16_t port = 0;
  ProxyCredentials credentials;
  uint32_t proxyType = 0;  // 0 configured; 1 or 2 as detected
  uint32_t marker = 1;
};

struct IProxySettingsProvider : yla::IObject {
  static constexpr yla::iid_t IID = 0xdd4c14c3;
  virtual yla::result_t ResolveProxy(const yla::wstring_t& url, uint32_t reserved,
                                     yla::vector_t<ProxyEntry>* out) = 0;
  virtual yla::result_t Reserved() = 0;  // answers 0x80000043

 protected:
  ~IProxySettingsProvider() = default;
};

struct DetectedProxy {
  yla::wstring_t address;
  uint16_t port = 0;
  uint32_t kind = 0;  // 1 or 2 for known kinds
  yla::wstring_t text1;
  yla::wstring_t text2;
  uint32_t value = 0;
};

constexpr yla::clsid_t kProxyDetectorClsid = 0x2b7e51d3;  // our detector module's class

struct IProxyDetector : yla::IObject {
  static constexpr yla::iid_t IID = 0xf6664e8d;
  virtual yla::result_t DetectProxy(const yla::wstring_t& url, uint32_t mode, uint32_t flags,
                                    yla::vector_t<DetectedProxy>* out) = 0;

 protected:
  ~IProxyDetector() = default;
};

struct IHostLocalityChecker : yla::IObject {
  static constexpr yla::iid_t IID = 0x25a4da49;
  // 0: the URL's host is this machine; positive: it is not; negative: failure.
  virtual yla::result_t IsLocalHost(const yla::wstring_t& url) = 0;

 protected:
  ~IHostLocalityChecker() = default;
};

}  // namespace ps
