/*
 * Tests the host locator's tracer, which writes trace lines to the reports manager's journal once
 * host objects are set. In these tests the configuration's trace switch decides whether a line is
 * written, whatever its level. JournalReports collects appended lines under a mutex, so lines
 * traced from worker threads can be read back safely. Register gives a class a factory, a holder
 * keyed by its class id and a trace prefix. TracerOf fetches the service and asks the locator that
 * the service was given for an ITracer, so the lines carry the holder's prefix.
 */
#include <gtest/gtest.h>

#include <QStringList>

#include <thread>

#include "container/qnimble_container.h"
#include "locator/host_locator.h"
#include "reports/reports_manager_interface.h"
#include "settings/settings_groups.h"
#include "settings/updater_configuration_model.h"
#include "test_components.h"
#include "yla/rtl/trace/trace_stream.h"

namespace {

using namespace yla;
using namespace locator_testing;

class JournalReports : public IReportsManager {
 public:
  QString reportFileName() override { return {}; }
  QString journalFileName() override { return {}; }
  void closeJournal() override {}
  void setReportFileName(QString) override {}
  void setJournalFileName(QString) override {}
  // Worker threads append concurrently, so both the append and the read take the lock.
  void appendJournal(QString line) override {
    std::lock_guard<std::mutex> g(mutex);
    lines << line;
  }
  QStringList Lines() {
    std::lock_guard<std::mutex> g(mutex);
    return lines;
  }

 private:
  std::mutex mutex;
  QStringList lines;
};

class HostLocatorTest : public ::testing::Test {
 protected:
  HostLocatorTest() {
    reports = new JournalReports;
    container.registerInstance<IReportsManager, JournalReports>(reports, QString());
  }

  void Register(clsid_t clsid, const char* prefix) {
    ASSERT_EQ(locator.RegisterClassFactory(clsid, MakeFactory({1, &journal}).get()), sOk);
    vector_t<uint32_t> ids;
    // Key 0 makes the class id the holder's key, so the lookup below finds the holder by clsid.
    ASSERT_EQ(yla_helpers::AddServiceHolder(&locator, clsid, &ids, nullptr, 0), sOk);
    objptr_t<yla_helpers::IServiceHolder> holder;
    ASSERT_EQ(locator.GetServiceHolder(clsid, holder.receive()), sOk);
    string_t text(prefix);
    holder->SetTracePrefix(&text);
  }

  objptr_t<ITracer> TracerOf(clsid_t clsid) {
    objptr_t<ITestService> s;
    EXPECT_EQ(locator.GetInterface(ITestService::IID, clsid, s.receive_void()), sOk);
    objptr_t<ITracer> tracer;
    if (s) s->Locator()->GetInterface(ITracer::IID, 0, tracer.receive_void());
    return tracer;
  }

  // The thread column the journal is expected to write for the calling thread, in lowercase hex.
  QString Id() const { return QString::number(yla_helpers::JournalThreadId(pthread_self()), 16); }

  Journal journal;
  QNimbleContainer container;
  JournalReports* reports;
  UpdaterConfigurationModel model;
  AutoObject<yla_helpers::HostLocatorImpl> locator;
};

TEST_F(HostLocatorTest, NothingIsWrittenBeforeTheModelIsSet) {
  char* buffer = nullptr;
  // Before SetHostObjects nothing is begun (eNotMatched), while null buffer arguments are rejected
  // as invalid.
  EXPECT_EQ(locator.BeginMessage(300, &buffer, 16), eNotMatched);
  EXPECT_EQ(locator.BeginMessage(300, nullptr, 16), eInvalidArgument);
  EXPECT_EQ(locator.CommitMessage(nullptr, 0), eInvalidArgument);
}

TEST_F(HostLocatorTest, TraceSettingDecidesWhateverTheLevel) {
  locator.SetHostObjects(&model, &container);
  Register(0x100, "agr_mgr");
  Register(0x200, "");
  objptr_t<ITracer> prefixed = TracerOf(0x100);
  objptr_t<ITracer> plain = TracerOf(0x200);

  model.additionalSettings()->turnTrace()->setValue(false);
  // With the switch off the Trace helper reports sFalse, and even a direct BeginMessage is
  // declined.
  EXPECT_EQ(Trace(prefixed.get(), 300, "off"), sFalse);
  char* buffer = nullptr;
  EXPECT_EQ(prefixed->BeginMessage(300, &buffer, 8), eNotMatched);

  model.additionalSettings()->turnTrace()->setValue(true);
  EXPECT_EQ(Trace(prefixed.get(), 900, "T"), sOk);
  EXPECT_EQ(Trace(plain.get(), 100, "U"), sOk);
  // Each line is a tab, 0x and the thread id, a tab, then the prefix and a tab only when a prefix
  // is set, then the text.
  EXPECT_EQ(reports->Lines(), (QStringList{"\t0x" + Id() + "\tagr_mgr\tT", "\t0x" + Id() + "\tU"}));
}

TEST_F(HostLocatorTest, MessageBegunWhileOnIsWrittenAfterTheSwitchGoesOff) {
  locator.SetHostObjects(&model, &container);
  model.additionalSettings()->turnTrace()->setValue(true);
  TraceMessage message(&locator, 300);
  ASSERT_TRUE(message);
  message.Write("late");
  // The switch is consulted when a message begins, so a message begun while tracing was on still
  // commits after it is turned off.
  model.additionalSettings()->turnTrace()->setValue(false);
  EXPECT_EQ(message.Commit(), sOk);
  EXPECT_EQ(reports->Lines(), (QStringList{"\t0x" + Id() + "\tlate"}));
}

TEST_F(HostLocatorTest, TracesFromOtherThreadsReachTheJournal) {
  locator.SetHostObjects(&model, &container);
  model.additionalSettings()->turnTrace()->setValue(true);
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) threads.emplace_back([this] { Trace(&locator, 300, "worker"); });
  for (auto& t : threads) t.join();
  // All four lines arrive, one from each worker thread.
  EXPECT_EQ(reports->Lines().size(), 4);
}

TEST_F(HostLocatorTest, WithoutReportsManagerTheLineIsLost) {
  QNimbleContainer empty;
  locator.SetHostObjects(&model, &empty);
  model.additionalSettings()->turnTrace()->setValue(true);
  char* buffer = nullptr;
  ASSERT_EQ(locator.BeginMessage(300, &buffer, 4), sOk);
  // Without a reports manager in the container, BeginMessage still hands out a buffer, but the
  // commit fails with eFail.
  EXPECT_EQ(locator.CommitMessage(buffer, 0), eFail);
}

TEST(JournalThreadId, SignExtendsTheLow32Bits) {
  struct Case {
    uint64_t pthread;
    const char* text;
  } cases[] = {
      {0x1234, "\t0x1234\tx"},
      {0x7fffffff, "\t0x7fffffff\tx"},
      {0x80000000, "\t0xffffffff80000000\tx"},
      {0x00007f12abcdef01ull, "\t0xffffffffabcdef01\tx"},
  };
  // The low 32 bits are treated as signed, so 0x80000000 becomes negative and prints as
  // ffffffff80000000, and 0x00007f12abcdef01 keeps only abcdef01, whose high bit extends to
  // ffffffffabcdef01.
  for (const Case& c : cases)
    EXPECT_EQ(yla_helpers::JournalTraceLine(yla_helpers::JournalThreadId(c.pthread), "x"), QString(c.text));
}

}  // namespace
