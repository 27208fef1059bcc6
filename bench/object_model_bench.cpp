// Costs of the object model's hot paths: reference counting and QueryInterface.
#include <benchmark/benchmark.h>

#include "yla/rtl/object/object.h"

namespace {

// The interface that the QueryInterface benchmark asks Probe for, by this IID; Probe names it in
// its interface list.
struct IProbe : yla::IObject {
  static constexpr yla::iid_t IID = 0x1234;
};

class Probe : public yla::ObjectRootEx<yla::NoServiceStrategy>, public IProbe {
 public:
  using interfaces = yla::InterfaceList<IProbe>;
};

void AddRefRelease(benchmark::State& state) {
  yla::result_t r;
  // Created once, outside the timed loop, and released once after it.
  auto* probe = yla::NewHeapObject<Probe>(nullptr, &r);
  for (auto _ : state) {
    // Each iteration pairs AddRef with Release, so the count ends where it began; DoNotOptimize
    // keeps the result of Release in use.
    probe->AddRef();
    benchmark::DoNotOptimize(probe->Release());
  }
  probe->Release();
}
BENCHMARK(AddRefRelease);

void QueryInterface(benchmark::State& state) {
  yla::result_t r;
  auto* probe = yla::NewHeapObject<Probe>(nullptr, &r);
  for (auto _ : state) {
    void* out = nullptr;
    benchmark::DoNotOptimize(probe->QueryInterface(IProbe::IID, &out));
    // The reference handed out by each lookup is dropped in the same iteration, so the count stays
    // level from one iteration to the next.
    static_cast<IProbe*>(out)->Release();
  }
  probe->Release();
}
BENCHMARK(QueryInterface);

}  // namespace

BENCHMARK_MAIN();
