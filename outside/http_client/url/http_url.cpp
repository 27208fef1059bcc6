#include "url/http_url.h"

#include <cctype>

namespace network_services {

namespace {

bool StartsWithNoCase(const std::string& text, const char* prefix) {
  for (size_t i = 0; prefix[i]; ++i)
    if (i >= text.size() || std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
  return true;
}

}  // namespace

yla::result_t ParseHttpUrl(const std::string& url, HttpUrl* out) {
  for (unsigned char c : url)
    if (c <= 0x20 || c == 0x7f) return yla::eInvalidArgument;
  if (StartsWithNoCase(url, "https://")) return yla::eNotSupported;
  if (!StartsWithNoCase(url, "http://")) return yla::eInvalidArgument;
  const size_t authorityStart = 7;
  size_t authorityEnd = url.find_first_of("/?#", authorityStart);
  if (authorityEnd == std::string::npos) authorityEnd = url.size();
  const std::string authority = url.substr(authorityStart, authorityEnd - authorityStart);
  // Any "@" refuses the address, so user information never reaches the Host header.
  if (authority.empty() || authority.find('@') != std::string::npos) return yla::eInvalidArgument;

  HttpUrl parsed;
  std::string portText;
  if (authority[0] == '[') {
    const size_t close = authority.find(']');
    if (close == std::string::npos || close == 1) return yla::eInvalidArgument;
    parsed.host = authority.substr(1, close - 1);
    if (close + 1 < authority.size()) {
      if (authority[close + 1] != ':') return yla::eInvalidArgument;
      portText = authority.substr(close + 2);
      if (portText.empty()) return yla::eInvalidArgument;
    }
  } else {
    const size_t colon = authority.find(':');
    parsed.host = authority.substr(0, colon);
    if (colon != std::string::npos) {
      portText = authority.substr(colon + 1);
      if (portText.empty()) return yla::eInvalidArgument;
    }
  }
  if (parsed.host.empty()) return yla::eInvalidArgument;
  if (!portText.empty()) {
    // At most five digits keeps the sum well inside uint32_t; "99999" passes here and is refused
    // by the range check below.
    if (portText.size() > 5) return yla::eInvalidArgument;
    uint32_t port = 0;
    for (char c : portText) {
      if (c < '0' || c > '9') return yla::eInvalidArgument;
      port = port * 10 + static_cast<uint32_t>(c - '0');
    }
    if (port == 0 || port > 65535) return yla::eInvalidArgument;
    parsed.port = static_cast<uint16_t>(port);
  }
  // The Host header repeats the authority exactly as written, brackets and port included:
  // "[::1]:81".
  parsed.hostHeader = authority;
  std::string rest = url.substr(authorityEnd);
  const size_t fragment = rest.find('#');
  if (fragment != std::string::npos) rest.erase(fragment);
  parsed.target = rest.empty() || rest[0] != '/' ? "/" + rest : rest;
  *out = std::move(parsed);
  return yla::sOk;
}

}  // namespace network_services
