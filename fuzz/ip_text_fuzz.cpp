// IP address and endpoint texts, all six kinds, on any bytes: what is read prints as text that
// reads back to the same value, and a refused text leaves the value as it was.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "yla/rtl/net/ip_address.h"

namespace {

using namespace yla;

bool Same(const ipv4_t& a, const ipv4_t& b) { return a.address == b.address; }
bool Same(const ipv6_t& a, const ipv6_t& b) { return std::memcmp(a.words, b.words, sizeof a.words) == 0; }
bool Same(const ip_t& a, const ip_t& b) {
  if (a.kind != b.kind) return false;
  if (a.kind == kIpKindV4) return Same(a.v4, b.v4);
  if (a.kind == kIpKindV6) return Same(a.v6, b.v6);
  return true;
}
bool Same(const ipv4_endpoint_t& a, const ipv4_endpoint_t& b) {
  return a.address.address == b.address.address && a.port == b.port;
}
bool Same(const ipv6_endpoint_t& a, const ipv6_endpoint_t& b) {
  return std::memcmp(a.address.words, b.address.words, sizeof a.address.words) == 0 && a.scopeId == b.scopeId &&
         a.port == b.port;
}
bool Same(const ip_endpoint_t& a, const ip_endpoint_t& b) {
  if (a.kind != b.kind) return false;
  if (a.kind == kIpKindV4) return Same(a.v4, b.v4);
  if (a.kind == kIpKindV6) return Same(a.v6, b.v6);
  return true;
}

// The value read from the text, written and read again, is the same value.
template <class T>
void RoundTrip(const char* text, uint32_t length) {
  T value;
  std::memset(static_cast<void*>(&value), 0xA5, sizeof value);
  T untouched = value;
  if (!net::FromText(text, length, &value)) {
    if (std::memcmp(&value, &untouched, sizeof value) != 0) std::abort();
    return;
  }
  string_t printed;
  net::ToText(value, printed);
  T again;
  if (!net::FromText(printed.data(), printed.size(), &again) || !Same(value, again)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* text = reinterpret_cast<const char*>(data);
  const uint32_t length = static_cast<uint32_t>(size);
  RoundTrip<ipv4_t>(text, length);
  RoundTrip<ipv6_t>(text, length);
  RoundTrip<ip_t>(text, length);
  RoundTrip<ipv4_endpoint_t>(text, length);
  RoundTrip<ipv6_endpoint_t>(text, length);
  RoundTrip<ip_endpoint_t>(text, length);
  net::LooksLikeIpv6(text, length);
  return 0;
}
