#pragma once
// Serialisable network address values: IPv4/IPv6 addresses and endpoints, the
// tagged forms that hold either, and MAC addresses. The IP values write and
// read themselves whole (a compact binary form and one text value "value").
#include <cstdint>

#include "yla/rtl/serialization/descriptors.h"
#include "yla/rtl/types/basic_string.h"

namespace yla {

// Kinds of the tagged values.
constexpr uint32_t kIpKindNone = 0;
constexpr uint32_t kIpKindV4 = 4;
constexpr uint32_t kIpKindV6 = 6;

// The first dotted part is the most significant byte.
struct ipv4_t {
  static constexpr uint32_t SerializationId = 0x58e5a230;
  uint32_t address;
  ipv4_t() : address(0) {}
  explicit ipv4_t(uint32_t a) : address(a) {}
};

// The 128-bit address as a little-endian number: words[3] holds the first two
// groups of the text, the earlier group in the upper half.
struct ipv6_t {
  static constexpr uint32_t SerializationId = 0x5b61765e;
  uint32_t words[4];
  ipv6_t() : words{0, 0, 0, 0} {}
  // Group 0 is the first group of the text form.
  uint16_t Group(uint32_t index) const {
    return static_cast<uint16_t>(words[(7 - index) / 2] >> (((7 - index) % 2) * 16));
  }
  void SetGroup(uint32_t index, uint16_t value);
};

struct ip_t {
  static constexpr uint32_t SerializationId = 0xb1550054;
  union {
    ipv4_t v4;
    ipv6_t v6;
  };
  uint32_t kind;
  // Only the kind is set; the address keeps whatever the memory held.
  ip_t() : kind(kIpKindNone) {}
};

struct ipv4_endpoint_t {
  static constexpr uint32_t SerializationId = 0xfadbe59c;
  ipv4_t address;
  uint16_t port;
  ipv4_endpoint_t() : port(0) {}
};

struct ipv6_endpoint_t {
  static constexpr uint32_t SerializationId = 0x16e07b03;
  ipv6_t address;
  uint32_t scopeId;
  uint16_t port;
  ipv6_endpoint_t() : scopeId(0), port(0) {}
};

struct ip_endpoint_t {
  static constexpr uint32_t SerializationId = 0x0202d02f;
  union {
    ipv4_endpoint_t v4;
    ipv6_endpoint_t v6;
  };
  uint32_t kind;
  ip_endpoint_t() : kind(kIpKindNone) {}
};

struct mac48_value_type {
  static constexpr uint32_t SerializationId = 0x6e547f42;
  uint8_t addr[6];
};
struct mac64_value_type {
  static constexpr uint32_t SerializationId = 0x0b028788;
  uint8_t addr[8];
};
struct mac48_address_t {
  static constexpr uint32_t SerializationId = 0xb5a0cbe9;
  mac48_value_type address{};
};
struct mac64_address_t {
  static constexpr uint32_t SerializationId = 0x5381c7b1;
  mac64_value_type address{};
};

static_assert(sizeof(ipv4_t) == 4 && sizeof(ipv6_t) == 16 && sizeof(ip_t) == 20, "address layout");
static_assert(sizeof(ipv4_endpoint_t) == 8 && sizeof(ipv6_endpoint_t) == 24 && sizeof(ip_endpoint_t) == 28,
              "endpoint layout");
static_assert(sizeof(mac48_address_t) == 6 && sizeof(mac64_address_t) == 8, "MAC layout");

namespace net {

// Text forms. Writers replace `text`; readers answer false for text they do not
// accept, leaving the output untouched. A NUL ends the text early.
void FormatIpv4(const ipv4_t& address, string_t& text);
void FormatIpv4Endpoint(const ipv4_endpoint_t& endpoint, string_t& text);
// Shortened IPv6 text, with "%scope" and "[...]:port" when they are not 0.
void FormatIpv6(const ipv6_t& address, uint32_t scopeId, uint16_t port, string_t& text);
// IPv4 text with an optional ":port" (0 when absent).
bool ParseIpv4Endpoint(const char* text, uint32_t length, ipv4_endpoint_t* out);
// IPv6 text with optional "[", "%scope" and "]:port".
bool ParseIpv6Endpoint(const char* text, uint32_t length, ipv6_endpoint_t* out);
// One of the first six characters is ':'.
bool LooksLikeIpv6(const char* text, uint32_t length);

// The whole value as one text, as the storage form carries it.
void ToText(const ipv4_t& v, string_t& text);
void ToText(const ipv6_t& v, string_t& text);
void ToText(const ip_t& v, string_t& text);
void ToText(const ipv4_endpoint_t& v, string_t& text);
void ToText(const ipv6_endpoint_t& v, string_t& text);
void ToText(const ip_endpoint_t& v, string_t& text);
bool FromText(const char* text, uint32_t length, ipv4_t* v);
bool FromText(const char* text, uint32_t length, ipv6_t* v);
bool FromText(const char* text, uint32_t length, ip_t* v);
bool FromText(const char* text, uint32_t length, ipv4_endpoint_t* v);
bool FromText(const char* text, uint32_t length, ipv6_endpoint_t* v);
bool FromText(const char* text, uint32_t length, ip_endpoint_t* v);

// The custom value handlers of the six IP values.
extern const SerCustomHelper& kIpv4CustomHelper;
extern const SerCustomHelper& kIpv6CustomHelper;
extern const SerCustomHelper& kIpCustomHelper;
extern const SerCustomHelper& kIpv4EndpointCustomHelper;
extern const SerCustomHelper& kIpv6EndpointCustomHelper;
extern const SerCustomHelper& kIpEndpointCustomHelper;

}  // namespace net
}  // namespace yla
