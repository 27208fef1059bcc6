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
  // Bytes all connections of one server may have waiting together, in each
  // direction. Past it, of the replies and requests waiting to be written the
  // connection with the most gives way and is closed; of the requests waiting
  // to be run, a connection that holds its share has further ones refused.
  // Room for two connections with a largest frame each.
  uint32_t maxServerQueuedBytes = 128u << 20;
  // How long bytes may wait for a peer that does not read before the connection is closed.
  uint32_t drainTimeoutMs = 30000;
  // The time an accepted connection has for its stream filter's handshake.
  uint32_t handshakeTimeoutMs = 3000;
  // Connections one server keeps at once. At the limit a new one takes the
  // place of, first, the connection quiet longest that holds no objects;
  // then of one whose frame under way comes slower than minFrameRate, then
  // of the one whose frame began longest ago; then of the quiet one,
  // holding objects, quiet longest of a peer with more than
  // maxPlacesPerPeer places; last of such a peer's busy ones. Within its
  // peer's share a connection with a request running or a call waiting, or
  // that holds objects and is quiet, never gives way; with none to give way
  // the new one is closed.
  uint32_t maxConnections = 256;
  // A peer's share of those places: a process over a Unix-domain socket (by
  // the socket's credentials); over TCP the user owning the peer's socket
  // when it is on this machine, else its address. At the limit, a new
  // connection of a peer that has its share already takes only the place
  // of one of that peer's own. A connection closed while its requests run
  // (its place gone to whoever came) counts among its peer's places until
  // they have ended; a peer with its share of those gets no new place.
  uint32_t maxPlacesPerPeer = 64;
  // The time a frame may take from its first byte at any pace. Past it the
  // frame must have come at minFrameRate bytes a second on average, or the
  // connection is closed: a large frame over a slow link goes on, a trickle
  // does not.
  uint32_t frameTimeoutMs = 10000;
  uint32_t minFrameRate = 16u << 10;
  // A server closes a connection that has carried no frame either way, has
  // no request running and no call waiting, and holds no objects, for this
  // long. One that holds objects (handles, or sinks the server calls) may
  // wait for its events as long as it likes.
  uint32_t idleTimeoutMs = 15 * 60 * 1000;
  // The time-out of a server's own calls to its peers when none is configured.
  uint32_t callbackTimeoutMs = 30000;
};

inline bool RemotingLimitsValid(const RemotingLimits& l) {
  return l.maxFrameSize && l.maxQueuedBytes && l.maxServerQueuedBytes && l.drainTimeoutMs && l.handshakeTimeoutMs && l.maxConnections &&
         l.maxPlacesPerPeer &&
         l.frameTimeoutMs && l.minFrameRate && l.idleTimeoutMs && l.callbackTimeoutMs;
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
