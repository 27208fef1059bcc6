#pragma once
// HTTP/1.1 on the wire: the request text and an incremental response parser.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "url/http_url.h"
#include "yla/rtl/result/result.h"

namespace network_services {

typedef std::vector<std::pair<std::string, std::string>> HeaderList;

// eInvalidArgument for a header with CR, LF or NUL, or a name that is not a token.
yla::result_t BuildRequest(const char* method, const HttpUrl& url, const HeaderList& headers,
                           const std::string& userAgent, const std::string& body, std::string* out);

class ResponseParser {
 public:
  enum class State { kIncomplete, kComplete, kMalformed, kTooLarge };

  explicit ResponseParser(size_t maxBody = 16u << 20) : m_maxBody(maxBody) {}

  // Takes the next bytes; stops taking them once complete.
  State Feed(const char* data, size_t size);
  // The peer closed: a body read to the end completes here.
  State Finish();
  State GetState() const { return m_state; }

  uint16_t Status() const { return m_status; }
  // Names in lower case, in order of arrival.
  const HeaderList& Headers() const { return m_headers; }
  const std::string& Body() const { return m_body; }

 private:
  State ParseHead();
  State ParseBody();

  size_t m_maxBody;
  State m_state = State::kIncomplete;
  std::string m_buffer;
  bool m_headDone = false;
  uint16_t m_status = 0;
  HeaderList m_headers;
  std::string m_body;
  enum class BodyKind { kLength, kChunked, kUntilClose } m_kind = BodyKind::kUntilClose;
  size_t m_length = 0;
};

}  // namespace network_services
