// The update source address on any bytes: a folder it names is absolute, a
// remote one is an http(s) address libcurl reads the same way, with a host,
// no credentials, query or fragment; a refused one says why.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "mirror/update_source.h"
#include "transfer/url_parts.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace updater_module;
  const std::string address(reinterpret_cast<const char*>(data), size);
  SourceAddress parsed;
  std::string why;
  if (!ParseSourceAddress(address, &parsed, &why)) {
    if (why.empty() || !parsed.folder.empty() || parsed.remote) std::abort();
    return 0;
  }
  if (!parsed.remote) {
    if (parsed.folder.empty() || parsed.folder.front() != '/') std::abort();
    return 0;
  }
  network_services::UrlParts url;
  if (!parsed.folder.empty() || !network_services::ParseUrl(parsed.baseUrl, &url)) std::abort();
  if ((url.scheme != "http" && url.scheme != "https") || url.host.empty() || url.userInfo || url.query ||
      url.fragment)
    std::abort();
  if (parsed.baseUrl.find_first_of(std::string(" \t\r\n\0", 5)) != std::string::npos) std::abort();
  return 0;
}
