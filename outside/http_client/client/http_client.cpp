#include "client/http_client.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "yla/rtl/result/result_text.h"
#include "yla/rtl/trace/trace_stream.h"
#include "yla/rtl/types/text_conversion.h"

namespace network_services {

namespace {

constexpr const char* kPrefix = "http_client\t";
constexpr int kSliceMs = 50;
constexpr uint64_t kMaxBodyBytes = 64u << 20;
// Answers that are not HTTP.
constexpr yla::result_t kMalformedResponse = yla::eInvalidResult;

uint64_t NowMs() {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

std::string Narrow(const yla::string_t& s) { return std::string(s.data(), s.size()); }

yla::result_t ReadBody(yla::IIO* body, std::string* out) {
  if (!body) return yla::sOk;
  char buffer[16384];
  for (;;) {
    uint32_t read = 0;
    yla::result_t r = body->Read(buffer, sizeof buffer, &read);
    if (yla::Failed(r)) return r;
    if (read == 0) return yla::sOk;
    if (out->size() + read > kMaxBodyBytes) return yla::eInvalidSize;
    out->append(buffer, read);
  }
}

template <class T, class I, class... Args>
yla::result_t MakeObject(yla::IServiceLocator* locator, I** out, Args&&... args) {
  yla::result_t r = yla::sOk;
  auto* obj = yla::NewLocatorObject<T>(locator, &r, std::forward<Args>(args)...);
  if (!obj) return r;
  r = obj->QueryInterface(I::IID, reinterpret_cast<void**>(out));
  obj->Release();
  return r;
}

}  // namespace

yla::result_t HttpClientFactory::CreateHttpClient(IHttpClient** out) {
  if (!out) return yla::eInvalidArgument;
  *out = nullptr;
  return MakeObject<HttpClient>(GetLocator(), out);
}

// ---------------------------------------------------------------------------

HttpRequest::HttpRequest(yla::IServiceLocator* locator, RequestPlan plan, IAsyncHttpRequestCallback* callback)
    : ObjectRootEx(locator),
      m_plan(std::move(plan)),
      m_callback(callback),
      m_completion(std::make_shared<Completion>()) {}

HttpRequest::~HttpRequest() = default;

void HttpRequest::Completion::Finish(yla::result_t r) {
  std::lock_guard<std::mutex> lock(mutex);
  result = r;
  finished = true;
  done.notify_all();
}

yla::result_t HttpRequest::GetState() {
  std::lock_guard<std::mutex> lock(m_completion->mutex);
  return m_completion->finished ? m_completion->result : yla::sFalse;
}

yla::result_t HttpRequest::Wait(uint32_t timeoutMs) {
  Completion& c = *m_completion;
  std::unique_lock<std::mutex> lock(c.mutex);
  if (timeoutMs == UINT32_MAX) {
    c.done.wait(lock, [&] { return c.finished; });
    return yla::sOk;
  }
  return c.done.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return c.finished; }) ? yla::sOk
                                                                                                 : yla::eTimeout;
}

yla::result_t HttpRequest::Cancel() {
  m_cancelled = true;
  std::lock_guard<std::mutex> lock(m_completion->mutex);
  return m_completion->finished ? yla::sFalse : yla::sOk;
}

yla::result_t HttpRequest::Start() {
  AddRef();
  try {
    std::thread([this] {
      const yla::result_t r = Run();
      std::shared_ptr<Completion> completion = m_completion;
      // May destroy the request: nothing of it is used after this.
      Release();
      completion->Finish(r);
    }).detach();
    return yla::sOk;
  } catch (...) {
    Release();
    return yla::ResultFromCurrentException();
  }
}

yla::result_t HttpRequest::RunHere(HttpResponse* response) {
  ResponseParser parser;
  yla::result_t r = Perform(&parser);
  if (yla::Succeeded(r)) {
    response->statusCode = parser.Status();
    response->headers.clear();
    for (const auto& h : parser.Headers())
      response->headers.push_back(HttpHeader{yla::string_t(h.first.c_str(), static_cast<uint32_t>(h.first.size())),
                                             yla::string_t(h.second.c_str(), static_cast<uint32_t>(h.second.size()))});
    response->body.assign(parser.Body().data(), static_cast<uint32_t>(parser.Body().size()));
  }
  return r;
}

yla::result_t HttpRequest::Run() {
  HttpResponse response;
  yla::result_t r;
  try {
    r = RunHere(&response);
  } catch (...) {
    r = yla::ResultFromCurrentException();
  }
  if (yla::Failed(r))
    yla::Trace(GetTracer(), 700, kPrefix, "Request to ", m_plan.url, " failed: ", yla::ResultCode(r));
  if (m_callback) {
    if (yla::Succeeded(r))
      m_callback->OnRequestCompleted(m_plan.url, response);
    else
      m_callback->OnRequestFailed(m_plan.url, r);
    m_callback.reset();
  }
  return r;
}

yla::result_t HttpRequest::PollSocket(int fd, short events, uint64_t deadline) {
  for (;;) {
    if (m_cancelled) return yla::eCancelled;
    const uint64_t now = NowMs();
    if (now >= deadline) return yla::eTimeout;
    pollfd p{fd, events, 0};
    const int slice = static_cast<int>(std::min<uint64_t>(kSliceMs, deadline - now));
    const int n = ::poll(&p, 1, slice);
    if (n < 0) {
      if (errno == EINTR) continue;
      return yla::ResultFromErrno(errno);
    }
    if (n > 0) return yla::sOk;
  }
}

yla::result_t HttpRequest::Connect(int* socketOut, uint64_t deadline) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string port = std::to_string(m_plan.target.port);
  if (::getaddrinfo(m_plan.target.host.c_str(), port.c_str(), &hints, &found) != 0 || !found) return yla::eNotFound;
  yla::result_t r = yla::eNotFound;
  const uint64_t connectDeadline = std::min<uint64_t>(deadline, NowMs() + m_plan.connectTimeoutMs);
  for (addrinfo* a = found; a; a = a->ai_next) {
    int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, a->ai_protocol);
    if (fd < 0) {
      r = yla::ResultFromErrno(errno);
      continue;
    }
    if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0) {
      *socketOut = fd;
      r = yla::sOk;
      break;
    }
    if (errno != EINPROGRESS) {
      r = yla::ResultFromErrno(errno);
      ::close(fd);
      continue;
    }
    r = PollSocket(fd, POLLOUT, connectDeadline);
    if (yla::Succeeded(r)) {
      int error = 0;
      socklen_t size = sizeof error;
      if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) error = errno;
      if (error == 0) {
        *socketOut = fd;
        break;
      }
      r = yla::ResultFromErrno(error);
    }
    ::close(fd);
    if (r == yla::eCancelled || r == yla::eTimeout) break;
  }
  ::freeaddrinfo(found);
  return r;
}

yla::result_t HttpRequest::Perform(ResponseParser* parser) {
  const uint64_t deadline = NowMs() + m_plan.requestTimeoutMs;
  int fd = -1;
  yla::result_t r = Connect(&fd, deadline);
  if (yla::Failed(r)) return r;

  size_t sent = 0;
  while (sent < m_plan.text.size()) {
    r = PollSocket(fd, POLLOUT, deadline);
    if (yla::Failed(r)) break;
    const ssize_t n = ::send(fd, m_plan.text.data() + sent, m_plan.text.size() - sent, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
      r = yla::ResultFromErrno(errno);
      break;
    }
    sent += static_cast<size_t>(n);
  }
  char buffer[16384];
  while (yla::Succeeded(r)) {
    r = PollSocket(fd, POLLIN, deadline);
    if (yla::Failed(r)) break;
    const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
      r = yla::ResultFromErrno(errno);
      break;
    }
    const ResponseParser::State state = n == 0 ? parser->Finish() : parser->Feed(buffer, static_cast<size_t>(n));
    if (state == ResponseParser::State::kComplete) break;
    if (state == ResponseParser::State::kMalformed) r = kMalformedResponse;
    if (state == ResponseParser::State::kTooLarge) r = yla::eInvalidSize;
  }
  ::close(fd);
  return r;
}

// ---------------------------------------------------------------------------

yla::result_t HttpClient::SetConnectTimeout(uint32_t ms) {
  if (ms == 0) return yla::eInvalidArgument;
  std::lock_guard<std::mutex> lock(m_mutex);
  m_connectTimeoutMs = ms;
  return yla::sOk;
}

yla::result_t HttpClient::SetRequestTimeout(uint32_t ms) {
  if (ms == 0) return yla::eInvalidArgument;
  std::lock_guard<std::mutex> lock(m_mutex);
  m_requestTimeoutMs = ms;
  return yla::sOk;
}

yla::result_t HttpClient::SetUserAgent(const yla::string_t& userAgent) {
  try {
    std::string text = Narrow(userAgent);
    if (text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) return yla::eInvalidArgument;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_userAgent = std::move(text);
    return yla::sOk;
  } catch (...) {
    return yla::ResultFromCurrentException();
  }
}

yla::result_t HttpClient::SetProxy(const yla::wstring_t&) { return yla::eNotImplemented; }

yla::result_t HttpClient::Plan(const yla::wstring_t& url, const http_headers_t& headers, const uint32_t* method,
                               yla::IIO* body, RequestPlan* plan) {
  if (!method || (*method != kHttpGet && *method != kHttpPost)) return yla::eInvalidArgument;
  yla::string_t utf8;
  yla::result_t r = yla::Utf16ToUtf8(url.data(), url.data() + url.size(), utf8, 0);
  if (yla::Failed(r)) return r;
  r = ParseHttpUrl(Narrow(utf8), &plan->target);
  if (r == yla::eNotSupported) {
    yla::Trace(GetTracer(), 300, kPrefix, "Cannot request ", url, ": https is not supported by this client");
    return r;
  }
  if (yla::Failed(r)) return r;
  std::string content;
  r = ReadBody(body, &content);
  if (yla::Failed(r)) return r;
  HeaderList list;
  for (const HttpHeader& h : headers) list.emplace_back(Narrow(h.name), Narrow(h.value));
  std::string userAgent;
  {
    std::lock_guard<std::mutex> lock(m_mutex);
    userAgent = m_userAgent;
    plan->connectTimeoutMs = m_connectTimeoutMs;
    plan->requestTimeoutMs = m_requestTimeoutMs;
  }
  r = BuildRequest(*method == kHttpPost ? "POST" : "GET", plan->target, list, userAgent, content, &plan->text);
  if (yla::Failed(r)) return r;
  plan->url = url;
  return yla::sOk;
}

yla::result_t HttpClient::MakeRequest(const yla::wstring_t& url, const http_headers_t& headers,
                                      const uint32_t* method, yla::IIO* body, HttpResponse* response) {
  if (!response) return yla::eInvalidArgument;
  try {
    RequestPlan plan;
    yla::result_t r = Plan(url, headers, method, body, &plan);
    if (yla::Failed(r)) return r;
    yla::objptr_t<IHttpRequest> request;
    r = MakeObject<HttpRequest>(GetLocator(), request.receive(), std::move(plan),
                                static_cast<IAsyncHttpRequestCallback*>(nullptr));
    if (yla::Failed(r)) return r;
    return static_cast<HttpRequest*>(request.get())->RunHere(response);
  } catch (...) {
    return yla::ResultFromCurrentException();
  }
}

yla::result_t HttpClient::MakeRequestAsync(const yla::wstring_t& url, const http_headers_t& headers,
                                           const uint32_t* method, yla::IIO* body, uint32_t flags,
                                           IAsyncHttpRequestCallback* callback, IHttpRequest** out) {
  if (!out) return yla::eInvalidArgument;
  *out = nullptr;
  if (flags != 0 || !callback) return yla::eInvalidArgument;
  try {
    RequestPlan plan;
    yla::result_t r = Plan(url, headers, method, body, &plan);
    if (yla::Failed(r)) return r;
    yla::objptr_t<IHttpRequest> request;
    r = MakeObject<HttpRequest>(GetLocator(), request.receive(), std::move(plan), callback);
    if (yla::Failed(r)) return r;
    r = static_cast<HttpRequest*>(request.get())->Start();
    if (yla::Failed(r)) return r;
    *out = request.detach();
    return yla::sOk;
  } catch (...) {
    return yla::ResultFromCurrentException();
  }
}

yla::result_t HttpClient::UpdateCertificates(const CertificateList* certificates) {
  if (!certificates || (certificates->begin == nullptr) != (certificates->end == nullptr) ||
      certificates->end < certificates->begin)
    return yla::eInvalidArgument;
  try {
    std::vector<std::vector<uint8_t>> copies;
    for (const yla::ByteRange* c = certificates->begin; c != certificates->end; ++c) {
      if (c->end < c->begin || (!c->begin && c->end)) return yla::eInvalidArgument;
      copies.emplace_back(c->begin, c->end);
    }
    std::lock_guard<std::mutex> lock(m_mutex);
    m_certificates.swap(copies);
    return yla::sOk;
  } catch (...) {
    return yla::ResultFromCurrentException();
  }
}

size_t HttpClient::CertificateCount() {
  std::lock_guard<std::mutex> lock(m_mutex);
  return m_certificates.size();
}

yla::result_t HttpClientGetObjectFactory(yla::IServiceLocator* locator, yla::clsid_t clsid,
                                         yla::IObjectFactory** out) {
  if (!out) return yla::eInvalidArgument;
  if (clsid == HttpClientFactory::CLSID) return yla::MakeClassFactory<HttpClientFactory>(locator, out);
  *out = nullptr;
  return yla::eNotImplemented;
}

}  // namespace network_services
