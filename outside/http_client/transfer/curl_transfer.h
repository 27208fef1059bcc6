#pragma once
// The one libcurl set-up of our outside components (the updater's downloads
// and the statistics sender's HTTP client): http and https only, certificates
// always verified (against SSL_CERT_FILE / SSL_CERT_DIR when they are set),
// proxies only as given (libcurl reads neither the environment nor .netrc), a
// floor rate below which a transfer fails, and a cancel flag.
//
// A Transfer reads its trust store once, at its first TLS connection, and
// keeps it for the connections after (libcurl would read the bundle again for
// every new connection: it keeps a store only when no folder is set).
//
// A Transfer keeps a connection cache of its own, so consecutive requests to
// one server (or through one proxy) reuse the connection, and TLS sessions are
// shared by the transfers of the process with the same trust (never resumed
// under another, which never verified them). libcurl counts the requests it had
// to send again because a kept connection turned out closed per easy handle,
// and never sets that count back to zero: on one long-lived handle, a proxy
// that closes its connections without saying so (tinyproxy) ended the fifth
// such race, hundreds of files into a run, with "Connection died, tried 5
// times before giving up". A handle that has had such a request is therefore
// replaced by a fresh copy of the configured one; the connection cache lives
// apart from it.
#include <curl/curl.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "transfer/url_parts.h"

namespace network_services {

class TrustStore;

// A text wiped from memory when it goes (proxy passwords).
class SecretText {
 public:
  SecretText() = default;
  explicit SecretText(std::string text) : m_text(std::move(text)) {}
  SecretText(const SecretText& other) : m_text(other.m_text) {}
  SecretText& operator=(const SecretText& other);
  ~SecretText() { Wipe(); }
  void Wipe();
  // Copies the bytes in without a temporary that would outlive them.
  void Assign(const char* data, size_t size) {
    Wipe();
    m_text.assign(data, size);
  }
  const std::string& Text() const { return m_text; }
  bool Empty() const { return m_text.empty(); }

 private:
  std::string m_text;
};

struct ProxyConfig {
  // "http://host:port" or "https://host:port"; empty: no proxy at all.
  std::string url;
  SecretText user;
  SecretText password;
};

// The slowest a transfer may be: one that moves fewer bytes a second than this
// over the whole low-speed window (TransferOptions::lowSpeedSeconds) fails as
// a network failure. 512 bytes a second is under half of the slowest link an
// update still comes over (a 9.6 kbit/s GSM data call gives about 1.2 KB/s),
// yet a server that trickles a few bytes a second is cut off after one window.
// A whole run of files can be bounded by their sizes at this rate.
constexpr uint32_t kFloorBytesPerSecond = 512;

struct TransferOptions {
  uint32_t connectTimeoutMs = 30000;
  // The whole exchange; 0: no limit (large downloads rely on the floor rate).
  uint32_t totalTimeoutMs = 0;
  // A transfer slower than floorBytesPerSecond for this long is abandoned.
  uint32_t lowSpeedSeconds = 60;
  uint32_t floorBytesPerSecond = kFloorBytesPerSecond;
  std::string userAgent = "Larkspan";
  ProxyConfig proxy;
  // Further trust anchors (PEM) besides the store; verification itself
  // cannot be turned off.
  std::string extraTrustPem;
  // Checked several times a second while a transfer runs.
  const std::atomic<bool>* cancel = nullptr;
};

enum class TransferFailure {
  kNone,
  kCancelled,
  kNotFound,      // HTTP 404 or 410
  kServerError,   // HTTP 5xx
  kHttpStatus,    // any other answer that is not 2xx
  kNetwork,       // DNS, connection, TLS, proxy, time-out, too slow, a body cut short
  kRefusedByReceiver,  // the body receiver (or the body-start callback) stopped the transfer
  kBadAddress,    // not an http or https address, or one libcurl cannot use
  kBadRange,      // a 206 answer that is not the range asked for (or was not asked for)
  kInternal,
};

// What one request did, for the trace. Never holds credentials.
struct TransferDiagnostics {
  std::string url;       // as asked
  std::string finalUrl;  // after redirects
  std::string proxy;     // empty: direct
  long status = 0;       // the final HTTP status, 0 without an answer
  long proxyStatus = 0;  // the proxy's answer to CONNECT, 0 without a tunnel
  // New connections the request opened (0: a kept one served it; more than
  // one after redirects, a proxy's authentication or a kept connection that
  // had closed).
  uint32_t connects = 0;
  uint32_t redirects = 0;
  // Sends of the request again on a fresh connection because the kept one
  // had been closed by the other side.
  uint32_t retries = 0;
  uint64_t bodyBytes = 0;  // handed to the receiver
  std::string error;       // libcurl's text; empty when libcurl had none
};

// One line for a trace, e.g. "https://host/x via http://proxy:3128: HTTP 200,
// 1 new connection, 0 retries, 1024 bytes".
std::string DiagnosticsText(const TransferDiagnostics& d);

struct TransferResult {
  TransferFailure failure = TransferFailure::kNone;
  long status = 0;      // the final HTTP status, 0 without an answer
  std::string message;  // for the journal; never holds credentials
  CURLcode code = CURLE_OK;
  // For a request with a range: true when the server answered 206 with that
  // range (the body continues the file at rangeFrom), false when it sent the
  // whole file (200) and the receiver started over.
  bool resumed = false;
  TransferDiagnostics diagnostics;
  bool Ok() const { return failure == TransferFailure::kNone; }
};

struct HttpRequestInfo {
  std::string url;  // http:// or https://
  bool post = false;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;  // sent for POST
  // Not 0: ask for the rest of the file from this byte on ("Range: bytes=N-").
  uint64_t rangeFrom = 0;
  // Not 0: the whole exchange of this request may take at most this long
  // (in place of TransferOptions::totalTimeoutMs).
  uint64_t timeoutMs = 0;
};

class Transfer {
 public:
  // Body bytes of a 2xx answer, in pieces as large as have arrived (up to
  // kDeliveryBytes); false stops the transfer (kRefusedByReceiver). Bytes
  // that arrived before a failure are still handed over.
  using Receiver = std::function<bool(const char* data, size_t size)>;
  // Called once before the first byte of a 2xx body (also of an empty one)
  // with the offset in the file at which that body begins: rangeFrom when
  // the server resumes, 0 when it sends the whole file (the receiver drops
  // what it holds). false stops the transfer (kRefusedByReceiver).
  using BodyStart = std::function<bool(uint64_t offset)>;

  static constexpr size_t kDeliveryBytes = 512 * 1024;

  explicit Transfer(TransferOptions options);
  ~Transfer();
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  // Response headers of the last answer, names in lower case.
  const std::vector<std::pair<std::string, std::string>>& ResponseHeaders() const { return m_headers; }
  // The body of an answer that is not 2xx, cut at a few kilobytes.
  const std::string& ErrorBody() const { return m_errorBody; }

  TransferResult Perform(const HttpRequestInfo& request, const Receiver& receive,
                         const BodyStart& start = BodyStart());

 private:
  static size_t OnBody(char* data, size_t size, size_t count, void* self);
  static size_t OnHeader(char* data, size_t size, size_t count, void* self);
  static int OnProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t);
  static int OnRequestSent(void* self, char*, char*, int, int);
  static int OnSocketOpened(void* self, curl_socket_t socket, curlsocktype);
  static int OnSocketClosed(void* self, curl_socket_t socket);
  static CURLcode OnTlsContext(CURL* handle, void* context, void* self);
  curl_socket_t SocketOfPort(int localPort) const;
  bool Pauses() const;
  void AcknowledgeNow();
  // Returns what names the trust of the transfer's connections.
  std::string Configure();
  bool Cancelled() const;
  bool StartBody(long status);
  bool Deliver(const char* data, size_t size);
  bool Flush();
  CURLcode Run(CURL* handle);

  TransferOptions m_options;
  std::string m_proxyShown;
  std::shared_ptr<void> m_caches;  // keeps m_share alive
  CURLSH* m_share = nullptr;
  CURL* m_template = nullptr;  // configured once; requests run on a copy
  CURLM* m_multi = nullptr;    // owns the connection cache
  CURL* m_handle = nullptr;    // the copy, until a request of it had to be sent again
  std::vector<curl_socket_t> m_sockets;  // of the cached and open connections
  curl_socket_t m_active = CURL_SOCKET_BAD;  // the request's
  // Of the request in flight.
  const Receiver* m_receiver = nullptr;
  const BodyStart* m_start = nullptr;
  uint64_t m_rangeFrom = 0;
  bool m_started = false;
  bool m_refused = false;
  bool m_badRange = false;
  bool m_resumed = false;
  uint32_t m_sends = 0;
  uint32_t m_answers = 0;
  uint32_t m_retries = 0;
  uint32_t m_redirects = 0;
  uint64_t m_arrived = 0;
  uint64_t m_delivered = 0;
  std::vector<char> m_pending;
  std::vector<std::pair<std::string, std::string>> m_headers;
  std::string m_errorBody;
  char m_error[CURL_ERROR_SIZE] = {};
  // The proxy authentication that worked, kept for the next requests.
  unsigned long m_proxyAuth = 0;
  // Whether the proxy is given credentials (a 401 may then be the proxy's).
  bool m_proxyCredentials = false;
  // Of the TLS connections, servers' and https proxies' alike; null where
  // libcurl reads the store itself (a TLS library we cannot hand one to).
  std::unique_ptr<TrustStore> m_trust;
};

// Whether libcurl is usable here (its one-time set-up succeeded).
bool CurlReady();

// The address with any "user:password@" part masked as "***@".
std::string RedactedUrl(const std::string& url);

}  // namespace network_services
