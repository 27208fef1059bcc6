#pragma once
// Bounds that keep one peer from freezing, starving or growing an endpoint.
// A server factory and a client connector answer IRemotingLimits; the values
// apply to the servers and connections made afterwards.
#include <cstdint>

#include "yla/rtl/object/interfaces.h"

namespace yla {
namespace remote {

struct RemotingLimits {
  // The largest frame payload a peer may announce; a larger one closes the connection.
  uint32_t maxFrameSize = 64u << 20;
  // Bytes a connection may have waiting to be written before it is closed.
  uint32_t maxQueuedBytes = 64u << 20;
  // How long bytes may wait for a peer that does not read before the connection is closed.
  uint32_t drainTimeoutMs = 30000;
  // The time an accepted connection has for its stream filter's handshake.
  uint32_t handshakeTimeoutMs = 3000;
  // Connections one server keeps at once; more are accepted and closed at once.
  uint32_t maxConnections = 256;
  // The time-out of a server's own calls to its peers when none is configured.
  uint32_t callbackTimeoutMs = 30000;
};

inline bool RemotingLimitsValid(const RemotingLimits& l) {
  return l.maxFrameSize && l.maxQueuedBytes && l.drainTimeoutMs && l.handshakeTimeoutMs && l.maxConnections &&
         l.callbackTimeoutMs;
}

struct IRemotingLimits : IObject {
  static constexpr iid_t IID = 0x3f0b6e91;
  // Null or a zero field: 0x80000046, nothing changes.
  virtual result_t SetLimits(const RemotingLimits* limits) = 0;
  virtual result_t GetLimits(RemotingLimits* out) = 0;

 protected:
  ~IRemotingLimits() = default;
};

}  // namespace remote
}  // namespace yla
