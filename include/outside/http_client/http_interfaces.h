#pragma once
// The HTTP client: asynchronous requests whose outcome reaches a callback on
// the client's own thread.
#include <cstdint>

#include "yla/rtl/object/interfaces.h"
#include "yla/rtl/types/types.h"
#include "yla/system/storage/io.h"
#include "yla/util/byte_range.h"

namespace network_services {

// Class id of our client factory.
constexpr yla::clsid_t kHttpClientFactoryClsid = 0x2e8d4a39;

// Method codes of MakeRequestAsync.
constexpr uint32_t kHttpGet = 0;
constexpr uint32_t kHttpPost = 1;

struct HttpHeader {
  yla::string_t name;
  yla::string_t value;
};
typedef yla::vector_t<HttpHeader> http_headers_t;

struct HttpResponse {
  uint16_t statusCode = 0;
  http_headers_t headers;
  yla::string_t body;
};

struct IAsyncHttpRequestCallback : yla::IObject {
  static constexpr yla::iid_t IID = 0x880c454b;
  virtual yla::result_t OnRequestCompleted(const yla::wstring_t& url, const HttpResponse& response) = 0;
  virtual yla::result_t OnRequestFailed(const yla::wstring_t& url, yla::result_t code) = 0;

 protected:
  ~IAsyncHttpRequestCallback() = default;
};

struct IHttpRequest : yla::IObject {
  static constexpr yla::iid_t IID = 0x4d2a8fb5;
  // sFalse while running; else 0 after a completed request or the failure code.
  virtual yla::result_t GetState() = 0;
  // 0 once the callback has run; 0x80000221 when the time ran out first.
  virtual yla::result_t Wait(uint32_t timeoutMs) = 0;
  // Ends an unfinished request; its callback hears 0x80000051.
  virtual yla::result_t Cancel() = 0;

 protected:
  ~IHttpRequest() = default;
};

struct IHttpClient : yla::IObject {
  static constexpr yla::iid_t IID = 0x3c9e51a4;
  virtual yla::result_t SetConnectTimeout(uint32_t ms) = 0;
  virtual yla::result_t SetRequestTimeout(uint32_t ms) = 0;
  virtual yla::result_t SetUserAgent(const yla::string_t& userAgent) = 0;
  // No proxy support here: 0x80000043.
  virtual yla::result_t SetProxy(const yla::wstring_t& proxy) = 0;
  // Blocking form of MakeRequestAsync.
  virtual yla::result_t MakeRequest(const yla::wstring_t& url, const http_headers_t& headers, const uint32_t* method,
                                    yla::IIO* body, HttpResponse* response) = 0;
  // Starts the request on a thread of its own. The body is read from the
  // stream's current position before this returns. flags must be 0. The
  // callback is held until one of its operations has run.
  virtual yla::result_t MakeRequestAsync(const yla::wstring_t& url, const http_headers_t& headers,
                                         const uint32_t* method, yla::IIO* body, uint32_t flags,
                                         IAsyncHttpRequestCallback* callback, IHttpRequest** out) = 0;

 protected:
  ~IHttpClient() = default;
};

// {first, past-the-end} of a list of certificate byte ranges.
struct CertificateList {
  const yla::ByteRange* begin;
  const yla::ByteRange* end;
};

struct IHttpClientCertificates : yla::IObject {
  static constexpr yla::iid_t IID = 0xecae8144;
  // Keeps copies of the certificates; plain HTTP never uses them.
  virtual yla::result_t UpdateCertificates(const CertificateList* certificates) = 0;

 protected:
  ~IHttpClientCertificates() = default;
};

struct IHttpClientFactory : yla::IObject {
  static constexpr yla::iid_t IID = 0xf623e84a;
  virtual yla::result_t CreateHttpClient(IHttpClient** out) = 0;

 protected:
  ~IHttpClientFactory() = default;
};

}  // namespace network_services
