/*
 * Wraps Linux sockets for the transports. SocketAddress holds an IPv4, IPv6 or Unix-domain address
 * and keeps addr pointing at whichever of its own members is filled. StreamSocket creates, binds,
 * listens on, accepts, reads and writes non-blocking descriptors: Read and Write return sOk with
 * zero bytes when the socket would block, and eRemoteConnectionClosed at end of stream or on
 * EPIPE, so callers tell "full or empty" from "gone" by the result. PeerIsThisUser and
 * LocalTcpPeer check who is on the other end: credentials for Unix sockets, and a sock_diag query
 * plus address checks for TCP. A Unix listener records a heap copy of its path so that Close can
 * unlink the socket file.
 */
#include "sockets/stream_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "yla/remote/connection/request_processor.h"
#include "yla/remote/protocol/wire_protocol.h"
#include "yla/rtl/result/result_text.h"

namespace yla {
namespace remote {

namespace {
// Longest address text ParseIp accepts; its local buffer is one byte larger to hold the
// terminator.
constexpr size_t kMaxIpText = 46;
// Size of the zeroed, aligned buffers that accept4 and getsockname fill; FromSockaddr then copies
// the member for the reported family out of them.
constexpr socklen_t kAddressBuffer = 128;
}  // namespace

// An errno of 0 means no error was recorded, so it maps to the generic ePlatformError rather than
// to a code that could read as success.
result_t SocketErrorResult(int error) { return error == 0 ? ePlatformError : ResultFromErrno(error); }

// ---------------------------------------------------------------------------
// SocketAddress

SocketAddress& SocketAddress::operator=(const SocketAddress& other) {
  if (this == &other) return *this;
  std::memcpy(&in4, &other.in4, sizeof(in4));
  std::memcpy(&in6, &other.in6, sizeof(in6));
  std::memcpy(&un, &other.un, sizeof(un));
  family = other.family;
  length = other.length;
  // addr must point at this object's own member; copying other.addr would leave it pointing into
  // other.
  switch (family) {
    case AF_INET: addr = reinterpret_cast<sockaddr*>(&in4); break;
    case AF_INET6: addr = reinterpret_cast<sockaddr*>(&in6); break;
    case AF_UNIX: addr = reinterpret_cast<sockaddr*>(&un); break;
    default: addr = nullptr; break;
  }
  return *this;
}

// With addr null, Connect and Listen reject this address with eInvalidArgument.
void SocketAddress::Clear() {
  std::memset(&in4, 0, sizeof(in4));
  std::memset(&in6, 0, sizeof(in6));
  std::memset(&un, 0, sizeof(un));
  family = 0;
  addr = nullptr;
  length = 0;
}

// The port arrives in host order and goes through htons, while the address is stored as given; for
// example, port 8080 is stored as htons(8080).
result_t SocketAddress::SetIPv4(uint32_t addressNetworkOrder, uint16_t port) {
  std::memset(&in4, 0, sizeof(in4));
  in4.sin_family = AF_INET;
  in4.sin_port = htons(port);
  in4.sin_addr.s_addr = addressNetworkOrder;
  family = AF_INET;
  addr = reinterpret_cast<sockaddr*>(&in4);
  length = sizeof(in4);
  return sOk;
}

result_t SocketAddress::SetIPv6(const uint8_t (&address)[16], uint16_t port) {
  std::memset(&in6, 0, sizeof(in6));
  in6.sin6_family = AF_INET6;
  in6.sin6_port = htons(port);
  std::memcpy(&in6.sin6_addr, address, 16);
  family = AF_INET6;
  addr = reinterpret_cast<sockaddr*>(&in6);
  length = sizeof(in6);
  return sOk;
}

// Tries IPv4 text first with inet_addr, then IPv6 with inet_pton; text that neither accepts gives
// eInvalidArgument and leaves this object unchanged.
result_t SocketAddress::ParseIp(const char* begin, const char* end, uint16_t port) {
  const size_t size = static_cast<size_t>(end - begin);
  if (!begin || end < begin || size > kMaxIpText) return eInvalidArgument;
  // The range is not terminated, so it is copied into a terminated local buffer for the C parsers.
  char text[kMaxIpText + 1];
  std::memcpy(text, begin, size);
  text[size] = '\0';
  const in_addr_t v4 = inet_addr(text);
  if (v4 != INADDR_NONE) return SetIPv4(v4, port);
  uint8_t v6[16];
  if (inet_pton(AF_INET6, text, v6) == 1) return SetIPv6(v6, port);
  return eInvalidArgument;
}

// length is the whole sockaddr_un, not the path length; an empty range gives an empty path.
result_t SocketAddress::SetUnixPath(const char* begin, const char* end) {
  const size_t size = static_cast<size_t>(end - begin);
  if (end < begin || size > kUnixPathMax) return eInvalidArgument;
  std::memset(&un, 0, sizeof(un));
  un.sun_family = AF_UNIX;
  if (size) std::memcpy(un.sun_path, begin, size);
  un.sun_path[size] = '\0';
  family = AF_UNIX;
  addr = reinterpret_cast<sockaddr*>(&un);
  length = sizeof(un);
  return sOk;
}

// Reads "host:port" as an IP endpoint when the host parses as an address and the port is a nonzero
// number; any other text becomes a Unix socket path taken whole.
result_t SocketAddress::ParseEndpointText(const char* begin, const char* end) {
  if (begin == end) return SetUnixPath(begin, end);
  const char* colon = nullptr;
  // The scan starts at the end, so "[::1]:8080" splits at the last colon and the colons inside the
  // IPv6 host are kept.
  for (const char* p = end; p != begin; --p)
    if (p[-1] == ':') {
      colon = p - 1;
      break;
    }
  // No colon, or nothing after it, means a path: "/tmp/sock" and "a:" are both taken whole as
  // paths.
  if (!colon || colon + 1 == end) return SetUnixPath(begin, end);
  uint32_t port = 0;
  for (const char* p = colon + 1; p != end; ++p) {
    if (*p < '0' || *p > '9') return SetUnixPath(begin, end);
    port = (port * 10 + static_cast<uint32_t>(*p - '0')) % 65536;
  }
  // Port 0 is not accepted as an IP endpoint, so "host:0" becomes a path.
  if (port == 0) return SetUnixPath(begin, end);
  const char* hostBegin = begin;
  const char* hostEnd = colon;
  // A host of zero or one character is an error rather than a path: ":80" and "a:80" both give
  // eInvalidArgument.
  if (hostEnd - hostBegin <= 1) return eInvalidArgument;
  // Brackets are stripped so that "[::1]:8080" hands "::1" to ParseIp.
  if (*hostBegin == '[') ++hostBegin;
  if (hostEnd > hostBegin && hostEnd[-1] == ']') --hostEnd;
  // The address is parsed into a temporary, so a failed parse leaves nothing half-set before the
  // path fallback.
  SocketAddress ip;
  if (Succeeded(ip.ParseIp(hostBegin, hostEnd, static_cast<uint16_t>(port)))) {
    *this = ip;
    return sOk;
  }
  // For example, "name:123" with a host that is not an IP address becomes the Unix path
  // "name:123".
  return SetUnixPath(begin, end);
}

// Copies a fixed size for the family, sizeof(sockaddr_un) for Unix, whatever the real address
// length, so the source must hold that many bytes; the zeroed buffers in this file make unused
// path bytes zero.
result_t SocketAddress::FromSockaddr(const sockaddr* address) {
  if (!address) return eInvalidArgument;
  switch (address->sa_family) {
    case AF_UNIX:
      std::memcpy(&un, address, sizeof(un));
      family = AF_UNIX;
      addr = reinterpret_cast<sockaddr*>(&un);
      length = sizeof(un);
      return sOk;
    case AF_INET:
      std::memcpy(&in4, address, sizeof(in4));
      family = AF_INET;
      addr = reinterpret_cast<sockaddr*>(&in4);
      length = sizeof(in4);
      return sOk;
    case AF_INET6:
      std::memcpy(&in6, address, sizeof(in6));
      family = AF_INET6;
      addr = reinterpret_cast<sockaddr*>(&in6);
      length = sizeof(in6);
      return sOk;
    default:
      return eInvalidArgument;
  }
}

// Converts back to host order; a Unix or cleared address has no port and gives eInvalidState.
result_t SocketAddress::GetPort(uint16_t* out) const {
  if (!out) return eInvalidArgument;
  if (family == AF_INET) {
    *out = ntohs(in4.sin_port);
    return sOk;
  }
  if (family == AF_INET6) {
    *out = ntohs(in6.sin6_port);
    return sOk;
  }
  return eInvalidState;
}

// Only IP families have a port; on any other family nothing changes and eInvalidState comes back.
result_t SocketAddress::SetPort(uint16_t port) {
  if (family == AF_INET) {
    in4.sin_port = htons(port);
    return sOk;
  }
  if (family == AF_INET6) {
    in6.sin6_port = htons(port);
    return sOk;
  }
  return eInvalidState;
}

// The 64-byte buffer holds any IPv4 or IPv6 text; on failure, text holds a marker and port is 0,
// so callers that log it still print something.
result_t SocketAddress::ToText(string_t& text, uint16_t& port) const {
  if (!IsIp()) return eInvalidState;
  char buffer[64];
  const void* source = family == AF_INET ? static_cast<const void*>(&in4.sin_addr) : &in6.sin6_addr;
  if (!inet_ntop(family, source, buffer, sizeof(buffer))) {
    text = "[inet_ntop failed]";
    port = 0;
    return eFail;
  }
  text = buffer;
  GetPort(&port);
  return sOk;
}

result_t SocketAddress::ToPath(string_t& text) const {
  if (family != AF_UNIX) return eInvalidState;
  // strnlen bounds the read, so a path that fills sun_path without a terminator is still read
  // correctly.
  text.assign(un.sun_path, static_cast<uint32_t>(strnlen(un.sun_path, sizeof(un.sun_path))));
  return sOk;
}

// ---------------------------------------------------------------------------
// StreamSocket

result_t PeerIsThisUser(int fd) {
  // A failure to read the credentials is also reported as EACCES, so every outcome other than a
  // matching effective uid reads as one denial.
  uint32_t pid = 0, uid = 0;
  if (Failed(PeerProcess(fd, &pid, &uid)) || uid != ::geteuid()) return ResultFromErrno(EACCES);
  return sOk;
}

result_t PeerProcess(int fd, uint32_t* pid, uint32_t* uid) {
  ucred credentials{};
  socklen_t length = sizeof(credentials);
  // SO_PEERCRED gives the credentials the kernel recorded for the peer of a Unix socket.
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &length) != 0) return SocketErrorResult(errno);
  *pid = static_cast<uint32_t>(credentials.pid);
  *uid = static_cast<uint32_t>(credentials.uid);
  return sOk;
}

namespace {

// The bytes of an IP address and its port (network order), whatever the family.
struct IpEnd {
  // AF_UNSPEC until ReadIpEnd fills it; the port stays in network order so it can be compared
  // with, and copied into, sock_diag fields directly.
  int family = AF_UNSPEC;
  uint8_t address[16] = {};
  uint16_t port = 0;
};

// family is set even for non-IP addresses, but only IPv4 and IPv6 fill the bytes and return true.
bool ReadIpEnd(const sockaddr_storage& from, IpEnd* out) {
  out->family = from.ss_family;
  if (from.ss_family == AF_INET) {
    const auto* in4 = reinterpret_cast<const sockaddr_in*>(&from);
    std::memcpy(out->address, &in4->sin_addr, 4);
    out->port = in4->sin_port;
    return true;
  }
  if (from.ss_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&from);
    std::memcpy(out->address, &in6->sin6_addr, 16);
    out->port = in6->sin6_port;
    return true;
  }
  return false;
}

// The IPv4 address an address stands for: itself, or the one an IPv6
// address maps; false for any other IPv6 address.
bool AsIPv4(const IpEnd& end, uint8_t (&out)[4]) {
  static const uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (end.family == AF_INET) {
    std::memcpy(out, end.address, 4);
    return true;
  }
  if (end.family == AF_INET6 && std::memcmp(end.address, kMapped, 12) == 0) {
    std::memcpy(out, end.address + 12, 4);
    return true;
  }
  return false;
}

bool SameAddress(const IpEnd& a, const IpEnd& b) {
  uint8_t a4[4], b4[4];
  if (AsIPv4(a, a4) && AsIPv4(b, b4)) return std::memcmp(a4, b4, 4) == 0;
  return a.family == AF_INET6 && b.family == AF_INET6 && std::memcmp(a.address, b.address, 16) == 0;
}

// An address of this machine: a loopback one, the connection's own local
// one, or, when `interfaces`, one of its interfaces'.
bool OfThisMachine(const IpEnd& peer, const IpEnd& local, bool interfaces) {
  static const uint8_t kLoopback6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  uint8_t v4[4];
  // Any address in 127/8 is loopback, mapped ones included.
  if (AsIPv4(peer, v4) && v4[0] == 127) return true;
  if (peer.family == AF_INET6 && std::memcmp(peer.address, kLoopback6, 16) == 0) return true;
  if (SameAddress(peer, local)) return true;
  if (!interfaces) return false;
  ifaddrs* all = nullptr;
  // When the interfaces cannot be listed, the peer counts as not of this machine.
  if (::getifaddrs(&all) != 0) return false;
  bool found = false;
  for (const ifaddrs* i = all; i && !found; i = i->ifa_next) {
    if (!i->ifa_addr) continue;
    sockaddr_storage stored{};
    // Only IP families are compared; entries of other families get size 0 and are skipped.
    const size_t size = i->ifa_addr->sa_family == AF_INET    ? sizeof(sockaddr_in)
                        : i->ifa_addr->sa_family == AF_INET6 ? sizeof(sockaddr_in6)
                                                             : 0;
    if (!size) continue;
    std::memcpy(&stored, i->ifa_addr, size);
    IpEnd own;
    found = ReadIpEnd(stored, &own) && SameAddress(peer, own);
  }
  ::freeifaddrs(all);
  return found;
}

// Asks the kernel (sock_diag) for the TCP socket whose source is `peer` and
// whose destination is `local`: the other end of our connection, when it
// is on this machine.
result_t AskSocketOwner(const IpEnd& peer, const IpEnd& local, uint32_t* uid) {
  // The request names one exact TCP connection: seen from the peer's socket, the peer is the
  // source and our local end is the destination.
  const int nl = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (nl < 0) return SocketErrorResult(errno);
  struct {
    nlmsghdr header;
    inet_diag_req_v2 body;
  } request{};
  request.header.nlmsg_len = sizeof(request);
  request.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  request.header.nlmsg_flags = NLM_F_REQUEST;
  request.header.nlmsg_seq = 1;
  request.body.sdiag_family = static_cast<uint8_t>(local.family);
  request.body.sdiag_protocol = IPPROTO_TCP;
  // All states are asked for; listeners and orphans are filtered out once the answer arrives.
  request.body.idiag_states = ~0u;
  request.body.id.idiag_sport = peer.port;
  request.body.id.idiag_dport = local.port;
  // Address bytes by family: 4 for IPv4, otherwise 16.
  const size_t bytes = local.family == AF_INET ? 4 : 16;
  std::memcpy(request.body.id.idiag_src, peer.address, bytes);
  std::memcpy(request.body.id.idiag_dst, local.address, bytes);
  // No cookie is given, so the kernel matches by addresses and ports alone.
  request.body.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  request.body.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  result_t r = eUnexpected;
  // One message is expected; the buffer is aligned so that it can be read as nlmsghdr.
  alignas(nlmsghdr) uint8_t answer[8192];
  ssize_t got = -1;
  if (::sendto(nl, &request, sizeof(request), 0, reinterpret_cast<sockaddr*>(&kernel), sizeof(kernel)) ==
      ssize_t(sizeof(request))) {
    // The kernel answers while it takes the request; the wait only bounds a
    // kernel that does not.
    pollfd ready{nl, POLLIN, 0};
    // On EAGAIN or EINTR it polls for up to 100 ms and tries again; a poll that times out or fails
    // other than by EINTR ends the wait with got still negative.
    while ((got = ::recv(nl, answer, sizeof(answer), MSG_DONTWAIT)) < 0 && (errno == EAGAIN || errno == EINTR))
      if (::poll(&ready, 1, 100) <= 0 && errno != EINTR) break;
  }
  // errno is taken before close can change it.
  const int error = errno;
  if (got < 0) {
    r = SocketErrorResult(error);
  } else {
    const auto* header = reinterpret_cast<const nlmsghdr*>(answer);
    // NLMSG_OK checks that the header and its stated length fit in the bytes received; an answer
    // of any other message type also leaves r as eUnexpected.
    if (!NLMSG_OK(header, static_cast<uint32_t>(got))) {
      r = eUnexpected;
    } else if (header->nlmsg_type == NLMSG_ERROR &&
               header->nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr))) {
      // The kernel reports a negative errno; ENOENT means no socket has those ends and becomes
      // eNotFound, which LocalTcpPeer reads as "the kernel answered".
      const int code = -static_cast<const nlmsgerr*>(NLMSG_DATA(header))->error;
      r = code == ENOENT ? eNotFound : SocketErrorResult(code);
    } else if (header->nlmsg_type == SOCK_DIAG_BY_FAMILY &&
               header->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg))) {
      const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(header));
      // A socket some process still holds (it has an inode): what is left
      // of one closed, or a listener, tells no owner.
      if (found->id.idiag_sport == peer.port && found->id.idiag_dport == local.port && found->idiag_inode != 0 &&
          found->idiag_state != TCP_LISTEN) {
        *uid = found->idiag_uid;
        r = sOk;
      } else {
        r = eNotFound;
      }
    }
  }
  ::close(nl);
  return r;
}

}  // namespace

// uid is written only when the kernel finds the owner; *local is cleared first, so each early
// error return leaves it false.
result_t LocalTcpPeer(int fd, bool* local, uint32_t* uid) {
  *local = false;
  sockaddr_storage mine{}, theirs{};
  socklen_t mineLength = sizeof(mine), theirsLength = sizeof(theirs);
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&mine), &mineLength) != 0 ||
      ::getpeername(fd, reinterpret_cast<sockaddr*>(&theirs), &theirsLength) != 0)
    return SocketErrorResult(errno);
  IpEnd localEnd, peerEnd;
  // Unix and other non-IP sockets give eInvalidArgument.
  if (!ReadIpEnd(mine, &localEnd) || !ReadIpEnd(theirs, &peerEnd)) return eInvalidArgument;
  const result_t r = AskSocketOwner(peerEnd, localEnd, uid);
  // Found by its ends, the peer's socket is on this machine, whatever its
  // address; not found, it is not, unless its address says so (a peer gone
  // meanwhile). Only when the kernel could not be asked are the machine's
  // interfaces looked through.
  *local = Succeeded(r) || OfThisMachine(peerEnd, localEnd, r != eNotFound);
  return r;
}

// Closes without unlinking the path; the failed-setup paths use it before the path is recorded.
void StreamSocket::Drop() {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

result_t StreamSocket::SetNonBlocking(int descriptor) {
  // The existing flags are read first so that O_NONBLOCK is added without clearing them.
  const int flags = fcntl(descriptor, F_GETFL);
  if (flags == -1) return eNotSupported;
  if (fcntl(descriptor, F_SETFL, flags | O_NONBLOCK) == -1) return eNotSupported;
  return sOk;
}

// sOk can mean the connection is still in progress (EINPROGRESS); it is not yet known to have
// succeeded.
result_t StreamSocket::Connect(const SocketAddress& address) {
  if (fd >= 0) return eInvalidState;
  if (!address.Addr()) return eInvalidArgument;
  fd = ::socket(address.Family(), SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    const int e = errno;
    fd = -1;
    return SocketErrorResult(e);
  }
  if (Failed(SetNonBlocking(fd))) {
    Drop();
    return eNotSupported;
  }
  if (::connect(fd, address.Addr(), address.Length()) != 0 && errno != EINPROGRESS) {
    const int e = errno;
    Drop();
    return SocketErrorResult(e);
  }
  const int on = 1;
  (void)::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof(on));
  return sOk;
}

// address is in and out: the order is socket, SO_REUSEADDR, bind, chmod for a Unix path, port
// discovery, non-blocking, listen, then recording the path.
result_t StreamSocket::Listen(SocketAddress& address, int backlog) {
  if (fd >= 0) return eInvalidState;
  if (!address.Addr()) return eInvalidArgument;
  fd = ::socket(address.Family(), SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    const int e = errno;
    fd = -1;
    return SocketErrorResult(e);
  }
  const int on = 1;
  if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on)) != 0) {
    const int e = errno;
    Drop();
    return SocketErrorResult(e);
  }
  if (::bind(fd, address.Addr(), address.Length()) != 0) {
    const int e = errno;
    Drop();
    return SocketErrorResult(e);
  }
  if (address.Family() == AF_UNIX) {
    // Only the owner may connect; nobody can before listen, so there is no gap.
    string_t text;
    address.ToPath(text);
    if (!text.empty() && ::chmod(text.c_str(), 0600) != 0) {
      const int e = errno;
      // The socket file that bind created is removed as well, so a failed Listen leaves nothing
      // behind.
      Drop();
      ::unlink(text.c_str());
      return SocketErrorResult(e);
    }
  }
  uint16_t port = 0;
  // Port 0 asks the kernel to choose one; reading the bound address back gives the caller the
  // chosen port in address.
  if (address.IsIp() && Succeeded(address.GetPort(&port)) && port == 0) {
    const result_t r = GetLocalAddress(address);
    if (Failed(r)) {
      Drop();
      return r;
    }
  }
  if (Failed(SetNonBlocking(fd))) {
    Drop();
    return eNotSupported;
  }
  if (::listen(fd, backlog) != 0) {
    const int e = errno;
    Drop();
    return SocketErrorResult(e);
  }
  if (address.Family() == AF_UNIX) {
    string_t text;
    address.ToPath(text);
    char* copy = ::strdup(text.c_str());
    if (!copy) {
      // Without the path the socket file would outlive the listener.
      Drop();
      ::unlink(text.c_str());
      return eOutOfMemory;
    }
    // Any earlier recorded path is freed before the new copy replaces it.
    std::free(path);
    path = copy;
  }
  return sOk;
}

// target must not hold a descriptor yet; the new socket gets CLOEXEC and non-blocking in the same
// call.
result_t StreamSocket::Accept(StreamSocket& target, SocketAddress& peer) {
  if (target.fd >= 0) return eInvalidArgument;
  alignas(sockaddr_storage) uint8_t buffer[kAddressBuffer];
  std::memset(buffer, 0, sizeof(buffer));
  socklen_t size = sizeof(buffer);
  const int accepted = ::accept4(fd, reinterpret_cast<sockaddr*>(buffer), &size, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (accepted < 0) {
    const int e = errno;
    // Nothing waiting, or a connection aborted while it waited, both give eInvalidState: no
    // connection now, but the listener is still usable.
    if (e == EAGAIN || e == EWOULDBLOCK || e == ECONNABORTED) return eInvalidState;
    return SocketErrorResult(e);
  }
  if (reinterpret_cast<const sockaddr*>(buffer)->sa_family == AF_UNIX) {
    // The file mode keeps other users out; this check holds even when the
    // mode or the folder was opened up afterwards.
    const result_t r = PeerIsThisUser(accepted);
    if (Failed(r)) {
      ::close(accepted);
      return r;
    }
  }
  const int on = 1;
  (void)::setsockopt(accepted, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof(on));
  (void)peer.FromSockaddr(reinterpret_cast<sockaddr*>(buffer));
  target.fd = accepted;
  return sOk;
}

result_t StreamSocket::Write(const void* data, uint32_t size, uint32_t* written) {
  iovec part{const_cast<void*>(data), size};
  size_t n = 0;
  // written is narrowed back to uint32_t; sendmsg never reports more than the size asked for.
  const result_t r = WriteVector(&part, 1, &n);
  if (written) *written = static_cast<uint32_t>(n);
  return r;
}

// A partial write, or zero bytes with sOk when the socket is full, is possible; callers resend the
// rest themselves.
result_t StreamSocket::WriteVector(const iovec* parts, int count, size_t* written) {
  if (written) *written = 0;
  if (fd < 0) return eNotInitialized;
  msghdr message{};
  message.msg_iov = const_cast<iovec*>(parts);
  message.msg_iovlen = static_cast<size_t>(count);
  for (;;) {
    errno = 0;
    // MSG_NOSIGNAL: a peer that has gone gives EPIPE instead of ending the process.
    const ssize_t n = ::sendmsg(fd, &message, MSG_NOSIGNAL);
    if (n >= 0) {
      if (written) *written = static_cast<size_t>(n);
      return sOk;
    }
    const int e = errno;
    if (e == EINTR) continue;
    // Would-block is not an error: sOk with *written 0.
    if (e == EAGAIN || e == EWOULDBLOCK) return sOk;
    if (e == EPIPE) return eRemoteConnectionClosed;
    return SocketErrorResult(e);
  }
}

// sOk with *got 0 means nothing is readable now; end of stream is eRemoteConnectionClosed.
result_t StreamSocket::Read(void* buffer, uint32_t size, uint32_t* got) {
  if (got) *got = 0;
  if (fd < 0) return eNotInitialized;
  for (;;) {
    const ssize_t n = ::read(fd, buffer, size);
    if (n > 0) {
      if (got) *got = static_cast<uint32_t>(n);
      return sOk;
    }
    if (n == 0) return eRemoteConnectionClosed;
    const int e = errno;
    if (e == EINTR) continue;
    if (e == EAGAIN || e == EWOULDBLOCK) return sOk;
    return SocketErrorResult(e);
  }
}

// Loops until every byte is written or a write fails; budgetMs -1 waits without limit.
result_t StreamSocket::WriteAll(const void* data, uint32_t size, uint64_t startNs, int32_t budgetMs) {
  const uint8_t* p = static_cast<const uint8_t*>(data);
  uint32_t left = size;
  while (left) {
    uint32_t written = 0;
    const result_t r = Write(p, left, &written);
    if (Failed(r)) return r;
    if (written > left) return eUnexpected;
    if (written == 0) {
      // The peer's buffer is full: wait until it takes more instead of spinning.
      int32_t wait = -1;
      if (budgetMs >= 0) {
        // For example, with a budget of 3000 ms and 1200 ms elapsed, poll waits at most 1800 ms.
        const uint64_t elapsedMs = (MonotonicNanoseconds() - startNs) / 1000000u;
        if (elapsedMs >= static_cast<uint64_t>(budgetMs)) return eTimeout;
        wait = budgetMs - static_cast<int32_t>(elapsedMs);
      }
      pollfd entry{fd, POLLOUT, 0};
      (void)::poll(&entry, 1, wait);
      continue;
    }
    p += written;
    left -= written;
  }
  return sOk;
}

void StreamSocket::ShutdownBoth() {
  // Shuts both directions but keeps the descriptor, so the peer and a poller on this socket see
  // the hang-up while the descriptor stays valid.
  if (fd >= 0) (void)::shutdown(fd, SHUT_RDWR);
}

// Reads the bound address, including a kernel-chosen port, into out.
result_t StreamSocket::GetLocalAddress(SocketAddress& out) const {
  alignas(sockaddr_storage) uint8_t buffer[kAddressBuffer];
  std::memset(buffer, 0, sizeof(buffer));
  socklen_t size = sizeof(buffer);
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(buffer), &size) != 0) return SocketErrorResult(errno);
  return out.FromSockaddr(reinterpret_cast<sockaddr*>(buffer));
}

// Besides closing, removes the socket file whose path Listen recorded, then forgets the path, so a
// second Close gives eNotInitialized.
result_t StreamSocket::Close() {
  if (fd < 0) return eNotInitialized;
  ::close(fd);
  fd = -1;
  if (path) {
    ::unlink(path);
    std::free(path);
    path = nullptr;
  }
  return sOk;
}

}  // namespace remote
}  // namespace yla
