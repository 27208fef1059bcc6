// The report logger appending engine lines into a report far below its size
// limit and into one that is already full (1 MB limit, trimming by size on):
// a line should cost the same in both. Counters: microseconds per line in each
// and their ratio.
#include <benchmark/benchmark.h>

#include <stdlib.h>

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>

#include <chrono>
#include <string>

#include "loggers/rotator_file_loger.h"
#include "testing/temp_folder.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr qint64 kLimit = 1 << 20;
constexpr int kLines = 5000;


// Appends kLines engine lines of about 100 bytes; the seconds they took.
double AppendLines(RotatorFileLoger& logger) {
  const QString line = QStringLiteral("16:41:12 Updated file %1/bases/component-data-file.dat, size 123456 bytes, ok");
  const auto start = Clock::now();
  for (int i = 0; i < kLines; ++i) logger.append(line.arg(i));
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_ReportAppendFullAgainstEmpty(benchmark::State& state) {
  const larkspan_testing::TempFolder temp("report_bench_");
  const QString folder = QString::fromLocal8Bit(temp.Path().c_str());
  const QString emptyName = folder + QStringLiteral("/empty.txt");
  const QString fullName = folder + QStringLiteral("/full.txt");
  QByteArray filler;
  while (filler.size() < kLimit) filler += "[11.12.2026 16:41:20] Updated file of an earlier run, size 123456 bytes, ok\n";
  filler.truncate(kLimit - 1);
  filler += '\n';

  double full = 0, empty = 0;
  for (auto _ : state) {
    state.PauseTiming();
    QFile::remove(emptyName);
    QFile fill(fullName);
    fill.open(QIODevice::WriteOnly | QIODevice::Truncate);
    fill.write(filler);
    fill.close();
    state.ResumeTiming();

    RotatorFileLoger emptyReport;
    emptyReport.setFileName(emptyName);
    emptyReport.setEnabled(true);
    emptyReport.setTrimBySize(true);
    emptyReport.setSizeLimit(qint64(1) << 40);
    empty += AppendLines(emptyReport);

    RotatorFileLoger fullReport;
    fullReport.setFileName(fullName);
    fullReport.setEnabled(true);
    fullReport.setTrimBySize(true);
    fullReport.setSizeLimit(kLimit);
    full += AppendLines(fullReport);
  }
  const double n = static_cast<double>(state.iterations()) * kLines;
  state.counters["empty_us_per_line"] = empty / n * 1e6;
  state.counters["full_us_per_line"] = full / n * 1e6;
  state.counters["full_vs_empty"] = full / empty;
}
BENCHMARK(BM_ReportAppendFullAgainstEmpty)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
