// An empty remote method over a Unix-domain socket against a raw socket
// ping-pong of the same frame sizes. Both peers run in a child process forked
// before any thread starts; the run ends with the ratio of the two medians.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "testing/remote_host.h"
#include "yla/remote/generated/remotable_interfaces.h"
#include "yla/remote/orpc/orpc_interfaces.h"
#include "yla/remote/transport/transport.h"

using namespace yla;

namespace {

// What one empty call puts on the wire: a 16-byte frame header with an
// 18-byte call request, and a 16-byte header with the one-byte result.
constexpr size_t kRequestFrame = 16 + 18;
constexpr size_t kReplyFrame = 16 + 1;

std::string g_folder;
std::string RawPath() { return g_folder + "/raw.sock"; }
std::string RpcPath() { return g_folder + "/rpc.sock"; }

class Action final : public IActionA {
 public:
  uint32_t AddRef() override { return 2; }
  uint32_t Release() override { return 1; }
  result_t QueryInterface(iid_t iid, void** out) override {
    if (iid != 0 && iid != IActionA::IID) {
      *out = nullptr;
      return eNoInterface;
    }
    *out = static_cast<IActionA*>(this);
    return sOk;
  }
  result_t Run() override { return sOk; }
};

bool ReadExact(int fd, uint8_t* p, size_t n) {
  while (n) {
    const ssize_t got = ::read(fd, p, n);
    if (got <= 0) return false;
    p += got;
    n -= size_t(got);
  }
  return true;
}

bool WriteExact(int fd, const uint8_t* p, size_t n) {
  while (n) {
    const ssize_t put = ::send(fd, p, n, MSG_NOSIGNAL);
    if (put <= 0) return false;
    p += put;
    n -= size_t(put);
  }
  return true;
}

int Listen(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  std::strncpy(a.sun_path, path.c_str(), sizeof(a.sun_path) - 1);
  ::unlink(path.c_str());
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 || ::listen(fd, 4) != 0) return -1;
  return fd;
}

int Connect(const std::string& path) {
  for (int attempt = 0; attempt < 500; ++attempt) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof(a.sun_path) - 1);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0) return fd;
    ::close(fd);
    ::usleep(10000);
  }
  return -1;
}

// The raw peer: each request frame is answered with a reply frame.
void RawServer() {
  const int listener = Listen(RawPath());
  for (;;) {
    const int fd = ::accept(listener, nullptr, nullptr);
    if (fd < 0) return;
    uint8_t request[kRequestFrame];
    uint8_t reply[kReplyFrame] = {2};
    while (ReadExact(fd, request, sizeof(request)) && WriteExact(fd, reply, sizeof(reply))) {
    }
    ::close(fd);
  }
}

// The remote-call server: a standalone server exporting one IActionA.
void RpcServer() {
  Action action;
  testing::RemoteHost host;
  host.exported.Put(IActionA::IID, &action);
  host.locator.Put(IActionA::IID, &action);
  if (!host.Ready()) return;
  if (Failed(host.StartUnix(RpcPath()))) return;
  ::pause();
}

pid_t Spawn(void (*serve)()) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    serve();
    ::_exit(0);
  }
  return pid;
}

void BM_RawPingPong(benchmark::State& state) {
  const int fd = Connect(RawPath());
  if (fd < 0) {
    state.SkipWithError("no raw server");
    return;
  }
  uint8_t request[kRequestFrame] = {1};
  uint8_t reply[kReplyFrame];
  for (auto _ : state) {
    if (!WriteExact(fd, request, sizeof(request)) || !ReadExact(fd, reply, sizeof(reply))) {
      state.SkipWithError("raw server went away");
      break;
    }
  }
  ::close(fd);
}

// A client endpoint in this process with a proxy of the server's IActionA.
class RpcClient {
 public:
  RpcClient() {
    if (!host.Ready() ||
        Failed(remote::CreateTransport(&host.locator, remote::kSelfThreadedTransportClsid,
                                       remote::ITransportService::IID, transport.receive_void())))
      return;
    host.locator.Put(remote::ITransportService::IID, transport.get());
    objptr_t<IObjectFactory> factory;
    objptr_t<remote::IOrpcClientConnector> connector;
    remote::RemotingModuleGetObjectFactory(&host.locator, remote::kOrpcClientConnectorClsid, factory.receive());
    if (factory) factory->CreateInstance(&host.locator, remote::IOrpcClientConnector::IID, connector.receive_void());
    remote::UdsConnectorSettings settings{0, 1, 0, false, string_t(RpcPath().c_str())};
    const remote::ConnectorSettingsRef ref{&settings, remote::kUdsConnectorSettingsKind};
    for (int attempt = 0; attempt < 500 && connector && !client; ++attempt)
      if (Failed(connector->Connect(&ref, client.receive()))) ::usleep(10000);
    objptr_t<IServiceLocator> locator;
    if (client && Succeeded(client->GetServiceLocator(locator.receive())))
      locator->GetInterface(IActionA::IID, 0, action.receive_void());
  }
  ~RpcClient() {
    action.reset();
    if (client) client->Close();
    client.reset();
    objptr_t<IShutdown> shutdown;
    if (transport && Succeeded(transport->QueryInterface(IShutdown::IID, shutdown.receive_void())))
      shutdown->Shutdown();
    host.locator.Clear();
  }

  testing::RemoteHost host;
  objptr_t<IObject> transport;
  objptr_t<IOrpcClient> client;
  objptr_t<IActionA> action;
};

void BM_RemoteEmptyMethod(benchmark::State& state) {
  RpcClient rpc;
  if (!rpc.action) {
    state.SkipWithError("no remote-call server");
    return;
  }
  for (auto _ : state) {
    if (Failed(rpc.action->Run())) {
      state.SkipWithError("call failed");
      break;
    }
  }
}

// The ratio taken round by round, a batch of each right after the other, so
// that a change in the machine's load between the two measurements cannot
// skew it: the median of the rounds' ratios.
double PairedMedianRatio(int rounds, int batch) {
  const int fd = Connect(RawPath());
  RpcClient rpc;
  if (fd < 0 || !rpc.action) return 0;
  uint8_t request[kRequestFrame] = {1};
  uint8_t reply[kReplyFrame];
  std::vector<double> ratios;
  for (int round = 0; round < rounds; ++round) {
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < batch; ++i)
      if (!WriteExact(fd, request, sizeof(request)) || !ReadExact(fd, reply, sizeof(reply))) return 0;
    const auto t1 = std::chrono::steady_clock::now();
    for (int i = 0; i < batch; ++i)
      if (Failed(rpc.action->Run())) return 0;
    const auto t2 = std::chrono::steady_clock::now();
    ratios.push_back(std::chrono::duration<double>(t2 - t1).count() / std::chrono::duration<double>(t1 - t0).count());
  }
  ::close(fd);
  std::sort(ratios.begin(), ratios.end());
  return ratios[ratios.size() / 2];
}

BENCHMARK(BM_RawPingPong)->Repetitions(9)->ReportAggregatesOnly(true)->UseRealTime();
BENCHMARK(BM_RemoteEmptyMethod)->Repetitions(9)->ReportAggregatesOnly(true)->UseRealTime();

// Passes every run on and remembers the medians for the closing line.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs)
      if (run.aggregate_name == "median") medians[run.run_name.function_name] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> medians;
};

}  // namespace

int main(int argc, char** argv) {
  char folder[] = "/tmp/rc_bench_XXXXXX";
  if (!::mkdtemp(folder)) return 1;
  g_folder = folder;
  const pid_t raw = Spawn(&RawServer);
  const pid_t rpc = Spawn(&RpcServer);

  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double rawNs = reporter.medians["BM_RawPingPong"];
  const double rpcNs = reporter.medians["BM_RemoteEmptyMethod"];
  if (rawNs > 0 && rpcNs > 0)
    std::printf("median empty remote call / raw ping-pong: %.0f ns / %.0f ns = %.2fx\n", rpcNs, rawNs, rpcNs / rawNs);
  std::printf("median ratio of 21 paired rounds: %.2fx\n", PairedMedianRatio(21, 2000));

  ::kill(raw, SIGTERM);
  ::kill(rpc, SIGTERM);
  ::waitpid(raw, nullptr, 0);
  ::waitpid(rpc, nullptr, 0);
  const std::string command = std::string("rm -rf '") + folder + "'";
  return std::system(command.c_str()) == 0 ? 0 : 1;
}
