/*
 * Tests the socket-address parsing and the stream socket against real sockets: endpoint texts and
 * their family, address limits, listening and accepting, mapped connect, read and write failures,
 * and telling who is at the other end of a loopback TCP connection. Unix-domain sockets live in
 * fresh temporary folders. TCP tests bind loopback port 0 and read back the port the system chose,
 * so runs don't collide. The last test forks a child, and switches it to another user only when
 * running as root.
 */
#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "sockets/stream_socket.h"
#include "yla/remote/protocol/wire_protocol.h"
#include "testing/temp_folder.h"

namespace yla {
namespace remote {
namespace {

std::string TempSocketPath(const char* name) { return larkspan_testing::PathInFreshFolder("rc_sock_", name); }

// Accepts the connection waiting on a non-blocking listener, once it has
// come (a minute at most, a guard only).
result_t AcceptWaiting(StreamSocket& listener, StreamSocket& accepted, SocketAddress& peer) {
  // Starts as eInvalidState so that the loop runs at least once; each pass that still sees
  // eInvalidState sleeps 5 ms, so 12000 passes come to about 60 s.
  result_t accept = eInvalidState;
  for (int i = 0; i < 12000 && accept == eInvalidState; ++i) {
    accept = listener.Accept(accepted, peer);
    if (accept == eInvalidState) usleep(5000);
  }
  return accept;
}

struct EndpointCase {
  const char* text;
  result_t result;
  int family;
  const char* host;  // text of an IP address, or the Unix path
  uint16_t port;
};

TEST(SocketAddressTest, EndpointTextChoosesFamily) {
  // Only texts that read fully as an IP address with a port in range become IP addresses; others,
  // even empty ones, are taken as Unix paths, while "x:80" and ":80" are refused outright.
  const EndpointCase cases[] = {
      {"127.0.0.1:8080", sOk, AF_INET, "127.0.0.1", 8080},
      {"[::1]:8080", sOk, AF_INET6, "::1", 8080},
      {"::1:8080", sOk, AF_INET6, "::1", 8080},
      {"/tmp/rpc", sOk, AF_UNIX, "/tmp/rpc", 0},
      {"server:80", sOk, AF_UNIX, "server:80", 0},
      {"host.example:80", sOk, AF_UNIX, "host.example:80", 0},
      {"127.0.0.1:0", sOk, AF_UNIX, "127.0.0.1:0", 0},
      {"127.0.0.1:65536", sOk, AF_UNIX, "127.0.0.1:65536", 0},
      {"127.0.0.1:65537", sOk, AF_INET, "127.0.0.1", 1},
      {"127.0.0.1:", sOk, AF_UNIX, "127.0.0.1:", 0},
      {"10.0.0.1:8x", sOk, AF_UNIX, "10.0.0.1:8x", 0},
      {"", sOk, AF_UNIX, "", 0},
      {"x:80", eInvalidArgument, 0, nullptr, 0},
      {":80", eInvalidArgument, 0, nullptr, 0},
  };
  for (const EndpointCase& c : cases) {
    SCOPED_TRACE(c.text);
    SocketAddress a;
    const std::string text(c.text);
    ASSERT_EQ(a.ParseEndpointText(text.data(), text.data() + text.size()), c.result);
    if (Failed(c.result)) continue;
    EXPECT_EQ(a.Family(), c.family);
    string_t got;
    if (c.family == AF_UNIX) {
      EXPECT_EQ(a.ToPath(got), sOk);
      EXPECT_STREQ(got.c_str(), c.host);
      // A Unix address always spans the whole sockaddr_un (110 bytes here), not just the path, as
      // the 107-byte path below shows too.
      EXPECT_EQ(a.Length(), 110u);
    } else {
      uint16_t port = 0;
      EXPECT_EQ(a.ToText(got, port), sOk);
      EXPECT_STREQ(got.c_str(), c.host);
      EXPECT_EQ(port, c.port);
    }
  }
}

TEST(SocketAddressTest, IpTextsAndLimits) {
  SocketAddress a;
  const std::string broadcast = "255.255.255.255";
  // inet_addr cannot tell this text from its failure value, and it is no IPv6 text either, so it
  // is refused.
  EXPECT_EQ(a.ParseIp(broadcast.data(), broadcast.data() + broadcast.size(), 1), eInvalidArgument);
  // One byte past the 46-byte limit of ParseIp.
  const std::string tooLong(47, '1');
  EXPECT_EQ(a.ParseIp(tooLong.data(), tooLong.data() + tooLong.size(), 1), eInvalidArgument);

  const std::string path107(107, 'p');
  // One byte past kUnixPathMax, leaving no room for the NUL.
  const std::string path108(108, 'p');
  EXPECT_EQ(a.SetUnixPath(path107.data(), path107.data() + path107.size()), sOk);
  EXPECT_EQ(a.Length(), 110u);
  EXPECT_EQ(a.SetUnixPath(path108.data(), path108.data() + path108.size()), eInvalidArgument);

  // Family-specific operations refuse the other family.
  string_t text;
  uint16_t port = 7;
  // The address is still the Unix one set above, so both IP-only calls are refused.
  EXPECT_EQ(a.ToText(text, port), eInvalidState);
  EXPECT_EQ(a.GetPort(&port), eInvalidState);
  const std::string ip = "127.0.0.1";
  ASSERT_EQ(a.ParseIp(ip.data(), ip.data() + ip.size(), 9), sOk);
  EXPECT_EQ(a.ToPath(text), eInvalidState);
  EXPECT_EQ(a.SetPort(10), sOk);
  EXPECT_EQ(a.GetPort(&port), sOk);
  EXPECT_EQ(port, 10);

  SocketAddress copy(a);
  EXPECT_NE(copy.Addr(), a.Addr());  // the copy points at its own storage
  // sizeof(sockaddr_in): the copy keeps the IPv4 length, not the Unix one.
  EXPECT_EQ(copy.Length(), 16u);
}

TEST(StreamSocketTest, ListenOnPortZeroReportsChosenPort) {
  for (const char* host : {"127.0.0.1", "::1"}) {
    SCOPED_TRACE(host);
    SocketAddress a;
    const std::string text(host);
    ASSERT_EQ(a.ParseIp(text.data(), text.data() + text.size(), 0), sOk);
    StreamSocket listener;
    const result_t r = listener.Listen(a, 4);
    // Hosts without IPv6 loopback cannot bind ::1; that case is skipped rather than failed.
    if (std::string(host) == "::1" && Failed(r)) GTEST_SKIP() << "no IPv6 loopback";
    ASSERT_EQ(r, sOk);
    uint16_t port = 0;
    // Listen wrote the chosen port back into `a`, which is also what the client then connects to.
    ASSERT_EQ(a.GetPort(&port), sOk);
    EXPECT_NE(port, 0);

    StreamSocket client;
    ASSERT_EQ(client.Connect(a), sOk);
    StreamSocket accepted;
    SocketAddress peer;
    ASSERT_EQ(AcceptWaiting(listener, accepted, peer), sOk);
    EXPECT_TRUE(peer.IsIp());
    EXPECT_EQ(client.Close(), sOk);
    // A second Close finds no descriptor and is refused.
    EXPECT_EQ(client.Close(), eNotInitialized);
    accepted.Close();
    listener.Close();
  }
}

TEST(StreamSocketTest, UnixListenerOwnsItsPath) {
  const std::string path = TempSocketPath("listen.sock");
  SocketAddress a;
  ASSERT_EQ(a.SetUnixPath(path.data(), path.data() + path.size()), sOk);
  StreamSocket first;
  ASSERT_EQ(first.Listen(a, 4), sOk);
  EXPECT_EQ(access(path.c_str(), F_OK), 0);
  StreamSocket second;
  EXPECT_EQ(second.Listen(a, 4), static_cast<result_t>(0x80060062u));  // EADDRINUSE
  // A failed Listen leaves the socket closed rather than holding a half-set-up descriptor.
  EXPECT_FALSE(second.IsOpen());
  // Listening again on an open socket is refused without touching the path.
  EXPECT_EQ(first.Listen(a, 4), eInvalidState);
  ASSERT_EQ(first.Close(), sOk);
  // Closing the listener removed its socket file.
  EXPECT_NE(access(path.c_str(), F_OK), 0);
}

TEST(StreamSocketTest, ConnectFailuresAreMapped) {
  const std::string missing = TempSocketPath("missing.sock");
  SocketAddress a;
  ASSERT_EQ(a.SetUnixPath(missing.data(), missing.data() + missing.size()), sOk);
  StreamSocket s;
  // The failed connect also drops the descriptor it opened.
  EXPECT_EQ(s.Connect(a), eFileNotFound);
  EXPECT_FALSE(s.IsOpen());

  // A Unix path whose listener has gone refuses at once.
  const std::string gone = TempSocketPath("gone.sock");
  SocketAddress g;
  ASSERT_EQ(g.SetUnixPath(gone.data(), gone.data() + gone.size()), sOk);
  int raw = socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_EQ(bind(raw, g.Addr(), g.Length()), 0);
  close(raw);  // the file stays, nobody listens
  EXPECT_EQ(s.Connect(g), static_cast<result_t>(0x8006006fu));  // ECONNREFUSED
  unlink(gone.c_str());
}

TEST(StreamSocketTest, ReadAndWriteAfterThePeerHasGone) {
  const std::string path = TempSocketPath("rw.sock");
  SocketAddress a;
  ASSERT_EQ(a.SetUnixPath(path.data(), path.data() + path.size()), sOk);
  StreamSocket listener, client, server;
  ASSERT_EQ(listener.Listen(a, 4), sOk);
  ASSERT_EQ(client.Connect(a), sOk);
  SocketAddress peer;
  // A Unix-domain connect is already queued on the listener when Connect returns, so one Accept is
  // enough here and no wait is needed.
  ASSERT_EQ(listener.Accept(server, peer), sOk);

  ASSERT_EQ(client.WriteAll("abc", 3), sOk);
  char buffer[16];
  uint32_t got = 0;
  ASSERT_EQ(server.Read(buffer, sizeof(buffer), &got), sOk);
  EXPECT_EQ(std::string(buffer, got), "abc");

  client.Close();
  // End of stream reads as eRemoteConnectionClosed with 0 bytes, unlike an empty socket, which
  // succeeds with 0.
  EXPECT_EQ(server.Read(buffer, sizeof(buffer), &got), eRemoteConnectionClosed);
  EXPECT_EQ(got, 0u);
  // The first write may still be taken; a later one must see the broken pipe.
  result_t w = sOk;
  for (int i = 0; i < 10 && Succeeded(w); ++i) w = server.WriteAll("x", 1);
  EXPECT_EQ(w, eRemoteConnectionClosed);
  // The closed client has no descriptor, so Write refuses before ever using the null `written`.
  EXPECT_EQ(client.Write("x", 1, nullptr), eNotInitialized);
  server.Close();
  listener.Close();
}

// A child process that connects from `source` to the loopback `port`, as
// the user `uid` when that is not this process's, and holds the connection
// until its pipe closes. Its pid, or -1.
pid_t ConnectFromChild(uint32_t source, uint16_t port, uid_t uid, gid_t gid, int* release) {
  int ready[2], hold[2];
  // `ready` tells the parent that the child is connected; `hold` keeps the child, and with it its
  // socket, alive until the parent closes the write end handed out in *release.
  if (::pipe(ready) != 0 || ::pipe(hold) != 0) return -1;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(ready[0]);
    ::close(hold[1]);
    // The group goes first: once the user is no longer root, setgid would be refused.
    if (uid != ::geteuid() && (::setgid(gid) != 0 || ::setuid(uid) != 0)) ::_exit(90);
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in from{}, to{};
    from.sin_family = to.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl(source);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(port);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof(from)) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof(to)) != 0)
      ::_exit(91);
    (void)::write(ready[1], "r", 1);
    char byte;
    (void)::read(hold[0], &byte, 1);
    ::_exit(0);
  }
  ::close(ready[1]);
  ::close(hold[0]);
  char byte = 0;
  // A child that exits early, with 90 or 91, closes its end of `ready`, so read returns 0 and the
  // call reports -1.
  const bool connected = pid > 0 && ::read(ready[0], &byte, 1) == 1;
  ::close(ready[0]);
  *release = hold[1];
  return connected ? pid : -1;
}

// The other end of a TCP connection from this machine is the user owning its
// socket, whatever local address it comes from; once its owner has let go
// of it, nobody's.
TEST(StreamSocketTest, ALocalTcpPeerIsToldByTheUserOwningItsSocket) {
  SocketAddress a;
  const std::string loopback("127.0.0.1");
  ASSERT_EQ(a.ParseIp(loopback.data(), loopback.data() + loopback.size(), 0), sOk);
  StreamSocket listener;
  ASSERT_EQ(listener.Listen(a, 8), sOk);
  uint16_t port = 0;
  ASSERT_EQ(a.GetPort(&port), sOk);
  const passwd* nobody = ::getpwnam("nobody");
  // 65534 stands in when the system has no "nobody" entry.
  const uid_t other = nobody ? nobody->pw_uid : 65534;
  const gid_t otherGroup = nobody ? nobody->pw_gid : 65534;
  const bool asRoot = ::geteuid() == 0;
  const struct {
    const char* what;
    uint32_t source;
    uid_t uid;
  } cases[] = {
      {"this user from 127.0.0.1", 0x7f000001, ::geteuid()},
      {"this user from 127.0.0.2", 0x7f000002, ::geteuid()},
      {"another user from 127.0.0.1", 0x7f000001, other},
      {"another user from 127.0.0.9", 0x7f000009, other},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Only root can switch the child to another user; a non-root run skips those cases.
    if (c.uid != ::geteuid() && !asRoot) {
      std::printf("skipped, it needs to switch to another user: %s\n", c.what);
      continue;
    }
    int release = -1;
    const pid_t child = ConnectFromChild(c.source, port, c.uid, c.uid == other ? otherGroup : ::getegid(), &release);
    ASSERT_GT(child, 0);
    StreamSocket accepted;
    SocketAddress peer;
    ASSERT_EQ(AcceptWaiting(listener, accepted, peer), sOk);
    bool local = false;
    uint32_t uid = ~0u;
    EXPECT_EQ(sOk, LocalTcpPeer(accepted.Fd(), &local, &uid));
    EXPECT_TRUE(local);
    EXPECT_EQ(c.uid, uid);
    // The owner goes: what is left of its socket tells no user, yet the
    // peer stays one of this machine.
    ::close(release);
    int status = 0;
    ASSERT_EQ(child, ::waitpid(child, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    pollfd ended{accepted.Fd(), POLLIN, 0};
    // Waits for the child's close to reach the accepted socket, so the kernel has already let go
    // of the peer's socket before it is asked again.
    EXPECT_EQ(1, ::poll(&ended, 1, 60000));
    uid = ~0u;
    // With the owner gone the lookup fails, yet the loopback address still makes the peer local,
    // and uid is left untouched.
    EXPECT_TRUE(Failed(LocalTcpPeer(accepted.Fd(), &local, &uid)));
    EXPECT_TRUE(local);
    EXPECT_EQ(~0u, uid);
    accepted.Close();
  }
  listener.Close();
}

}  // namespace
}  // namespace remote
}  // namespace yla
