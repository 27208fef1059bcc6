// The report adapter's journal path for N lines: an updater thread publishes
// N journal events, the main thread writes them through the reports manager
// into a report file. Side by side in one run:
//   Adapter/N   the adapter as built (cheap stamp, lines batched to the main thread);
//   Baseline/N  the former per-line work: a system-locale stamp of the current
//               date-time and one cross-thread call per line;
//   WriteOnly/N the same N lines written on the main thread alone (the floor).
// The counter publish_ms is what the updater's own thread spends on the N
// events, the part of a run's cost that journalling adds to the run itself.
#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QFileInfo>
#include <QLocale>
#include <QTemporaryDir>
#include <QThread>

#include <atomic>
#include <chrono>
#include <thread>

#include "bindable/bindable_object.h"
#include "container/qnimble_container.h"
#include "app_core/task_manager/task_interfaces.h"
#include "loggers/file_logger.h"
#include "loggers/rotator_file_loger.h"
#include "processor/tests/null_update_processor.h"
#include "reports/reports_manager.h"
#include "services/report/yla_report_adapter.h"
#include "settings/settings_groups.h"
#include "testing/fake_services.h"
#include "yla/rtl/object/object.h"
#include "yla/rtl/object/objptr.h"

namespace {

using namespace yla;
using app_core::task_manager::task::ITask;
using app_core::task_manager::task::ITaskStopEvents;

class Processor : public NullUpdateProcessor {
 public:
  BindableInteger* percentsDownloadedBindable() override { return &percents; }
  BindableInteger* journalValueBindable() override { return &value; }
  BindableInteger* downloadSpeedBindable() override { return &speed; }
  BindableString* downloadingFileNameBindable() override { return &fileName; }
  BindableInteger percents, value, speed;
  BindableString fileName;
};

class Task : public SimpleObjectBase<NoServiceStrategy, ITask, updater::IUpdateTaskStatistics> {
 public:
  result_t Start(int32_t, ITaskStopEvents*) override { return sOk; }
  result_t Stop() override { return sOk; }
  result_t Pause() override { return sOk; }
  result_t Resume() override { return sOk; }
  result_t GetProgressInfo(updater::TaskProgressInfo* out) override {
    *out = updater::TaskProgressInfo();
    out->progress = 50;
    return sOk;
  }
};

class Locator : public testing::FakeLocator {
 public:
  Locator() {
    allocator = &m_allocator;
    tracer = &m_tracer;
  }
  result_t GetInterface(iid_t iid, clsid_t clsid, void** out) override {
    if (iid == ITask::IID) return m_task->QueryInterface(iid, out);
    return FakeLocator::GetInterface(iid, clsid, out);
  }
  testing::CountingAllocator m_allocator;
  testing::CapturingTracer m_tracer;
  objptr_t<Task> m_task{new Task};
};

// A container with a real reports manager writing the report into a fresh file.
struct Installation {
  QTemporaryDir folder;
  QNimbleContainer container{0};
  ReportSettings settings;
  FileLogger journal;
  RotatorFileLoger report;
  ReportsManager* reports;
  Processor* processor = new Processor;
  std::atomic<int> lines{0};

  Installation() {
    reports = new ReportsManager(&settings, &journal, &report);
    settings.saveReportsToFile()->setValue(true);
    container.registerInstance<IReportsManager, ReportsManager>(reports, NoTag);
    container.registerInstance<IUpdateProcessor, Processor>(processor, NoTag);
    reports->setReportFileName(folder.filePath(QStringLiteral("report.txt")));
    QObject::connect(reports, &ReportsManager::appendedReport, [this] { ++lines; });
  }
};

updater::LegacyJournalEvent Event(const wstring_t& name) {
  updater::LegacyJournalEvent event;
  event.code = 7;
  event.message = u"File is up-to-date";
  event.parameter = name.data();
  event.parameterLength = name.size();
  return event;
}

// Runs the main thread's events until `done` holds.
template <class Done>
void RunUntil(Done done) {
  while (!done()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
}

// Publishes `n` events from a thread of their own, as the updater does, and
// runs the main thread until every line is in the report. Gives the time the
// publishing thread spent, in milliseconds.
template <class PublishOne>
double PublishFromUpdaterThread(Installation& installation, int n, PublishOne publishOne) {
  const wstring_t name(u"bases/av/gen/file-00000.dat");
  double publishMs = 0;
  std::thread updater([&] {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < n; ++i) publishOne(Event(name));
    publishMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  });
  RunUntil([&] { return installation.lines.load() == n; });
  updater.join();
  return publishMs;
}

void Adapter(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  double totalPublishMs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Installation installation;
    Locator locator;
    objptr_t<updater::ILegacyJournalEventSink> sink;
    larkspan::services::CreateReportAdapter(&locator, &installation.container, sink.receive());
    objptr_t<larkspan::services::IProgressSmoother> smoother;
    sink->QueryInterface(larkspan::services::IProgressSmoother::IID, smoother.receive_void());
    vector_t<uint32_t> weights;
    weights.push_back(1);
    smoother->SetTasksWeights(&weights);
    state.ResumeTiming();
    totalPublishMs += PublishFromUpdaterThread(
        installation, n, [&](const updater::LegacyJournalEvent& event) { sink->Publish(&event); });
  }
  state.counters["publish_ms"] = totalPublishMs / static_cast<double>(state.iterations());
  state.SetItemsProcessed(state.iterations() * n);
}

void Baseline(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  double totalPublishMs = 0;
  for (auto _ : state) {
    state.PauseTiming();
    Installation installation;
    state.ResumeTiming();
    ReportsManager* reports = installation.reports;
    totalPublishMs += PublishFromUpdaterThread(installation, n, [&](const updater::LegacyJournalEvent& event) {
      const QString line = QStringLiteral("[") +
                           QLocale::system().toString(QDateTime::currentDateTime(), QLocale::ShortFormat) +
                           QStringLiteral("] ") +
                           QString::fromUtf16(event.message.data(), static_cast<int>(event.message.size())) +
                           QStringLiteral(" '") +
                           QString::fromUtf16(event.parameter, static_cast<int>(event.parameterLength)) +
                           QLatin1Char('\'');
      QMetaObject::invokeMethod(
          &installation.container, [reports, line] { reports->appendReportFile(line); }, Qt::QueuedConnection);
    });
  }
  state.counters["publish_ms"] = totalPublishMs / static_cast<double>(state.iterations());
  state.SetItemsProcessed(state.iterations() * n);
}

void WriteOnly(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    Installation installation;
    const QString line = QStringLiteral("[12.12.2026 23:00:00] File is up-to-date 'bases/av/gen/file-00000.dat'");
    state.ResumeTiming();
    for (int i = 0; i < n; ++i) installation.reports->appendReportFile(line);
    state.PauseTiming();
    if (QFileInfo(installation.folder.filePath(QStringLiteral("report.txt"))).size() < n * 40)
      state.SkipWithError("the report was not written");
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * n);
}

BENCHMARK(Adapter)->Arg(5000)->Arg(50000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Baseline)->Arg(5000)->Arg(50000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(WriteOnly)->Arg(5000)->Arg(50000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
