// Reading an update index: the fitted complexity shows whether the cost grows
// linearly with the number of entries, and with the number of elements the
// reader passes over; an element of ever more attributes costs the same,
// since the guard refuses it at the first attribute past the bound. The last
// one times how long a stop takes to end the reading of a 64 MiB index.
#include <benchmark/benchmark.h>

#include <chrono>
#include <thread>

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
    benchmark::DoNotOptimize(index.Count());
  }
  state.SetComplexityN(state.range(0));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(ParseIndexOfN)->RangeMultiplier(4)->Range(1 << 10, 1 << 16)->Unit(benchmark::kMillisecond)->Complexity();

// N empty elements inside one entry: read past, never held.
void ParseIndexPassingOverElements(benchmark::State& state) {
  std::string text = "<index format=\"1\"><file path=\"a\" size=\"1\" sha256=\"" + std::string(64, 'a') +
                     "\" comp=\"AVS\">";
  for (int64_t i = 0; i < state.range(0); ++i) text += "<e/>";
  text += "</file></index>";
  for (auto _ : state) {
    UpdateIndex index;
    const IndexParseResult r = ParseIndex(text, &index);
    if (r.status != IndexStatus::kOk) state.SkipWithError(r.error.c_str());
  }
  state.SetComplexityN(state.range(0));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}
BENCHMARK(ParseIndexPassingOverElements)
    ->Arg(100000)
    ->Arg(1000000)
    ->Arg(10000000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

// One element of N attributes: refused at the bound, whatever N.
void ParseIndexRefusingAttributes(benchmark::State& state) {
  std::string text = "<index format=\"1\"><file ";
  for (int64_t i = 0; i < state.range(0); ++i) text += "a" + std::to_string(i) + "=\"\" ";
  text += "/></index>";
  for (auto _ : state) {
    UpdateIndex index;
    if (ParseIndex(text, &index).status != IndexStatus::kInvalid) state.SkipWithError("accepted");
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(ParseIndexRefusingAttributes)
    ->Arg(10000)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMicrosecond)
    ->Complexity();

// From the stop to the end of the reading of a 64 MiB index (manual time).
void StopWhileParsing64MiB(benchmark::State& state) {
  const std::string entry = "<file path=\"bases/f.dat\" size=\"1\" sha256=\"" + std::string(64, 'a') +
                            "\" comp=\"AVS\"><e/><e/><e/><e/><e/><e/><e/><e/><e/><e/></file>";
  std::string text = "<index format=\"1\">";
  while (text.size() + entry.size() + 8 < kMaxIndexBytes) text += entry;
  text += "</index>";
  for (auto _ : state) {
    std::atomic<bool> stop{false};
    UpdateIndex index;
    std::chrono::steady_clock::time_point stopped;
    std::thread reader([&] { ParseIndex(text, &index, &stop); });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    stopped = std::chrono::steady_clock::now();
    stop = true;
    reader.join();
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - stopped).count());
  }
}
BENCHMARK(StopWhileParsing64MiB)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
