#include "transfer/curl_transfer.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cctype>
#include <mutex>

namespace network_services {

namespace {

constexpr size_t kErrorBodyLimit = 4096;
constexpr long kMaxRedirects = 5;

std::once_flag g_initOnce;
bool g_ready = false;

// libcurl's global set-up once per process; it is never torn down, because
// other users of the library may still hold handles.
void GlobalInit() {
  std::call_once(g_initOnce, [] { g_ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
}

std::string Lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

bool HasLineBreakOrNul(const std::string& s) { return s.find_first_of(std::string("\r\n\0", 3)) != std::string::npos; }

struct HeaderList {
  curl_slist* list = nullptr;
  ~HeaderList() { curl_slist_free_all(list); }
  bool Add(const std::string& line) {
    curl_slist* grown = curl_slist_append(list, line.c_str());
    if (!grown) return false;
    list = grown;
    return true;
  }
};

TransferFailure FailureOfCode(CURLcode code) {
  switch (code) {
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
      return TransferFailure::kBadAddress;
    case CURLE_OUT_OF_MEMORY:
    case CURLE_FAILED_INIT:
    case CURLE_BAD_FUNCTION_ARGUMENT:
    case CURLE_UNKNOWN_OPTION:
      return TransferFailure::kInternal;
    case CURLE_TOO_MANY_REDIRECTS:
      return TransferFailure::kHttpStatus;
    default:
      return TransferFailure::kNetwork;
  }
}

}  // namespace

SecretText& SecretText::operator=(const SecretText& other) {
  if (this != &other) {
    Wipe();
    m_text = other.m_text;
  }
  return *this;
}

void SecretText::Wipe() {
  if (!m_text.empty()) OPENSSL_cleanse(&m_text[0], m_text.size());
  m_text.clear();
}

bool CurlReady() {
  GlobalInit();
  return g_ready;
}

std::string SchemeOf(const std::string& url) {
  const size_t colon = url.find("://");
  if (colon == std::string::npos) return std::string();
  const std::string scheme = Lower(url.substr(0, colon));
  return scheme == "http" || scheme == "https" ? scheme : std::string();
}

Transfer::Transfer(TransferOptions options) : m_options(std::move(options)) {
  if (CurlReady()) m_curl = curl_easy_init();
  if (m_curl) Configure();
  // libcurl keeps its own copies of the credentials.
  m_options.proxy.user.Wipe();
  m_options.proxy.password.Wipe();
}

Transfer::~Transfer() {
  if (m_curl) curl_easy_cleanup(m_curl);
}

void Transfer::Configure() {
  CURL* c = m_curl;
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, m_error);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, kMaxRedirects);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(m_options.connectTimeoutMs));
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(m_options.totalTimeoutMs));
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(m_options.lowSpeedSeconds));
  curl_easy_setopt(c, CURLOPT_USERAGENT, m_options.userAgent.c_str());
  curl_easy_setopt(c, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_IGNORED));
  curl_easy_setopt(c, CURLOPT_TCP_KEEPALIVE, 1L);
  // Larger pieces for large files: fewer writes and digest updates.
  curl_easy_setopt(c, CURLOPT_BUFFERSIZE, 256L * 1024);
  // Certificates are always checked, of servers and of https proxies alike.
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c, CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(c, CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(c, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  if (!m_options.extraTrustPem.empty()) {
    curl_blob blob{const_cast<char*>(m_options.extraTrustPem.data()), m_options.extraTrustPem.size(),
                   CURL_BLOB_COPY};
    curl_easy_setopt(c, CURLOPT_CAINFO_BLOB, &blob);
    curl_easy_setopt(c, CURLOPT_PROXY_CAINFO_BLOB, &blob);
  }
  // An empty proxy and an empty exception list keep libcurl away from the
  // *_proxy and no_proxy variables of the environment.
  curl_easy_setopt(c, CURLOPT_PROXY, m_options.proxy.url.c_str());
  curl_easy_setopt(c, CURLOPT_NOPROXY, "");
  if (!m_options.proxy.url.empty()) {
    curl_easy_setopt(c, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_ANY));
    if (!m_options.proxy.user.Empty() || !m_options.proxy.password.Empty()) {
      curl_easy_setopt(c, CURLOPT_PROXYUSERNAME, m_options.proxy.user.Text().c_str());
      curl_easy_setopt(c, CURLOPT_PROXYPASSWORD, m_options.proxy.password.Text().c_str());
    }
  }
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &Transfer::OnProgress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, this);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Transfer::OnBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, this);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &Transfer::OnHeader);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, this);
}

int Transfer::OnProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  const Transfer* t = static_cast<Transfer*>(self);
  return t->m_options.cancel && t->m_options.cancel->load() ? 1 : 0;
}

size_t Transfer::OnHeader(char* data, size_t size, size_t count, void* self) {
  Transfer* t = static_cast<Transfer*>(self);
  const size_t n = size * count;
  std::string line(data, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  if (line.compare(0, 5, "HTTP/") == 0) {
    // A new answer (after a redirect, a proxy's 407 or a 100): its own headers.
    t->m_headers.clear();
    t->m_errorBody.clear();
  } else {
    const size_t colon = line.find(':');
    if (colon != std::string::npos) {
      std::string value = line.substr(colon + 1);
      value.erase(0, value.find_first_not_of(" \t"));
      t->m_headers.emplace_back(Lower(line.substr(0, colon)), value);
    }
  }
  return n;
}

size_t Transfer::OnBody(char* data, size_t size, size_t count, void* self) {
  Transfer* t = static_cast<Transfer*>(self);
  const size_t n = size * count;
  long status = 0;
  curl_easy_getinfo(t->m_curl, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200 || status > 299) {
    const size_t room = kErrorBodyLimit - std::min(kErrorBodyLimit, t->m_errorBody.size());
    t->m_errorBody.append(data, std::min(room, n));
    return n;
  }
  if (t->m_receiver && !(*t->m_receiver)(data, n)) {
    t->m_refused = true;
    return 0;
  }
  return n;
}

TransferResult Transfer::Perform(const HttpRequestInfo& request, const Receiver& receive) {
  TransferResult result;
  if (!m_curl) {
    result.failure = TransferFailure::kInternal;
    result.message = "The HTTP library could not be set up";
    return result;
  }
  const std::string scheme = SchemeOf(request.url);
  if (scheme.empty() || HasLineBreakOrNul(request.url)) {
    result.failure = TransferFailure::kBadAddress;
    result.message = "Not an http or https address";
    return result;
  }
  HeaderList headers;
  // No "Expect: 100-continue" round trip before a body.
  bool ok = headers.Add("Expect:");
  for (const auto& h : request.headers) {
    if (h.first.empty() || HasLineBreakOrNul(h.first) || HasLineBreakOrNul(h.second) ||
        h.first.find(':') != std::string::npos) {
      result.failure = TransferFailure::kBadAddress;
      result.message = "A request header holds a line break or a bad name";
      return result;
    }
    ok = ok && headers.Add(h.first + ": " + h.second);
  }
  if (!ok) {
    result.failure = TransferFailure::kInternal;
    result.message = "Out of memory";
    return result;
  }

  CURL* c = m_curl;
  m_error[0] = 0;
  m_refused = false;
  m_headers.clear();
  m_errorBody.clear();
  m_receiver = &receive;
  curl_easy_setopt(c, CURLOPT_URL, request.url.c_str());
  // An https source never sends us on to plain http.
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, scheme == "https" ? "https" : "http,https");
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.list);
  if (request.post) {
    curl_easy_setopt(c, CURLOPT_POST, 1L);
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data());
  } else {
    curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  }
  const CURLcode code = curl_easy_perform(c);
  m_receiver = nullptr;
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, static_cast<const char*>(nullptr));
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &result.status);
  result.code = code;

  if (code == CURLE_ABORTED_BY_CALLBACK) {
    result.failure = TransferFailure::kCancelled;
    result.message = "Operation cancelled";
  } else if (code == CURLE_WRITE_ERROR && m_refused) {
    result.failure = TransferFailure::kRefusedByReceiver;
    result.message = "Transfer stopped by its receiver";
  } else if (code != CURLE_OK) {
    result.failure = FailureOfCode(code);
    result.message = m_error[0] ? std::string(m_error) : std::string(curl_easy_strerror(code));
  } else if (result.status == 407) {
    result.failure = TransferFailure::kNetwork;
    result.message = "The proxy refused the request (HTTP status 407)";
  } else if (result.status < 200 || result.status > 299) {
    result.failure = result.status == 404 || result.status == 410 ? TransferFailure::kNotFound
                     : result.status >= 500 && result.status <= 599 ? TransferFailure::kServerError
                                                                     : TransferFailure::kHttpStatus;
    result.message = "HTTP status " + std::to_string(result.status);
  }
  return result;
}

}  // namespace network_services
