/*
 * Converts IPv4 and IPv6 addresses, endpoints and their tagged either-family forms to and from
 * text and a little-endian binary form. Parsing walks a Cursor, bounded by the length or the first
 * NUL, through ReadIpv4Parts and ReadIpv6Address, and each parser accepts only when the whole text
 * is consumed. Formatting writes into a fixed stack buffer with sprintf, then assigns the result
 * to the target. IpCustomHelper<T> stores a value as a string variant named "value" through ToText
 * and FromText, and as binary through Encode and Decode.
 */
#include "yla/rtl/net/ip_address.h"

#include <cstdio>
#include <cstring>

#include "yla/rtl/exceptions/exceptions.h"
#include "yla/rtl/serialization/variant.h"
#include "yla/system/storage/storage.h"

namespace yla {

// Groups are numbered 0 to 7 in text order. Group 0 is the high half of words[3] and group 7 the
// low half of words[0], so words[0] holds the last two groups, where a dotted IPv4 tail goes.
// index must not exceed 7.
void ipv6_t::SetGroup(uint32_t index, uint16_t value) {
  const uint32_t word = (7 - index) / 2;
  const uint32_t shift = ((7 - index) % 2) * 16;
  words[word] = (words[word] & ~(0xFFFFu << shift)) | (static_cast<uint32_t>(value) << shift);
}

namespace net {

namespace {

// The text up to the length or the first NUL.
struct Cursor {
  const char* p;
  const char* end;
  Cursor(const char* text, uint32_t length) : p(text), end(text) {
    while (end != text + length && *end) ++end;
  }
  bool AtEnd() const { return p == end; }
  char Peek() const { return p == end ? '\0' : *p; }
  bool Take(char c) {
    if (p != end && *p == c) {
      ++p;
      return true;
    }
    return false;
  }
};

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool IsDecimal(char c) { return c >= '0' && c <= '9'; }

// One or more decimal digits, at most `limit`.
bool ReadDecimal(Cursor& c, uint64_t limit, uint64_t* out) {
  // The limit is checked after each digit, so with limits up to 0xFFFFFFFF the value cannot
  // overflow. Leading zeros are accepted, so "007" is 7.
  if (!IsDecimal(c.Peek())) return false;
  uint64_t v = 0;
  while (IsDecimal(c.Peek())) {
    v = v * 10 + static_cast<uint64_t>(*c.p++ - '0');
    if (v > limit) return false;
  }
  *out = v;
  return true;
}

// A dotted part: decimal without a leading 0, octal after a 0, or hex after 0x.
bool ReadIpv4Part(Cursor& c, uint32_t* out) {
  // A lone "0" reads as 0 because the octal loop may read nothing, and "0x" needs at least one hex
  // digit. "0377" is 255 and "0400" fails. An 8 or 9 after a leading 0 is left unread, and the
  // callers then reject it.
  uint64_t v = 0;
  if (c.Peek() == '0') {
    ++c.p;
    if (c.Peek() == 'x' || c.Peek() == 'X') {
      ++c.p;
      if (HexDigit(c.Peek()) < 0) return false;
      while (HexDigit(c.Peek()) >= 0) {
        v = v * 16 + static_cast<uint64_t>(HexDigit(*c.p++));
        if (v > 255) return false;
      }
    } else {
      while (c.Peek() >= '0' && c.Peek() <= '7') {
        v = v * 8 + static_cast<uint64_t>(*c.p++ - '0');
        if (v > 255) return false;
      }
    }
  } else if (!ReadDecimal(c, 255, &v)) {
    return false;
  }
  *out = static_cast<uint32_t>(v);
  return true;
}

bool ReadIpv4Parts(Cursor& c, uint32_t* address) {
  uint32_t value = 0;
  for (int i = 0; i < 4; ++i) {
    if (i && !c.Take('.')) return false;
    uint32_t part = 0;
    if (!ReadIpv4Part(c, &part)) return false;
    value = (value << 8) | part;
  }
  *address = value;
  return true;
}

bool ReadIpv6Address(Cursor& c, ipv6_t* out) {
  uint32_t colons = 0;
  bool dot = false;
  // A pre-scan up to ']' or the end counts colons and notes any dot. A dotted tail stands for two
  // groups with no colon between them, so d adds one to the colon count when group positions are
  // worked out.
  const char* scan = c.p;
  for (; scan != c.end && *scan != ']'; ++scan) {
    if (*scan == ':') ++colons;
    if (*scan == '.') dot = true;
  }
  if (scan == c.p || colons > 7 || (colons == 7 && dot)) return false;
  const uint32_t d = dot ? 1 : 0;

  ipv6_t address;
  bool compressed = false;
  uint32_t next = 0;
  uint32_t groups = 0;  // groups read so far
  // Records a jump over "::" to group newNumber, and reports the address complete when no group
  // can follow.
  auto compress = [&](uint32_t newNumber) -> int {
    // 1: the address is complete; 0: go on reading at newNumber.
    compressed = true;
    next = newNumber;
    if (next > 7) return 1;
    if (next == 7 && HexDigit(c.Peek()) < 0) return 1;
    return 0;
  };
  if (c.Peek() == ':') {
    ++c.p;
    if (!c.Take(':')) return false;
    if (colons + d > 9) return false;
    if (compress(9 - colons - d)) {
      *out = address;
      return true;
    }
  }
  for (;;) {
    // With a dot in the text, group 6 reads the IPv4 tail straight into words[0], which covers
    // groups 6 and 7.
    if (next == 6 && dot) {
      uint32_t tail = 0;
      if (!ReadIpv4Parts(c, &tail)) return false;
      address.words[0] = tail;
      break;
    }
    uint32_t value = 0;
    int digits = 0;
    while (HexDigit(c.Peek()) >= 0) {
      if (++digits > 4) return false;
      value = value * 16 + static_cast<uint32_t>(HexDigit(*c.p++));
    }
    if (!digits) return false;
    address.SetGroup(next, static_cast<uint16_t>(value));
    ++groups;
    if (next == 7) break;
    if (!c.Take(':')) return false;
    ++next;
    // A "::" after some groups jumps to groups + 8 - colons - d. In "1::2", one group and two
    // colons give 7, so the 2 lands in group 7. A second "::" fails, as does a jump behind next,
    // which means more groups than the colons allow.
    if (c.Peek() == ':') {
      if (compressed) return false;
      ++c.p;
      const int64_t newNumber = static_cast<int64_t>(groups) + 8 - colons - d;
      if (newNumber < static_cast<int64_t>(next)) return false;
      if (compress(static_cast<uint32_t>(newNumber))) break;
    }
  }
  *out = address;
  return true;
}

// sprintf writes at most 15 characters plus a NUL. The returned pointer sits on the NUL, so
// further output overwrites it.
char* AppendDotted(char* out, uint32_t address) {
  return out + std::sprintf(out, "%d.%d.%d.%d", static_cast<int>(address >> 24), static_cast<int>((address >> 16) & 0xFF),
                            static_cast<int>((address >> 8) & 0xFF), static_cast<int>(address & 0xFF));
}

bool DottedTail(const ipv6_t& a) {
  const uint16_t g5 = a.Group(4), g6 = a.Group(5), g7 = a.Group(6);
  if (a.Group(0) || a.Group(1) || a.Group(2) || a.Group(3)) return g6 == 0x5efe;
  if (g5 == 0 && g6 == 0) return g7 != 0;
  if (g5 == 0 && g6 == 0xffff) return true;
  if (g5 == 0xffff && g6 == 0) return true;
  return g6 == 0x5efe;
}

}  // namespace

void FormatIpv4(const ipv4_t& address, string_t& text) {
  char buffer[16];
  text.assign(buffer, static_cast<uint32_t>(AppendDotted(buffer, address.address) - buffer));
}

void FormatIpv4Endpoint(const ipv4_endpoint_t& endpoint, string_t& text) {
  char buffer[24];
  char* out = AppendDotted(buffer, endpoint.address.address);
  if (endpoint.port) out += std::sprintf(out, ":%hu", endpoint.port);
  text.assign(buffer, static_cast<uint32_t>(out - buffer));
}

// Writes lowercase hex groups without leading zeros and compresses the first run of two or more
// zero groups into "::". A port wraps address and scope as "[addr%scope]:port". z counts the
// pending zero run: 1 means one zero to print as "0", above 1 a run to emit as "::", and -1 means
// "::" was already used so later zeros print "0". For 1:0:0:0:0:0:0:1, the zeros raise z to 6, and
// the last group adds ':' after the existing one, giving "1::1".
void FormatIpv6(const ipv6_t& a, uint32_t scopeId, uint16_t port, string_t& text) {
  char buffer[80];
  char* out = buffer;
  const bool dotted = DottedTail(a);
  if (port) *out++ = '[';
  char* const start = out;
  if (!a.words[0] && !a.words[1] && !a.words[2] && !a.words[3]) {
    *out++ = ':';
    *out++ = ':';
  } else {
    int z = 0;
    for (uint32_t i = 0; i < 8; ++i) {
      const uint16_t group = a.Group(i);
      if (out == start) {
        if (z > 1) *out++ = ':';
      } else if (out[-1] != ':') {
        *out++ = ':';
      }
      if (i == 6 && dotted) {
        if (z > 1) {
          *out++ = ':';
          z = -1;
        }
        out = AppendDotted(out, a.words[0]);
        break;
      }
      if (group) {
        if (z == 1) {
          *out++ = '0';
          *out++ = ':';
          z = 0;
        } else if (z > 1) {
          *out++ = ':';
          z = -1;
        }
        out += std::sprintf(out, "%x", group);
      } else if (z < 0) {
        *out++ = '0';
      } else {
        ++z;
      }
    }
    // A trailing run prints as "0" for a single zero, or completes "::" for more, so
    // 1:0:0:0:0:0:0:0 gives "1::".
    if (z > 0) {
      if (z == 1)
        *out++ = '0';
      else
        *out++ = ':';
    }
  }
  if (scopeId) out += std::sprintf(out, "%%%u", scopeId);
  if (port) out += std::sprintf(out, "]:%hu", port);
  text.assign(buffer, static_cast<uint32_t>(out - buffer));
}

// An optional ":port" up to 65535 may follow the address, and no port gives 0. A colon with no
// digits, or any trailing text, fails.
bool ParseIpv4Endpoint(const char* text, uint32_t length, ipv4_endpoint_t* out) {
  Cursor c(text, length);
  uint32_t address = 0;
  if (!ReadIpv4Parts(c, &address)) return false;
  uint64_t port = 0;
  if (c.Take(':') && !ReadDecimal(c, 0xFFFF, &port)) return false;
  if (!c.AtEnd()) return false;
  out->address.address = address;
  out->port = static_cast<uint16_t>(port);
  return true;
}

bool ParseIpv6Endpoint(const char* text, uint32_t length, ipv6_endpoint_t* out) {
  Cursor c(text, length);
  // Brackets are optional, but a port is read only after "]". A scope "%n" up to 0xFFFFFFFF comes
  // before the bracket, as in "[fe80::1%2]:80".
  const bool bracket = c.Take('[');
  ipv6_t address;
  if (!ReadIpv6Address(c, &address)) return false;
  uint64_t scope = 0;
  if (c.Take('%') && !ReadDecimal(c, 0xFFFFFFFFu, &scope)) return false;
  uint64_t port = 0;
  if (bracket) {
    if (!c.Take(']')) return false;
    if (c.Take(':') && !ReadDecimal(c, 0xFFFF, &port)) return false;
  }
  if (!c.AtEnd()) return false;
  out->address = address;
  out->scopeId = static_cast<uint32_t>(scope);
  out->port = static_cast<uint16_t>(port);
  return true;
}

// A colon within the first six characters marks IPv6. An IPv6 group has at most four hex digits
// (five characters with "["), while valid dotted IPv4 text needs at least seven characters before
// a port colon.
bool LooksLikeIpv6(const char* text, uint32_t length) {
  Cursor c(text, length);
  for (int i = 0; i < 6 && c.p + i != c.end; ++i)
    if (c.p[i] == ':') return true;
  return false;
}

namespace {
bool IsEmptyText(const char* text, uint32_t length) { return length == 0 || text[0] == '\0'; }
}  // namespace

void ToText(const ipv4_t& v, string_t& text) { FormatIpv4(v, text); }
void ToText(const ipv6_t& v, string_t& text) { FormatIpv6(v, 0, 0, text); }
void ToText(const ipv4_endpoint_t& v, string_t& text) { FormatIpv4Endpoint(v, text); }
void ToText(const ipv6_endpoint_t& v, string_t& text) { FormatIpv6(v.address, v.scopeId, v.port, text); }
void ToText(const ip_t& v, string_t& text) {
  if (v.kind == kIpKindV4)
    ToText(v.v4, text);
  else if (v.kind == kIpKindV6)
    ToText(v.v6, text);
  else
    text.clear();
}
void ToText(const ip_endpoint_t& v, string_t& text) {
  if (v.kind == kIpKindV4)
    ToText(v.v4, text);
  else if (v.kind == kIpKindV6)
    ToText(v.v6, text);
  else
    text.clear();
}

bool FromText(const char* text, uint32_t length, ipv4_t* v) {
  ipv4_endpoint_t endpoint;
  if (!ParseIpv4Endpoint(text, length, &endpoint)) return false;
  *v = endpoint.address;
  return true;
}
bool FromText(const char* text, uint32_t length, ipv6_t* v) {
  ipv6_endpoint_t endpoint;
  if (!ParseIpv6Endpoint(text, length, &endpoint)) return false;
  *v = endpoint.address;
  return true;
}
bool FromText(const char* text, uint32_t length, ipv4_endpoint_t* v) { return ParseIpv4Endpoint(text, length, v); }
bool FromText(const char* text, uint32_t length, ipv6_endpoint_t* v) { return ParseIpv6Endpoint(text, length, v); }
namespace {
// An address or endpoint of either family: empty text is "none", a colon-shaped
// text the IPv6 form, anything else the IPv4 form.
template <class V4, class V6, class Tagged>
bool TaggedFromText(const char* text, uint32_t length, Tagged* v) {
  if (IsEmptyText(text, length)) {
    v->kind = kIpKindNone;
    return true;
  }
  if (LooksLikeIpv6(text, length)) {
    V6 a;
    if (!FromText(text, length, &a)) return false;
    v->v6 = a;
    v->kind = kIpKindV6;
    return true;
  }
  V4 a;
  if (!FromText(text, length, &a)) return false;
  v->v4 = a;
  v->kind = kIpKindV4;
  return true;
}
}  // namespace

bool FromText(const char* text, uint32_t length, ip_t* v) { return TaggedFromText<ipv4_t, ipv6_t>(text, length, v); }
bool FromText(const char* text, uint32_t length, ip_endpoint_t* v) {
  return TaggedFromText<ipv4_endpoint_t, ipv6_endpoint_t>(text, length, v);
}

// ---------------------------------------------------------------------------
// Binary forms: little-endian numbers.

namespace {

void Put32(uint8_t*& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) *out++ = static_cast<uint8_t>(v >> (8 * i));
}
void Put16(uint8_t*& out, uint16_t v) {
  *out++ = static_cast<uint8_t>(v);
  *out++ = static_cast<uint8_t>(v >> 8);
}
uint32_t Get32(const uint8_t*& in) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(*in++) << (8 * i);
  return v;
}
uint16_t Get16(const uint8_t*& in) {
  uint16_t v = static_cast<uint16_t>(in[0] | (in[1] << 8));
  in += 2;
  return v;
}

// Words go out in index order, words[0] (groups 6 and 7) first, each little-endian. The bytes are
// therefore not in text group order.
void PutV6(uint8_t*& out, const ipv6_t& a) {
  for (uint32_t w : a.words) Put32(out, w);
}
ipv6_t GetV6(const uint8_t*& in) {
  ipv6_t a;
  for (uint32_t& w : a.words) w = Get32(in);
  return a;
}

// Sizes the vector to the form's length and hands out its bytes.
uint8_t* Sized(byte_vector_t* out, uint32_t length) {
  out->resize(length);
  return out->begin();
}

result_t Encode(const ipv4_t& v, byte_vector_t* out) {
  uint8_t* p = Sized(out, 4);
  Put32(p, v.address);
  return sOk;
}
result_t Encode(const ipv6_t& v, byte_vector_t* out) {
  uint8_t* p = Sized(out, 16);
  PutV6(p, v);
  return sOk;
}
result_t Encode(const ipv4_endpoint_t& v, byte_vector_t* out) {
  uint8_t* p = Sized(out, 6);
  Put32(p, v.address.address);
  Put16(p, v.port);
  return sOk;
}
result_t Encode(const ipv6_endpoint_t& v, byte_vector_t* out) {
  // 22 bytes: 16 of address, 2 of port, then 4 of scope. Decode reads them in the same order.
  uint8_t* p = Sized(out, 22);
  PutV6(p, v.address);
  Put16(p, v.port);
  Put32(p, v.scopeId);
  return sOk;
}
result_t Encode(const ip_t& v, byte_vector_t* out) {
  if (v.kind != kIpKindNone && v.kind != kIpKindV4 && v.kind != kIpKindV6) return eNotSupported;
  // Tagged forms lead with the kind byte, giving 5, 17 or 1 bytes for v4, v6 and none. An unknown
  // kind returns eNotSupported before out is touched.
  uint8_t* p = Sized(out, v.kind == kIpKindV4 ? 5 : v.kind == kIpKindV6 ? 17 : 1);
  *p++ = static_cast<uint8_t>(v.kind);
  if (v.kind == kIpKindV4) Put32(p, v.v4.address);
  if (v.kind == kIpKindV6) PutV6(p, v.v6);
  return sOk;
}
result_t Encode(const ip_endpoint_t& v, byte_vector_t* out) {
  if (v.kind != kIpKindNone && v.kind != kIpKindV4 && v.kind != kIpKindV6) return eNotSupported;
  uint8_t* p = Sized(out, v.kind == kIpKindV4 ? 7 : v.kind == kIpKindV6 ? 23 : 1);
  *p++ = static_cast<uint8_t>(v.kind);
  if (v.kind == kIpKindV4) {
    Put32(p, v.v4.address.address);
    Put16(p, v.v4.port);
  } else if (v.kind == kIpKindV6) {
    PutV6(p, v.v6.address);
    Put16(p, v.v6.port);
    Put32(p, v.v6.scopeId);
  }
  return sOk;
}

bool Has(const const_byte_cursor_t* in, uint32_t length) {
  return in->cursor <= in->end && static_cast<uint32_t>(in->end - in->cursor) >= length;
}

result_t Decode(const_byte_cursor_t* in, ipv4_t* v) {
  if (!Has(in, 4)) return eInvalidSize;
  v->address = Get32(in->cursor);
  return sOk;
}
result_t Decode(const_byte_cursor_t* in, ipv6_t* v) {
  if (!Has(in, 16)) return eInvalidSize;
  *v = GetV6(in->cursor);
  return sOk;
}
result_t Decode(const_byte_cursor_t* in, ipv4_endpoint_t* v) {
  if (!Has(in, 6)) return eInvalidSize;
  v->address.address = Get32(in->cursor);
  v->port = Get16(in->cursor);
  return sOk;
}
result_t Decode(const_byte_cursor_t* in, ipv6_endpoint_t* v) {
  if (!Has(in, 22)) return eInvalidSize;
  v->address = GetV6(in->cursor);
  v->port = Get16(in->cursor);
  v->scopeId = Get32(in->cursor);
  return sOk;
}
result_t Decode(const_byte_cursor_t* in, ip_t* v) {
  // The kind byte is only peeked, and the full record length is checked before any byte is
  // consumed, so a failure leaves the cursor unchanged. Kind none consumes only the kind byte and
  // leaves the v4 and v6 members as they were.
  if (!Has(in, 1)) return eInvalidSize;
  const uint8_t kind = *in->cursor;
  if (kind != kIpKindNone && kind != kIpKindV4 && kind != kIpKindV6) return eNotSupported;
  const uint32_t length = kind == kIpKindV4 ? 5 : kind == kIpKindV6 ? 17 : 1;
  if (!Has(in, length)) return eInvalidSize;
  ++in->cursor;
  if (kind == kIpKindV4) v->v4.address = Get32(in->cursor);
  if (kind == kIpKindV6) v->v6 = GetV6(in->cursor);
  v->kind = kind;
  return sOk;
}
result_t Decode(const_byte_cursor_t* in, ip_endpoint_t* v) {
  if (!Has(in, 1)) return eInvalidSize;
  const uint8_t kind = *in->cursor;
  if (kind != kIpKindNone && kind != kIpKindV4 && kind != kIpKindV6) return eNotSupported;
  const uint32_t length = kind == kIpKindV4 ? 7 : kind == kIpKindV6 ? 23 : 1;
  if (!Has(in, length)) return eInvalidSize;
  ++in->cursor;
  if (kind == kIpKindV4) {
    v->v4.address.address = Get32(in->cursor);
    v->v4.port = Get16(in->cursor);
  } else if (kind == kIpKindV6) {
    v->v6.address = GetV6(in->cursor);
    v->v6.port = Get16(in->cursor);
    v->v6.scopeId = Get32(in->cursor);
  }
  v->kind = kind;
  return sOk;
}

constexpr char kValueName[] = "value";

// One stateless helper per address type. The overloads without a service locator forward with
// nullptr; storage holds the ToText string under "value", and binary uses Encode and Decode.
// Exceptions from any step become a result through ResultFromCurrentException.
template <class T>
class IpCustomHelper final : public SerCustomHelper {
 public:
  constexpr IpCustomHelper() = default;

  result_t WriteToStorage(const void* data, IStorage* node) const override {
    return WriteToStorage(nullptr, data, node);
  }
  result_t WriteToBinary(const void* data, byte_vector_t* out) const override {
    return WriteToBinary(nullptr, data, out);
  }
  result_t ReadFromStorage(void* data, IStorage* node) const override { return ReadFromStorage(nullptr, data, node); }
  result_t ReadFromBinary(void* data, const uint8_t* bytes, uint32_t size) const override {
    const_byte_cursor_t cursor{bytes, bytes + size};
    return ReadFromBinary(nullptr, data, &cursor);
  }
  uint32_t GetVersion() const override { return 2; }

  result_t WriteToStorage(IServiceLocator*, const void* data, IStorage* node) const override {
    if (!data || !node) return eInvalidArgument;
    try {
      variant_t value;
      VariantResetToType(&value, vt::kString);
      ToText(*static_cast<const T*>(data), value.str());
      return node->SetValue(kValueName, &value, nullptr);
    } catch (...) {
      return ResultFromCurrentException();
    }
  }
  result_t WriteToBinary(IServiceLocator*, const void* data, byte_vector_t* out) const override {
    if (!data || !out) return eInvalidArgument;
    try {
      return Encode(*static_cast<const T*>(data), out);
    } catch (...) {
      return ResultFromCurrentException();
    }
  }
  result_t ReadFromStorage(IServiceLocator*, void* data, IStorage* node) const override {
    if (!data || !node) return eInvalidArgument;
    try {
      variant_t value;
      VariantResetToType(&value, vt::kString);
      // A stored value that is not a string is read as empty text. Tagged types accept that as
      // kind none, and plain types reject it with eFail.
      result_t r = node->GetValue(kValueName, &value, nullptr);
      if (Failed(r)) return r;
      const string_t& text = value.type == vt::kString ? value.str() : string_t();
      return FromText(text.data(), text.size(), static_cast<T*>(data)) ? sOk : eFail;
    } catch (...) {
      return ResultFromCurrentException();
    }
  }
  result_t ReadFromBinary(IServiceLocator*, void* data, const_byte_cursor_t* input) const override {
    if (!data || !input || !input->cursor) return eInvalidArgument;
    try {
      return Decode(input, static_cast<T*>(data));
    } catch (...) {
      return ResultFromCurrentException();
    }
  }
};

constexpr IpCustomHelper<ipv4_t> s_ipv4Helper;
constexpr IpCustomHelper<ipv6_t> s_ipv6Helper;
constexpr IpCustomHelper<ip_t> s_ipHelper;
constexpr IpCustomHelper<ipv4_endpoint_t> s_ipv4EndpointHelper;
constexpr IpCustomHelper<ipv6_endpoint_t> s_ipv6EndpointHelper;
constexpr IpCustomHelper<ip_endpoint_t> s_ipEndpointHelper;

}  // namespace

const SerCustomHelper& kIpv4CustomHelper = s_ipv4Helper;
const SerCustomHelper& kIpv6CustomHelper = s_ipv6Helper;
const SerCustomHelper& kIpCustomHelper = s_ipHelper;
const SerCustomHelper& kIpv4EndpointCustomHelper = s_ipv4EndpointHelper;
const SerCustomHelper& kIpv6EndpointCustomHelper = s_ipv6EndpointHelper;
const SerCustomHelper& kIpEndpointCustomHelper = s_ipEndpointHelper;

}  // namespace net
}  // namespace yla
