#pragma once
// An HTTP/1.1 server for tests, on 127.0.0.1 and a port of the system's
// choosing, started per fixture. Each connection has a thread of its own and
// keeps its connection alive between requests. Answers come from routes (per
// path: status, body, headers, a redirect, a lying Content-Length, a drop in
// the middle, a trickle held until released, a paced body, ranges honoured or
// not) or from a handler; requests are recorded and counted per path.
// Optional modes:
// - TLS, with a certificate made at start (CertificatePem() to trust it);
// - proxy: absolute-form requests are served from the same routes, CONNECT
//   opens a tunnel to a port on 127.0.0.1, and Proxy-Authorization is checked
//   against the given user and password (Basic; 407 without it).
// Every wait is bounded, so a broken client cannot hang a test.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace network_services {
namespace testing {

// A private key and a self-signed certificate for 127.0.0.1 and localhost,
// made with libcrypto; nothing of it is stored.
struct TestCertificate {
  std::string certificatePem;
  std::string keyPem;
  static TestCertificate Make();
};

class TestHttpServer {
 public:
  struct Request {
    std::string method;
    std::string target;  // as sent: origin-form, absolute-form or host:port
    std::string path;    // the path of the target without its query
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
  };
  struct Reply {
    int status = 200;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    // Sent as it is instead of a built answer when not empty.
    std::string raw;
  };
  typedef std::function<Reply(const Request&)> Handler;

  struct Route {
    int status = 200;
    std::string body;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string location;  // a Location header (for 3xx)
    // Declared instead of the body's real length when not negative.
    long long contentLength = -1;
    // The connection is closed after this many body bytes.
    size_t dropAfter = SIZE_MAX;
    // How many answers dropAfter cuts; the ones after are whole.
    size_t cuts = SIZE_MAX;
    // After this many body bytes the answer waits for ReleaseTrickles() (or
    // the server's stop) before it sends the rest.
    size_t trickleAfter = SIZE_MAX;
    // Not 0: the body goes out at this many bytes a second.
    size_t bytesPerSecond = 0;
    // "Range: bytes=N-" is answered with 206 and the rest of the body from N
    // (416 when N is at or past its end); false: the range is ignored (200
    // with the whole body), as by a server that does not do ranges.
    bool ranges = false;

    static Route WithStatus(int status) {
      Route r;
      r.status = status;
      return r;
    }
  };

  struct Options {
    bool tls = false;
    bool proxy = false;
    std::string proxyUser;  // empty: no authentication asked
    std::string proxyPassword;
    // Not 0: after this many answers a connection takes the next request and
    // closes without answering (as a server or proxy does that closes a kept
    // connection just as the client sends on it).
    size_t answersPerConnection = 0;

    static Options Tls() {
      Options o;
      o.tls = true;
      return o;
    }
    static Options Proxy(std::string user = std::string(), std::string password = std::string()) {
      Options o;
      o.proxy = true;
      o.proxyUser = std::move(user);
      o.proxyPassword = std::move(password);
      return o;
    }
  };

  TestHttpServer();
  explicit TestHttpServer(const Options& options);
  ~TestHttpServer();
  TestHttpServer(const TestHttpServer&) = delete;
  TestHttpServer& operator=(const TestHttpServer&) = delete;

  void Stop();

  bool Ok() const { return m_port != 0; }
  uint16_t Port() const { return m_port; }
  // "http://127.0.0.1:port" + path ("https://" in TLS mode).
  std::string Base() const;
  std::u16string Url(const std::string& path = "/stat") const;
  const std::string& CertificatePem() const { return m_certificate.certificatePem; }

  void SetRoute(const std::string& path, const Route& route);
  void SetRouteBody(const std::string& path, const std::string& body);
  void RemoveRoute(const std::string& path);
  // Requests not matched by a route. Without handler and routes: 200, empty.
  void SetHandler(Handler handler);
  void SetStatus(int status);

  // Held answers wait (bounded by Stop) until Release.
  void Hold();
  void Release();
  // Waits until an answer is held at its trickle point.
  bool WaitForTrickle(int seconds = 20);
  void ReleaseTrickles();

  std::vector<Request> Requests();
  size_t Count();
  size_t Count(const std::string& path);
  // Requests per path (CONNECT not counted).
  std::map<std::string, size_t> CountsByPath();
  size_t ConnectCount();
  // Connections accepted so far.
  size_t Connections();
  // TLS connections that resumed an earlier session.
  size_t ResumedSessions();
  bool WaitForRequests(size_t count, int seconds = 20);

 private:
  class Connection;
  void Loop();
  void Serve(int fd);
  bool Stopping();
  Reply Answer(const Request& request, Route* route, bool* routed);
  bool SendAnswer(Connection& c, const Request& request);
  bool Tunnel(Connection& c, const std::string& target);
  bool ProxyAuthorized(const Request& request) const;

  Options m_options;
  TestCertificate m_certificate;
  void* m_tls = nullptr;  // SSL_CTX
  int m_listen = -1;
  uint16_t m_port = 0;
  std::thread m_thread;
  std::vector<std::thread> m_connections;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_stop = false;
  bool m_held = false;
  bool m_trickleReleased = false;
  size_t m_trickling = 0;
  size_t m_connects = 0;
  size_t m_accepted = 0;
  size_t m_resumed = 0;
  Handler m_handler;
  std::map<std::string, Route> m_routes;
  std::map<std::string, size_t> m_cut;  // answers cut so far, per path
  std::vector<Request> m_requests;
};

}  // namespace testing
}  // namespace network_services
