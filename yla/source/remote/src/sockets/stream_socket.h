#pragma once
// The only layer of the transports that talks to the operating system's
// stream sockets: one socket descriptor, one socket address, errno mapping.
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <sys/un.h>

#include <cstdint>

#include "yla/rtl/result/result.h"
#include "yla/rtl/types/basic_string.h"

namespace yla {
namespace remote {

// errno of a failed call as a result code; 0 (no error recorded) is 0x80010100.
result_t SocketErrorResult(int error);

constexpr uint32_t kUnixPathMax = 107;  // bytes of a Unix-domain path without its NUL

// 0 when the process at the other end of a connected Unix-domain socket runs
// as this process's effective user; else 0x80000045.
result_t PeerIsThisUser(int fd);
// The process at the other end of a connected Unix-domain socket, as it was
// when it connected: its id and user.
result_t PeerProcess(int fd, uint32_t* pid, uint32_t* uid);
// The other end of a connected TCP socket: *local whether it is on this
// machine (a loopback address, one of the machine's own, or a socket the
// kernel finds by the connection's two ends); 0 and the user owning the
// peer's socket, as the kernel tells it, when it could be told; 0x8000004c
// when no socket of this machine has those ends; another failure when the
// kernel could not be asked.
result_t LocalTcpPeer(int fd, bool* local, uint32_t* uid);

// One socket address of the three families used. Ports are kept in network
// order in the storages and handed in and out in host order.
class SocketAddress {
 public:
  SocketAddress() { Clear(); }
  SocketAddress(const SocketAddress& other) { *this = other; }
  SocketAddress& operator=(const SocketAddress& other);

  void Clear();
  result_t SetIPv4(uint32_t addressNetworkOrder, uint16_t port);
  result_t SetIPv6(const uint8_t (&address)[16], uint16_t port);
  // IPv4 by inet_addr, else IPv6 by inet_pton; at most 46 bytes.
  result_t ParseIp(const char* begin, const char* end, uint16_t port);
  result_t SetUnixPath(const char* begin, const char* end);
  // "host:port", "[v6]:port" or a Unix-domain path.
  result_t ParseEndpointText(const char* begin, const char* end);
  result_t FromSockaddr(const sockaddr* address);

  bool IsIp() const { return family == AF_INET || family == AF_INET6; }
  result_t GetPort(uint16_t* out) const;
  result_t SetPort(uint16_t port);
  // IP families: the address text (IPv6 without brackets) and the port.
  result_t ToText(string_t& text, uint16_t& port) const;
  // Unix-domain: the path up to its first NUL.
  result_t ToPath(string_t& text) const;

  int Family() const { return family; }
  const sockaddr* Addr() const { return addr; }
  socklen_t Length() const { return length; }

 private:
  sockaddr_in in4;
  sockaddr_in6 in6;
  sockaddr_un un;
  int family;
  sockaddr* addr;
  socklen_t length;
};

// Owner of one stream socket descriptor. Never closes on destruction: its
// owner closes it (a listening Unix-domain socket then removes its path).
class StreamSocket {
 public:
  StreamSocket() = default;
  StreamSocket(const StreamSocket&) = delete;
  StreamSocket& operator=(const StreamSocket&) = delete;

  // Non-blocking; success may mean the connection is still in progress.
  result_t Connect(const SocketAddress& address);
  // Port 0 on an IP address is replaced by the port the system chose.
  result_t Listen(SocketAddress& address, int backlog);
  // The accepted socket is non-blocking. Nothing waiting: 0x8000006a. A
  // Unix-domain peer of another user is refused (0x80000045) and closed.
  result_t Accept(StreamSocket& target, SocketAddress& peer);
  // A write that would block takes 0 bytes and succeeds.
  result_t Write(const void* data, uint32_t size, uint32_t* written);
  // The same for several pieces in one go.
  result_t WriteVector(const iovec* parts, int count, size_t* written);
  // End of stream: 0 bytes and 0x80020223; nothing there yet: 0 bytes and 0.
  result_t Read(void* buffer, uint32_t size, uint32_t* got);
  // Waits for room while the socket is full, at most budgetMs from startNs
  // (-1: no limit); 0x80000221 when the time runs out.
  result_t WriteAll(const void* data, uint32_t size, uint64_t startNs = 0, int32_t budgetMs = -1);
  result_t GetLocalAddress(SocketAddress& out) const;
  result_t Close();
  void CloseIfOpen() {
    if (fd >= 0) Close();
  }
  static result_t SetNonBlocking(int fd);
  // Ends both directions at once; the descriptor stays open.
  void ShutdownBoth();

  int Fd() const { return fd; }
  bool IsOpen() const { return fd >= 0; }
  const char* Path() const { return path; }

 private:
  void Drop();  // closes the descriptor after a failed step

  char* path = nullptr;
  int fd = -1;
};

}  // namespace remote
}  // namespace yla
