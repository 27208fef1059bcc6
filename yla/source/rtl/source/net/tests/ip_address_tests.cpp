// Text, binary and storage forms of the IP address values.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "yla/rtl/net/ip_address.h"
#include "yla/rtl/serialization/variant.h"
#include "yla/system/json/json_storage.h"
#include "yla/system/storage/memory_io.h"
#include "testing/fake_services.h"

namespace yla {
namespace net {
namespace {

// Builds an address from eight 16-bit groups in text order through SetGroup; the vector must hold
// at least eight entries, since indexes 0 to 7 are read unchecked.
ipv6_t V6(std::vector<uint16_t> groups) {
  ipv6_t a;
  for (uint32_t i = 0; i < 8; ++i) a.SetGroup(i, groups[i]);
  return a;
}

// Copies by data pointer and size, so the result does not depend on a terminating NUL in the
// string_t.
std::string Str(const string_t& s) { return std::string(s.data(), s.size()); }

// Scope and port default to zero; as the writing cases show, a nonzero scope adds "%scope" and a
// nonzero port wraps the address in brackets followed by ":port".
std::string V6Text(const ipv6_t& a, uint32_t scope = 0, uint16_t port = 0) {
  string_t text;
  FormatIpv6(a, scope, port, text);
  return Str(text);
}

// The 128-bit value spans four 32-bit words with words[3] most significant, so groups 0 and 1
// (0x2001, 0x0db8) form words[3] = 0x20010db8 and groups 6 and 7 form words[0].
TEST(Ipv6Layout, GroupsSitInTheWordsAsALittleEndianNumber) {
  const ipv6_t a = V6({0x2001, 0x0db8, 3, 4, 5, 6, 0x0a0b, 0x0c0d});
  EXPECT_EQ(0x20010db8u, a.words[3]);
  EXPECT_EQ(0x00030004u, a.words[2]);
  EXPECT_EQ(0x00050006u, a.words[1]);
  EXPECT_EQ(0x0a0b0c0du, a.words[0]);
}

TEST(Ipv6Text, Writing) {
  // The first run of two or more zero groups is compressed even when a later run is longer, so
  // {1,0,0,2,0,0,0,3} gives "1::2:0:0:0:3"; a lone zero group is written as 0; the last two groups
  // are dotted after ::, ::ffff:, ::ffff:0: and a group 5 of 5efe, yet ::1 stays hex.
  struct Case {
    std::vector<uint16_t> groups;
    uint32_t scope;
    uint16_t port;
    const char* text;
  } cases[] = {
      {{0x2001, 0xdb8, 0, 0, 0, 0, 0, 1}, 0, 0, "2001:db8::1"},
      {{1, 0, 0, 2, 0, 0, 0, 3}, 0, 0, "1::2:0:0:0:3"},
      {{0, 0, 1, 0, 0, 0, 0, 0}, 0, 0, "::1:0:0:0:0:0"},
      {{0, 0, 0, 0, 0, 0xffff, 0x0102, 0x0304}, 0, 0, "::ffff:1.2.3.4"},
      {{0, 0, 0, 0, 0xffff, 0, 0x0102, 0x0304}, 0, 0, "::ffff:0:1.2.3.4"},
      {{0, 0, 0, 0, 0, 0, 0x0102, 0x0304}, 0, 0, "::1.2.3.4"},
      {{0, 0, 0, 0, 0, 0, 0, 1}, 0, 0, "::1"},
      {{0xfe80, 0, 0, 0, 0, 0x5efe, 0x0a00, 0x0001}, 0, 0, "fe80::5efe:10.0.0.1"},
      {{0xfe80, 0, 0, 0, 0, 0, 0, 1}, 2, 443, "[fe80::1%2]:443"},
      {{0xfe80, 0, 0, 0, 0, 0, 0, 1}, 7, 0, "fe80::1%7"},
      {{0, 0, 0, 0, 0, 0, 0, 0}, 0, 80, "[::]:80"},
      {{0, 0, 0, 0, 0, 0, 0, 0}, 0, 0, "::"},
      {{1, 0, 0, 0, 0, 0, 0, 0}, 0, 0, "1::"},
      {{1, 2, 3, 4, 5, 6, 7, 0}, 0, 0, "1:2:3:4:5:6:7:0"},
      {{1, 0, 2, 0, 0, 3, 0, 0}, 0, 0, "1:0:2::3:0:0"},
      {{0xabcd, 0xef01, 0x2345, 0x6789, 0xabcd, 0xef01, 0x2345, 0x6789}, 4294967295u, 65535,
       "[abcd:ef01:2345:6789:abcd:ef01:2345:6789%4294967295]:65535"},
  };
  // The last case is the longest text these values can give, 58 characters: 39 for eight full
  // groups, 10 for the largest scope, 5 for the largest port, plus the brackets, % and colon.
  for (const Case& c : cases) EXPECT_EQ(c.text, V6Text(V6(c.groups), c.scope, c.port)) << c.text;
}

TEST(Ipv6Text, Reading) {
  // Reading also accepts upper-case hex, six groups followed by a dotted quad, a scope right after
  // :: as in fe80::%3, and brackets without a port; an absent scope or port comes back as 0.
  struct Case {
    const char* text;
    std::vector<uint16_t> groups;
    uint32_t scope;
    uint16_t port;
  } cases[] = {
      {"2001:db8::1", {0x2001, 0xdb8, 0, 0, 0, 0, 0, 1}, 0, 0},
      {"1::2:0:0:0:3", {1, 0, 0, 2, 0, 0, 0, 3}, 0, 0},
      {"::1:0:0:0:0:0", {0, 0, 1, 0, 0, 0, 0, 0}, 0, 0},
      {"::ffff:1.2.3.4", {0, 0, 0, 0, 0, 0xffff, 0x0102, 0x0304}, 0, 0},
      {"::1.2.3.4", {0, 0, 0, 0, 0, 0, 0x0102, 0x0304}, 0, 0},
      {"1:2:3:4:5:6:1.2.3.4", {1, 2, 3, 4, 5, 6, 0x0102, 0x0304}, 0, 0},
      {"::", {0, 0, 0, 0, 0, 0, 0, 0}, 0, 0},
      {"::1", {0, 0, 0, 0, 0, 0, 0, 1}, 0, 0},
      {"1::", {1, 0, 0, 0, 0, 0, 0, 0}, 0, 0},
      {"1::8", {1, 0, 0, 0, 0, 0, 0, 8}, 0, 0},
      {"1:2:3:4:5:6:7:8", {1, 2, 3, 4, 5, 6, 7, 8}, 0, 0},
      {"ABCD:ef01::", {0xabcd, 0xef01, 0, 0, 0, 0, 0, 0}, 0, 0},
      {"fe80::1%3", {0xfe80, 0, 0, 0, 0, 0, 0, 1}, 3, 0},
      {"fe80::%3", {0xfe80, 0, 0, 0, 0, 0, 0, 0}, 3, 0},
      {"[fe80::1%3]:8080", {0xfe80, 0, 0, 0, 0, 0, 0, 1}, 3, 8080},
      {"[::1]", {0, 0, 0, 0, 0, 0, 0, 1}, 0, 0},
      {"[::]:80", {0, 0, 0, 0, 0, 0, 0, 0}, 0, 80},
  };
  for (const Case& c : cases) {
    ipv6_endpoint_t e;
    ASSERT_TRUE(ParseIpv6Endpoint(c.text, static_cast<uint32_t>(strlen(c.text)), &e)) << c.text;
    const ipv6_t expected = V6(c.groups);
    // Words are compared one at a time with the index in the message, so a failure names the
    // 32-bit part that differs.
    for (uint32_t i = 0; i < 4; ++i) EXPECT_EQ(expected.words[i], e.address.words[i]) << c.text << " word " << i;
    EXPECT_EQ(c.scope, e.scopeId) << c.text;
    EXPECT_EQ(c.port, e.port) << c.text;
  }
}

TEST(Ipv6Text, RefusedTexts) {
  for (const char* text :
       {"", "1::2::3", "12345::1", "[fe80::1]:", "[fe80::1", "fe80::1]", "fe80::1]:80", "1:2:3:4:5:6:7:8:9",
        "1:2:3:4:5:6:7::", "1:2:3:4:5:6:7:1.2.3.4", "1:2:3:4:5:6:7", ":1::2", "1:2:3:4:5:6:7:", "g::1",
        "::1%", "::1%4294967296", "[::1]:65536", "::1 ", "1.2.3.4", "::1.2.3", "::256.1.1.1", "[]"}) {
    // The port is preset to 99 and must still be 99 afterwards, so a refused text leaves the
    // endpoint untouched. The refusals cover a second ::, a group of five hex digits, unbalanced
    // brackets, an empty port, nine groups, a :: standing for only one zero group, a scope or port
    // one past its range, a trailing space, a bare IPv4 text, and empty or bracket-only text.
    ipv6_endpoint_t e;
    e.port = 99;
    EXPECT_FALSE(ParseIpv6Endpoint(text, static_cast<uint32_t>(strlen(text)), &e)) << text;
    EXPECT_EQ(99, e.port) << text;
  }
}

TEST(Ipv6Text, WrittenTextReadsBack) {
  // The fixed seed 7 makes failures repeatable.
  std::mt19937 rng(7);
  for (int round = 0; round < 3000; ++round) {
    std::vector<uint16_t> groups(8);
    // About two groups in three are zero, so many zero runs and compression choices come up.
    for (uint16_t& g : groups) g = (rng() % 3) ? 0 : static_cast<uint16_t>(rng());
    // Every fifth round puts 0x5efe in group 5 to reach the dotted form.
    if (round % 5 == 0) groups[5] = 0x5efe;
    const uint32_t scope = rng() % 2 ? 0 : rng();
    const uint16_t port = rng() % 2 ? 0 : static_cast<uint16_t>(rng());
    const ipv6_t a = V6(groups);
    const std::string text = V6Text(a, scope, port);
    // 64 bytes bounds every written text; the longest writing case is 58.
    ASSERT_LE(text.size(), 64u);
    ipv6_endpoint_t e;
    ASSERT_TRUE(ParseIpv6Endpoint(text.data(), static_cast<uint32_t>(text.size()), &e)) << text;
    for (uint32_t i = 0; i < 4; ++i) ASSERT_EQ(a.words[i], e.address.words[i]) << text;
    EXPECT_EQ(scope, e.scopeId);
    EXPECT_EQ(port, e.port);
  }
}

TEST(Ipv4Text, ReadingAndWriting) {
  struct Case {
    const char* text;
    bool ok;
    uint32_t address;
    uint16_t port;
  } cases[] = {
      {"010.0x10.0.1", true, 0x08100001, 0},
      {"0X0a.0.00.255", true, 0x0a0000ff, 0},
      {"1.2.3.4:80", true, 0x01020304, 80},
      {"1.2.3.4:65535", true, 0x01020304, 65535},
      {"256.1.1.1", false, 0, 0},
      {"1.2.3", false, 0, 0},
      {"1.2.3.4.5", false, 0, 0},
      {"1..3.4", false, 0, 0},
      {"0x.1.1.1", false, 0, 0},
      {"08.1.1.1", false, 0, 0},
      {"0400.1.1.1", false, 0, 0},
      {"1.2.3.4:", false, 0, 0},
      {"1.2.3.4:65536", false, 0, 0},
      {"1.2.3.4x", false, 0, 0},
      {"", false, 0, 0},
  };
  for (const Case& c : cases) {
    ipv4_endpoint_t e;
    // Preset port 7 must survive every refused text, so a failed parse writes nothing.
    e.port = 7;
    EXPECT_EQ(c.ok, ParseIpv4Endpoint(c.text, static_cast<uint32_t>(strlen(c.text)), &e)) << c.text;
    if (c.ok) {
      EXPECT_EQ(c.address, e.address.address) << c.text;
      EXPECT_EQ(c.port, e.port) << c.text;
    } else {
      EXPECT_EQ(7, e.port) << c.text;
    }
  }
  const char withNul[] = "1.2.3.4\0junk";
  ipv4_t a;
  EXPECT_TRUE(FromText(withNul, sizeof(withNul) - 1, &a));
  EXPECT_EQ(0x01020304u, a.address);

  ipv4_endpoint_t e;
  e.address.address = 0x0a000001;
  string_t text;
  // Port 0 is written with no ":port" suffix; the same string_t is reused, and the second call
  // replaces its text rather than appending.
  FormatIpv4Endpoint(e, text);
  EXPECT_EQ("10.0.0.1", Str(text));
  e.port = 8080;
  FormatIpv4Endpoint(e, text);
  EXPECT_EQ("10.0.0.1:8080", Str(text));
}

TEST(TaggedText, KindFollowsTheText) {
  // The tagged endpoint takes its kind from the text: empty text succeeds as kIpKindNone,
  // bracketed text as V6 and dotted text as V4, while a failed parse keeps the kind it had.
  ip_endpoint_t e;
  e.kind = kIpKindV4;
  ASSERT_TRUE(FromText("", 0, &e));
  EXPECT_EQ(kIpKindNone, e.kind);
  ASSERT_TRUE(FromText("[fe80::1%3]:8080", 16, &e));
  EXPECT_EQ(kIpKindV6, e.kind);
  EXPECT_EQ(3u, e.v6.scopeId);
  EXPECT_EQ(8080, e.v6.port);
  ASSERT_TRUE(FromText("1.2.3.4:5", 9, &e));
  EXPECT_EQ(kIpKindV4, e.kind);
  EXPECT_EQ(5, e.v4.port);
  EXPECT_FALSE(FromText("1.2.3", 5, &e));
  EXPECT_EQ(kIpKindV4, e.kind);

  ip_t a;
  ASSERT_TRUE(FromText("abcd::1", 7, &a));
  EXPECT_EQ(kIpKindV6, a.kind);
  string_t text;
  ToText(a, text);
  EXPECT_EQ("abcd::1", Str(text));
  // An unknown kind is written as an empty string.
  a.kind = 5;
  ToText(a, text);
  EXPECT_EQ("", Str(text));

  ipv4_t plain;
  // Unlike the tagged endpoint, a plain ipv4_t refuses empty text.
  EXPECT_FALSE(FromText("", 0, &plain));
  ipv6_t v6;
  // A plain ipv6_t accepts text with a scope and a port but keeps only the address, so writing it
  // back gives "::2".
  ASSERT_TRUE(FromText("[::2%9]:1", 9, &v6));
  ToText(v6, text);
  EXPECT_EQ("::2", Str(text));
}

// The 0xEE byte pushed first never appears in any expected result, so WriteToBinary replaces the
// vector's contents. When result is given, the code is handed back for the caller to check;
// otherwise it must be sOk.
std::vector<uint8_t> Binary(const SerCustomHelper& helper, const void* value, result_t* result = nullptr) {
  byte_vector_t bytes;
  bytes.push_back(0xEE);
  result_t r = helper.WriteToBinary(nullptr, value, &bytes);
  if (result)
    *result = r;
  else
    EXPECT_EQ(sOk, r);
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

TEST(BinaryForm, LayoutOfEachValue) {
  ip_t ip;
  ip.kind = kIpKindV4;
  // The tagged form is one kind byte, 4 for IPv4, then the address least significant byte first,
  // so 0xc0a80001 becomes 01 00 a8 c0. Kind none is a single 0 byte, and an unknown kind is
  // refused.
  ip.v4.address = 0xc0a80001;
  EXPECT_EQ((std::vector<uint8_t>{4, 0x01, 0x00, 0xa8, 0xc0}), Binary(kIpCustomHelper, &ip));
  ip.kind = kIpKindNone;
  EXPECT_EQ((std::vector<uint8_t>{0}), Binary(kIpCustomHelper, &ip));
  ip.kind = 5;
  result_t r = sOk;
  Binary(kIpCustomHelper, &ip, &r);
  EXPECT_EQ(eNotSupported, r);

  ipv4_endpoint_t v4;
  // The v4 endpoint has no kind byte: four address bytes, then the port low byte first, so 0x1f90
  // is written as 90 1f.
  v4.address.address = 0x01020304;
  v4.port = 0x1f90;
  EXPECT_EQ((std::vector<uint8_t>{4, 3, 2, 1, 0x90, 0x1f}), Binary(kIpv4EndpointCustomHelper, &v4));

  ipv6_endpoint_t v6;
  v6.address = V6({0x0102, 0, 0, 0, 0, 0, 0, 0x0304});
  v6.port = 0x0506;
  v6.scopeId = 0x0708090a;
  // 22 bytes: the 128-bit address least significant byte first (group 7's 0x0304 as 04 03 at the
  // start, group 0's 0x0102 as 02 01 at bytes 14 and 15), then port 0x0506 as 06 05 and scope
  // 0x0708090a as 0a 09 08 07.
  const std::vector<uint8_t> bytes = Binary(kIpv6EndpointCustomHelper, &v6);
  ASSERT_EQ(22u, bytes.size());
  EXPECT_EQ(0x04, bytes[0]);
  EXPECT_EQ(0x03, bytes[1]);
  EXPECT_EQ(0x02, bytes[14]);
  EXPECT_EQ(0x01, bytes[15]);
  EXPECT_EQ((std::vector<uint8_t>{0x06, 0x05, 0x0a, 0x09, 0x08, 0x07}), std::vector<uint8_t>(bytes.begin() + 16, bytes.end()));

  ip_endpoint_t tagged;
  tagged.kind = kIpKindV6;
  tagged.v6 = v6;
  // The tagged v6 endpoint is those same 22 bytes after one kind byte.
  const std::vector<uint8_t> taggedBytes = Binary(kIpEndpointCustomHelper, &tagged);
  ASSERT_EQ(23u, taggedBytes.size());
  EXPECT_EQ(std::vector<uint8_t>(taggedBytes.begin() + 1, taggedBytes.end()), bytes);
  EXPECT_EQ(16u, Binary(kIpv6CustomHelper, &v6.address).size());
  EXPECT_EQ(4u, Binary(kIpv4CustomHelper, &v4.address).size());
}

TEST(BinaryForm, ReadingNeedsTheWholeFormAndKnownKinds) {
  // Byte 0 is the kind and byte 17 is the port's low byte (after 1 kind byte and 16 address
  // bytes), so a decoded port of 0x50 confirms the offsets.
  std::vector<uint8_t> bytes(23, 0);
  bytes[0] = 6;
  bytes[17] = 0x50;
  ip_endpoint_t e;
  // One byte short of the full form: the read returns eInvalidSize and leaves the cursor where it
  // was.
  const_byte_cursor_t short6{bytes.data(), bytes.data() + 22};
  EXPECT_EQ(eInvalidSize, kIpEndpointCustomHelper.ReadFromBinary(nullptr, &e, &short6));
  EXPECT_EQ(bytes.data(), short6.cursor);
  // A trailing extra byte is left unread: the cursor stops right after the 23 bytes of the form.
  bytes.push_back(0xAA);
  const_byte_cursor_t full{bytes.data(), bytes.data() + bytes.size()};
  ASSERT_EQ(sOk, kIpEndpointCustomHelper.ReadFromBinary(nullptr, &e, &full));
  EXPECT_EQ(bytes.data() + 23, full.cursor);
  EXPECT_EQ(kIpKindV6, e.kind);
  EXPECT_EQ(0x50, e.v6.port);

  bytes[0] = 5;
  // The pointer-and-size overload checks the kind in the same way.
  EXPECT_EQ(eNotSupported, kIpEndpointCustomHelper.ReadFromBinary(&e, bytes.data(), 23));
  bytes[0] = 0;
  e.v6.port = 77;
  // Kind none reads only its one byte and leaves the v6 fields as they were, so port 77 remains.
  ASSERT_EQ(sOk, kIpEndpointCustomHelper.ReadFromBinary(&e, bytes.data(), 1));
  EXPECT_EQ(kIpKindNone, e.kind);
  EXPECT_EQ(77, e.v6.port);
  EXPECT_EQ(eInvalidSize, kIpEndpointCustomHelper.ReadFromBinary(&e, bytes.data(), 0));

  ip_t ip;
  const uint8_t v4[] = {4, 1, 0, 0xa8, 0xc0};
  ASSERT_EQ(sOk, kIpCustomHelper.ReadFromBinary(&ip, v4, 5));
  EXPECT_EQ(0xc0a80001u, ip.v4.address);
  EXPECT_EQ(eInvalidSize, kIpCustomHelper.ReadFromBinary(&ip, v4, 4));
  ipv6_t a;
  // A bare IPv6 value needs all 16 bytes, so 15 is refused.
  EXPECT_EQ(eInvalidSize, kIpv6CustomHelper.ReadFromBinary(&a, bytes.data(), 15));
  EXPECT_EQ(2u, kIpv6CustomHelper.GetVersion());
}

class StorageForm : public ::testing::Test {
 protected:
  // Builds a JSON storage over an in-memory text buffer: a class factory makes an
  // IJsonStorageFactory, which wraps the SizeableMemoryIO. Both factories are released once the
  // storage exists, while storage and io live until TearDown.
  void SetUp() override {
    IObjectFactory* classFactory = nullptr;
    ASSERT_EQ(sOk, MakeJsonStorageFactoryClass(&services.locator, &classFactory));
    IJsonStorageFactory* factory = nullptr;
    ASSERT_EQ(sOk, classFactory->CreateInstance(&services.locator, IJsonStorageFactory::IID, out_ptr(&factory)));
    classFactory->Release();
    io = SizeableMemoryIO::Create(text);
    const JsonStorageOptions compact{-1, -1, false, false};
    ASSERT_EQ(sOk, factory->CreateJsonStorage(io, &compact, &storage));
    factory->Release();
  }
  void TearDown() override {
    storage->Release();
    io->Release();
  }
  // Flush pushes the storage's JSON into text, the buffer io was created over, which is then
  // copied out.
  std::string Flushed() {
    EXPECT_EQ(sOk, storage->Flush());
    return std::string(text.data(), text.size());
  }
  // Any existing node is deleted first, so the string replaces whatever was stored under "value",
  // the node the helpers write to and read from.
  void SetText(const char* value) {
    variant_t v;
    VariantResetToType(&v, vt::kString);
    v.str().assign(value);
    storage->DeleteNode("value");
    ASSERT_EQ(sOk, storage->SetValue("value", &v, nullptr));
  }

  testing::TestServices services;
  string_t text;
  SizeableMemoryIO* io = nullptr;
  IStorage* storage = nullptr;
};

TEST_F(StorageForm, WritesOneTextValue) {
  ipv4_endpoint_t e;
  e.address.address = 0x0a000001;
  ASSERT_EQ(sOk, kIpv4EndpointCustomHelper.WriteToStorage(nullptr, &e, storage));
  EXPECT_EQ("{\"value\":\"10.0.0.1\"}", Flushed());
  // The node is removed so the second write starts from an empty object; a default-constructed
  // ip_endpoint_t is written as an empty string.
  storage->DeleteNode("value");
  ip_endpoint_t none;
  ASSERT_EQ(sOk, kIpEndpointCustomHelper.WriteToStorage(&none, storage));
  EXPECT_EQ("{\"value\":\"\"}", Flushed());
}

TEST_F(StorageForm, ReadsAndReplacesTheWholeValue) {
  SetText("[fe80::1%3]:8080");
  ip_endpoint_t e;
  ASSERT_EQ(sOk, kIpEndpointCustomHelper.ReadFromStorage(nullptr, &e, storage));
  EXPECT_EQ(kIpKindV6, e.kind);
  EXPECT_EQ(3u, e.v6.scopeId);
  EXPECT_EQ(8080, e.v6.port);

  SetText("fe80::1%3");
  // A text without a port sets the port back to 0, so reading replaces the whole value instead of
  // merging into it.
  ASSERT_EQ(sOk, kIpEndpointCustomHelper.ReadFromStorage(&e, storage));
  EXPECT_EQ(0, e.v6.port);

  SetText("[fe80::1]:");
  // A refused text gives eFail and keeps the earlier value, scope 3 included.
  EXPECT_EQ(eFail, kIpEndpointCustomHelper.ReadFromStorage(&e, storage));
  EXPECT_EQ(3u, e.v6.scopeId);

  SetText("");
  ipv4_t a(0x01020304);
  // Empty text is refused by a plain ipv4_t but read by the tagged endpoint as kind none.
  EXPECT_EQ(eFail, kIpv4CustomHelper.ReadFromStorage(&a, storage));
  EXPECT_EQ(0x01020304u, a.address);
  ASSERT_EQ(sOk, kIpEndpointCustomHelper.ReadFromStorage(&e, storage));
  EXPECT_EQ(kIpKindNone, e.kind);

  storage->DeleteNode("value");
  // A missing node gives eNotFound rather than eFail.
  EXPECT_EQ(eNotFound, kIpv4CustomHelper.ReadFromStorage(&a, storage));
}

}  // namespace
}  // namespace net
}  // namespace yla
