/*
 * Checks the MD5 digest against known digests, the queue name against expected hex names, and
 * base64 against expected encodings, including that AppendBase64 adds to existing text.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/base64.h"
#include "common/md5.h"
#include "common/queue_name.h"

namespace vesk {
namespace zd_statistic {
namespace {

// Writes a digest as lower-case hex so it can be compared with the expected strings.
std::string Hex(const Md5Digest& d) {
  static const char kHex[] = "0123456789abcdef";
  std::string s;
  for (uint8_t b : d.bytes) {
    s.push_back(kHex[b >> 4]);
    s.push_back(kHex[b & 15]);
  }
  return s;
}

TEST(Md5, MatchesTheReferenceSuite) {
  struct Case {
    std::string input;
    const char* digest;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const Case& c : cases) EXPECT_EQ(Hex(Md5(c.input.data(), c.input.size())), c.digest) << c.input;
  // Lengths around the padding boundaries.
  struct Boundary {
    size_t size;
    const char* digest;
  } boundaries[] = {
      {55, "04364420e25c512fd958a70738aa8f72"}, {56, "668a72d5ba17f08e62dabcafad6db14b"}, {63, "7dc2ca208106a2f703567bdff99d8981"}, {64, "c1bb4f81d892b2d57947682aeb252456"}, {65, "1bc932052302d074bdec39795fe00cf6"}};
  for (const Boundary& b : boundaries) {
    const std::string text(b.size, 'x');
    EXPECT_EQ(Hex(Md5(text.data(), b.size)), b.digest) << b.size;
  }
}

TEST(QueueName, IsTheMd5OfTheUtf16LittleEndianUnits) {
  struct Case {
    const char16_t* url;
    const char* name;
  } cases[] = {
      {u"", "d41d8cd98f00b204e9800998ecf8427e"},
      {u"a", "4144e195f46de78a3623da7364d04f11"},
      {u"http://stat.example.com/v1/upload", "9d00c4f4ce75bacd00224387bae348a2"},
      {u"\u0434\u20ac", "a3fef62079dcc0294a6c8b79b4ed5a0c"},
      {u"\U0001F600", "713b431f5caa0d142bea157989c96852"},
  };
  // The empty URL gives the empty input's digest, and the last URL is one code point stored as two
  // code units.
  for (const Case& c : cases) {
    const yla::string_t name = QueueNameOf(yla::wstring_t(c.url));
    EXPECT_EQ(std::string(name.data(), name.size()), c.name);
  }
}

TEST(Base64, EncodesWithTheStandardAlphabetAndPadding) {
  struct Case {
    std::string input;
    const char* encoded;
  } cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\xfb\xff\xbf", 3), "+/+/"},
      {std::string("{\"alg\":\"none\"}\0", 15), "eyJhbGciOiJub25lIn0A"},
  };
  // The output starts as "x" to show that encoding appends. "\xfb\xff\xbf" splits into indices 62,
  // 63, 62 and 63, the two non-alphanumeric characters. The last case is the default protected
  // header with its zero byte.
  for (const Case& c : cases) {
    yla::string_t out("x");
    AppendBase64(reinterpret_cast<const uint8_t*>(c.input.data()), c.input.size(), out);
    EXPECT_EQ(std::string(out.data(), out.size()), std::string("x") + c.encoded) << "appends to what is there";
  }
}

}  // namespace
}  // namespace zd_statistic
}  // namespace vesk
