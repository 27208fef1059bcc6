#pragma once
// The one libcurl set-up of our outside components (the updater's downloads
// and the statistics sender's HTTP client): http and https only, certificates
// always verified, proxies only as given (libcurl reads neither the
// environment nor .netrc), low-speed time-outs, and a cancel flag checked from
// libcurl's progress callback. One Transfer keeps its handle, so consecutive
// requests to one server reuse the connection.
#include <curl/curl.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace network_services {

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

struct TransferOptions {
  uint32_t connectTimeoutMs = 30000;
  // The whole exchange; 0: no limit (large downloads rely on the low-speed limit).
  uint32_t totalTimeoutMs = 0;
  // A transfer slower than one byte a second for this long is abandoned.
  uint32_t lowSpeedSeconds = 60;
  std::string userAgent = "Larkspan";
  ProxyConfig proxy;
  // Further trust anchors (PEM) besides the system's store; verification
  // itself cannot be turned off.
  std::string extraTrustPem;
  // Checked at least once a second while a transfer runs.
  const std::atomic<bool>* cancel = nullptr;
};

enum class TransferFailure {
  kNone,
  kCancelled,
  kNotFound,      // HTTP 404 or 410
  kServerError,   // HTTP 5xx
  kHttpStatus,    // any other answer that is not 2xx
  kNetwork,       // DNS, connection, TLS, proxy, time-out, a body cut short
  kRefusedByReceiver,  // the body receiver stopped the transfer
  kBadAddress,    // not an http or https address, or one libcurl cannot use
  kInternal,
};

struct TransferResult {
  TransferFailure failure = TransferFailure::kNone;
  long status = 0;      // the final HTTP status, 0 without an answer
  std::string message;  // for the journal; never holds credentials
  CURLcode code = CURLE_OK;
  bool Ok() const { return failure == TransferFailure::kNone; }
};

struct HttpRequestInfo {
  std::string url;  // http:// or https://
  bool post = false;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;  // sent for POST
};

class Transfer {
 public:
  // Body bytes of a 2xx answer; false stops the transfer (kRefusedByReceiver).
  using Receiver = std::function<bool(const char* data, size_t size)>;

  explicit Transfer(TransferOptions options);
  ~Transfer();
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  // Response headers of the last answer, names in lower case.
  const std::vector<std::pair<std::string, std::string>>& ResponseHeaders() const { return m_headers; }
  // The body of an answer that is not 2xx, cut at a few kilobytes.
  const std::string& ErrorBody() const { return m_errorBody; }

  TransferResult Perform(const HttpRequestInfo& request, const Receiver& receive);

 private:
  static size_t OnBody(char* data, size_t size, size_t count, void* self);
  static size_t OnHeader(char* data, size_t size, size_t count, void* self);
  static int OnProgress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t);
  void Configure();

  TransferOptions m_options;
  CURL* m_curl = nullptr;
  const Receiver* m_receiver = nullptr;
  bool m_refused = false;
  std::vector<std::pair<std::string, std::string>> m_headers;
  std::string m_errorBody;
  char m_error[CURL_ERROR_SIZE] = {};
};

// Whether libcurl is usable here (its one-time set-up succeeded).
bool CurlReady();

// "https", "http" or "" for an address of neither scheme (case-insensitive).
std::string SchemeOf(const std::string& url);

}  // namespace network_services
