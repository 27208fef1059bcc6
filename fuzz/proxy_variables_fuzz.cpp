// The proxy variables on any bytes: the address asked about, http_proxy,
// https_proxy and no_proxy, split at newlines. A proxy found names a host
// without credentials and a usable port, and only for an http(s) address
// that no_proxy does not exempt, which reads back the same when named to libcurl.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "detector/proxy_detector.h"
#include "transfer/url_parts.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace proxy_module;
  std::string parts[4];
  size_t part = 0;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == '\n' && part < 3) {
      ++part;
      continue;
    }
    parts[part].push_back(static_cast<char>(data[i]));
  }
  const std::string& url = parts[0];
  const SystemProxy proxy = ProxyFor(url, parts[1], parts[2], parts[3]);
  const std::string host = UrlHost(url);
  if (proxy.host.empty()) {
    if (proxy.port != 0 || proxy.kind != 0) std::abort();
    return 0;
  }
  if (proxy.port == 0 || (proxy.kind != 1 && proxy.kind != 2)) std::abort();
  if (proxy.host.find_first_of("@/?# \t\r\n") != std::string::npos) std::abort();
  if (ExemptFromProxy(host, parts[3])) std::abort();
  // The proxy as the transfer will name it to libcurl reads back the same.
  const bool v6 = proxy.host.find(':') != std::string::npos;
  const std::string named = std::string(proxy.kind == 2 ? "https://" : "http://") + (v6 ? "[" : "") + proxy.host +
                            (v6 ? "]" : "") + ":" + std::to_string(proxy.port);
  network_services::UrlParts back;
  if (!network_services::ParseUrl(named, &back) || back.host != proxy.host || back.port != std::to_string(proxy.port))
    std::abort();
  return 0;
}
