// 1,000,000 trace lines of about 100 bytes through the plain file channel, the
// asynchronous channel (caller side, and with the final flush) and, as the
// baseline, a plain loop of write(2).
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <string>

#include "trace/file/async_file_channel.h"
#include "trace/file/file_channel.h"
#include "yla/rtl/object/objptr.h"
#include "testing/temp_folder.h"

namespace {

using namespace yla;

// Lines written per timed pass in every benchmark, and also the multiplier for the items-processed
// count.
constexpr int kLines = 1000000;

// Allocator handed to the channels through the locator, backed by malloc, realloc and free.
// QueryInterface returns this object for any iid. The count starts at 1 and only moves up and
// down, because the object lives as a member of Locator and reaching zero frees nothing.
class HeapAllocator : public IAllocator {
 public:
  uint32_t AddRef() override { return ++m_refs; }
  uint32_t Release() override { return --m_refs; }
  result_t QueryInterface(iid_t, void** out) override {
    *out = this;
    AddRef();
    return sOk;
  }
  void* Alloc(uint32_t size) override { return std::malloc(size); }
  void* Realloc(void* block, uint32_t size) override { return std::realloc(block, size); }
  void Free(void* block) override { std::free(block); }

 private:
  std::atomic<uint32_t> m_refs{1};
};

// Service locator for the channel factories. It answers only IAllocator, with its member
// allocator; every other request gets a null pointer and eNotFound.
class Locator : public IServiceLocator {
 public:
  uint32_t AddRef() override { return ++m_refs; }
  uint32_t Release() override { return --m_refs; }
  result_t QueryInterface(iid_t, void** out) override {
    *out = this;
    AddRef();
    return sOk;
  }
  result_t GetInterface(iid_t iid, clsid_t, void** out) override {
    if (iid == IAllocator::IID) return m_allocator.QueryInterface(iid, out);
    *out = nullptr;
    return eNotFound;
  }

 private:
  HeapAllocator m_allocator;
  std::atomic<uint32_t> m_refs{1};
};

struct Fixture {
  // Runs after all members are initialized, so folder already holds the temporary folder's path.
  Fixture() {
    path = folder + "/bench.log";
    // The channel factories take a UTF-16 path, and each byte of path is widened to one char16_t.
    wide.assign(path.begin(), path.end());
    line = "12:00:00.000\t4242\tINF\t" + std::string(77, 'x');  // 99 bytes and the newline
    record = TraceRecord{};
    // Body and message both span the whole line, which has no newline.
    record.bodyBegin = record.messageBegin = line.data();
    record.bodyEnd = record.messageEnd = line.data() + line.size();
  }

  // Declared before folder, which is initialized from it, since members are initialized in
  // declaration order.
  larkspan_testing::TempFolder temp{"yla_trace_bench_"};
  std::string folder = temp.Path();
  std::string path;
  std::u16string wide;
  std::string line;
  TraceRecord record;
  Locator locator;
};

template <class Factory>
objptr_t<ITraceChannel> MakeChannel(Fixture& f) {
  objptr_t<IObjectFactory> classFactory;
  MakeClassFactory<Factory>(&f.locator, classFactory.receive());
  objptr_t<ITraceFileChannelFactory> factory;
  classFactory->CreateInstance(&f.locator, ITraceFileChannelFactory::IID, factory.receive_void());
  objptr_t<ITraceChannel> channel;
  factory->CreateChannel(f.wide.c_str(), channel.receive());
  return channel;
}

void BM_WriteLoopBaseline(benchmark::State& state) {
  Fixture f;
  // The baseline appends the newline itself, so each write(2) puts 100 bytes.
  const std::string text = f.line + "\n";
  for (auto _ : state) {
    state.PauseTiming();
    // Each pass starts from a missing file, and the removal and the open both stay outside the
    // timing.
    unlink(f.path.c_str());
    const int fd = ::open(f.path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0660);
    state.ResumeTiming();
    for (int i = 0; i < kLines; ++i) benchmark::DoNotOptimize(::write(fd, text.data(), text.size()));
    state.PauseTiming();
    ::close(fd);
    state.ResumeTiming();
  }
  // With 5 iterations this is 5,000,000 items, so the reported rate is lines per second.
  state.SetItemsProcessed(state.iterations() * kLines);
}

// A channel's writes. With the release timed too, the figure covers every line
// reaching the file (the asynchronous channel drains its ring and closes then);
// without it, only what the tracing threads pay.
template <class Factory, bool kReleaseTimed>
void BM_ChannelWrites(benchmark::State& state) {
  Fixture f;
  for (auto _ : state) {
    state.PauseTiming();
    unlink(f.path.c_str());
    // A fresh channel per pass, created after the unlink so that each pass writes into a fresh
    // path.
    objptr_t<ITraceChannel> channel = MakeChannel<Factory>(f);
    state.ResumeTiming();
    for (int i = 0; i < kLines; ++i) benchmark::DoNotOptimize(channel->Write(&f.record));
    if (!kReleaseTimed) state.PauseTiming();
    channel.reset();
    if (!kReleaseTimed) state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kLines);
}

BENCHMARK(BM_WriteLoopBaseline)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK_TEMPLATE(BM_ChannelWrites, FileTraceChannelFactory, false)
    ->Name("BM_PlainFileChannel")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK_TEMPLATE(BM_ChannelWrites, AsyncFileTraceChannelFactory, false)
    ->Name("BM_AsyncChannelCallerSide")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);
BENCHMARK_TEMPLATE(BM_ChannelWrites, AsyncFileTraceChannelFactory, true)
    ->Name("BM_AsyncChannelUntilWritten")
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
