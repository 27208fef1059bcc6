// Accepts of a remote-call server holding thousands of idle connections: at
// its connection limit, where each newcomer takes the place of the one quiet
// longest, against the same number held below the limit. A newcomer counts
// as accepted once its first request (a release the server answers where it
// reads it) has come back. Each server runs in a child process forked before
// any thread starts.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <string>
#include <vector>

#include "testing/remote_host.h"
#include "testing/temp_folder.h"

using namespace yla;

namespace {

constexpr uint32_t kHeld = 8000;

std::string g_folder;
// The server at its limit of kHeld, and one whose limit is twice that.
std::string Path(bool atLimit) { return g_folder + (atLimit ? "/full.sock" : "/roomy.sock"); }

void RaiseDescriptorLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) == 0) {
    limit.rlim_cur = limit.rlim_max;
    (void)::setrlimit(RLIMIT_NOFILE, &limit);
  }
}

void Server(bool atLimit) {
  RaiseDescriptorLimit();
  testing::RemoteHost host;
  host.env.services.tracer.maxLevel = -1;
  host.memory.counting = false;
  remote::RemotingLimits limits;
  limits.maxConnections = atLimit ? kHeld : 2 * kHeld;
  if (!host.Ready() || Failed(host.SetLimits(limits)) || Failed(host.StartUnix(Path(atLimit)))) return;
  ::pause();
}

pid_t Spawn(bool atLimit) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    Server(atLimit);
    ::_exit(0);
  }
  return pid;
}

int Connect(const std::string& path) {
  for (int attempt = 0; attempt < 500; ++attempt) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof(a.sun_path) - 1);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0) return fd;
    if (fd >= 0) ::close(fd);
    ::usleep(10000);
  }
  return -1;
}

// A release of a handle never given out: answered at once with an empty
// reply, and it leaves the connection holding nothing.
bool Released(int fd) {
  uint8_t frame[16 + 16] = {};
  frame[0] = 1;             // request
  frame[4] = 1;             // call number
  frame[12] = 16;           // payload size
  frame[16] = 2;            // release
  frame[16 + 4] = 0x55;     // handle
  frame[16 + 12] = 1;       // count
  if (::send(fd, frame, sizeof(frame), MSG_NOSIGNAL) != ssize_t(sizeof(frame))) return false;
  uint8_t reply[16];
  size_t got = 0;
  while (got < sizeof(reply)) {
    const ssize_t n = ::recv(fd, reply + got, sizeof(reply) - got, 0);
    if (n <= 0) return false;
    got += size_t(n);
  }
  return reply[0] == 2;
}

void BM_Accept(benchmark::State& state, bool atLimit) {
  const std::string path = Path(atLimit);
  // Held in the order opened: at the limit the front one is the next to go.
  std::deque<int> held;
  for (uint32_t i = 0; i < kHeld; ++i) {
    const int fd = Connect(path);
    if (fd < 0) {
      state.SkipWithError("cannot connect");
      break;
    }
    held.push_back(fd);
  }
  if (!held.empty() && !Released(held.back())) state.SkipWithError("the server does not answer");
  for (auto _ : state) {
    const int fd = Connect(path);
    if (fd < 0 || !Released(fd)) {
      state.SkipWithError("a newcomer was not served");
      if (fd >= 0) ::close(fd);
      break;
    }
    if (atLimit) {
      ::close(held.front());
      held.pop_front();
      held.push_back(fd);
    } else {
      ::close(fd);
    }
  }
  for (int fd : held) ::close(fd);
  state.SetItemsProcessed(state.iterations());
}

BENCHMARK_CAPTURE(BM_Accept, below_the_limit, false)->Unit(benchmark::kMicrosecond)->UseRealTime()->Repetitions(3);
BENCHMARK_CAPTURE(BM_Accept, at_the_limit, true)->Unit(benchmark::kMicrosecond)->UseRealTime()->Repetitions(3);

}  // namespace

int main(int argc, char** argv) {
  const larkspan_testing::TempFolder folder("rc_accepts_");
  if (folder.Path().empty()) return 1;
  g_folder = folder.Path();
  // Read the flags first: --help ends the program there, before any server
  // is forked to outlive it.
  benchmark::Initialize(&argc, argv);
  RaiseDescriptorLimit();
  std::vector<pid_t> servers{Spawn(false), Spawn(true)};
  std::printf("%u idle connections held\n", kHeld);
  benchmark::RunSpecifiedBenchmarks();
  for (pid_t pid : servers) ::kill(pid, SIGTERM);
  for (pid_t pid : servers) ::waitpid(pid, nullptr, 0);
  return 0;
}
