// Reading an update index of N entries through the host's XML storage; the
// fitted complexity shows whether the cost grows linearly with N.
#include <benchmark/benchmark.h>

#include "index/index_writer.h"
#include "index/update_index.h"
#include "testing/xml_test_locator.h"

namespace {

using namespace updater_module;

void ParseIndexOfN(benchmark::State& state) {
  testing::XmlTestLocator locator;
  std::vector<IndexEntry> entries(static_cast<size_t>(state.range(0)));
  for (size_t i = 0; i < entries.size(); ++i) {
    entries[i].path = "bases/d" + std::to_string(i % 100) + "/f" + std::to_string(i) + ".dat";
    entries[i].size = 4096 + i;
    entries[i].components = {"AVS"};
  }
  std::string text, error;
  if (!WriteIndex(locator.Factory2(), entries, &text, &error)) state.SkipWithError(error.c_str());
  for (auto _ : state) {
    UpdateIndex index;
    const IndexParseResult r = ParseIndex(text, &index);
    if (r.status != IndexStatus::kOk) state.SkipWithError(r.error.c_str());
    benchmark::DoNotOptimize(index.entries.data());
  }
  state.SetComplexityN(state.range(0));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(ParseIndexOfN)->RangeMultiplier(4)->Range(1 << 10, 1 << 16)->Unit(benchmark::kMillisecond)->Complexity();

}  // namespace

BENCHMARK_MAIN();
