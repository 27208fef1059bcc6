#pragma once
// The parts of an "http://host[:port][/path]" address.
#include <cstdint>
#include <string>

#include "yla/rtl/result/result.h"

namespace network_services {

struct HttpUrl {
  std::string host;       // without brackets for IPv6
  uint16_t port = 80;
  std::string target;     // path and query, "/" at least
  std::string hostHeader; // as the Host header carries it
};

// eNotSupported for https (no TLS here); eInvalidArgument for anything that is
// not a plain http address, including control characters and blanks.
yla::result_t ParseHttpUrl(const std::string& utf8, HttpUrl* out);

}  // namespace network_services
