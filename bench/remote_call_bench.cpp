// An empty remote method over a Unix-domain socket against a raw socket
// ping-pong of the same frame sizes. Both peers run in child processes forked
// before any thread starts; the run ends with the ratio of the two medians.
// Each pair is measured three times: one client free to use every CPU, where
// the time to wake a thread on another CPU weighs most; one client with all
// of it on one CPU, where what the code itself costs shows; and 8 and 64
// clients calling at once, each on a connection of its own, whose requests
// the server runs on that connection's own threads.
#include <benchmark/benchmark.h>
#include <sched.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "testing/remote_host.h"
#include "yla/remote/generated/remotable_interfaces.h"
#include "yla/remote/orpc/orpc_interfaces.h"
#include "yla/remote/transport/transport.h"
#include "testing/temp_folder.h"

using namespace yla;

namespace {

// What one empty call puts on the wire: a 16-byte frame header with an
// 18-byte call request, and a 16-byte header with the one-byte result.
constexpr size_t kRequestFrame = 16 + 18;
constexpr size_t kReplyFrame = 16 + 1;

std::string g_folder;
// The servers for the measurements on one CPU listen on other paths.
std::string RawPath(bool oneCpu) { return g_folder + (oneCpu ? "/raw1.sock" : "/raw.sock"); }
std::string RpcPath(bool oneCpu) { return g_folder + (oneCpu ? "/rpc1.sock" : "/rpc.sock"); }

// The first CPU this process may run on.
int g_cpu = -1;

void PinTo(int cpu) {
  cpu_set_t set;
  CPU_ZERO(&set);
  CPU_SET(cpu, &set);
  (void)::sched_setaffinity(0, sizeof(set), &set);
}

// While alive, the calling thread (and the threads it starts) runs on g_cpu.
class OneCpu {
 public:
  explicit OneCpu(bool on) : m_on(on && g_cpu >= 0) {
    if (!m_on) return;
    (void)::sched_getaffinity(0, sizeof(m_saved), &m_saved);
    PinTo(g_cpu);
  }
  ~OneCpu() {
    if (m_on) (void)::sched_setaffinity(0, sizeof(m_saved), &m_saved);
  }

 private:
  bool m_on;
  cpu_set_t m_saved;
};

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

// The raw peer: each request frame is answered with a reply frame, on a
// thread of each connection's own.
void RawServer(bool oneCpu) {
  const int listener = Listen(RawPath(oneCpu));
  for (;;) {
    const int fd = ::accept(listener, nullptr, nullptr);
    if (fd < 0) return;
    std::thread([fd] {
      uint8_t request[kRequestFrame];
      uint8_t reply[kReplyFrame] = {2};
      while (ReadExact(fd, request, sizeof(request)) && WriteExact(fd, reply, sizeof(reply))) {
      }
      ::close(fd);
    }).detach();
  }
}

// The test tracer keeps every line it is given and the test allocator counts
// every byte; here, as in a service with tracing off, neither does.
void AsAService(testing::RemoteHost& host) {
  host.env.services.tracer.maxLevel = -1;
  host.memory.counting = false;
}

// The remote-call server: a standalone server exporting one IActionA.
void RpcServer(bool oneCpu) {
  Action action;
  testing::RemoteHost host;
  AsAService(host);
  host.exported.Put(IActionA::IID, &action);
  host.locator.Put(IActionA::IID, &action);
  if (!host.Ready()) return;
  if (Failed(host.StartUnix(RpcPath(oneCpu)))) return;
  ::pause();
}

pid_t Spawn(void (*serve)(bool), bool oneCpu) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (oneCpu && g_cpu >= 0) PinTo(g_cpu);
    serve(oneCpu);
    ::_exit(0);
  }
  return pid;
}

// Request after request over one connection of its own.
void RawCalls(benchmark::State& state, const std::string& path) {
  const int fd = Connect(path);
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

void BM_RawPingPong(benchmark::State& state, bool oneCpu) {
  OneCpu pinned(oneCpu);
  RawCalls(state, RawPath(oneCpu));
}

// The client side's services and transport, shared by its connections.
class RpcClientSide {
 public:
  RpcClientSide() {
    AsAService(host);
    if (!host.Ready() ||
        Failed(remote::CreateTransport(&host.locator, remote::kSelfThreadedTransportClsid,
                                       remote::ITransportService::IID, transport.receive_void())))
      return;
    host.locator.Put(remote::ITransportService::IID, transport.get());
    objptr_t<IObjectFactory> factory;
    remote::RemotingModuleGetObjectFactory(&host.locator, remote::kOrpcClientConnectorClsid, factory.receive());
    if (factory) factory->CreateInstance(&host.locator, remote::IOrpcClientConnector::IID, connector.receive_void());
  }
  ~RpcClientSide() {
    connector.reset();
    objptr_t<IShutdown> shutdown;
    if (transport && Succeeded(transport->QueryInterface(IShutdown::IID, shutdown.receive_void())))
      shutdown->Shutdown();
    host.locator.Clear();
  }

  testing::RemoteHost host;
  objptr_t<IObject> transport;
  objptr_t<remote::IOrpcClientConnector> connector;
};

// One client endpoint with a proxy of the server's IActionA.
class RpcClient {
 public:
  RpcClient(RpcClientSide& side, bool oneCpu) {
    remote::UdsConnectorSettings settings{0, 1, 0, false, string_t(RpcPath(oneCpu).c_str())};
    const remote::ConnectorSettingsRef ref{&settings, remote::kUdsConnectorSettingsKind};
    for (int attempt = 0; attempt < 500 && side.connector && !client; ++attempt)
      if (Failed(side.connector->Connect(&ref, client.receive()))) ::usleep(10000);
    objptr_t<IServiceLocator> locator;
    if (client && Succeeded(client->GetServiceLocator(locator.receive())))
      locator->GetInterface(IActionA::IID, 0, action.receive_void());
  }
  ~RpcClient() {
    action.reset();
    if (client) client->Close();
  }

  objptr_t<IOrpcClient> client;
  objptr_t<IActionA> action;
};

void BM_RemoteEmptyMethod(benchmark::State& state, bool oneCpu) {
  OneCpu pinned(oneCpu);
  RpcClientSide side;
  RpcClient rpc(side, oneCpu);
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

// Every benchmark thread is a client with a connection of its own; the
// client side is shared, as one process's would be.
std::mutex g_sideMutex;
std::unique_ptr<RpcClientSide> g_side;
int g_sideUsers = 0;

RpcClientSide* AcquireSide() {
  std::lock_guard<std::mutex> g(g_sideMutex);
  if (!g_side) g_side = std::make_unique<RpcClientSide>();
  ++g_sideUsers;
  return g_side.get();
}

void ReleaseSide() {
  std::lock_guard<std::mutex> g(g_sideMutex);
  if (--g_sideUsers == 0) g_side.reset();
}

void BM_RawPingPongConcurrent(benchmark::State& state) {
  RawCalls(state, RawPath(false));
  state.SetItemsProcessed(state.iterations());
}

void BM_RemoteEmptyMethodConcurrent(benchmark::State& state) {
  RpcClientSide* side = AcquireSide();
  {
    RpcClient rpc(*side, false);
    if (!rpc.action) {
      state.SkipWithError("no remote-call server");
    } else {
      for (auto _ : state) {
        if (Failed(rpc.action->Run())) {
          state.SkipWithError("call failed");
          break;
        }
      }
    }
  }
  ReleaseSide();
  state.SetItemsProcessed(state.iterations());
}


BENCHMARK_CAPTURE(BM_RawPingPong, free, false)->Repetitions(9)->ReportAggregatesOnly(true)->UseRealTime();
BENCHMARK_CAPTURE(BM_RemoteEmptyMethod, free, false)->Repetitions(9)->ReportAggregatesOnly(true)->UseRealTime();
BENCHMARK_CAPTURE(BM_RawPingPong, one_cpu, true)->Repetitions(9)->ReportAggregatesOnly(true)->UseRealTime();
BENCHMARK_CAPTURE(BM_RemoteEmptyMethod, one_cpu, true)->Repetitions(9)->ReportAggregatesOnly(true)->UseRealTime();
BENCHMARK(BM_RawPingPongConcurrent)
    ->Name("BM_RawPingPong/clients_8")
    ->Threads(8)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true)
    ->UseRealTime();
BENCHMARK(BM_RemoteEmptyMethodConcurrent)
    ->Name("BM_RemoteEmptyMethod/clients_8")
    ->Threads(8)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true)
    ->UseRealTime();
BENCHMARK(BM_RawPingPongConcurrent)
    ->Name("BM_RawPingPong/clients_64")
    ->Threads(64)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true)
    ->UseRealTime();
BENCHMARK(BM_RemoteEmptyMethodConcurrent)
    ->Name("BM_RemoteEmptyMethod/clients_64")
    ->Threads(64)
    ->Repetitions(9)
    ->ReportAggregatesOnly(true)
    ->UseRealTime();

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
  const larkspan_testing::TempFolder folder("rc_bench_");
  if (folder.Path().empty()) return 1;
  g_folder = folder.Path();
  cpu_set_t allowed;
  if (::sched_getaffinity(0, sizeof(allowed), &allowed) == 0)
    for (int cpu = 0; cpu < CPU_SETSIZE && g_cpu < 0; ++cpu)
      if (CPU_ISSET(cpu, &allowed)) g_cpu = cpu;
  // Read the flags first: --help ends the program there, before any server
  // is forked to outlive it.
  benchmark::Initialize(&argc, argv);
  std::vector<pid_t> servers;
  for (bool oneCpu : {false, true}) {
    servers.push_back(Spawn(&RawServer, oneCpu));
    servers.push_back(Spawn(&RpcServer, oneCpu));
  }

  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const char* where : {"free", "one_cpu", "clients_8", "clients_64"}) {
    const double rawNs = reporter.medians[std::string("BM_RawPingPong/") + where];
    const double rpcNs = reporter.medians[std::string("BM_RemoteEmptyMethod/") + where];
    if (rawNs > 0 && rpcNs > 0)
      std::printf("median empty remote call / raw ping-pong, %s: %.0f ns / %.0f ns = %.2fx\n", where, rpcNs, rawNs,
                  rpcNs / rawNs);
  }

  for (pid_t pid : servers) ::kill(pid, SIGTERM);
  for (pid_t pid : servers) ::waitpid(pid, nullptr, 0);
  return 0;
}
