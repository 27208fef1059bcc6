#include "transfer/url_parts.h"

#include <memory>

#include "transfer/curl_library.h"
#include "yla/util/ascii_text.h"

namespace network_services {

namespace {

struct UrlHandle {
  const CurlLibrary* curl;
  CURLU* handle;
  ~UrlHandle() {
    if (handle) curl->url_cleanup(handle);
  }
};

// The part, or false when the address has none.
bool Part(const UrlHandle& url, CURLUPart part, std::string* out) {
  char* text = nullptr;
  if (url.curl->url_get(url.handle, part, &text, 0) != CURLUE_OK || !text) return false;
  out->assign(text);
  url.curl->free(text);
  return true;
}

}  // namespace

bool ParseUrl(const std::string& url, UrlParts* parts, const char* defaultScheme) {
  *parts = UrlParts();
  const CurlLibrary* curl = OpenCurlLibrary();
  if (!curl || url.find('\0') != std::string::npos) return false;
  UrlHandle handle{curl, curl->url()};
  if (!handle.handle) return false;
  // With a default, libcurl takes "host:port" for an address without a scheme
  // rather than for scheme "host". Blanks are the caller's to refuse: a folder
  // of a file address may hold them.
  const unsigned flags =
      CURLU_NON_SUPPORT_SCHEME | CURLU_ALLOW_SPACE | (defaultScheme ? CURLU_DEFAULT_SCHEME : 0u);
  if (curl->url_set(handle.handle, CURLUPART_URL, url.c_str(), flags) != CURLUE_OK) return false;
  std::string given;
  Part(handle, CURLUPART_SCHEME, &given);
  given = yla::AsciiLower(given);
  // libcurl's own default is https: whether the text named it is in the text.
  parts->schemeGiven = yla::AsciiLower(url.substr(0, given.size() + 3)) == given + "://" ||
                       yla::AsciiLower(url.substr(0, given.size() + 1)) == given + ":";
  parts->scheme = parts->schemeGiven || !defaultScheme ? given : yla::AsciiLower(defaultScheme);
  Part(handle, CURLUPART_HOST, &parts->host);
  if (parts->host.size() >= 2 && parts->host.front() == '[' && parts->host.back() == ']')
    parts->host = parts->host.substr(1, parts->host.size() - 2);
  Part(handle, CURLUPART_PORT, &parts->port);
  Part(handle, CURLUPART_PATH, &parts->path);
  std::string unused;
  parts->userInfo = Part(handle, CURLUPART_USER, &unused) || Part(handle, CURLUPART_PASSWORD, &unused) ||
                    Part(handle, CURLUPART_OPTIONS, &unused);
  parts->query = Part(handle, CURLUPART_QUERY, &unused);
  parts->fragment = Part(handle, CURLUPART_FRAGMENT, &unused);
  return true;
}

std::string SchemeOf(const std::string& url) {
  UrlParts parts;
  if (!ParseUrl(url, &parts)) return std::string();
  return parts.scheme == "http" || parts.scheme == "https" ? parts.scheme : std::string();
}

}  // namespace network_services
