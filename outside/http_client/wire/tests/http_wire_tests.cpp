/*
 * Tests the http address parser, the request text and the response parser. Each response case is
 * fed in 1-byte, 7-byte and whole-text steps, so heads, size lines and bodies are split at many
 * points. Every case uses a parser capped at 64 body bytes.
 */
#include "wire/http_wire.h"

#include <gtest/gtest.h>

#include "url/http_url.h"

namespace network_services {
namespace {

TEST(HttpUrl, ParsesPlainHttpAddresses) {
  struct Case {
    const char* url;
    const char* host;
    uint16_t port;
    const char* target;
    const char* hostHeader;
  } cases[] = {
      {"http://example.com", "example.com", 80, "/", "example.com"},
      {"HTTP://127.0.0.1:8080/stat?x=1#frag", "127.0.0.1", 8080, "/stat?x=1", "127.0.0.1:8080"},
      {"http://[::1]:81/a/b", "::1", 81, "/a/b", "[::1]:81"},
      {"http://host?q", "host", 80, "/?q", "host"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    HttpUrl url;
    ASSERT_EQ(ParseHttpUrl(c.url, &url), yla::sOk);
    EXPECT_EQ(url.host, c.host);
    EXPECT_EQ(url.port, c.port);
    EXPECT_EQ(url.target, c.target);
    EXPECT_EQ(url.hostHeader, c.hostHeader);
  }
}

TEST(HttpUrl, RefusesWhatIsNotPlainHttp) {
  HttpUrl url;
  EXPECT_EQ(ParseHttpUrl("https://example.com/", &url), yla::eNotSupported);
  EXPECT_EQ(ParseHttpUrl("HTTPS://example.com/", &url), yla::eNotSupported);
  // The bad addresses cover an empty host, an empty, zero, too large or non-digit port, user
  // information, an unclosed bracket, a blank and an injected line break.
  for (const char* bad : {"", "ftp://x/", "http://", "http:///x", "http://:80/", "http://h:/", "http://h:0/",
                          "http://h:65536/", "http://h:8a/", "http://u@h/", "http://[::1/", "http://h/a b",
                          "http://h/\r\nX-Injected: 1"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(ParseHttpUrl(bad, &url), yla::eInvalidArgument);
  }
}

TEST(HttpRequestText, CarriesHeadersAndOurFraming) {
  HttpUrl url;
  ASSERT_EQ(ParseHttpUrl("http://127.0.0.1:81/up", &url), yla::sOk);
  std::string text;
  // The caller's Content-Length of 999 is dropped and the expected text carries the body's 2 bytes
  // instead.
  ASSERT_EQ(BuildRequest("POST", url, {{"Content-Type", "application/json"}, {"Content-Length", "999"}}, "UA",
                         "{}", &text),
            yla::sOk);
  EXPECT_EQ(text,
            "POST /up HTTP/1.1\r\nHost: 127.0.0.1:81\r\nUser-Agent: UA\r\nContent-Type: application/json\r\n"
            "Content-Length: 2\r\nConnection: close\r\n\r\n{}");
  // A line break in a value, a blank in a name, an empty name and a colon in a name are each
  // refused.
  for (const HeaderList& bad : {HeaderList{{"X", "a\r\nInjected: 1"}}, HeaderList{{"Bad Name", "v"}},
                                HeaderList{{"", "v"}}, HeaderList{{"X:", "v"}}}) {
    EXPECT_EQ(BuildRequest("POST", url, bad, "", "", &text), yla::eInvalidArgument);
  }
}

using State = ResponseParser::State;

// Feeds the text in chunks of `step` bytes; closes when asked.
State FeedAll(ResponseParser& parser, const std::string& text, size_t step, bool close) {
  State state = State::kIncomplete;
  // Feeding stops once the parser leaves kIncomplete, so later steps never run after completion or
  // failure.
  for (size_t i = 0; i < text.size() && state == State::kIncomplete; i += step)
    state = parser.Feed(text.data() + i, std::min(step, text.size() - i));
  // With close, Finish decides; for a parser already settled it just repeats that state, so "cut
  // short" ends malformed.
  return close ? parser.Finish() : state;
}

TEST(HttpResponseParser, FramesBodiesHoweverTheBytesArrive) {
  struct Case {
    const char* name;
    std::string text;
    bool close;
    State state;
    uint16_t status;
    std::string body;
  } cases[] = {
      {"length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", false, State::kComplete, 200, "hello"},
      {"no reason", "HTTP/1.1 500\r\nContent-Length: 0\r\n\r\n", false, State::kComplete, 500, ""},
      {"chunked",
       "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3;x=y\r\nabc\r\nA\r\n0123456789\r\n0\r\n\r\n", false,
       State::kComplete, 200, "abc0123456789"},
      {"until close", "HTTP/1.0 404 Not Found\r\n\r\ngone", true, State::kComplete, 404, "gone"},
      {"interim first", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 201 Created\r\nContent-Length: 1\r\n\r\nx", false,
       State::kComplete, 201, "x"},
      {"no content", "HTTP/1.1 204 No Content\r\n\r\n", false, State::kComplete, 204, ""},
      {"cut short", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhel", true, State::kMalformed, 200, ""},
      {"not http", "SSH-2.0-OpenSSH\r\n\r\n", false, State::kMalformed, 0, ""},
      {"bad status", "HTTP/1.1 2x0 OK\r\n\r\n", false, State::kMalformed, 0, ""},
      {"bad header", "HTTP/1.1 200 OK\r\nNoColon\r\n\r\n", false, State::kMalformed, 0, ""},
      {"bad length", "HTTP/1.1 200 OK\r\nContent-Length: -1\r\n\r\n", false, State::kMalformed, 200, ""},
      {"bad chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", false, State::kMalformed, 200,
       ""},
      {"too large", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n", false, State::kTooLarge, 200, ""},
  };
  for (const Case& c : cases) {
    // A step equal to the text size feeds the whole response in one call.
    for (size_t step : {size_t(1), size_t(7), c.text.size()}) {
      SCOPED_TRACE(std::string(c.name) + " step " + std::to_string(step));
      ResponseParser parser(64);
      EXPECT_EQ(FeedAll(parser, c.text, step, c.close), c.state);
      // The status is set as soon as a final head is accepted, so "bad length", "bad chunk" and
      // "too large" report 200. Failures inside the head report 0.
      EXPECT_EQ(parser.Status(), c.status);
      // The body is compared only on completion, since a failed parse leaves it partial or empty.
      if (c.state == State::kComplete) {
        EXPECT_EQ(parser.Body(), c.body);
      }
    }
  }
}

TEST(HttpResponseParser, KeepsHeadersWithLowerCaseNames) {
  ResponseParser parser;
  ASSERT_EQ(FeedAll(parser, "HTTP/1.1 200 OK\r\nX-Thing:  value \r\nContent-Length: 0\r\n\r\n", 100, false),
            State::kComplete);
  ASSERT_EQ(parser.Headers().size(), 2u);
  // The name is lowered and the value is trimmed of the blanks around it.
  EXPECT_EQ(parser.Headers()[0], std::make_pair(std::string("x-thing"), std::string("value")));
}

}  // namespace
}  // namespace network_services
