/*
 * Tests the report adapter made by CreateReportAdapter, which turns the updater's journal and
 * result events into report lines and into updates of the processor's bindables. The fixture
 * registers fake reports and processor objects in the container and provides a fake task in the
 * locator. It then creates the adapter and queries its result-sink, formatter and smoother faces
 * from the same object. Tests publish events and check the written lines, bindable values, signal
 * counts, traces and the thread each call came on. Events from other threads only take effect once
 * QCoreApplication::processEvents runs. A separate test checks ReportStamp formatting under a
 * fixed TZ.
 */
#include "services/report/yla_report_adapter.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDateTime>
#include <QRegularExpression>
#include <QStringList>
#include <QThread>

#include <stdlib.h>
#include <time.h>

#include <thread>

#include "bindable/bindable_object.h"
#include "container/qnimble_container.h"
#include "host_test_locator.h"
#include "app_core/task_manager/task_interfaces.h"
#include "locator/locator_interfaces.h"
#include "processor/tests/null_update_processor.h"
#include "loggers/report_format.h"
#include "reports/reports_manager_interface.h"
#include "services/report/report_stamp.h"
#include "yla/rtl/object/object.h"

using namespace yla;
using namespace larkspan::services;
using app_core::task_manager::task::ITask;
using app_core::task_manager::task::ITaskStopEvents;
using updater::ILegacyJournalEventSink;
using updater::IUpdateTaskStatistics;
using updater::IVornixResultEventSink;
using updater::LegacyJournalEvent;
using updater::TaskProgressInfo;
using updater::VornixResultEvent;

namespace {

// Stands in for the reports manager. It keeps every appended line in order and counts appends made
// on a thread other than the one this object belongs to, which the threading tests require to stay
// zero.
class FakeReports : public IReportsManager {
 public:
  QString reportFileName() override { return QString(); }
  QString journalFileName() override { return QString(); }
  void closeJournal() override {}
  void setReportFileName(QString) override {}
  void setJournalFileName(QString) override {}
  void appendReportFile(QString line) override {
    lines << line;
    if (QThread::currentThread() != thread()) ++offThread;
  }
  QStringList lines;
  int offThread = 0;
};

// Processor whose four bindables start at -1, so a test can tell a value never written from any
// real one. It counts file-name and percentage signals, new-format warnings and every call made
// off its own thread, and records each finished result in order.
class FakeProcessor : public NullUpdateProcessor {
 public:
  FakeProcessor() : percents(-1), journalValue(-1), speed(-1) {
    QObject::connect(&fileName, QOverload<QString>::of(&BindableString::valueChanged), [this] { ++fileNameSignals; });
    QObject::connect(&percents, QOverload<int>::of(&BindableInteger::valueChanged), [this] { ++percentSignals; });
    // The percentage and the file name each get a second handler, so one change bumps both its
    // signal counter and the off-thread check.
    QObject::connect(&percents, QOverload<int>::of(&BindableInteger::valueChanged), [this] { OnThisThread(); });
    QObject::connect(&fileName, QOverload<QString>::of(&BindableString::valueChanged), [this] { OnThisThread(); });
  }
  void OnThisThread() {
    if (QThread::currentThread() != thread()) ++offThread;
  }
  BindableInteger* percentsDownloadedBindable() override { return &percents; }
  BindableInteger* journalValueBindable() override { return &journalValue; }
  BindableInteger* downloadSpeedBindable() override { return &speed; }
  BindableString* downloadingFileNameBindable() override { return &fileName; }
  void setNewFormatDetectionWarning() override { ++newFormatWarnings; }
  void notifyUpdateFinished(int result) override {
    OnThisThread();
    finished << result;
  }

  BindableInteger percents;
  BindableInteger journalValue;
  BindableInteger speed;
  BindableString fileName;
  int fileNameSignals = 0;
  int percentSignals = 0;
  int newFormatWarnings = 0;
  int offThread = 0;
  QList<int> finished;
};

// The outside update task: its statistics face answers what the test sets.
class FakeTask : public SimpleObjectBase<NoServiceStrategy, ITask, IUpdateTaskStatistics> {
 public:
  result_t Start(int32_t, ITaskStopEvents*) override { return sOk; }
  result_t Stop() override { return sOk; }
  result_t Pause() override { return sOk; }
  result_t Resume() override { return sOk; }
  // A failing progressResult is returned as is and out is left untouched, so a test can make the
  // progress query fail with any code.
  result_t GetProgressInfo(TaskProgressInfo* out) override {
    if (Failed(progressResult)) return progressResult;
    *out = info;
    return sOk;
  }
  TaskProgressInfo info;
  result_t progressResult = sOk;
};

// A task with only the task face, used to make the adapter's query for the statistics face fail.
class TaskOnlyFace : public SimpleObjectBase<NoServiceStrategy, ITask> {
 public:
  result_t Start(int32_t, ITaskStopEvents*) override { return sOk; }
  result_t Stop() override { return sOk; }
  result_t Pause() override { return sOk; }
  result_t Resume() override { return sOk; }
};

class AdapterTest : public ::testing::Test {
 protected:
  // The fakes go into the container, which owns them, and the task is provided under ITask's id
  // before the adapter is created. The other three faces are then queried from the same adapter
  // object as the journal sink.
  void SetUp() override {
    container.registerInstance<IReportsManager, FakeReports>(reports, NoTag);
    container.registerInstance<IUpdateProcessor, FakeProcessor>(processor, NoTag);
    task = objptr_t<FakeTask>(new FakeTask());
    locator.Provide(ITask::IID, static_cast<ITask*>(task.get()));
    ASSERT_EQ(CreateReportAdapter(&locator, &container, journal.receive()), sOk);
    ASSERT_EQ(journal->QueryInterface(IVornixResultEventSink::IID, result.receive_void()), sOk);
    ASSERT_EQ(journal->QueryInterface(IReportFormatter::IID, formatter.receive_void()), sOk);
    ASSERT_EQ(journal->QueryInterface(IProgressSmoother::IID, smoother.receive_void()), sOk);
  }

  // Copies the list into a vector_t for the smoother; an empty list gives an empty vector.
  void SetWeights(std::initializer_list<uint32_t> list) {
    vector_t<uint32_t> weights;
    for (uint32_t w : list) weights.push_back(w);
    ASSERT_EQ(smoother->SetTasksWeights(&weights), sOk);
  }

  // Keeps LegacyJournalEvent's default type, which the tests below show the adapter accepts. The
  // parameter points into the local param buffer, which lives until Publish returns; a null
  // parameter gives an empty, zero-length one.
  result_t Publish(int32_t code, const char16_t* message, const char16_t* parameter = nullptr, int32_t value = 0) {
    LegacyJournalEvent event;
    event.code = code;
    event.message = message;
    wstring_t param = parameter ? wstring_t(parameter) : wstring_t();
    event.parameter = param.data();
    event.parameterLength = param.size();
    event.value = value;
    return journal->Publish(&event);
  }

  // Joins the text of every trace the locator's tracer holds, one per line, and requires each to
  // have the same level. The tracer is not cleared, so later calls include earlier traces.
  std::string TraceText() {
    std::string all;
    for (const auto& line : locator.m_tracer.Lines()) {
      EXPECT_EQ(line.level, 300);
      all += line.text + "\n";
    }
    return all;
  }

  QNimbleContainer container;  // owns the two fakes
  // Allocated with the fixture, before SetUp hands ownership to the container.
  FakeReports* reports = new FakeReports();
  FakeProcessor* processor = new FakeProcessor();
  larkspan::testing::HostTestLocator locator;
  objptr_t<FakeTask> task;
  // The adapter as its journal sink; the three pointers below are other faces of the same object.
  objptr_t<ILegacyJournalEventSink> journal;
  objptr_t<IVornixResultEventSink> result;
  objptr_t<IReportFormatter> formatter;
  objptr_t<IProgressSmoother> smoother;
};

// Only the two journal types are events of the host; any other type, the one
// an earlier updater sent for progress without a line among them, moves nothing.
TEST_F(AdapterTest, NullAndForeignEventsAreLeftAlone) {
  SetWeights({1});
  // With whole-run progress, an accepted event would set the percentage to 37 and, with code 104,
  // the speed to 4096. The -1 values checked afterwards show none was taken.
  task->info.flags = updater::kProgressOfWholeRun;
  task->info.progress = 37;
  task->info.speed = 4096;
  EXPECT_EQ(journal->Publish(static_cast<const LegacyJournalEvent*>(nullptr)), eInvalidArgument);
  EXPECT_EQ(result->Publish(static_cast<const VornixResultEvent*>(nullptr)), eInvalidArgument);
  // Each of these type ids is tried with the codes that otherwise set value and speed (104), set a
  // file name (103) or only write a line (0).
  for (const uint32_t type : {0x12345678u, 0x7a41c90eu, 0u}) {
    for (const int32_t code : {104, 103, 0}) {
      LegacyJournalEvent foreign;
      foreign.typeId = type;
      foreign.code = code;
      foreign.message = u"ignored";
      EXPECT_EQ(journal->Publish(&foreign), sOk) << std::hex << type;
    }
  }
  EXPECT_TRUE(reports->lines.isEmpty());
  EXPECT_EQ(processor->journalValue.value(), -1);
  EXPECT_EQ(processor->percents.value(), -1);
  EXPECT_EQ(processor->speed.value(), -1);
  EXPECT_EQ(processor->fileNameSignals, 0);
  EXPECT_TRUE(processor->finished.isEmpty());
}

// The bar moves with the lines only: each line sets the percentage the task
// tells at that moment, after the file name of its own line, so a file's
// name is shown with the percentage of the line before it.
TEST_F(AdapterTest, EachLineMovesTheBarAfterItsFileName) {
  SetWeights({1});
  task->info.flags = updater::kProgressOfWholeRun;
  QList<int> atFileNames;
  QObject::connect(&processor->fileName, QOverload<QString>::of(&BindableString::valueChanged),
                   [this, &atFileNames] { atFileNames << processor->percents.value(); });
  const struct {
    uint32_t progress;
    int32_t code;
    const char16_t* parameter;
  } lines[] = {{0, 103, u"bases/a.dat"}, {30, 7, nullptr}, {45, 103, u"bases/b.dat"}, {80, 103, u"bases/c.dat"}};
  QList<int> bar;
  for (const auto& line : lines) {
    task->info.progress = line.progress;
    ASSERT_EQ(Publish(line.code, u"Line", line.parameter), sOk);
    bar << processor->percents.value();
  }
  EXPECT_EQ(bar, (QList<int>{0, 30, 45, 80}));
  // The first name arrives before any percentage, so -1. The fourth line's name is seen with 45,
  // the third line's value, because its own 80 is set after it. Line two has no parameter and sets
  // no name.
  EXPECT_EQ(atFileNames, (QList<int>{-1, 30, 45}));
  // One percentage signal per line, including the line without a file name.
  EXPECT_EQ(processor->percentSignals, 4);
}

TEST_F(AdapterTest, ReportLineIsStampedMessageWithQuotedParameter) {
  SetWeights({1});
  // This event has the other journal type and no parameter, so its line ends at the message with
  // no quotes.
  LegacyJournalEvent second;
  second.typeId = updater::kJournalEventTypeB;
  second.code = 7;
  second.message = u"Checking";
  ASSERT_EQ(Publish(7, u"Downloading", u"bases/\u00e9t\u00e9.dat"), sOk);
  ASSERT_EQ(journal->Publish(&second), sOk);
  ASSERT_EQ(reports->lines.size(), 2);
  EXPECT_TRUE(reports->lines[0].startsWith(QLatin1Char('[')));
  // The parameter follows the message in single quotes, with its non-ASCII characters kept.
  EXPECT_TRUE(reports->lines[0].endsWith(QString::fromUtf8("] Downloading 'bases/\u00e9t\u00e9.dat'"))) << qPrintable(reports->lines[0]);
  EXPECT_TRUE(reports->lines[1].endsWith(QStringLiteral("] Checking"))) << qPrintable(reports->lines[1]);
  // Code 7 writes the line with its parameter but sets no file name; only code 103 does.
  EXPECT_EQ(processor->fileNameSignals, 0);
  EXPECT_EQ(processor->newFormatWarnings, 0);
}

TEST_F(AdapterTest, FileNameIsTheLastPathPartAndAlwaysNotified) {
  SetWeights({1});
  struct Case {
    const char16_t* parameter;
    const char* name;
  } cases[] = {{u"bases/av/a.dat", "a.dat"}, {u"plain.dat", "plain.dat"}, {u"plain.dat", "plain.dat"}, {u"dir/", ""}};
  int notified = 0;
  for (const Case& c : cases) {
    ASSERT_EQ(Publish(103, u"File", c.parameter), sOk);
    EXPECT_EQ(processor->fileName.value(), QString::fromUtf8(c.name));
    EXPECT_EQ(processor->fileNameSignals, ++notified) << "the same name is notified again";
  }
}

TEST_F(AdapterTest, ValueAndNewFormatCodesReachTheProcessor) {
  SetWeights({1});
  task->info.speed = 4096;
  // Code 22 raises the new-format warning. Code 104 sets the journal value from the event and the
  // speed from the task's progress info.
  ASSERT_EQ(Publish(22, u"New format"), sOk);
  EXPECT_EQ(processor->newFormatWarnings, 1);
  EXPECT_EQ(processor->speed.value(), -1) << "speed comes only with code 104";
  ASSERT_EQ(Publish(104, u"Value", nullptr, 77), sOk);
  EXPECT_EQ(processor->journalValue.value(), 77);
  EXPECT_EQ(processor->speed.value(), 4096);
}

// A task's progress of its sub-task is weighted over the run; one of the whole
// run (our updater's, by bytes) is shown as it is, whatever the weights.
TEST_F(AdapterTest, PercentageIsWeightedOverSubTasks) {
  // Without the whole-run flag, sub-task i of n starts at 100*i/n. The shown value is (earlier
  // weights*100 + (progress - start)*weight) / total weight, clamped to 0..100. For {1,3}, index
  // 1, progress 75: start 50, so (100 + 25*3)/4 = 43; progress 40 gives (100 - 10*3)/4 = 17. With
  // the flag, progress shows as is, capped at 100, even with an index past the weights or weights
  // that are empty or zero.
  struct Case {
    std::initializer_list<uint32_t> weights;
    uint32_t index;
    uint32_t progress;
    int expected;
    uint32_t flags = 0;
  } cases[] = {
      {{1, 3}, 1, 75, 43},
      {{10}, 0, 40, 40},
      {{1, 3}, 1, 40, 17},
      {{1, 3}, 1, 0, 0},      // behind the sub-task's start: clamped, not wrapped round
      {{1, 3}, 1, 150, 100},  // the last sub-task done (its start 50 plus 100) is the whole run done
      {{10}, 0, 250, 100},    // a progress past the end stays at 100
      {{1, 3}, 0, 20, 5},
      {{2, 2, 4}, 2, 100, 67},  // (400 + (100 - 66) * 4) / 8
      {{15, 7, 2, 1, 1}, 0, 37, 37, updater::kProgressOfWholeRun},
      {{15, 7, 2, 1, 1}, 4, 37, 37, updater::kProgressOfWholeRun},
      {{1, 3}, 7, 64, 64, updater::kProgressOfWholeRun},  // no sub-task to weigh
      {{}, 0, 12, 12, updater::kProgressOfWholeRun},
      {{0, 0}, 0, 90, 90, updater::kProgressOfWholeRun},
      {{1}, 0, 140, 100, updater::kProgressOfWholeRun},
  };
  int notified = 0;
  for (const Case& c : cases) {
    SetWeights(c.weights);
    task->info.subTaskIndex = c.index;
    task->info.progress = c.progress;
    task->info.flags = c.flags;
    ASSERT_EQ(Publish(5, u"Step"), sOk);
    EXPECT_EQ(processor->percents.value(), c.expected) << c.index << " " << c.progress << " " << c.flags;
    // Every event sets the percentage and signals, even when the value repeats, as 100 and 37 do.
    EXPECT_EQ(processor->percentSignals, ++notified);
  }
}

TEST_F(AdapterTest, IndexBeyondWeightsKeepsLineAndValuesButNoPercentage) {
  SetWeights({1, 3});
  task->info.subTaskIndex = 2;
  // An index past the weights makes Publish fail, yet the line is written and the file name set;
  // only the percentage stays unset and the failure is traced.
  EXPECT_EQ(Publish(103, u"File", u"x/y.dat"), eFail);
  EXPECT_EQ(reports->lines.size(), 1);
  EXPECT_EQ(processor->fileName.value(), QStringLiteral("y.dat"));
  EXPECT_EQ(processor->percents.value(), -1);
  std::string trace = TraceText();
  EXPECT_NE(trace.find("LaSp"), std::string::npos) << trace;
  EXPECT_NE(trace.find("Publish"), std::string::npos) << trace;
}

TEST_F(AdapterTest, AllZeroWeightsLeaveThePercentageAlone) {
  SetWeights({0, 0});
  task->info.subTaskIndex = 1;
  task->info.progress = 60;
  // Without the whole-run flag, weights summing to zero give no percentage, while Publish still
  // succeeds and the value still passes.
  EXPECT_EQ(Publish(104, u"Value", nullptr, 3), sOk);
  EXPECT_EQ(processor->percents.value(), -1);
  EXPECT_EQ(processor->journalValue.value(), 3);
}

TEST_F(AdapterTest, TaskFailuresAreTracedWithTheirStep) {
  SetWeights({1});
  // No statistics face.
  objptr_t<TaskOnlyFace> bare(new TaskOnlyFace());
  // The ITask is swapped in the locator between events, so the adapter looks the task up again for
  // each event.
  locator.Provide(ITask::IID, static_cast<ITask*>(bare.get()));
  EXPECT_EQ(Publish(1, u"a"), eNoInterface);
  EXPECT_NE(TraceText().find("Can't get statistics facet"), std::string::npos) << TraceText();
  // Progress info refused.
  task->progressResult = static_cast<result_t>(0x80000055u);
  locator.Provide(ITask::IID, static_cast<ITask*>(task.get()));
  EXPECT_EQ(Publish(1, u"b"), task->progressResult);
  EXPECT_NE(TraceText().find("Can't get progress info"), std::string::npos) << TraceText();
  // No task at all: the lines are still written.
  locator.Forget(ITask::IID);
  EXPECT_TRUE(Failed(Publish(1, u"c")));
  EXPECT_NE(TraceText().find("Task getting failed"), std::string::npos) << TraceText();
  // Each of the three failing events still wrote its line.
  EXPECT_EQ(reports->lines.size(), 3);
}

TEST_F(AdapterTest, ResultIsMappedForTheProcessor) {
  // Results -6, -5 and -3 come out as 256 plus the result (250, 251, 253). The other results
  // shown, including -4, -2, -1 and 7, pass through unchanged.
  const std::pair<int32_t, int> cases[] = {{0, 0}, {1, 1}, {-6, 250}, {-5, 251}, {-3, 253},
                                           {-4, -4}, {-2, -2}, {-1, -1}, {7, 7}};
  QList<int> expected;
  for (const auto& c : cases) {
    VornixResultEvent event;
    event.result = c.first;
    ASSERT_EQ(result->Publish(&event), sOk);
    expected << c.second;
  }
  EXPECT_EQ(processor->finished, expected);
}

// Every report line carries the report's own stamp, which the report trimming reads back.
TEST_F(AdapterTest, LinesAndFramesAreStampedInTheReportFormat) {
  SetWeights({1});
  // Stamps carry whole seconds, so the lower bound is widened by a second and then cut down to its
  // whole second.
  const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
  ASSERT_EQ(formatter->PlaceHeader(), sOk);
  ASSERT_EQ(Publish(7, u"Checking"), sOk);
  ASSERT_EQ(formatter->PlaceFooter(), sOk);
  const QDateTime after = QDateTime::currentDateTime().addSecs(1);
  ASSERT_EQ(reports->lines.size(), 3);
  // Captures the date and time after either a line's opening bracket or the text of a header or
  // footer frame.
  const QRegularExpression pattern(
      QStringLiteral("^(?:\\[|======== Report (?:started|finished) at )(\\d\\d\\.\\d\\d\\.\\d{4} \\d\\d:\\d\\d:\\d\\d)"));
  for (const QString& line : reports->lines) {
    const QRegularExpressionMatch match = pattern.match(line);
    ASSERT_TRUE(match.hasMatch()) << qPrintable(line);
    const QDateTime stamp = QDateTime::fromString(match.captured(1), ReportDateTimeFormat);
    ASSERT_TRUE(stamp.isValid()) << qPrintable(line);
    EXPECT_GE(stamp, before.addMSecs(-before.time().msec())) << qPrintable(line);
    EXPECT_LE(stamp, after) << qPrintable(line);
  }
}

// The updater's threads only queue; the reports manager, the bindables and the
// result signal are touched on the main thread, in the order of the events.
TEST_F(AdapterTest, EventsOfOtherThreadsReachTheQtSideOnTheMainThreadInOrder) {
  SetWeights({1});
  task->info.progress = 50;
  constexpr int kEvents = 200;
  // Every event is published from a plain std::thread that is joined before the main thread runs
  // its event loop, so anything done on the spot would show before processEvents.
  std::thread updater([this] {
    for (int i = 0; i < kEvents; ++i) {
      const std::u16string name = u"dir/f" + std::u16string(1, char16_t(u'a' + i % 26)) + u".dat";
      ASSERT_EQ(Publish(103, u"File", name.c_str()), sOk);
    }
    VornixResultEvent event;
    event.result = -6;
    ASSERT_EQ(result->Publish(&event), sOk);
  });
  updater.join();
  EXPECT_TRUE(reports->lines.isEmpty()) << "nothing is written before the main thread runs";
  // Delivers the queued events on this thread, in the order they were published.
  QCoreApplication::processEvents();
  ASSERT_EQ(reports->lines.size(), kEvents);
  for (int i = 0; i < kEvents; ++i) {
    const QString expected = QStringLiteral("] File 'dir/f") + QChar(u'a' + i % 26) + QStringLiteral(".dat'");
    EXPECT_TRUE(reports->lines[i].endsWith(expected)) << i << qPrintable(reports->lines[i]);
  }
  EXPECT_EQ(processor->fileNameSignals, kEvents);
  EXPECT_EQ(processor->percents.value(), 50);
  // The result -6 reaches notifyUpdateFinished once, as 250.
  EXPECT_EQ(processor->finished, QList<int>{250});
  EXPECT_EQ(reports->offThread, 0);
  EXPECT_EQ(processor->offThread, 0);
}

TEST(ReportStampTest, FormatsLocalTimeWithTheOffsetReadAtReset) {
  const char* old = getenv("TZ");
  const std::string saved = old ? old : "";
  setenv("TZ", "UTC-2", 1);  // two hours east of UTC, no daylight saving
  // setenv alone doesn't make the C library reread TZ; tzset does, and the stamp is made only
  // after it.
  tzset();
  larkspan::services::ReportStamp stamp;
  // Each UTC time has 7200 taken off so it lands on the stated local time: the epoch, a leap day's
  // first and last second, a time late in 2099, and one second before local midnight of 1970.
  const std::pair<int64_t, const char*> cases[] = {
      {0, "01.01.1970 02:00:00"},
      {951782400 - 7200, "29.02.2000 00:00:00"},  // a leap day at local midnight
      {951868799 - 7200, "29.02.2000 23:59:59"},
      {4102444799 - 7200, "31.12.2099 23:59:59"},
      {-7201, "31.12.1969 23:59:59"},
  };
  for (const auto& c : cases) EXPECT_EQ(stamp.Format(c.first).toStdString(), c.second) << c.first;
  // Restores TZ, or removes it if it was unset, so later tests see the zone they started with.
  if (old)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

TEST_F(AdapterTest, HeaderAndFooterFrameTheRun) {
  ASSERT_EQ(formatter->PlaceHeader(), sOk);
  ASSERT_EQ(formatter->PlaceFooter(), sOk);
  ASSERT_EQ(reports->lines.size(), 2);
  EXPECT_TRUE(reports->lines[0].startsWith(QStringLiteral("======== Report started at "))) << qPrintable(reports->lines[0]);
  EXPECT_TRUE(reports->lines[1].startsWith(QStringLiteral("======== Report finished at ")));
  for (const QString& line : reports->lines) {
    EXPECT_TRUE(line.endsWith(QStringLiteral(" ========")));
    // Longer than a frame with nothing between its parts, so each frame holds a stamp.
    EXPECT_GT(line.size(), QStringLiteral("======== Report finished at  ========").size());
  }
}

// The task reports from its own thread as soon as it is started, while the
// main thread has yet to place the header: in every run the header still
// comes first, after what the run before left.
TEST_F(AdapterTest, TheHeaderPrecedesTheLinesOfItsRunInEveryRun) {
  for (int run = 1; run <= 3; ++run) {
    // Each run starts from an empty line list, and the run number in every step's parameter ties
    // lines to their run.
    reports->lines.clear();
    SetWeights({1});
    std::thread updater([this, run] {
      // These three are published before this run's header is placed.
      for (int i = 0; i < 3; ++i) ASSERT_EQ(Publish(0, u"Update step", std::u16string(1, char16_t(u'0' + run)).c_str()), sOk);
    });
    updater.join();
    ASSERT_EQ(formatter->PlaceHeader(), sOk);
    std::thread ending([this] { ASSERT_EQ(Publish(0, u"Update finished"), sOk); });
    ending.join();
    ASSERT_EQ(formatter->PlaceFooter(), sOk);
    // Queued events are delivered only now, yet the expected order is header, three steps, the
    // ending line, then footer.
    QCoreApplication::processEvents();
    ASSERT_EQ(reports->lines.size(), 6) << run;
    EXPECT_TRUE(reports->lines[0].startsWith(QStringLiteral("======== Report started at ")))
        << run << ": " << qPrintable(reports->lines.join(QLatin1Char('\n')));
    for (int i = 1; i <= 3; ++i) EXPECT_TRUE(reports->lines[i].endsWith(QStringLiteral("Update step '") + QString::number(run) + QLatin1Char('\''))) << run;
    EXPECT_TRUE(reports->lines[4].endsWith(QStringLiteral("Update finished"))) << run;
    EXPECT_TRUE(reports->lines[5].startsWith(QStringLiteral("======== Report finished at "))) << run;
  }
}

TEST_F(AdapterTest, FacesAnswerTheirIds) {
  void* face = nullptr;
  // Id 0 returns the object itself with a reference the test must release; an unknown id gives
  // eNoInterface.
  ASSERT_EQ(journal->QueryInterface(0, &face), sOk);
  EXPECT_EQ(face, static_cast<void*>(journal.get()));
  static_cast<IObject*>(face)->Release();
  EXPECT_EQ(journal->QueryInterface(0x12345, &face), eNoInterface);
}

// A controller that records what is registered and answers with `answer`.
class FakeController : public SimpleObjectBase<NoServiceStrategy, yla_helpers::ILocatorController> {
 public:
  result_t AddServiceHolder(uint32_t key, const vector_t<uint32_t>* iids, yla_helpers::IServiceHolder* h) override {
    this->key = key;
    ids.assign(iids->begin(), iids->end());
    // The holder is kept only when the answer succeeds, so a failing registration leaves it null.
    if (Succeeded(answer)) holder = objptr_t<yla_helpers::IServiceHolder>(h);
    return answer;
  }
  // Registration is the only call these tests make; the others answer eNotImplemented.
  result_t GetServiceHolder(uint32_t, yla_helpers::IServiceHolder**) override { return eNotImplemented; }
  result_t SetTraceOptions(const yla_helpers::TraceOptions*) override { return eNotImplemented; }
  result_t RemoveServiceHolder(uint32_t) override { return eNotImplemented; }

  result_t answer = sOk;
  uint32_t key = 0;
  std::vector<uint32_t> ids;
  objptr_t<yla_helpers::IServiceHolder> holder;
};

TEST_F(AdapterTest, RegistrationPutsOneAdapterBehindAllFourIds) {
  objptr_t<FakeController> controller(new FakeController());
  locator.Provide(yla_helpers::ILocatorController::IID, controller.get());
  ASSERT_NO_THROW(RegisterReportAdapter(&locator, &container));
  EXPECT_EQ(controller->key, kReportAdapterClsid);
  // One registration under kReportAdapterClsid, for four ids in this order.
  EXPECT_EQ(controller->ids, (std::vector<uint32_t>{0xbee8b83c, 0xa144d9f7, 0x85871eec, 0xd0e7163c}));
  ASSERT_TRUE(controller->holder);
  objptr_t<IProgressSmoother> viaHolder;
  // The object got through the holder also answers the formatter face and writes to the same fake
  // reports manager.
  ASSERT_EQ(controller->holder->GetObject(&locator, IProgressSmoother::IID, viaHolder.receive_void()), sOk);
  objptr_t<IReportFormatter> formatterFace;
  ASSERT_EQ(viaHolder->QueryInterface(IReportFormatter::IID, formatterFace.receive_void()), sOk);
  ASSERT_EQ(formatterFace->PlaceHeader(), sOk);
  EXPECT_EQ(reports->lines.size(), 1);
  controller->holder->Shutdown();
}

TEST_F(AdapterTest, RegistrationFailureThrowsAndMissingControllerIsQuiet) {
  // With no controller in the locator, registration does not throw.
  EXPECT_NO_THROW(RegisterReportAdapter(&locator, &container));
  objptr_t<FakeController> controller(new FakeController());
  controller->answer = static_cast<result_t>(0x80000077u);
  locator.Provide(yla_helpers::ILocatorController::IID, controller.get());
  try {
    RegisterReportAdapter(&locator, &container);
    FAIL() << "no exception";
  } catch (const SystemException& e) {
    EXPECT_EQ(e.Code(), controller->answer);
    EXPECT_EQ(e.Line(), 213);
    EXPECT_STREQ(e.File(), "UpdaterFramework/Sdk/yla_report_adapter");
  }
}

}  // namespace
