// The next start's reading of a 40 MB placement journal left by a crash: every
// step is checked front to back, then undone back to front (here each names a
// file that is gone, so the cost is the reading and one lstat a step). The
// counters give the journal's size and how much the resident memory grew
// over it (peak minus before; the peak is reset first), which stays at a few
// pieces however long the journal is.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "mirror/placement.h"
#include "testing/temp_files.h"

namespace {

using namespace updater_module;
namespace fs = std::filesystem;

// A field of /proc/self/status, in kB.
long StatusKb(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.compare(0, std::strlen(field), field) == 0) return std::atol(line.c_str() + std::strlen(field));
  return -1;
}

void RecoverJournal(benchmark::State& state) {
  const uint64_t want = static_cast<uint64_t>(state.range(0)) << 20;
  testing::TempFolder temp;
  fs::create_directories(temp / "mirror/.larkspan/staging");
  const std::string folder = "bases/" + std::string(40, 'f');
  std::string journal = "larkspan placement 3\tcrashed\tbefore\n";
  for (uint64_t i = 0; journal.size() < want; ++i)
    journal += "P\t" + folder + "/file" + std::to_string(i) + ".dat\t" + std::string(64, 'a') + "\tf\t4096\t" +
               std::string(64, 'b') + "\n";
  journal += "end\n";
  const std::string committed = "before";
  uint64_t grewKb = 0;
  for (auto _ : state) {
    state.PauseTiming();
    testing::WriteFile(temp / "mirror/.larkspan/placement", journal);
    SafeTree tree;
    tree.OpenRoot((temp / "mirror").string(), false);
    const int own = ::open((temp / "mirror/.larkspan").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int staging = ::open((temp / "mirror/.larkspan/staging").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // The peak is measured from here.
    if (FILE* f = std::fopen("/proc/self/clear_refs", "w")) {
      std::fputs("5", f);
      std::fclose(f);
    }
    const long before = StatusKb("VmRSS:");
    state.ResumeTiming();
    Recovery found = Recovery::kNone;
    const std::atomic<bool> stop{false};
    const FsError e = RecoverPlacement(&tree, own, staging, StateRead::kWhole, committed, UndoNote(), &stop, &found);
    state.PauseTiming();
    if (!e.Ok() || found != Recovery::kUndone) state.SkipWithError("not undone");
    const long peak = StatusKb("VmHWM:");
    if (peak > before) grewKb = std::max<uint64_t>(grewKb, static_cast<uint64_t>(peak - before));
    ::close(own);
    ::close(staging);
    state.ResumeTiming();
  }
  state.counters["journal_MB"] = static_cast<double>(journal.size()) / (1 << 20);
  state.counters["rss_growth_MB"] = static_cast<double>(grewKb) / 1024;
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * journal.size()));
}
BENCHMARK(RecoverJournal)->Arg(4)->Arg(40)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
