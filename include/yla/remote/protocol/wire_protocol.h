#pragma once
// Bytes exchanged by two remote-call endpoints over one stream connection.
// All integers are little-endian and unaligned; read and write them only
// through the helpers below.
#include <cstdint>
#include <cstring>

#include "yla/rtl/result/result.h"

namespace yla {

// Facility-2 codes of the remote calls.
constexpr result_t eRemoteCallTimeout = static_cast<result_t>(0x80020221u);
constexpr result_t eRemoteConnectionClosed = static_cast<result_t>(0x80020223u);
constexpr result_t eRemotingFailure = static_cast<result_t>(0x80020224u);
constexpr result_t eRemoteBadRequestSize = static_cast<result_t>(0x80020225u);
constexpr result_t eRemoteBadReplySize = static_cast<result_t>(0x80020226u);

namespace remote {

enum TransportFrameType : uint32_t {
  FrameRequest = 1,
  FrameReply = 2,
  FrameClose = 3,
  FrameErrorReply = 4,
  FrameProtocolVersion = 5,
  FrameNestedRequest = 6,
};

constexpr uint32_t kFrameHeaderSize = 16;
constexpr uint32_t kRemotingProtocolVersion = 2;
// A peer that never announced its version.
constexpr uint32_t kDefaultPeerProtocolVersion = 1;

// ORPC request kinds.
constexpr uint32_t kRequestCall = 1;
constexpr uint32_t kRequestRelease = 2;
constexpr uint32_t kOrpcRequestHeaderSize = 18;
constexpr uint32_t kReleaseRequestSize = 16;

// Handle of the peer's service object; its method 0 is GetServiceLocator.
constexpr uint64_t kServiceHandle = 1;
constexpr uint16_t kGetServiceLocatorMethod = 0;
constexpr uint16_t kQueryInterfaceMethod = 1000;
constexpr uint16_t kGetInterfaceMethod = 1001;
constexpr uint16_t kMethodIndexMask = 0x0fff;
constexpr uint16_t kMethodPriorityFlag = 0x8000;

// {i32 result, u64 handle}: GetServiceLocator, QueryInterface, GetInterface.
constexpr uint32_t kHandleReplySize = 12;

inline void PutU16(uint8_t* p, uint16_t v) { p[0] = uint8_t(v); p[1] = uint8_t(v >> 8); }
inline void PutU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = uint8_t(v >> (8 * i));
}
inline void PutU64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = uint8_t(v >> (8 * i));
}
inline uint16_t GetU16(const uint8_t* p) { return uint16_t(p[0] | (p[1] << 8)); }
inline uint32_t GetU32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
inline uint64_t GetU64(const uint8_t* p) { return uint64_t(GetU32(p)) | (uint64_t(GetU32(p + 4)) << 32); }

// The 16-byte frame header in wire order.
struct FrameHeaderBytes {
  uint8_t bytes[kFrameHeaderSize];
};

inline FrameHeaderBytes MakeFrameHeader(uint32_t type, uint64_t callNumber, uint32_t payloadSize) {
  FrameHeaderBytes h;
  PutU32(h.bytes, type);
  PutU64(h.bytes + 4, callNumber);
  PutU32(h.bytes + 12, payloadSize);
  return h;
}

// Writes {1, handle low, handle high, methodId, length} into 18 bytes.
inline void WriteCallRequestHeader(uint8_t* p, uint32_t handleLow, uint32_t handleHigh, uint16_t methodId,
                                   uint32_t argumentLength) {
  PutU32(p, kRequestCall);
  PutU32(p + 4, handleLow);
  PutU32(p + 8, handleHigh);
  PutU16(p + 12, methodId);
  PutU32(p + 14, argumentLength);
}

inline void WriteReleaseRequest(uint8_t* p, uint64_t handle, uint32_t count) {
  PutU32(p, kRequestRelease);
  PutU64(p + 4, handle);
  PutU32(p + 12, count);
}

// An error reply's code as the caller sees it: facility-2 failures unchanged,
// anything else eRemotingFailure.
inline result_t PeerErrorToResult(int32_t code) {
  if (code < 0 && Facility(code) == 2) return code;
  return eRemotingFailure;
}

inline uint64_t MakeHandle(uint32_t low, uint32_t high) { return (uint64_t(high) << 32) | low; }

// A request of the protocol's own that touches no other peer: a release
// (whose own releases go on without waiting) or a request to the service
// object (the peer's locator). It runs no method of the application's objects.
inline bool IsAnsweredWhereRead(const uint8_t* p, size_t n) {
  if (n < 4) return false;
  const uint32_t kind = GetU32(p);
  if (kind == kRequestRelease) return true;
  return kind == kRequestCall && n >= kOrpcRequestHeaderSize && GetU32(p + 4) == kServiceHandle &&
         GetU32(p + 8) == 0;
}
inline uint32_t HandleLow(uint64_t h) { return uint32_t(h); }
inline uint32_t HandleHigh(uint64_t h) { return uint32_t(h >> 32); }

}  // namespace remote
}  // namespace yla
