#pragma once
// A remote-call peer written from the wire text alone: frames, requests and
// the field encodings, with no header of the project. Tests use it to call a
// real server over a real socket, honestly or as a hostile peer would.
#include <errno.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace rawwire {

using Bytes = std::vector<uint8_t>;

enum : uint32_t { kRequest = 1, kReply = 2, kClose = 3, kErrorReply = 4, kVersion = 5, kNested = 6 };

inline void Put16(Bytes& b, uint16_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
inline void Put32(Bytes& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
inline void Put64(Bytes& b, uint64_t v) {
  for (int i = 0; i < 8; ++i) b.push_back(uint8_t(v >> (8 * i)));
}
inline uint32_t Get32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
inline uint64_t Get64(const uint8_t* p) { return uint64_t(Get32(p)) | uint64_t(Get32(p + 4)) << 32; }

// Base-128 groups, most significant first.
inline void PutNumber(Bytes& b, uint64_t v) {
  uint8_t groups[10];
  int n = 0;
  do {
    groups[n++] = uint8_t(v & 0x7f);
    v >>= 7;
  } while (v);
  while (n > 1) b.push_back(uint8_t(groups[--n] | 0x80));
  b.push_back(groups[0]);
}
inline void PutText(Bytes& b, const std::string& s) {
  PutNumber(b, s.size());
  b.insert(b.end(), s.begin(), s.end());
}
// A nested structure: its field bytes after a 4-byte length word.
inline void PutFramed(Bytes& b, const Bytes& fields) {
  Put32(b, uint32_t(fields.size()));
  b.insert(b.end(), fields.begin(), fields.end());
}
// A structure in a holder: present, its id, then framed.
inline void PutHeld(Bytes& b, uint32_t id, const Bytes& fields) {
  b.push_back(1);
  PutNumber(b, id);
  PutFramed(b, fields);
}

// Reads what PutNumber and PutText wrote.
class Reader {
 public:
  Reader(const uint8_t* p, size_t n) : m_p(p), m_end(p + n) {}
  explicit Reader(const Bytes& b) : Reader(b.data(), b.size()) {}
  bool Number(uint64_t* v) {
    *v = 0;
    for (int i = 0; i < 10 && m_p < m_end; ++i) {
      const uint8_t c = *m_p++;
      *v = (*v << 7) | (c & 0x7f);
      if (!(c & 0x80)) return true;
    }
    return false;
  }
  int32_t Result() {
    uint64_t v = 0;
    return Number(&v) ? int32_t(uint32_t(v)) : int32_t(0xdeadbeef);
  }
  bool Text(std::string* s) {
    uint64_t n = 0;
    if (!Number(&n) || n > size_t(m_end - m_p)) return false;
    s->assign(reinterpret_cast<const char*>(m_p), size_t(n));
    m_p += n;
    return true;
  }
  bool Word(uint32_t* v) {
    if (m_end - m_p < 4) return false;
    *v = Get32(m_p);
    m_p += 4;
    return true;
  }
  bool Byte(uint8_t* v) {
    if (m_p == m_end) return false;
    *v = *m_p++;
    return true;
  }
  size_t Left() const { return size_t(m_end - m_p); }

 private:
  const uint8_t* m_p;
  const uint8_t* m_end;
};

struct Frame {
  uint32_t type = 0;
  uint64_t call = 0;
  Bytes payload;
};

// How long an answer that must come may take: far above what a busy machine
// needs, only so that a silent server fails a test instead of hanging it.
constexpr int kAnswerMs = 60000;

// One connection. Every wait is bounded, so a silent server fails a test
// instead of hanging it.
class Peer {
 public:
  Peer() = default;
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;
  ~Peer() { Close(); }

  bool ConnectUnix(const std::string& path) {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    if (path.size() >= sizeof(a.sun_path)) return false;
    std::memcpy(a.sun_path, path.c_str(), path.size() + 1);
    return Connect(AF_UNIX, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  }
  bool ConnectTcp(uint16_t port, uint32_t hostOrderAddress = 0x7f000001) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(hostOrderAddress);
    return Connect(AF_INET, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  }
  void Close() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
  }
  // Speaks over a socket accepted elsewhere (the peer plays the server).
  void Adopt(int fd) {
    Close();
    m_fd = fd;
  }
  int Fd() const { return m_fd; }

  bool SendRaw(const Bytes& bytes) {
    size_t at = 0;
    while (at < bytes.size()) {
      const ssize_t n = ::send(m_fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      at += size_t(n);
    }
    return true;
  }
  bool SendFrame(uint32_t type, uint64_t call, const Bytes& payload) {
    Bytes b;
    Put32(b, type);
    Put64(b, call);
    Put32(b, uint32_t(payload.size()));
    b.insert(b.end(), payload.begin(), payload.end());
    return SendRaw(b);
  }
  static Bytes CallRequest(uint64_t handle, uint16_t method, const Bytes& args) {
    Bytes b;
    Put32(b, 1);
    Put64(b, handle);
    Put16(b, method);
    Put32(b, uint32_t(args.size()));
    b.insert(b.end(), args.begin(), args.end());
    return b;
  }
  static Bytes ReleaseRequest(uint64_t handle, uint32_t count) {
    Bytes b;
    Put32(b, 2);
    Put64(b, handle);
    Put32(b, count);
    return b;
  }

  bool ReadRaw(uint8_t* p, size_t n, int timeoutMs = kAnswerMs) { return ReadExact(p, n, timeoutMs); }

  // The next frame, within timeoutMs; false on time-out or a closed socket.
  bool ReadFrame(Frame* out, int timeoutMs = kAnswerMs) {
    uint8_t header[16];
    if (!ReadExact(header, 16, timeoutMs)) return false;
    out->type = Get32(header);
    out->call = Get64(header + 4);
    out->payload.assign(Get32(header + 12), 0);
    return out->payload.empty() || ReadExact(out->payload.data(), out->payload.size(), timeoutMs);
  }
  // True when the server closed the connection within timeoutMs.
  bool WaitClosed(int timeoutMs = kAnswerMs) {
    uint8_t skipped[16384];
    for (;;) {
      if (!Readable(timeoutMs)) return false;
      const ssize_t n = ::recv(m_fd, skipped, sizeof(skipped), 0);
      if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) return true;
    }
  }

  // Requests the server sends us meanwhile go here; the answer is a reply
  // payload (return true) or no answer at all (false).
  std::function<bool(const Frame& request, Bytes* reply)> onRequest;

  // Sends a call and waits for its reply or error reply, answering the
  // server's own requests meanwhile. false when none came in time.
  bool Call(uint64_t handle, uint16_t method, const Bytes& args, Frame* answer, int timeoutMs = kAnswerMs) {
    const uint64_t call = m_next++;
    if (!SendFrame(kRequest, call, CallRequest(handle, method, args))) return false;
    return Await(call, answer, timeoutMs);
  }
  bool Await(uint64_t call, Frame* answer, int timeoutMs = kAnswerMs) {
    for (;;) {
      Frame f;
      if (!ReadFrame(&f, timeoutMs)) return false;
      if ((f.type == kReply || f.type == kErrorReply) && f.call == call) {
        *answer = f;
        return true;
      }
      if (f.type == kRequest || f.type == kNested) {
        ++requestsSeen;
        Bytes reply;
        if (onRequest && onRequest(f, &reply)) SendFrame(kReply, f.call, reply);
      }
    }
  }
  uint64_t NextCall() { return m_next++; }

  // GetServiceLocator of the peer endpoint: the locator's handle, or 0.
  uint64_t ServiceLocator() {
    Frame f;
    if (!Call(1, 0, {}, &f) || f.type != kReply || f.payload.size() != 12) return 0;
    return Get32(f.payload.data()) == 0 ? Get64(f.payload.data() + 4) : 0;
  }
  // GetInterface (1001) on a locator handle: the object's handle, or 0.
  uint64_t GetInterface(uint64_t locator, uint32_t iid, uint32_t clsid = 0) {
    Bytes args;
    Put32(args, iid);
    Put32(args, clsid);
    Frame f;
    if (!Call(locator, 1001, args, &f) || f.type != kReply || f.payload.size() != 12) return 0;
    return Get32(f.payload.data()) == 0 ? Get64(f.payload.data() + 4) : 0;
  }

  int requestsSeen = 0;

 private:
  bool Connect(int family, const sockaddr* a, socklen_t n) {
    Close();
    m_fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_fd < 0) return false;
    if (::connect(m_fd, a, n) != 0) {
      Close();
      return false;
    }
    // A server that stops reading fails the test instead of hanging it; a
    // busy machine only makes it read later.
    timeval limit{30, 0};
    (void)::setsockopt(m_fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
    return true;
  }
  bool Readable(int timeoutMs) {
    pollfd p{m_fd, POLLIN, 0};
    for (;;) {
      const int n = ::poll(&p, 1, timeoutMs);
      if (n < 0 && errno == EINTR) continue;
      return n > 0;
    }
  }
  bool ReadExact(uint8_t* p, size_t n, int timeoutMs) {
    while (n) {
      if (!Readable(timeoutMs)) return false;
      const ssize_t got = ::recv(m_fd, p, n, 0);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) return false;
      p += got;
      n -= size_t(got);
    }
    return true;
  }

  int m_fd = -1;
  uint64_t m_next = 1000;
};

}  // namespace rawwire
