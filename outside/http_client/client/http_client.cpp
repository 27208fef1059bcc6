/*
 * Implements an HTTP client on a Transfer wrapper that reports curl codes, with requests that run
 * either on the calling thread or on a detached thread. HttpClient keeps its settings under
 * m_mutex. Plan validates the URL and headers, reads the whole body and copies the settings into a
 * RequestPlan. MakeRequest runs that plan in place, while MakeRequestAsync gives it to an
 * HttpRequest whose thread reports to the callback and then signals a shared Completion.
 * Completion can outlive the request, so Wait, GetState and Cancel keep working after the thread
 * drops its reference.
 */
#include "client/http_client.h"

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "yla/rtl/result/result_text.h"
#include "yla/rtl/trace/trace_stream.h"
#include "yla/rtl/types/text_conversion.h"

namespace network_services {

namespace {

constexpr const char* kPrefix = "http_client\t";
// 64 MiB, the cap for both request and response bodies.
constexpr uint64_t kMaxBodyBytes = 64u << 20;

std::string Narrow(const yla::string_t& s) { return std::string(s.data(), s.size()); }

// A null body means an empty one. Reads 16 KiB chunks until a read returns zero bytes; a chunk
// that would push the total past the cap fails the whole read with eInvalidSize, so a body one
// byte over 64 MiB is rejected.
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

// Any byte up to space counts, and so does DEL; bytes 0x80 and above pass, so UTF-8 text is
// allowed.
bool HasControlOrBlank(const std::string& s) {
  for (unsigned char c : s)
    if (c <= 0x20 || c == 0x7f) return true;
  return false;
}

// What the callback hears for a transfer that brought no answer.
yla::result_t ResultOf(const TransferResult& t) {
  // kNone, kNotFound, kServerError and kHttpStatus all give sOk, so RunHere goes on to fill the
  // response with its status code instead of failing.
  switch (t.failure) {
    case TransferFailure::kNone:
    case TransferFailure::kNotFound:
    case TransferFailure::kServerError:
    case TransferFailure::kHttpStatus:
      return yla::sOk;
    case TransferFailure::kBadRange:
      return yla::eUnexpected;
    case TransferFailure::kCancelled:
      return yla::eCancelled;
    case TransferFailure::kRefusedByReceiver:
      return yla::eInvalidSize;
    case TransferFailure::kBadAddress:
      return yla::eInvalidArgument;
    case TransferFailure::kInternal:
      return t.code == CURLE_OUT_OF_MEMORY ? yla::eOutOfMemory : yla::eUnexpected;
    case TransferFailure::kNetwork:
      // Network failures fall through to be sorted by their curl code.
      break;
  }
  switch (t.code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return yla::eNotFound;
    case CURLE_OPERATION_TIMEDOUT:
      return yla::eTimeout;
    case CURLE_COULDNT_CONNECT:
      // A refused connection is reported as the errno-based result rather than eFail.
      return yla::ResultFromErrno(ECONNREFUSED);
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CACERT_BADFILE:
      return yla::eInvalidSignature;
    default:
      return yla::eFail;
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

// Each non-empty entry is tried as PEM, then as DER, and skipped if it is neither. Parsed
// certificates are re-encoded and joined as PEM, and usable, when given, receives their number:
// for {PEM cert, empty, junk, DER cert} it is 2 and the string holds two PEM blocks.
std::string TrustPemOf(const std::vector<std::vector<uint8_t>>& certificates, size_t* usable) {
  std::string pem;
  size_t count = 0;
  for (const std::vector<uint8_t>& c : certificates) {
    if (c.empty()) continue;
    X509* x = nullptr;
    BIO* in = BIO_new_mem_buf(c.data(), static_cast<int>(c.size()));
    if (in) x = PEM_read_bio_X509(in, nullptr, nullptr, nullptr);
    BIO_free(in);
    if (!x) {
      // d2i_X509 advances the pointer it is given, hence the local copy.
      const unsigned char* p = c.data();
      x = d2i_X509(nullptr, &p, static_cast<long>(c.size()));
    }
    if (!x) continue;
    BIO* out = BIO_new(BIO_s_mem());
    // A certificate that parses but fails to re-encode is not counted.
    if (out && PEM_write_bio_X509(out, x) == 1) {
      char* data = nullptr;
      const long size = BIO_get_mem_data(out, &data);
      pem.append(data, static_cast<size_t>(size));
      ++count;
    }
    BIO_free(out);
    X509_free(x);
  }
  if (usable) *usable = count;
  return pem;
}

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
      m_completion(std::make_shared<Completion>()) {
  // The transfer reads this request's own cancel flag through the pointer, so a later Cancel is
  // visible to it.
  m_plan.options.cancel = &m_cancelled;
}

HttpRequest::~HttpRequest() = default;

void HttpRequest::Completion::Finish(yla::result_t r) {
  std::lock_guard<std::mutex> lock(mutex);
  result = r;
  finished = true;
  done.notify_all();
}

yla::result_t HttpRequest::GetState() {
  std::lock_guard<std::mutex> lock(m_completion->mutex);
  // sFalse while the request still runs; afterwards, the result Run returned.
  return m_completion->finished ? m_completion->result : yla::sFalse;
}

yla::result_t HttpRequest::Wait(uint32_t timeoutMs) {
  Completion& c = *m_completion;
  std::unique_lock<std::mutex> lock(c.mutex);
  // UINT32_MAX waits without limit. The predicate guards against spurious wakeups and returns at
  // once if Finish has already run.
  if (timeoutMs == UINT32_MAX) {
    c.done.wait(lock, [&] { return c.finished; });
    return yla::sOk;
  }
  return c.done.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return c.finished; }) ? yla::sOk
                                                                                                 : yla::eTimeout;
}

// The flag is set even after the request finished; the result only tells whether it was still
// running: sOk if so, sFalse if not.
yla::result_t HttpRequest::Cancel() {
  m_cancelled = true;
  std::lock_guard<std::mutex> lock(m_completion->mutex);
  return m_completion->finished ? yla::sFalse : yla::sOk;
}

yla::result_t HttpRequest::Start() {
  // The thread's reference is taken before the thread exists and given back in the catch if it
  // cannot start, so the request cannot vanish while the thread runs.
  AddRef();
  try {
    std::thread([this] {
      const yla::result_t r = Run();
      // The thread's libcrypto state goes now, not at some point after the
      // caller has seen the request finished.
      OPENSSL_thread_stop();
      // The pointer is copied out before Release, because Release may destroy the request together
      // with m_completion.
      std::shared_ptr<Completion> completion = m_completion;
      // May destroy the request: nothing of it is used after this.
      Release();
      // Finish comes last, so once Wait returns the callback has already run.
      completion->Finish(r);
    }).detach();
    return yla::sOk;
  } catch (...) {
    Release();
    return yla::ResultFromCurrentException();
  }
}

// Runs the transfer on the calling thread and fills response only on success.
yla::result_t HttpRequest::RunHere(HttpResponse* response) {
  std::string body;
  bool tooLarge = false;
  TransferResult t;
  std::vector<std::pair<std::string, std::string>> headers;
  {
    // Transfer lives only inside this block, so its resources are gone before the response is
    // built.
    Transfer transfer(m_plan.options);
    t = transfer.Perform(m_plan.request, [&](const char* data, size_t size) {
      // Returning false stops the transfer; the body never exceeds 64 MiB, and tooLarge records
      // why it stopped, for the trace.
      if (body.size() + size > kMaxBodyBytes) {
        tooLarge = true;
        return false;
      }
      body.append(data, size);
      return true;
    });
    headers = transfer.ResponseHeaders();
    // When the transfer failed, the error body replaces whatever was received.
    if (!t.Ok()) body = transfer.ErrorBody();
  }
  const yla::result_t r = ResultOf(t);
  if (yla::Failed(r)) {
    yla::Trace(GetTracer(), 700, kPrefix, "Request to ", m_plan.url, " failed: ", t.message.c_str(),
               tooLarge ? " (answer too large)" : "");
    return r;
  }
  // The status is narrowed to 16 bits; headers and body are copied into yla strings with explicit
  // lengths.
  response->statusCode = static_cast<uint16_t>(t.status);
  response->headers.clear();
  for (const auto& h : headers)
    response->headers.push_back(HttpHeader{yla::string_t(h.first.c_str(), static_cast<uint32_t>(h.first.size())),
                                           yla::string_t(h.second.c_str(), static_cast<uint32_t>(h.second.size()))});
  response->body.assign(body.data(), static_cast<uint32_t>(body.size()));
  return yla::sOk;
}

yla::result_t HttpRequest::Run() {
  HttpResponse response;
  yla::result_t r;
  try {
    r = RunHere(&response);
  } catch (...) {
    // Exceptions from RunHere become the result, so the callback hears of every outcome exactly
    // once.
    r = yla::ResultFromCurrentException();
  }
  if (m_callback) {
    if (yla::Succeeded(r))
      m_callback->OnRequestCompleted(m_plan.url, response);
    else
      m_callback->OnRequestFailed(m_plan.url, r);
    // Released here, on the worker thread, before Completion is signalled.
    m_callback.reset();
  }
  return r;
}

// ---------------------------------------------------------------------------

yla::result_t HttpClient::SetConnectTimeout(uint32_t ms) {
  // Zero is refused rather than taken to mean no limit.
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
    // CR, LF and NUL would break the header line, so they are refused; all other bytes are kept.
    if (text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) return yla::eInvalidArgument;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_userAgent = std::move(text);
    return yla::sOk;
  } catch (...) {
    return yla::ResultFromCurrentException();
  }
}

yla::result_t HttpClient::SetProxy(const yla::wstring_t& proxy) {
  try {
    yla::string_t utf8;
    yla::result_t r = yla::Utf16ToUtf8(proxy.data(), proxy.data() + proxy.size(), utf8, 0);
    if (yla::Failed(r)) return r;
    std::string text = Narrow(utf8);
    if (HasControlOrBlank(text)) return yla::eInvalidArgument;
    if (!text.empty() && text.find("://") == std::string::npos) text = "http://" + text;
    // Credentials never travel inside the address.
    if (!text.empty() && (SchemeOf(text).empty() || text.find('@') != std::string::npos))
      return yla::eInvalidArgument;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_proxy = std::move(text);
    return yla::sOk;
  } catch (...) {
    return yla::ResultFromCurrentException();
  }
}

yla::result_t HttpClient::Plan(const yla::wstring_t& url, const http_headers_t& headers, const uint32_t* method,
                               yla::IIO* body, RequestPlan* plan) {
  // Only GET and POST are accepted; a null method pointer is refused too.
  if (!method || (*method != kHttpGet && *method != kHttpPost)) return yla::eInvalidArgument;
  yla::string_t utf8;
  yla::result_t r = yla::Utf16ToUtf8(url.data(), url.data() + url.size(), utf8, 0);
  if (yla::Failed(r)) return r;
  plan->request.url = Narrow(utf8);
  if (SchemeOf(plan->request.url).empty() || HasControlOrBlank(plan->request.url)) return yla::eInvalidArgument;
  plan->request.post = *method == kHttpPost;
  // The body is read in full now, before any transfer, so the caller's stream is not touched
  // later.
  r = ReadBody(body, &plan->request.body);
  if (yla::Failed(r)) return r;
  for (const HttpHeader& h : headers) {
    std::string name = Narrow(h.name), value = Narrow(h.value);
    // A header name must be non-empty, with no blank, control byte or colon; a value may hold
    // anything except CR, LF and NUL.
    if (name.empty() || HasControlOrBlank(name) || name.find(':') != std::string::npos ||
        value.find_first_of(std::string("\r\n\0", 3)) != std::string::npos)
      return yla::eInvalidArgument;
    plan->request.headers.emplace_back(std::move(name), std::move(value));
  }
  {
    // Settings are copied under the lock, so a setter running at the same time affects only later
    // plans.
    std::lock_guard<std::mutex> lock(m_mutex);
    plan->options.userAgent = m_userAgent;
    plan->options.connectTimeoutMs = m_connectTimeoutMs;
    plan->options.totalTimeoutMs = m_requestTimeoutMs;
    plan->options.proxy.url = m_proxy;
    plan->options.extraTrustPem = m_trustPem;
  }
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
    // No callback and no thread: the plan runs right here, and request is released on return.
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
  // Any non-zero flags value is refused, and so is a missing callback.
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
  // begin and end must be both null or both set, with end not before begin; both null is an empty
  // list, which clears the stored certificates.
  if (!certificates || (certificates->begin == nullptr) != (certificates->end == nullptr) ||
      certificates->end < certificates->begin)
    return yla::eInvalidArgument;
  try {
    std::vector<std::vector<uint8_t>> copies;
    for (const yla::ByteRange* c = certificates->begin; c != certificates->end; ++c) {
      // An entry is refused when reversed or when only its end is set, and the old list stays in
      // place. An empty entry is kept but counts as neither given nor usable.
      if (c->end < c->begin || (!c->begin && c->end)) return yla::eInvalidArgument;
      copies.emplace_back(c->begin, c->end);
    }
    size_t usable = 0;
    std::string pem = TrustPemOf(copies, &usable);
    size_t given = 0;
    for (const auto& c : copies) given += !c.empty();
    // Traced at level 500 only when some entries were unusable, with their number.
    if (usable < given)
      yla::Trace(GetTracer(), 500, kPrefix, "Certificates that are neither PEM nor DER are not used: ",
                 static_cast<uint32_t>(given - usable));
    // The list and the PEM text are replaced together under one lock, so a plan never sees one
    // without the other.
    std::lock_guard<std::mutex> lock(m_mutex);
    m_certificates.swap(copies);
    m_trustPem.swap(pem);
    return yla::sOk;
  } catch (...) {
    return yla::ResultFromCurrentException();
  }
}

size_t HttpClient::CertificateCount() {
  std::lock_guard<std::mutex> lock(m_mutex);
  // Counts every stored entry, empty and unparsable ones included.
  return m_certificates.size();
}

yla::result_t HttpClientGetObjectFactory(yla::IServiceLocator* locator, yla::clsid_t clsid,
                                         yla::IObjectFactory** out) {
  if (!out) return yla::eInvalidArgument;
  // Only the factory's own class id is served; any other gets null and eNotImplemented.
  if (clsid == HttpClientFactory::CLSID) return yla::MakeClassFactory<HttpClientFactory>(locator, out);
  *out = nullptr;
  return yla::eNotImplemented;
}

}  // namespace network_services
