#pragma once
// The statistics sender's HTTP client over the shared libcurl set-up: the
// client factory, the client and its requests, over http and https. Each
// asynchronous request runs on a thread of its own that holds a reference to
// the request until it has called the callback. The thread lets go of that
// reference before it reports the request finished, so a caller whose Wait
// has returned sees no further use of its services.
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "outside/http_client/http_interfaces.h"
#include "transfer/curl_transfer.h"
#include "yla/rtl/object/object.h"
#include "yla/rtl/object/objptr.h"

namespace network_services {

class HttpClientFactory : public yla::ObjectRootEx<yla::FullServiceStrategy>, public IHttpClientFactory {
 public:
  using interfaces = yla::InterfaceList<IHttpClientFactory>;
  static constexpr yla::clsid_t CLSID = kHttpClientFactoryClsid;
  explicit HttpClientFactory(yla::IServiceLocator* locator) : ObjectRootEx(locator) {}
  yla::result_t CreateHttpClient(IHttpClient** out) override;
};

// What one request needs, fixed when it starts.
struct RequestPlan {
  yla::wstring_t url;
  HttpRequestInfo request;
  TransferOptions options;
};

class HttpRequest : public yla::ObjectRootEx<yla::FullServiceStrategy>, public IHttpRequest {
 public:
  using interfaces = yla::InterfaceList<IHttpRequest>;
  HttpRequest(yla::IServiceLocator* locator, RequestPlan plan, IAsyncHttpRequestCallback* callback);
  ~HttpRequest();

  yla::result_t GetState() override;
  yla::result_t Wait(uint32_t timeoutMs) override;
  yla::result_t Cancel() override;

  // Runs the request on a new thread; a failure to start leaves the callback uncalled.
  yla::result_t Start();

  // Completion, shared with the request's thread so it outlives the request.
  struct Completion {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    yla::result_t result = yla::sFalse;
    void Finish(yla::result_t r);
  };
  // Runs it on the caller's thread and answers like the callback would hear.
  yla::result_t RunHere(HttpResponse* response);

 private:
  // Calls the callback and gives the result.
  yla::result_t Run();

  RequestPlan m_plan;
  yla::objptr_t<IAsyncHttpRequestCallback> m_callback;
  std::atomic<bool> m_cancelled{false};
  std::shared_ptr<Completion> m_completion;
};

class HttpClient : public yla::ObjectRootEx<yla::FullServiceStrategy>,
                   public IHttpClient,
                   public IHttpClientCertificates {
 public:
  using interfaces = yla::InterfaceList<IHttpClient, IHttpClientCertificates>;
  explicit HttpClient(yla::IServiceLocator* locator) : ObjectRootEx(locator) {}

  yla::result_t SetConnectTimeout(uint32_t ms) override;
  yla::result_t SetRequestTimeout(uint32_t ms) override;
  yla::result_t SetUserAgent(const yla::string_t& userAgent) override;
  yla::result_t SetProxy(const yla::wstring_t& proxy) override;
  yla::result_t MakeRequest(const yla::wstring_t& url, const http_headers_t& headers, const uint32_t* method,
                            yla::IIO* body, HttpResponse* response) override;
  yla::result_t MakeRequestAsync(const yla::wstring_t& url, const http_headers_t& headers, const uint32_t* method,
                                 yla::IIO* body, uint32_t flags, IAsyncHttpRequestCallback* callback,
                                 IHttpRequest** out) override;
  yla::result_t UpdateCertificates(const CertificateList* certificates) override;

  size_t CertificateCount();

 private:
  yla::result_t Plan(const yla::wstring_t& url, const http_headers_t& headers, const uint32_t* method,
                     yla::IIO* body, RequestPlan* plan);

  std::mutex m_mutex;
  uint32_t m_connectTimeoutMs = 10000;
  uint32_t m_requestTimeoutMs = 30000;
  std::string m_userAgent = "Larkspan";
  std::string m_proxy;
  std::vector<std::vector<uint8_t>> m_certificates;
  std::string m_trustPem;  // the usable certificates among them
};

// PEM text of the certificates among the ranges (PEM or DER); others are skipped.
std::string TrustPemOf(const std::vector<std::vector<uint8_t>>& certificates, size_t* usable);

// The module's class switch.
yla::result_t HttpClientGetObjectFactory(yla::IServiceLocator* locator, yla::clsid_t clsid,
                                         yla::IObjectFactory** out);

}  // namespace network_services
