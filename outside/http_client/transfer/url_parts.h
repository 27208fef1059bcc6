#pragma once
// Addresses taken apart by libcurl's URL parser, the one the transfers
// themselves go by, so that what is checked is what will be fetched.
#include <string>

namespace network_services {

struct UrlParts {
  std::string scheme;  // lower case
  std::string host;    // an IPv6 address without its brackets
  std::string port;    // as written; empty when none is
  std::string path;    // as written, still percent-encoded
  bool schemeGiven = false;  // false: the default scheme was taken
  bool userInfo = false;     // a user name or password is part of it
  bool query = false;
  bool fragment = false;
};

// False when libcurl refuses the text, or cannot be opened. Any scheme is
// taken; a text without one is read with `defaultScheme`, or refused when
// that is null.
bool ParseUrl(const std::string& url, UrlParts* parts, const char* defaultScheme = nullptr);

// "https", "http" or "" for an address of neither scheme (case-insensitive)
// or none that libcurl can read.
std::string SchemeOf(const std::string& url);

}  // namespace network_services
