/*
 * Writes HTTP/1.1 request text and reads a response incrementally. BuildRequest refuses header
 * names that are not tokens and values holding CR, LF or NUL. It drops the caller's framing
 * headers and appends its own Content-Length and "Connection: close". ResponseParser::Feed buffers
 * bytes, and ParseHead waits for the blank line ending a head, skips 1xx answers and picks the
 * body framing. ParseBody then frames what is buffered. Once the state leaves kIncomplete, Feed
 * and Finish only report it.
 */
#include "wire/http_wire.h"

#include <cctype>
#include <cstring>

namespace network_services {

namespace {

// Cap on bytes buffered while no end of head has been found; beyond it the response is malformed
// rather than incomplete.
constexpr size_t kMaxHead = 64 * 1024;

bool IsToken(const std::string& s) {
  if (s.empty()) return false;
  for (unsigned char c : s)
    if (c <= 0x20 || c >= 0x7f || std::strchr("()<>@,;:\\\"/[]?={}", c)) return false;
  return true;
}

bool HasLineBreakOrNul(const std::string& s) { return s.find_first_of(std::string("\r\n\0", 3)) != std::string::npos; }

std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string Trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return std::string();
  size_t e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

bool ParseSize(const std::string& text, int base, size_t* out) {
  // At most fifteen digits, so even in base 16 the value stays below 2^60 and fits a 64-bit
  // size_t.
  if (text.empty() || text.size() > 15) return false;
  size_t value = 0;
  for (char c : text) {
    int digit;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (base == 16 && std::isxdigit(static_cast<unsigned char>(c)))
      digit = std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
    else
      return false;
    value = value * static_cast<size_t>(base) + static_cast<size_t>(digit);
  }
  *out = value;
  return true;
}

}  // namespace

yla::result_t BuildRequest(const char* method, const HttpUrl& url, const HeaderList& headers,
                           const std::string& userAgent, const std::string& body, std::string* out) {
  std::string text;
  text.append(method).append(" ").append(url.target).append(" HTTP/1.1\r\n");
  text.append("Host: ").append(url.hostHeader).append("\r\n");
  if (!userAgent.empty()) {
    if (HasLineBreakOrNul(userAgent)) return yla::eInvalidArgument;
    text.append("User-Agent: ").append(userAgent).append("\r\n");
  }
  for (const auto& header : headers) {
    if (!IsToken(header.first) || HasLineBreakOrNul(header.second)) return yla::eInvalidArgument;
    const std::string name = Lower(header.first);
    // The framing is ours to write.
    if (name == "host" || name == "content-length" || name == "connection" || name == "transfer-encoding") continue;
    text.append(header.first).append(": ").append(header.second).append("\r\n");
  }
  text.append("Content-Length: ").append(std::to_string(body.size())).append("\r\n");
  text.append("Connection: close\r\n\r\n");
  text.append(body);
  *out = std::move(text);
  return yla::sOk;
}

ResponseParser::State ResponseParser::Feed(const char* data, size_t size) {
  if (m_state != State::kIncomplete) return m_state;
  m_buffer.append(data, size);
  if (!m_headDone) {
    m_state = ParseHead();
    // Once the head is done, the same call falls through to ParseBody, so body bytes that arrived
    // with the head are framed at once.
    if (m_state != State::kIncomplete || !m_headDone) return m_state;
  }
  m_state = ParseBody();
  return m_state;
}

ResponseParser::State ResponseParser::Finish() {
  if (m_state != State::kIncomplete) return m_state;
  // A close completes only a body framed by the close itself; a close before the head ends, or
  // inside a length or chunked body, is malformed.
  m_state = m_headDone && m_kind == BodyKind::kUntilClose ? State::kComplete : State::kMalformed;
  return m_state;
}

ResponseParser::State ResponseParser::ParseHead() {
  for (;;) {
    const size_t end = m_buffer.find("\r\n\r\n");
    if (end == std::string::npos) return m_buffer.size() > kMaxHead ? State::kMalformed : State::kIncomplete;
    const std::string head = m_buffer.substr(0, end);
    // The head and its blank line leave the buffer; what remains is body or, after an interim
    // answer, the next head.
    m_buffer.erase(0, end + 4);

    size_t lineEnd = head.find("\r\n");
    const std::string statusLine = head.substr(0, lineEnd);
    // "HTTP/1.x NNN reason"
    if (statusLine.size() < 12 || statusLine.compare(0, 7, "HTTP/1.") != 0 || statusLine[8] != ' ')
      return State::kMalformed;
    size_t status = 0;
    if (!ParseSize(statusLine.substr(9, 3), 10, &status) || status < 100 || status > 999 ||
        (statusLine.size() > 12 && statusLine[12] != ' '))
      return State::kMalformed;

    HeaderList headers;
    while (lineEnd != std::string::npos) {
      const size_t start = lineEnd + 2;
      lineEnd = head.find("\r\n", start);
      const std::string line = head.substr(start, lineEnd == std::string::npos ? std::string::npos : lineEnd - start);
      const size_t colon = line.find(':');
      if (colon == std::string::npos || colon == 0) return State::kMalformed;
      headers.emplace_back(Lower(line.substr(0, colon)), Trim(line.substr(colon + 1)));
    }
    // An interim answer: the real one follows.
    if (status < 200) continue;

    m_status = static_cast<uint16_t>(status);
    m_headers = std::move(headers);
    m_headDone = true;
    m_kind = BodyKind::kUntilClose;
    // 204 and 304 start with an empty body; a Content-Length among the headers below still
    // replaces it.
    if (status == 204 || status == 304) {
      m_kind = BodyKind::kLength;
      m_length = 0;
    }
    // Chunked wins over Content-Length in either order. A later Transfer-Encoding overrides an
    // earlier length, and once chunked, later lengths are skipped. Among several lengths the last
    // one counts.
    for (const auto& h : m_headers) {
      if (h.first == "transfer-encoding" && Lower(h.second).find("chunked") != std::string::npos) {
        m_kind = BodyKind::kChunked;
      } else if (h.first == "content-length" && m_kind != BodyKind::kChunked) {
        if (!ParseSize(h.second, 10, &m_length)) return State::kMalformed;
        m_kind = BodyKind::kLength;
      }
    }
    // A declared length is checked against the cap before any body arrives; close-framed and
    // chunked bodies are checked as they grow.
    if (m_kind == BodyKind::kLength && m_length > m_maxBody) return State::kTooLarge;
    return State::kIncomplete;
  }
}

ResponseParser::State ResponseParser::ParseBody() {
  switch (m_kind) {
    case BodyKind::kLength:
      if (m_buffer.size() < m_length) return State::kIncomplete;
      // Bytes beyond the declared length are dropped.
      m_body.assign(m_buffer, 0, m_length);
      m_buffer.clear();
      return State::kComplete;
    case BodyKind::kUntilClose:
      m_body.append(m_buffer);
      m_buffer.clear();
      return m_body.size() > m_maxBody ? State::kTooLarge : State::kIncomplete;
    case BodyKind::kChunked:
      for (;;) {
        const size_t lineEnd = m_buffer.find("\r\n");
        // A chunk-size line still without its CRLF after 1024 bytes is malformed.
        if (lineEnd == std::string::npos) return m_buffer.size() > 1024 ? State::kMalformed : State::kIncomplete;
        std::string sizeText = m_buffer.substr(0, lineEnd);
        const size_t ext = sizeText.find(';');
        // Chunk extensions after ";" are ignored: "3;x=y" is a 3-byte chunk.
        if (ext != std::string::npos) sizeText.erase(ext);
        size_t chunk = 0;
        if (!ParseSize(Trim(sizeText), 16, &chunk)) return State::kMalformed;
        if (chunk == 0) {
          // Trailers end with an empty line.
          const size_t end = m_buffer.find("\r\n\r\n", lineEnd);
          // After the last chunk "0", the body is complete at an immediate blank line or at a
          // later CRLFCRLF that ends the trailers; trailers are not parsed.
          if (m_buffer.compare(lineEnd, 4, "\r\n\r\n") == 0 || end != std::string::npos) return State::kComplete;
          return State::kIncomplete;
        }
        if (m_body.size() + chunk > m_maxBody) return State::kTooLarge;
        // The size line, its CRLF, the data and the closing CRLF must all be buffered: for "A"
        // that is 1 + 2 + 10 + 2 = 15 bytes.
        if (m_buffer.size() < lineEnd + 2 + chunk + 2) return State::kIncomplete;
        if (m_buffer.compare(lineEnd + 2 + chunk, 2, "\r\n") != 0) return State::kMalformed;
        m_body.append(m_buffer, lineEnd + 2, chunk);
        // Each consumed chunk leaves the buffer, so the next pass starts at the following size
        // line.
        m_buffer.erase(0, lineEnd + 2 + chunk + 2);
      }
  }
  return State::kMalformed;
}

}  // namespace network_services
