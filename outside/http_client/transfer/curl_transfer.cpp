#include "transfer/curl_transfer.h"

#include "transfer/curl_library.h"
#include "yla/util/ascii_text.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace network_services {

namespace {

constexpr size_t kErrorBodyLimit = 4096;
constexpr long kMaxRedirects = 5;
// libcurl's own receive buffer, which it allocates anew for every request:
// larger ones read no faster (a read takes what the socket holds), and the
// receiver's large pieces are gathered by us (kDeliveryBytes).
constexpr long kReceiveBufferBytes = 64 * 1024;
// How long one wait for the sockets lasts at most (the cancel flag is looked
// at in between).
constexpr int kWaitSliceMs = 200;
// A wait this long means the answer pauses rather than streams.
constexpr long kPauseNs = 100 * 1000;

// libcurl, once CurlReady() has said it is there.
const CurlLibrary& Curl() { return *OpenCurlLibrary(); }

// The TLS session and DNS caches the transfers of the process share that
// trust alike, so a new connection to a server seen before resumes its TLS
// session. A resumed session is not verified again, and libcurl tells the
// sessions of one server apart by the trust it was given, which the store
// handed over in the TLS context hides from it: transfers of another trust
// (other files, other given certificates) have caches of their own. Made with
// the first transfer of a trust and ended with its last one (a module that
// holds them may be unloaded).
class SharedCaches {
 public:
  static std::shared_ptr<SharedCaches> Get(const std::string& trust) {
    static std::mutex mutex;
    static std::map<std::string, std::weak_ptr<SharedCaches>> current;
    std::lock_guard<std::mutex> lock(mutex);
    for (auto it = current.begin(); it != current.end();) it = it->second.expired() ? current.erase(it) : std::next(it);
    std::weak_ptr<SharedCaches>& kept = current[trust];
    std::shared_ptr<SharedCaches> caches = kept.lock();
    if (!caches) {
      caches = std::make_shared<SharedCaches>();
      if (!caches->m_share) {
        current.erase(trust);
        return nullptr;
      }
      kept = caches;
    }
    return caches;
  }

  SharedCaches() {
    m_share = Curl().share_init();
    if (!m_share) return;
    Curl().share_setopt(m_share, CURLSHOPT_LOCKFUNC, &SharedCaches::Lock);
    Curl().share_setopt(m_share, CURLSHOPT_UNLOCKFUNC, &SharedCaches::Unlock);
    Curl().share_setopt(m_share, CURLSHOPT_USERDATA, this);
    Curl().share_setopt(m_share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
    Curl().share_setopt(m_share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  }
  ~SharedCaches() {
    if (m_share) Curl().share_cleanup(m_share);
  }
  SharedCaches(const SharedCaches&) = delete;
  SharedCaches& operator=(const SharedCaches&) = delete;

  CURLSH* Handle() const { return m_share; }

 private:
  static void Lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<SharedCaches*>(self)->m_locks[Slot(data)].lock();
  }
  static void Unlock(CURL*, curl_lock_data data, void* self) {
    static_cast<SharedCaches*>(self)->m_locks[Slot(data)].unlock();
  }
  static size_t Slot(curl_lock_data data) {
    const size_t slot = static_cast<size_t>(data);
    return slot < kSlots ? slot : 0;
  }

  static constexpr size_t kSlots = CURL_LOCK_DATA_LAST;
  CURLSH* m_share = nullptr;
  std::mutex m_locks[kSlots];
};

std::string ProxyRefusal(long status) {
  return "The proxy refused the request (HTTP status " + std::to_string(status) + ")";
}

// The proxy authentication libcurl settles on among those offered, in its
// own order of preference.
unsigned long PickedAuth(long offered) {
  for (const unsigned long method : {CURLAUTH_NEGOTIATE, CURLAUTH_DIGEST, CURLAUTH_NTLM, CURLAUTH_BASIC})
    if (static_cast<unsigned long>(offered) & method) return method;
  return 0;
}

const char* NonEmptyEnvironment(const char* name) {
  const char* value = std::getenv(name);
  return value && *value ? value : nullptr;
}

// "bytes first-last/total" (total may be "*"); false when it is not that.
bool ParseContentRange(const std::string& value, uint64_t* first, uint64_t* last, bool* totalKnown,
                       uint64_t* total) {
  const char* p = value.c_str();
  if (std::strncmp(p, "bytes ", 6) != 0) return false;
  p += 6;
  char* end = nullptr;
  auto number = [&](uint64_t* out) {
    if (!std::isdigit(static_cast<unsigned char>(*p))) return false;
    errno = 0;
    *out = std::strtoull(p, &end, 10);
    if (errno == ERANGE) return false;
    p = end;
    return true;
  };
  if (!number(first) || *p++ != '-' || !number(last) || *p++ != '/' || *last < *first) return false;
  if (std::strcmp(p, "*") == 0) {
    *totalKnown = false;
    return true;
  }
  *totalKnown = true;
  return number(total) && *p == '\0' && *last < *total;
}

bool HasLineBreakOrNul(const std::string& s) { return s.find_first_of(std::string("\r\n\0", 3)) != std::string::npos; }

struct HeaderList {
  curl_slist* list = nullptr;
  ~HeaderList() {
    if (list) Curl().slist_free_all(list);
  }
  bool Add(const std::string& line) {
    curl_slist* grown = Curl().slist_append(list, line.c_str());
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

// Where libcurl would take the trust anchors from, read into one store at the
// first TLS connection: the given certificates in place of the bundle file
// (as libcurl has it), else SSL_CERT_FILE or the system's bundle; and
// SSL_CERT_DIR or the system's hashed folder, whose files are read as they are
// needed. Used on the transfer's thread only.
class TrustStore {
 public:
  TrustStore(const char* file, const char* folder, const std::string& extraPem)
      : m_file(file ? file : ""), m_folder(folder ? folder : ""), m_extraPem(extraPem) {}
  ~TrustStore() { X509_STORE_free(m_store); }
  TrustStore(const TrustStore&) = delete;
  TrustStore& operator=(const TrustStore&) = delete;

  // Null when the store cannot be made; libcurl's answer then is the same.
  X509_STORE* Get() {
    if (!m_store && m_failure.empty()) m_store = Make(&m_failure);
    return m_store;
  }
  // Why the store could not be made, as libcurl would say it; empty while it could.
  const std::string& Failure() const { return m_failure; }

 private:
  X509_STORE* Make(std::string* failure) const {
    X509_STORE* store = X509_STORE_new();
    const bool given = !m_extraPem.empty();
    bool ok = store && (!given || AddPem(store));
    if (!ok) *failure = "error importing CA certificate blob";
    // libcurl's rules: the given certificates take the bundle file's place,
    // and a file or folder that cannot be read fails the connection unless
    // they are there.
    if (ok && !given && !m_file.empty() && !(ok = X509_STORE_load_file(store, m_file.c_str()) == 1))
      *failure = "error setting certificate file: " + m_file;
    if (ok && !m_folder.empty() && !(ok = X509_STORE_load_path(store, m_folder.c_str()) == 1 || given))
      *failure = "error setting certificate path: " + m_folder;
    ERR_clear_error();
    if (!ok) {
      X509_STORE_free(store);
      return nullptr;
    }
    // As libcurl sets them: anchors of the store before the server's own
    // intermediates, and an intermediate in the store is an anchor too.
    X509_STORE_set_flags(store, X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN);
    return store;
  }

  bool AddPem(X509_STORE* store) const {
    BIO* in = BIO_new_mem_buf(m_extraPem.data(), static_cast<int>(m_extraPem.size()));
    STACK_OF(X509_INFO)* items = in ? PEM_X509_INFO_read_bio(in, nullptr, nullptr, nullptr) : nullptr;
    BIO_free(in);
    int added = 0;
    bool ok = items != nullptr;
    for (int i = 0; ok && i < sk_X509_INFO_num(items); ++i) {
      const X509_INFO* item = sk_X509_INFO_value(items, i);
      if (item->x509) ok = X509_STORE_add_cert(store, item->x509) == 1 && ++added;
      if (ok && item->crl) ok = X509_STORE_add_crl(store, item->crl) == 1 && ++added;
    }
    sk_X509_INFO_pop_free(items, X509_INFO_free);
    ERR_clear_error();
    return ok && added > 0;
  }

  std::string m_file;
  std::string m_folder;
  std::string m_extraPem;
  X509_STORE* m_store = nullptr;
  std::string m_failure;
};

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

bool CurlReady() { return OpenCurlLibrary() != nullptr; }

std::string RedactedUrl(const std::string& url) {
  const size_t scheme = url.find("://");
  if (scheme == std::string::npos) return url;
  const size_t authorityEnd = url.find_first_of("/?#", scheme + 3);
  const size_t at = url.rfind('@', authorityEnd == std::string::npos ? std::string::npos : authorityEnd);
  if (at == std::string::npos || at < scheme) return url;
  return url.substr(0, scheme + 3) + "***" + url.substr(at);
}

std::string DiagnosticsText(const TransferDiagnostics& d) {
  auto count = [](uint64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
  };
  std::string text = d.url;
  if (!d.finalUrl.empty() && d.finalUrl != d.url) text += " -> " + d.finalUrl;
  if (!d.proxy.empty()) text += " via " + d.proxy;
  if (d.proxyStatus && (d.proxyStatus < 200 || d.proxyStatus > 299))
    text += ": the proxy answered HTTP " + std::to_string(d.proxyStatus);
  else
    text += d.status ? ": HTTP " + std::to_string(d.status) : std::string(": no answer");
  text += ", " + count(d.connects, "new connection", "new connections");
  if (d.redirects) text += ", " + count(d.redirects, "redirect", "redirects");
  text += ", " + count(d.retries, "retry", "retries");
  text += ", " + count(d.bodyBytes, "byte", "bytes");
  if (!d.error.empty()) text += ": " + d.error;
  return text;
}

Transfer::Transfer(TransferOptions options) : m_options(std::move(options)) {
  m_proxyShown = RedactedUrl(m_options.proxy.url);
  if (CurlReady()) {
    m_template = Curl().easy_init();
    m_multi = Curl().multi_init();
  }
  if (m_template && m_multi) {
    std::shared_ptr<SharedCaches> caches = SharedCaches::Get(Configure());
    if (caches) {
      m_share = caches->Handle();
      m_caches = std::move(caches);
    }
  }
  if (!m_caches) {
    if (m_template) Curl().easy_cleanup(m_template);
    if (m_multi) Curl().multi_cleanup(m_multi);
    m_template = nullptr;
    m_multi = nullptr;
  }
  m_proxyCredentials = !m_options.proxy.url.empty() && (!m_options.proxy.user.Empty() || !m_options.proxy.password.Empty());
  // libcurl keeps its own copies of the credentials.
  m_options.proxy.user.Wipe();
  m_options.proxy.password.Wipe();
}

Transfer::~Transfer() {
  // The cached connections go with the multi handle, before the shared caches.
  if (m_multi) Curl().multi_cleanup(m_multi);
  if (m_handle) Curl().easy_cleanup(m_handle);
  if (m_template) Curl().easy_cleanup(m_template);
}

std::string Transfer::Configure() {
  CURL* c = m_template;
  Curl().easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  Curl().easy_setopt(c, CURLOPT_ERRORBUFFER, m_error);
  Curl().easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  Curl().easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  Curl().easy_setopt(c, CURLOPT_MAXREDIRS, kMaxRedirects);
  Curl().easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(m_options.connectTimeoutMs));
  Curl().easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(m_options.totalTimeoutMs));
  Curl().easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(std::max<uint32_t>(1, m_options.floorBytesPerSecond)));
  Curl().easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(std::max<uint32_t>(1, m_options.lowSpeedSeconds)));
  Curl().easy_setopt(c, CURLOPT_USERAGENT, m_options.userAgent.c_str());
  Curl().easy_setopt(c, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_IGNORED));
  Curl().easy_setopt(c, CURLOPT_TCP_KEEPALIVE, 1L);
  Curl().easy_setopt(c, CURLOPT_BUFFERSIZE, kReceiveBufferBytes);
  // Certificates are always checked, of servers and of https proxies alike.
  Curl().easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
  Curl().easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
  Curl().easy_setopt(c, CURLOPT_PROXY_SSL_VERIFYPEER, 1L);
  Curl().easy_setopt(c, CURLOPT_PROXY_SSL_VERIFYHOST, 2L);
  Curl().easy_setopt(c, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
  // The trust store OpenSSL's own tools would use: SSL_CERT_FILE in place of
  // the system's bundle, SSL_CERT_DIR in place of its hashed folder.
  const char* file = NonEmptyEnvironment("SSL_CERT_FILE");
  const char* folder = NonEmptyEnvironment("SSL_CERT_DIR");
  char* systemFile = nullptr;
  char* systemFolder = nullptr;
  if (Curl().easy_getinfo(c, CURLINFO_CAINFO, &systemFile) == CURLE_OK &&
      Curl().easy_getinfo(c, CURLINFO_CAPATH, &systemFolder) == CURLE_OK &&
      Curl().easy_setopt(c, CURLOPT_SSL_CTX_FUNCTION, &Transfer::OnTlsContext) == CURLE_OK) {
    // Read by us once; libcurl reads nothing.
    m_trust.reset(new TrustStore(file ? file : systemFile, folder ? folder : systemFolder, m_options.extraTrustPem));
    Curl().easy_setopt(c, CURLOPT_SSL_CTX_DATA, this);
    for (const CURLoption option : {CURLOPT_CAINFO, CURLOPT_PROXY_CAINFO, CURLOPT_CAPATH, CURLOPT_PROXY_CAPATH})
      Curl().easy_setopt(c, option, static_cast<const char*>(nullptr));
  } else {
    if (file) {
      Curl().easy_setopt(c, CURLOPT_CAINFO, file);
      Curl().easy_setopt(c, CURLOPT_PROXY_CAINFO, file);
    }
    if (folder) {
      Curl().easy_setopt(c, CURLOPT_CAPATH, folder);
      Curl().easy_setopt(c, CURLOPT_PROXY_CAPATH, folder);
    }
    if (!m_options.extraTrustPem.empty()) {
      curl_blob blob{const_cast<char*>(m_options.extraTrustPem.data()), m_options.extraTrustPem.size(),
                     CURL_BLOB_COPY};
      Curl().easy_setopt(c, CURLOPT_CAINFO_BLOB, &blob);
      Curl().easy_setopt(c, CURLOPT_PROXY_CAINFO_BLOB, &blob);
    }
  }
  // An empty proxy and an empty exception list keep libcurl away from the
  // *_proxy and no_proxy variables of the environment.
  Curl().easy_setopt(c, CURLOPT_PROXY, m_options.proxy.url.c_str());
  Curl().easy_setopt(c, CURLOPT_NOPROXY, "");
  if (!m_options.proxy.url.empty()) {
    Curl().easy_setopt(c, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_ANY));
    if (!m_options.proxy.user.Empty() || !m_options.proxy.password.Empty()) {
      Curl().easy_setopt(c, CURLOPT_PROXYUSERNAME, m_options.proxy.user.Text().c_str());
      Curl().easy_setopt(c, CURLOPT_PROXYPASSWORD, m_options.proxy.password.Text().c_str());
    }
  }
  Curl().easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  Curl().easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &Transfer::OnProgress);
  Curl().easy_setopt(c, CURLOPT_XFERINFODATA, this);
  Curl().easy_setopt(c, CURLOPT_WRITEFUNCTION, &Transfer::OnBody);
  Curl().easy_setopt(c, CURLOPT_WRITEDATA, this);
  Curl().easy_setopt(c, CURLOPT_HEADERFUNCTION, &Transfer::OnHeader);
  Curl().easy_setopt(c, CURLOPT_HEADERDATA, this);
  // A proxy's answers to CONNECT are not the server's headers.
  Curl().easy_setopt(c, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  Curl().easy_setopt(c, CURLOPT_SOCKOPTFUNCTION, &Transfer::OnSocketOpened);
  Curl().easy_setopt(c, CURLOPT_SOCKOPTDATA, this);
  Curl().easy_setopt(c, CURLOPT_CLOSESOCKETFUNCTION, &Transfer::OnSocketClosed);
  Curl().easy_setopt(c, CURLOPT_CLOSESOCKETDATA, this);
  Curl().easy_setopt(c, CURLOPT_PREREQFUNCTION, &Transfer::OnRequestSent);
  Curl().easy_setopt(c, CURLOPT_PREREQDATA, this);
  // The trust, named as libcurl names it: its file, its folder and the given
  // certificates (a path holds no NUL).
  return std::string(file ? file : "") + '\0' + (folder ? folder : "") + '\0' + m_options.extraTrustPem;
}

bool Transfer::Cancelled() const { return m_options.cancel && m_options.cancel->load(); }

int Transfer::OnProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<Transfer*>(self)->Cancelled() ? 1 : 0;
}

int Transfer::OnRequestSent(void* self, char*, char*, int, int localPort) {
  Transfer* t = static_cast<Transfer*>(self);
  t->m_active = t->SocketOfPort(localPort);
  // Sent again before any answer came: the connection it went on had closed.
  if (t->m_sends > 0 && t->m_answers == 0) ++t->m_retries;
  ++t->m_sends;
  t->m_answers = 0;
  return CURL_PREREQFUNC_OK;
}

size_t Transfer::OnHeader(char* data, size_t size, size_t count, void* self) {
  Transfer* t = static_cast<Transfer*>(self);
  const size_t n = size * count;
  t->m_arrived += n;
  std::string line(data, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  if (line.compare(0, 5, "HTTP/") == 0) {
    // A new answer (after a redirect, a proxy's 407 or a 100): its own headers.
    ++t->m_answers;
    const size_t space = line.find(' ');
    const int status = space == std::string::npos ? 0 : std::atoi(line.c_str() + space + 1);
    if (status == 301 || status == 302 || status == 303 || status == 307 || status == 308) ++t->m_redirects;
    t->m_headers.clear();
    t->m_errorBody.clear();
  } else {
    const size_t colon = line.find(':');
    if (colon != std::string::npos) {
      std::string value = line.substr(colon + 1);
      value.erase(0, value.find_first_not_of(" \t"));
      t->m_headers.emplace_back(yla::AsciiLower(line.substr(0, colon)), value);
    }
  }
  return n;
}

bool Transfer::StartBody(long status) {
  m_started = true;
  uint64_t offset = 0;
  if (status == 206) {
    uint64_t first = 0, last = 0, total = 0;
    bool totalKnown = false;
    const std::string* range = nullptr;
    for (const auto& h : m_headers)
      if (h.first == "content-range") range = &h.second;
    if (m_rangeFrom == 0 || !range || !ParseContentRange(*range, &first, &last, &totalKnown, &total) ||
        first != m_rangeFrom || (totalKnown && last + 1 != total)) {
      m_badRange = true;
      return false;
    }
    m_resumed = true;
    offset = m_rangeFrom;
  }
  if (m_start && *m_start && !(*m_start)(offset)) {
    m_refused = true;
    return false;
  }
  return true;
}

bool Transfer::Deliver(const char* data, size_t size) {
  if (size == 0) return true;
  m_delivered += size;
  if (m_receiver && *m_receiver && !(*m_receiver)(data, size)) {
    m_refused = true;
    return false;
  }
  return true;
}

bool Transfer::Flush() {
  if (m_pending.empty()) return true;
  const bool ok = Deliver(m_pending.data(), m_pending.size());
  m_pending.clear();
  return ok;
}

size_t Transfer::OnBody(char* data, size_t size, size_t count, void* self) {
  Transfer* t = static_cast<Transfer*>(self);
  const size_t n = size * count;
  t->m_arrived += n;
  long status = 0;
  Curl().easy_getinfo(t->m_handle, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200 || status > 299) {
    const size_t room = kErrorBodyLimit - std::min(kErrorBodyLimit, t->m_errorBody.size());
    t->m_errorBody.append(data, std::min(room, n));
    return n;
  }
  if (!t->m_started && !t->StartBody(status)) return 0;
  // Pieces are gathered while they keep coming, so the receiver (a file and
  // a digest) sees few large writes rather than one per TLS record.
  if (t->m_pending.size() + n > kDeliveryBytes && !t->Flush()) return 0;
  if (n >= kDeliveryBytes) return t->Deliver(data, n) ? n : 0;
  if (t->m_pending.capacity() == 0) t->m_pending.reserve(kDeliveryBytes);
  t->m_pending.insert(t->m_pending.end(), data, data + n);
  return n;
}

int Transfer::OnSocketOpened(void* self, curl_socket_t socket, curlsocktype) {
  static_cast<Transfer*>(self)->m_sockets.push_back(socket);
  return CURL_SOCKOPT_OK;
}

int Transfer::OnSocketClosed(void* self, curl_socket_t socket) {
  auto& sockets = static_cast<Transfer*>(self)->m_sockets;
  sockets.erase(std::remove(sockets.begin(), sockets.end(), socket), sockets.end());
  return ::close(socket);
}

// Every TLS connection, to a server or an https proxy, verifies against the
// transfer's one store.
CURLcode Transfer::OnTlsContext(CURL*, void* context, void* self) {
  X509_STORE* store = static_cast<Transfer*>(self)->m_trust->Get();
  if (!store) return CURLE_SSL_CACERT_BADFILE;
  SSL_CTX_set1_cert_store(static_cast<SSL_CTX*>(context), store);
  return CURLE_OK;
}

curl_socket_t Transfer::SocketOfPort(int localPort) const {
  if (m_sockets.size() == 1) return m_sockets.front();
  for (const curl_socket_t socket : m_sockets) {
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    if (::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &size) != 0) continue;
    const int port = address.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port)
                     : address.ss_family == AF_INET ? ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port)
                                                    : -1;
    if (port == localPort) return socket;
  }
  return CURL_SOCKET_BAD;
}

bool Transfer::Pauses() const {
  if (m_active == CURL_SOCKET_BAD ||
      std::find(m_sockets.begin(), m_sockets.end(), m_active) == m_sockets.end())
    return true;
  pollfd p{m_active, POLLIN, 0};
  const timespec wait{0, kPauseNs};
  return ::ppoll(&p, 1, &wait, nullptr) == 0;
}

void Transfer::AcknowledgeNow() {
  const int on = 1;
  if (m_active != CURL_SOCKET_BAD) ::setsockopt(m_active, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
}

CURLcode Transfer::Run(CURL* handle) {
  if (Curl().multi_add_handle(m_multi, handle) != CURLM_OK) return CURLE_OUT_OF_MEMORY;
  CURLcode code = CURLE_OK;
  bool ended = false;
  bool looked = false;  // the socket was readable, yet libcurl had nothing new
  for (;;) {
    const uint64_t before = m_arrived;
    int running = 0;
    CURLMcode mc = Curl().multi_perform(m_multi, &running);
    if (mc != CURLM_OK) {
      code = mc == CURLM_OUT_OF_MEMORY ? CURLE_OUT_OF_MEMORY : CURLE_FAILED_INIT;
      break;
    }
    if (running == 0) {
      ended = true;
      break;
    }
    if (Cancelled()) {
      code = CURLE_ABORTED_BY_CALLBACK;
      break;
    }
    // Data came: more may be waiting already, so read on before waiting.
    if (m_arrived != before) {
      looked = false;
      continue;
    }
    // While an answer streams in, the next piece comes within a moment.
    if (!looked && !Pauses()) {
      looked = true;
      continue;
    }
    looked = false;
    // It pauses: the receiver gets what has come, and what has come is
    // acknowledged at once instead of after the delayed-ACK timer. A relay
    // that holds back its next small segment until the last one is
    // acknowledged (tinyproxy's tunnels, without TCP_NODELAY) would otherwise
    // make every answer wait about 40 ms; acknowledging every piece of a
    // stream would only make the pieces smaller.
    if (!Flush()) {
      code = CURLE_WRITE_ERROR;
      break;
    }
    AcknowledgeNow();
    mc = Curl().multi_poll(m_multi, nullptr, 0, kWaitSliceMs, nullptr);
    if (mc != CURLM_OK) {
      code = CURLE_FAILED_INIT;
      break;
    }
  }
  if (ended) {
    code = CURLE_FAILED_INIT;
    int left = 0;
    while (CURLMsg* message = Curl().multi_info_read(m_multi, &left))
      if (message->msg == CURLMSG_DONE && message->easy_handle == handle) code = message->data.result;
  }
  // A transfer stopped halfway leaves its connection closed, not cached.
  Curl().multi_remove_handle(m_multi, handle);
  return code;
}

TransferResult Transfer::Perform(const HttpRequestInfo& request, const Receiver& receive, const BodyStart& start) {
  TransferResult result;
  result.diagnostics.url = RedactedUrl(request.url);
  result.diagnostics.proxy = m_proxyShown;
  if (!m_template) {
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
  if (ok && !m_handle) {
    m_handle = Curl().easy_duphandle(m_template);
    if (m_handle) {
      Curl().easy_setopt(m_handle, CURLOPT_SHARE, m_share);
      if (m_proxyAuth) Curl().easy_setopt(m_handle, CURLOPT_PROXYAUTH, m_proxyAuth);
    }
  }
  if (!ok || !m_handle) {
    result.failure = TransferFailure::kInternal;
    result.message = "Out of memory";
    return result;
  }

  CURL* c = m_handle;
  m_active = CURL_SOCKET_BAD;
  m_error[0] = 0;
  m_receiver = &receive;
  m_start = &start;
  m_rangeFrom = request.rangeFrom;
  m_started = m_refused = m_badRange = m_resumed = false;
  m_sends = m_answers = m_retries = m_redirects = 0;
  m_arrived = m_delivered = 0;
  m_pending.clear();
  m_headers.clear();
  m_errorBody.clear();
  Curl().easy_setopt(c, CURLOPT_URL, request.url.c_str());
  // An https source never sends us on to plain http.
  Curl().easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, scheme == "https" ? "https" : "http,https");
  Curl().easy_setopt(c, CURLOPT_HTTPHEADER, headers.list);
  if (request.post) {
    Curl().easy_setopt(c, CURLOPT_POST, 1L);
    Curl().easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
    Curl().easy_setopt(c, CURLOPT_POSTFIELDS, request.body.data());
  } else {
    Curl().easy_setopt(c, CURLOPT_HTTPGET, 1L);
  }
  Curl().easy_setopt(c, CURLOPT_TIMEOUT_MS,
                   request.timeoutMs ? static_cast<long>(std::min<uint64_t>(request.timeoutMs, LONG_MAX))
                                     : static_cast<long>(m_options.totalTimeoutMs));
  Curl().easy_setopt(c, CURLOPT_RANGE,
                   request.rangeFrom ? (std::to_string(request.rangeFrom) + "-").c_str() : static_cast<const char*>(nullptr));

  CURLcode code = Run(c);
  Curl().easy_getinfo(c, CURLINFO_RESPONSE_CODE, &result.status);
  const bool success = result.status >= 200 && result.status <= 299;
  // An empty body still starts (a 200 to a range request must still empty
  // what the receiver holds).
  if (code == CURLE_OK && success && !m_started && !StartBody(result.status)) code = CURLE_WRITE_ERROR;
  // What came before a failure is the receiver's too (it may resume from
  // it); a receiver that refuses it has the last word.
  if (!m_badRange && !m_refused && !Flush()) code = CURLE_WRITE_ERROR;
  m_pending.clear();

  TransferDiagnostics& d = result.diagnostics;
  d.status = result.status;
  long connects = 0, offered = 0, proxyStatus = 0;
  Curl().easy_getinfo(c, CURLINFO_HTTP_CONNECTCODE, &proxyStatus);
  d.proxyStatus = proxyStatus;
  char* finalUrl = nullptr;
  Curl().easy_getinfo(c, CURLINFO_NUM_CONNECTS, &connects);
  Curl().easy_getinfo(c, CURLINFO_PROXYAUTH_AVAIL, &offered);
  if (Curl().easy_getinfo(c, CURLINFO_EFFECTIVE_URL, &finalUrl) == CURLE_OK && finalUrl)
    d.finalUrl = RedactedUrl(finalUrl);
  d.connects = static_cast<uint32_t>(std::max(0L, connects));
  d.redirects = m_redirects;
  d.retries = m_retries;
  d.bodyBytes = m_delivered;
  d.error = m_error;
  // The next requests go straight to the authentication the proxy asked for,
  // instead of each first earning a 407.
  if (!m_proxyAuth && offered && result.status != 407 && code == CURLE_OK) m_proxyAuth = PickedAuth(offered);

  m_receiver = nullptr;
  m_start = nullptr;
  Curl().easy_setopt(c, CURLOPT_HTTPHEADER, static_cast<curl_slist*>(nullptr));
  Curl().easy_setopt(c, CURLOPT_POSTFIELDS, static_cast<const char*>(nullptr));
  // libcurl counts the requests it sent again after a kept connection had
  // closed per handle, and that count never starts again from zero: a handle
  // that has had one is replaced, so no request inherits another's.
  if (m_retries > 0) {
    Curl().easy_cleanup(c);
    m_handle = nullptr;
  }
  result.code = code;
  result.resumed = m_resumed;

  if (code == CURLE_ABORTED_BY_CALLBACK) {
    result.failure = TransferFailure::kCancelled;
    result.message = "Operation cancelled";
  } else if (code == CURLE_WRITE_ERROR && m_badRange) {
    result.failure = TransferFailure::kBadRange;
    result.message = "The server answered with a range other than the one asked for";
  } else if (code == CURLE_WRITE_ERROR && m_refused) {
    result.failure = TransferFailure::kRefusedByReceiver;
    result.message = "Transfer stopped by its receiver";
  } else if (code != CURLE_OK && proxyStatus >= 300) {
    // The proxy refused the tunnel: its answer, not the source's.
    result.failure = FailureOfCode(code);
    result.message = ProxyRefusal(proxyStatus);
  } else if (code != CURLE_OK) {
    result.failure = FailureOfCode(code);
    result.message = m_error[0] ? std::string(m_error) : std::string(Curl().easy_strerror(code));
    // libcurl only says that the store could not be made.
    if (code == CURLE_SSL_CACERT_BADFILE && m_trust && !m_trust->Failure().empty())
      result.message = m_trust->Failure();
  } else if (result.status == 407) {
    result.failure = TransferFailure::kNetwork;
    result.message = ProxyRefusal(result.status);
  } else if (result.status == 401 && !proxyStatus && m_proxyCredentials) {
    // Some proxies (tinyproxy) answer wrong credentials for plain http with 401,
    // which cannot be told from the source's own.
    result.failure = TransferFailure::kHttpStatus;
    result.message = "The proxy or the source refused the credentials (HTTP status 401)";
  } else if (!success) {
    result.failure = result.status == 404 || result.status == 410 ? TransferFailure::kNotFound
                     : result.status >= 500 && result.status <= 599 ? TransferFailure::kServerError
                                                                     : TransferFailure::kHttpStatus;
    result.message = "HTTP status " + std::to_string(result.status);
  }
  return result;
}

}  // namespace network_services
