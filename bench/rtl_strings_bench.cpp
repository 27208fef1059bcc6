// Runtime strings and conversions: appends that grow, short texts that stay
// inline, and the UTF-16/UTF-8 paths used at every system-call boundary.
#include <benchmark/benchmark.h>

#include <clocale>
#include <string>

#include "yla/rtl/types/basic_string.h"
#include "yla/rtl/types/double_text.h"
#include "yla/rtl/types/text_conversion.h"
#include "yla/rtl/types/vector.h"

// Times copy construction of a ten-character string; passing data() to DoNotOptimize keeps the
// copy from being dropped.
static void BM_ShortStringCopy(benchmark::State& state) {
  const yla::string_t source("short text");
  for (auto _ : state) {
    yla::string_t copy(source);
    benchmark::DoNotOptimize(copy.data());
  }
}
BENCHMARK(BM_ShortStringCopy);

static void BM_AppendChars(benchmark::State& state) {
  for (auto _ : state) {
    // A fresh string each iteration, so every run times growth from empty up to range(0)
    // characters, for example 65536 pushes.
    yla::string_t s;
    for (int64_t i = 0; i < state.range(0); ++i) s.push_back('x');
    benchmark::DoNotOptimize(s.data());
  }
  // Items are characters: for example, 1024 per iteration with the argument 1024.
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_AppendChars)->Arg(16)->Arg(1024)->Arg(65536);

static void BM_VectorPushBack(benchmark::State& state) {
  for (auto _ : state) {
    // As with the string, the vector is rebuilt from empty each iteration, so its reallocations
    // are part of every timing.
    yla::vector_t<uint32_t> v;
    for (int64_t i = 0; i < state.range(0); ++i) v.push_back(static_cast<uint32_t>(i));
    benchmark::DoNotOptimize(v.data());
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_VectorPushBack)->Arg(16)->Arg(65536);

static void BM_MultibyteToWide(benchmark::State& state) {
  // The locale is set before the text is built and converted, so every conversion runs under it.
  std::setlocale(LC_ALL, "C.UTF-8");
  std::string text;
  // 64 copies of one segment give an input of fixed length, and bytes processed below count that
  // length.
  for (int i = 0; i < 64; ++i) text += "path/\xC3\xBC\xE2\x82\xAC/";
  for (auto _ : state) benchmark::DoNotOptimize(yla::MultibyteToWide(text.c_str()).data());
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_MultibyteToWide);

static void BM_Utf16ToUtf8(benchmark::State& state) {
  std::u16string text;
  for (int i = 0; i < 64; ++i) text += u"path/\u00FC\u20AC/";
  for (auto _ : state) {
    // Recreated each iteration, so every conversion writes into an empty string.
    yla::string_t out;
    yla::Utf16ToUtf8(text.data(), text.data() + text.size(), out, 0);
    benchmark::DoNotOptimize(out.data());
  }
  // Items here are UTF-16 code units of the input, while the multibyte benchmark counts bytes, so
  // the two rates are in different units.
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_Utf16ToUtf8);

static void BM_FormatParseDouble(benchmark::State& state) {
  double v = 0;
  for (auto _ : state) {
    // One round trip times both directions together: 1234.5678 is formatted to text and parsed
    // back into v.
    yla::ParseDouble(yla::FormatDouble(1234.5678), v);
    benchmark::DoNotOptimize(v);
  }
}
BENCHMARK(BM_FormatParseDouble);

BENCHMARK_MAIN();
