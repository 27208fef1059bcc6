#pragma once
// A small HTTP/1.1 server for tests, on 127.0.0.1 and a port of the system's
// choosing. It serves one connection at a time, records each request and
// answers from a handler (200 with an empty body by default). Every wait is
// bounded, so a broken client cannot hang a test.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace network_services {
namespace testing {

class TestHttpServer {
 public:
  struct Request {
    std::string method;
    std::string target;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
  };
  struct Reply {
    int status = 200;
    std::string body;
    // Sent as it is instead of a built answer when not empty.
    std::string raw;
  };
  typedef std::function<Reply(const Request&)> Handler;

  TestHttpServer() {
    m_listen = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t size = sizeof address;
    if (m_listen < 0 || ::bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(m_listen, 16) != 0 || ::getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &size) != 0)
      return;
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this] { Loop(); });
  }
  ~TestHttpServer() { Stop(); }

  void Stop() {
    {
      std::lock_guard<std::mutex> lock(m_mutex);
      m_stop = true;
      m_held = false;
      m_changed.notify_all();
    }
    if (m_thread.joinable()) m_thread.join();
    if (m_listen >= 0) ::close(m_listen);
    m_listen = -1;
  }

  bool Ok() const { return m_port != 0; }
  uint16_t Port() const { return m_port; }
  std::u16string Url(const std::string& path = "/stat") const {
    std::string text = "http://127.0.0.1:" + std::to_string(m_port) + path;
    return std::u16string(text.begin(), text.end());
  }

  void SetHandler(Handler handler) {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_handler = std::move(handler);
  }
  void SetStatus(int status) {
    SetHandler([status](const Request&) {
      Reply reply;
      reply.status = status;
      return reply;
    });
  }
  // Held answers wait (bounded by Stop) until Release.
  void Hold() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_held = true;
  }
  void Release() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_held = false;
    m_changed.notify_all();
  }

  std::vector<Request> Requests() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
  }
  // Requests received so far, including one whose answer is held.
  size_t Count() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests.size();
  }
  bool WaitForRequests(size_t count, int seconds = 20) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::seconds(seconds), [&] { return m_requests.size() >= count; });
  }

 private:
  void Loop() {
    while (!Stopping()) {
      pollfd p{m_listen, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      int fd = ::accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      Serve(fd);
      ::close(fd);
    }
  }

  bool Stopping() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_stop;
  }

  // Reads until the head and a Content-Length body are in, for at most 10 s.
  bool ReadRequest(int fd, Request* request) {
    std::string data;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    size_t headEnd = std::string::npos, length = 0;
    while (std::chrono::steady_clock::now() < end && !Stopping()) {
      if (headEnd == std::string::npos) {
        headEnd = data.find("\r\n\r\n");
        if (headEnd != std::string::npos) {
          if (!ParseHead(data.substr(0, headEnd), request)) return false;
          auto it = request->headers.find("content-length");
          length = it == request->headers.end() ? 0 : std::stoul(it->second);
        }
      }
      if (headEnd != std::string::npos && data.size() >= headEnd + 4 + length) {
        request->body = data.substr(headEnd + 4, length);
        return true;
      }
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      char buffer[8192];
      ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      if (n <= 0) return false;
      data.append(buffer, static_cast<size_t>(n));
    }
    return false;
  }

  static bool ParseHead(const std::string& head, Request* request) {
    size_t lineEnd = head.find("\r\n");
    const std::string first = head.substr(0, lineEnd);
    const size_t a = first.find(' '), b = first.rfind(' ');
    if (a == std::string::npos || a == b) return false;
    request->method = first.substr(0, a);
    request->target = first.substr(a + 1, b - a - 1);
    while (lineEnd != std::string::npos) {
      const size_t start = lineEnd + 2;
      lineEnd = head.find("\r\n", start);
      std::string line = head.substr(start, lineEnd == std::string::npos ? std::string::npos : lineEnd - start);
      const size_t colon = line.find(':');
      if (colon == std::string::npos) return false;
      std::string name = line.substr(0, colon);
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      std::string value = line.substr(colon + 1);
      value.erase(0, value.find_first_not_of(' '));
      request->headers[name] = value;
    }
    return true;
  }

  void Serve(int fd) {
    Request request;
    if (!ReadRequest(fd, &request)) return;
    Handler handler;
    {
      std::unique_lock<std::mutex> lock(m_mutex);
      m_requests.push_back(request);
      m_changed.notify_all();
      handler = m_handler;
      m_changed.wait_for(lock, std::chrono::seconds(30), [&] { return !m_held || m_stop; });
    }
    Reply reply = handler ? handler(request) : Reply();
    std::string text = reply.raw;
    if (text.empty())
      text = "HTTP/1.1 " + std::to_string(reply.status) + " Status\r\nContent-Length: " +
             std::to_string(reply.body.size()) + "\r\nConnection: close\r\n\r\n" + reply.body;
    size_t sent = 0;
    while (sent < text.size()) {
      ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) return;
      sent += static_cast<size_t>(n);
    }
    ::shutdown(fd, SHUT_WR);
  }

  int m_listen = -1;
  uint16_t m_port = 0;
  std::thread m_thread;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  bool m_stop = false;
  bool m_held = false;
  Handler m_handler;
  std::vector<Request> m_requests;
};

}  // namespace testing
}  // namespace network_services
