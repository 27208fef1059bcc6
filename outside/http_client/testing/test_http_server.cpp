/*
 * Runs a small HTTP/1.1 server on a loopback port for tests. It can serve over TLS with a
 * self-signed certificate made at start-up, or act as a forward proxy. The constructor binds a
 * free port and starts Loop, which gives each accepted socket a thread running Serve. Serve reads
 * requests with ReadRequest, records them, and answers through SendAnswer, Tunnel or a 407.
 * Routes, the handler, the hold and trickle flags and all counters sit under one mutex, and a
 * single condition variable wakes both the connection threads waiting on hold or trickle and the
 * tests waiting for requests. Stop raises the stop flag that every wait checks, then joins the
 * accepting thread before the connection threads.
 */
#include "testing/test_http_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstring>

#include "yla/util/ascii_text.h"

namespace network_services {
namespace testing {

namespace {

// Poll granularity: how often waits look at the stop flag, and how long the rate-limited sender
// sleeps when nothing is due.
constexpr int kSliceMs = 20;
// The most any wait of the server lasts (a stop ends it sooner): only a guard
// against a client that hangs, since under a sanitizer on a busy machine a
// client's TLS set-up and handshake alone can take tens of seconds.
constexpr time_t kLongWaitSeconds = 120;
constexpr auto kLongWait = std::chrono::seconds(kLongWaitSeconds);

// Serialises an OpenSSL object into a memory BIO through the given writer and returns the text, or
// an empty string on any failure. The text is copied out before BIO_free releases the buffer.
std::string PemOf(int (*write)(BIO*, void*), void* object) {
  BIO* bio = BIO_new(BIO_s_mem());
  std::string text;
  if (bio && write(bio, object) == 1) {
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    text.assign(data, static_cast<size_t>(size));
  }
  BIO_free(bio);
  return text;
}

// Adds one X509v3 extension from its configuration-string form. The certificate is set as both
// issuer and subject, as a self-signed one needs. Returns false if the string is refused or the
// extension cannot be added.
bool AddExtension(X509* x, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, x, x, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext) return false;
  const bool ok = X509_add_ext(x, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return ok;
}

// Base64 encoding, used to match Basic proxy credentials. The buffer holds 4 characters per
// started 3-byte group plus the NUL that EVP_EncodeBlock writes, and is then cut to the length it
// reports. For example, "user:pw" (7 bytes) yields 12 characters in a 13-byte buffer.
std::string Base64(const std::string& text) {
  std::string out(4 * ((text.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&out[0]),
                                reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

const char* Reason(int status) {
  switch (status) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 404: return "Not Found";
    case 407: return "Proxy Authentication Required";
    case 416: return "Range Not Satisfiable";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    default: return "Status";
  }
}

// The target's path, percent-decoded as a server maps it to a file.
std::string PathOf(const std::string& target) {
  std::string rest = target;
  const size_t scheme = rest.find("://");
  if (scheme != std::string::npos) {
    const size_t slash = rest.find('/', scheme + 3);
    rest = slash == std::string::npos ? "/" : rest.substr(slash);
  }
  rest = rest.substr(0, rest.find('?'));
  std::string path;
  for (size_t i = 0; i < rest.size(); ++i) {
    // A '%' that is not followed by two hex digits is kept as a literal character.
    if (rest[i] == '%' && i + 2 < rest.size() && std::isxdigit(static_cast<unsigned char>(rest[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(rest[i + 2]))) {
      path.push_back(static_cast<char>(std::stoi(rest.substr(i + 1, 2), nullptr, 16)));
      i += 2;
    } else {
      path.push_back(rest[i]);
    }
  }
  return path;
}

}  // namespace

TestCertificate TestCertificate::Make() {
  TestCertificate made;
  EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
  X509* x = X509_new();
  if (key && x) {
    // Version value 2 marks an X.509 v3 certificate, which the extensions below need.
    X509_set_version(x, 2);
    unsigned char serial[8];
    RAND_bytes(serial, sizeof serial);
    // The serial comes from the first three random bytes, plus one so that it is never zero.
    ASN1_INTEGER_set(X509_get_serialNumber(x), static_cast<long>((serial[0] << 16) | (serial[1] << 8) | serial[2]) + 1);
    X509_gmtime_adj(X509_getm_notBefore(x), -3600);
    X509_gmtime_adj(X509_getm_notAfter(x), 24 * 3600);
    X509_set_pubkey(x, key);
    X509_NAME* name = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1,
                               -1, 0);
    // Issuer equals subject, so a client accepts this certificate only when it is given as a trust
    // anchor.
    X509_set_issuer_name(x, name);
    const bool ok = AddExtension(x, NID_basic_constraints, "critical,CA:TRUE") &&
                    AddExtension(x, NID_key_usage, "critical,digitalSignature,keyCertSign") &&
                    AddExtension(x, NID_ext_key_usage, "serverAuth") &&
                    AddExtension(x, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost") &&
                    X509_sign(x, key, EVP_sha256()) > 0;
    if (ok) {
      made.certificatePem = PemOf([](BIO* b, void* o) { return PEM_write_bio_X509(b, static_cast<X509*>(o)); }, x);
      made.keyPem = PemOf(
          [](BIO* b, void* o) {
            return PEM_write_bio_PrivateKey(b, static_cast<EVP_PKEY*>(o), nullptr, nullptr, 0, nullptr, nullptr);
          },
          key);
    }
  }
  X509_free(x);
  EVP_PKEY_free(key);
  return made;
}

// One accepted socket, with TLS when the server has it.
class TestHttpServer::Connection {
 public:
  // Bounds blocking reads and writes on the socket to kLongWaitSeconds. TLS traffic on the same
  // descriptor falls under the same limits.
  Connection(TestHttpServer* server, int fd) : m_server(server), m_fd(fd) {
    timeval limit{kLongWaitSeconds, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  }
  // Sends a TLS close_notify before freeing, then closes the descriptor whether or not TLS was
  // used.
  ~Connection() {
    if (m_ssl) {
      SSL_shutdown(m_ssl);
      SSL_free(m_ssl);
    }
    ::close(m_fd);
  }

  // Waits for the client's first bytes before the blocking SSL_accept, so that a stop, or a peer
  // that never starts a handshake, ends the connection. Errors are cleared from OpenSSL's
  // per-thread queue so they do not affect later calls on this thread.
  bool StartTls(SSL_CTX* context) {
    if (!WaitReadable()) return false;
    m_ssl = SSL_new(context);
    if (!m_ssl || SSL_set_fd(m_ssl, m_fd) != 1) return false;
    if (SSL_accept(m_ssl) != 1) {
      ERR_clear_error();
      return false;
    }
    return true;
  }

  // Bytes read (0: closed, negative: failure or stop).
  long Read(char* buffer, size_t size) {
    // Data OpenSSL has already decrypted raises no poll event, so the wait is skipped while
    // SSL_pending has bytes. Otherwise a request that is already buffered would stall.
    if (!m_ssl || SSL_pending(m_ssl) == 0) {
      if (!WaitReadable()) return -1;
    }
    if (m_ssl) {
      const int n = SSL_read(m_ssl, buffer, static_cast<int>(size));
      if (n <= 0) {
        const int error = SSL_get_error(m_ssl, n);
        ERR_clear_error();
        // A clean TLS close reads as 0, matching recv at end of stream.
        return error == SSL_ERROR_ZERO_RETURN ? 0 : -1;
      }
      return n;
    }
    return static_cast<long>(::recv(m_fd, buffer, size, 0));
  }

  // Loops until every byte is out, because SSL_write and send can each write only part.
  // MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE on plain sockets.
  bool Write(const char* data, size_t size) {
    size_t sent = 0;
    while (sent < size) {
      long n;
      if (m_ssl) {
        n = SSL_write(m_ssl, data + sent, static_cast<int>(size - sent));
        if (n <= 0) ERR_clear_error();
      } else {
        n = ::send(m_fd, data + sent, size - sent, MSG_NOSIGNAL);
      }
      if (n <= 0) return false;
      sent += static_cast<size_t>(n);
    }
    return true;
  }
  bool Write(const std::string& text) { return Write(text.data(), text.size()); }

  int Fd() const { return m_fd; }
  // Tunnel checks this before polling, for the same reason Read skips its wait.
  bool HasPending() const { return m_ssl && SSL_pending(m_ssl) > 0; }
  // True when the handshake resumed an earlier session; Serve adds these to m_resumed.
  bool Resumed() const { return m_ssl && SSL_session_reused(m_ssl) == 1; }

  // The bytes read past the last request.
  std::string buffer;

 private:
  // Polls in kSliceMs slices so that a Stop is seen within one slice. It gives up when stopping,
  // after kLongWait, or on a poll error other than EINTR. POLLHUP and POLLERR also count as
  // readable, so the read that follows reports the close.
  bool WaitReadable() {
    const auto end = std::chrono::steady_clock::now() + kLongWait;
    while (std::chrono::steady_clock::now() < end) {
      if (m_server->Stopping()) return false;
      pollfd p{m_fd, POLLIN, 0};
      const int n = ::poll(&p, 1, kSliceMs);
      if (n > 0) return true;
      if (n < 0 && errno != EINTR) return false;
    }
    return false;
  }

  TestHttpServer* m_server;
  int m_fd;
  SSL* m_ssl = nullptr;
};

TestHttpServer::TestHttpServer() : TestHttpServer(Options()) {}

// If any TLS set-up step fails, it returns before binding, leaving no port and no thread. The
// socket binds loopback port 0 so the kernel picks a free port, which getsockname reads back.
TestHttpServer::TestHttpServer(const Options& options) : m_options(options) {
  if (options.tls) {
    m_certificate = TestCertificate::Make();
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    BIO* certificate = BIO_new_mem_buf(m_certificate.certificatePem.data(),
                                       static_cast<int>(m_certificate.certificatePem.size()));
    BIO* key = BIO_new_mem_buf(m_certificate.keyPem.data(), static_cast<int>(m_certificate.keyPem.size()));
    X509* x = certificate ? PEM_read_bio_X509(certificate, nullptr, nullptr, nullptr) : nullptr;
    EVP_PKEY* k = key ? PEM_read_bio_PrivateKey(key, nullptr, nullptr, nullptr) : nullptr;
    // The context keeps its own references to the certificate and key, so the parsed copies are
    // freed right after.
    const bool ok = context && x && k && SSL_CTX_use_certificate(context, x) == 1 &&
                    SSL_CTX_use_PrivateKey(context, k) == 1;
    X509_free(x);
    EVP_PKEY_free(k);
    BIO_free(certificate);
    BIO_free(key);
    if (!ok) {
      SSL_CTX_free(context);
      return;
    }
    m_tls = context;
  }
  m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  if (m_listen < 0 || ::bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(m_listen, 64) != 0 || ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &size) != 0)
    return;
  m_port = ntohs(address.sin_port);
  // TLS writes go through write(): a client that has gone (a refused
  // certificate, a time-out) makes them fail with EPIPE instead of ending the
  // test program. The server's threads, all started from this one, block SIGPIPE.
  sigset_t pipe, old;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  // The mask is blocked only around the thread's creation. The new thread copies the mask, and the
  // caller's own mask is restored at once.
  pthread_sigmask(SIG_BLOCK, &pipe, &old);
  m_thread = std::thread([this] { Loop(); });
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
}

TestHttpServer::~TestHttpServer() { Stop(); }

// Also runs from the destructor after an explicit Stop; by then nothing is joinable, m_listen is
// -1 and m_tls is null. Clearing m_held and notifying lets held answers and trickles see the stop.
void TestHttpServer::Stop() {
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_stop = true;
    m_held = false;
    m_changed.notify_all();
  }
  if (m_thread.joinable()) m_thread.join();
  // The accepting thread has ended: nobody adds connections any more.
  for (std::thread& t : m_connections)
    if (t.joinable()) t.join();
  m_connections.clear();
  if (m_listen >= 0) ::close(m_listen);
  m_listen = -1;
  SSL_CTX_free(static_cast<SSL_CTX*>(m_tls));
  m_tls = nullptr;
}

std::string TestHttpServer::Base() const {
  return std::string(m_options.tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(m_port);
}

std::u16string TestHttpServer::Url(const std::string& path) const {
  const std::string text = Base() + path;
  return std::u16string(text.begin(), text.end());
}

// Routes are keyed by the decoded path PathOf gives, and take priority over the handler.
void TestHttpServer::SetRoute(const std::string& path, const Route& route) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_routes[path] = route;
}

void TestHttpServer::SetRouteBody(const std::string& path, const std::string& body) {
  Route route;
  route.body = body;
  SetRoute(path, route);
}

void TestHttpServer::RemoveRoute(const std::string& path) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_routes.erase(path);
}

void TestHttpServer::SetHandler(Handler handler) {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_handler = std::move(handler);
}

// Replaces any handler that was set, so every request not matched by a route gets this status.
void TestHttpServer::SetStatus(int status) {
  SetHandler([status](const Request&) {
    Reply reply;
    reply.status = status;
    return reply;
  });
}

// From now on, each request is recorded but its answer waits in SendAnswer until Release, Stop, or
// kLongWait.
void TestHttpServer::Hold() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_held = true;
}

void TestHttpServer::Release() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_held = false;
  m_changed.notify_all();
}

// True once some connection is paused in the middle of a trickled body; false if none pauses
// within the given seconds.
bool TestHttpServer::WaitForTrickle(int seconds) {
  std::unique_lock<std::mutex> lock(m_mutex);
  return m_changed.wait_for(lock, std::chrono::seconds(seconds), [&] { return m_trickling > 0; });
}

// Nothing in this file sets the flag back, so trickles that start later pass without pausing.
void TestHttpServer::ReleaseTrickles() {
  std::lock_guard<std::mutex> lock(m_mutex);
  m_trickleReleased = true;
  m_changed.notify_all();
}

std::vector<TestHttpServer::Request> TestHttpServer::Requests() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_requests;
}

size_t TestHttpServer::Count() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_requests.size();
}

// CONNECT requests are left out, because their path is the tunnel target rather than a resource.
size_t TestHttpServer::Count(const std::string& path) {
  std::lock_guard<std::mutex> lock(m_mutex);
  size_t n = 0;
  for (const Request& r : m_requests) n += r.path == path && r.method != "CONNECT";
  return n;
}

std::map<std::string, size_t> TestHttpServer::CountsByPath() {
  std::lock_guard<std::mutex> lock(m_mutex);
  std::map<std::string, size_t> counts;
  for (const Request& r : m_requests)
    if (r.method != "CONNECT") ++counts[r.path];
  return counts;
}

size_t TestHttpServer::Connections() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_accepted;
}

size_t TestHttpServer::ResumedSessions() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_resumed;
}

size_t TestHttpServer::ConnectCount() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_connects;
}

bool TestHttpServer::WaitForRequests(size_t count, int seconds) {
  std::unique_lock<std::mutex> lock(m_mutex);
  return m_changed.wait_for(lock, std::chrono::seconds(seconds), [&] { return m_requests.size() >= count; });
}

bool TestHttpServer::Stopping() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_stop;
}

// Accept loop. It polls in slices to notice a stop. Each accepted socket gets a thread stored in
// m_connections, which only this thread changes until Stop joins it.
void TestHttpServer::Loop() {
  while (!Stopping()) {
    pollfd p{m_listen, POLLIN, 0};
    if (::poll(&p, 1, kSliceMs) <= 0) continue;
    const int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      ++m_accepted;
    }
    // The new thread owns fd; the Connection in Serve closes it on every exit.
    m_connections.emplace_back([this, fd] { Serve(fd); });
  }
}

namespace {

// Reads one request head and its Content-Length body from the connection.
template <class C>
bool ReadRequest(C& c, TestHttpServer::Request* request, bool* expectContinue) {
  // Reads until a blank line ends the head. Bytes past the request stay in c.buffer for the next
  // request on the same connection, or for the tunnel after a CONNECT.
  std::string& data = c.buffer;
  size_t headEnd;
  char chunk[16384];
  while ((headEnd = data.find("\r\n\r\n")) == std::string::npos) {
    const long n = c.Read(chunk, sizeof chunk);
    if (n <= 0) return false;
    data.append(chunk, static_cast<size_t>(n));
  }
  const std::string head = data.substr(0, headEnd);
  data.erase(0, headEnd + 4);
  size_t lineEnd = head.find("\r\n");
  const std::string first = head.substr(0, lineEnd);
  // The method runs up to the first space and the target lies between the first and last spaces.
  // So "POST /stat?v=1 HTTP/1.1" gives POST and /stat?v=1, while a line with only one space fails.
  const size_t a = first.find(' '), b = first.rfind(' ');
  if (a == std::string::npos || a == b) return false;
  request->method = first.substr(0, a);
  request->target = first.substr(a + 1, b - a - 1);
  request->path = PathOf(request->target);
  // Header names are lower-cased, and a later duplicate replaces an earlier one. A line without a
  // colon fails the whole request.
  while (lineEnd != std::string::npos) {
    const size_t start = lineEnd + 2;
    lineEnd = head.find("\r\n", start);
    const std::string line = head.substr(start, lineEnd == std::string::npos ? std::string::npos : lineEnd - start);
    const size_t colon = line.find(':');
    if (colon == std::string::npos) return false;
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(' '));
    request->headers[yla::AsciiLower(line.substr(0, colon))] = value;
  }
  *expectContinue = yla::AsciiLower(request->headers["expect"]) == "100-continue";
  request->headers.erase("expect");
  const auto length = request->headers.find("content-length");
  const size_t size = length == request->headers.end() ? 0 : std::stoul(length->second);
  if (*expectContinue && size > 0 && data.size() < size && !c.Write("HTTP/1.1 100 Continue\r\n\r\n")) return false;
  while (data.size() < size) {
    const long n = c.Read(chunk, sizeof chunk);
    if (n <= 0) return false;
    data.append(chunk, static_cast<size_t>(n));
  }
  request->body = data.substr(0, size);
  data.erase(0, size);
  return true;
}

}  // namespace

// Handles one connection: it performs the TLS handshake if configured, then answers requests in a
// loop. The loop ends when a read fails, the client asks to close, an answer leaves the connection
// unusable, or the per-connection limit is reached.
void TestHttpServer::Serve(int fd) {
  Connection c(this, fd);
  if (m_tls && !c.StartTls(static_cast<SSL_CTX*>(m_tls))) return;
  if (c.Resumed()) {
    std::lock_guard<std::mutex> lock(m_mutex);
    ++m_resumed;
  }
  for (size_t answered = 0;; ++answered) {
    Request request;
    bool expectContinue = false;
    if (!ReadRequest(c, &request, &expectContinue)) return;
    // With answersPerConnection set to N, request N+1 is read, then dropped by closing, without
    // being recorded.
    if (m_options.answersPerConnection && answered >= m_options.answersPerConnection) return;
    // An unauthorized proxy request is recorded and answered with 407 without closing, so the
    // client can send it again with credentials on the same connection.
    if (m_options.proxy && !ProxyAuthorized(request)) {
      {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_requests.push_back(request);
        m_changed.notify_all();
      }
      if (!c.Write("HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"test\"\r\n"
                   "Content-Length: 0\r\n\r\n"))
        return;
      continue;
    }
    // After an authorized CONNECT the connection becomes a raw tunnel and never returns to reading
    // requests.
    if (m_options.proxy && request.method == "CONNECT") {
      {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_requests.push_back(request);
        ++m_connects;
        m_changed.notify_all();
      }
      Tunnel(c, request.target);
      return;
    }
    if (!SendAnswer(c, request)) return;
    if (yla::AsciiLower(request.headers["connection"]) == "close") return;
  }
}

// Every request passes when no proxy user is configured. Otherwise Proxy-Authorization must equal
// "Basic " plus the Base64 of user:password exactly.
bool TestHttpServer::ProxyAuthorized(const Request& request) const {
  if (m_options.proxyUser.empty()) return true;
  const auto found = request.headers.find("proxy-authorization");
  return found != request.headers.end() &&
         found->second == "Basic " + Base64(m_options.proxyUser + ":" + m_options.proxyPassword);
}

// A route for the exact decoded path wins. Otherwise the handler is copied under the lock and run
// outside it. With neither, the default Reply is used, or 404 when routes exist but none matched.
TestHttpServer::Reply TestHttpServer::Answer(const Request& request, Route* route, bool* routed) {
  Handler handler;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = m_routes.find(request.path);
    if (found != m_routes.end()) {
      *route = found->second;
      *routed = true;
    } else {
      handler = m_handler;
    }
  }
  Reply reply;
  if (*routed) {
    reply.status = route->status;
    reply.body = route->body;
    reply.headers = route->headers;
    if (!route->location.empty()) reply.headers.emplace_back("Location", route->location);
  } else if (handler) {
    reply = handler(request);
  } else {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (!m_routes.empty()) reply.status = 404;
  }
  return reply;
}

namespace {

// N of "bytes=N-"; false for any other form (or none).
bool OpenRangeStart(const TestHttpServer::Request& request, size_t* start) {
  // Accepts only the form "bytes=N-": "bytes=100-" gives 100, while "bytes=0-99", "bytes=-5" and
  // "bytes=-" are refused. The size check demands at least one digit, and the digit check demands
  // that the first non-digit be the final '-'.
  const auto found = request.headers.find("range");
  if (found == request.headers.end()) return false;
  const std::string& v = found->second;
  if (v.compare(0, 6, "bytes=") != 0 || v.size() < 8 || v.back() != '-' ||
      v.find_first_not_of("0123456789", 6) != v.size() - 1)
    return false;
  *start = std::stoull(v.substr(6, v.size() - 7));
  return true;
}

}  // namespace

// Returns false whenever the connection must not carry another request, and Serve then closes it.
bool TestHttpServer::SendAnswer(Connection& c, const Request& request) {
  {
    std::unique_lock<std::mutex> lock(m_mutex);
    // Recorded before the hold, so WaitForRequests sees a held request.
    m_requests.push_back(request);
    m_changed.notify_all();
    // Hold parks here. Stop also clears m_held, but the m_stop check below turns that wake-up into
    // a close.
    m_changed.wait_for(lock, kLongWait, [&] { return !m_held || m_stop; });
    if (m_stop) return false;
  }
  Route route;
  bool routed = false;
  Reply reply = Answer(request, &route, &routed);
  // A raw reply is written verbatim and the connection closed, whatever the request was.
  if (!reply.raw.empty()) {
    c.Write(reply.raw);
    return false;
  }
  size_t rangeStart = 0;
  if (routed && route.ranges) {
    reply.headers.emplace_back("Accept-Ranges", "bytes");
    if (reply.status == 200 && OpenRangeStart(request, &rangeStart)) {
      const size_t size = reply.body.size();
      if (rangeStart < size) {
        reply.status = 206;
        reply.headers.emplace_back("Content-Range", "bytes " + std::to_string(rangeStart) + "-" +
                                                        std::to_string(size - 1) + "/" + std::to_string(size));
        reply.body.erase(0, rangeStart);
      } else {
        reply.status = 416;
        reply.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
        reply.body.clear();
      }
    }
  }
  // A route's dropAfter cuts the body after that many bytes and closes, but only for the first
  // route.cuts requests to that path; m_cut counts per path. With cuts set to 2, the third request
  // gets the whole body. HEAD requests and bodies no longer than dropAfter are never cut.
  size_t dropAfter = routed ? route.dropAfter : SIZE_MAX;
  if (dropAfter != SIZE_MAX && dropAfter < reply.body.size() && request.method != "HEAD") {
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_cut[request.path] < route.cuts)
      ++m_cut[request.path];
    else
      dropAfter = SIZE_MAX;
  }
  // When a route's contentLength is set (>= 0) and differs from the real body, it is declared
  // instead. The real bytes still follow, and the connection is then given up.
  const bool lying = routed && route.contentLength >= 0 &&
                     static_cast<unsigned long long>(route.contentLength) != reply.body.size();
  std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " + Reason(reply.status) + "\r\n";
  head += "Content-Length: " + std::to_string(lying ? route.contentLength : static_cast<long long>(reply.body.size())) +
          "\r\n";
  for (const auto& h : reply.headers) head += h.first + ": " + h.second + "\r\n";
  head += "\r\n";
  if (!c.Write(head)) return false;
  // HEAD gets headers only, and a declared length that is off closes the connection here too.
  if (request.method == "HEAD") return !lying;
  const std::string& body = reply.body;
  const size_t end = std::min(dropAfter, body.size());
  size_t sent = 0;
  // Sends the first trickleAfter bytes, then pauses, counted in m_trickling, until
  // ReleaseTrickles, Stop or kLongWait. Only a release lets the rest go. A trickleAfter that is
  // not below end means no pause at all.
  if (routed && route.trickleAfter < end) {
    if (!c.Write(body.data(), route.trickleAfter)) return false;
    sent = route.trickleAfter;
    std::unique_lock<std::mutex> lock(m_mutex);
    ++m_trickling;
    m_changed.notify_all();
    m_changed.wait_for(lock, kLongWait, [&] { return m_trickleReleased || m_stop; });
    --m_trickling;
    if (m_stop || !m_trickleReleased) return false;
  }
  // Example at 1000 bytes per second: 0.25 s after begin, 250 bytes past first are due. Whatever
  // is due and unsent goes out, otherwise the thread sleeps one slice. Counting from first keeps
  // already trickled bytes out of the rate.
  if (routed && route.bytesPerSecond > 0) {
    // As many bytes as the rate allows by now, looked at every slice.
    const auto begin = std::chrono::steady_clock::now();
    const size_t first = sent;
    while (sent < end) {
      if (Stopping()) return false;
      const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
      const size_t due = std::min(end, first + static_cast<size_t>(seconds * static_cast<double>(route.bytesPerSecond)));
      if (due > sent) {
        if (!c.Write(body.data() + sent, due - sent)) return false;
        sent = due;
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(kSliceMs));
      }
    }
  }
  // Sends whatever the trickle and rate steps left, up to the drop point.
  if (end > sent && !c.Write(body.data() + sent, end - sent)) return false;
  if (end < body.size()) return false;  // dropped in the middle
  // A declared length that differs from the body leaves the connection unusable.
  return !lying;
}

bool TestHttpServer::Tunnel(Connection& c, const std::string& target) {
  const size_t colon = target.rfind(':');
  const std::string host = colon == std::string::npos ? target : target.substr(0, colon);
  const int port = colon == std::string::npos ? 443 : std::atoi(target.c_str() + colon + 1);
  if (host != "127.0.0.1" && host != "localhost") {
    c.Write("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n");
    return false;
  }
  const int upstream = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (upstream < 0 || ::connect(upstream, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    if (upstream >= 0) ::close(upstream);
    c.Write("HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n");
    return false;
  }
  bool ok = c.Write("HTTP/1.1 200 Connection established\r\n\r\n");
  // Bytes the client sent right after the CONNECT head are already in c.buffer, and they go
  // upstream first.
  if (ok && !c.buffer.empty()) ok = ::send(upstream, c.buffer.data(), c.buffer.size(), MSG_NOSIGNAL) > 0;
  char chunk[16384];
  while (ok && !Stopping()) {
    pollfd p[2] = {{c.Fd(), POLLIN, 0}, {upstream, POLLIN, 0}};
    // Decrypted TLS bytes waiting inside OpenSSL count as ready without polling, since poll on the
    // descriptor would not report them.
    const int n = c.HasPending() ? 1 : ::poll(p, 2, kSliceMs);
    if (n < 0 && errno != EINTR) break;
    if (n <= 0) continue;
    if (c.HasPending() || (p[0].revents & (POLLIN | POLLHUP | POLLERR))) {
      const long got = c.Read(chunk, sizeof chunk);
      if (got <= 0 || ::send(upstream, chunk, static_cast<size_t>(got), MSG_NOSIGNAL) <= 0) break;
    }
    if (p[1].revents & (POLLIN | POLLHUP | POLLERR)) {
      const long got = ::recv(upstream, chunk, sizeof chunk, 0);
      if (got <= 0 || !c.Write(chunk, static_cast<size_t>(got))) break;
    }
  }
  ::close(upstream);
  return false;
}

}  // namespace testing
}  // namespace network_services
