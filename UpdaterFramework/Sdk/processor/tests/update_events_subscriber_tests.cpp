#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <thread>

#include "container/qnimble_container.h"
#include "localisation/updatable_config_manager.h"
#include "processor/events/update_events_subscriber.h"
#include "processor_test_locator.h"
#include "services/report/qt_work_queue.h"

namespace {

using larkspan::processor::LpxcUpdateEventsSubsriber;

class FakeConfigManager : public IUpdatableConfigManager {
 public:
  bool checkFiles(const QString& configFile, const QString& localeFile) override {
    ++checks;
    if (onCheck) onCheck();
    checkedConfig = configFile;
    checkedLocale = localeFile;
    onMainThread = QThread::currentThread() == thread();
    return accept;
  }
  bool applyFiles(const QString& configFile, const QString& localeFile) override {
    ++applies;
    if (onApply) onApply();
    checkedConfig = configFile;
    checkedLocale = localeFile;
    return accept;
  }
  bool restoreDefaults() override { return true; }

  std::function<void()> onCheck;
  std::function<void()> onApply;
  bool accept = true;
  bool onMainThread = false;
  int checks = 0;
  int applies = 0;
  QString checkedConfig;
  QString checkedLocale;
};

updater::FileInfo File(const char16_t* name, const char16_t* path, int32_t status) {
  updater::FileInfo f;
  f.filename = name;
  f.path = path;
  f.status = status;
  return f;
}

updater::UpdateInfo Component(const char16_t* id, std::initializer_list<updater::FileInfo> files) {
  updater::UpdateInfo info;
  info.component = id;
  for (const auto& f : files) info.files.push_back(f);
  return info;
}

class SubscriberTest : public ::testing::Test {
 protected:
  SubscriberTest() {
    manager = new FakeConfigManager;
    container.registerInstance<IUpdatableConfigManager, IUpdatableConfigManager>(manager, AnyTag);
    sink = yla::objptr_t<LpxcUpdateEventsSubsriber>(
        new LpxcUpdateEventsSubsriber(&locator, &container, nullptr, channel));
  }
  // The container owns the manager.
  ~SubscriberTest() override { sink.reset(); }
  int Level300Lines() {
    int n = 0;
    for (const auto& line : locator.Lines()) n += line.level == 300;
    return n;
  }

  larkspan::testing::ProcessorTestLocator locator;
  QNimbleContainer container;
  std::shared_ptr<larkspan::services::QtWorkQueue> channel =
      std::make_shared<larkspan::services::QtWorkQueue>(&container, nullptr);
  FakeConfigManager* manager;
  yla::objptr_t<LpxcUpdateEventsSubsriber> sink;
};

TEST_F(SubscriberTest, LpxcChecksTheNewFilesByFullPath) {
  const auto info = Component(u"LPXC", {File(u"Updater.xml", u"/x/", 1), File(u"updater.xml", u"/new", 1),
                                        File(u"updater.xml", u"/second/", 1), File(u"locale_products.ini", u"/l/", 0)});
  EXPECT_EQ(sink->CheckInstalledComponent(&info), yla::sOk);
  EXPECT_EQ(manager->checks, 1);
  // The first exact match wins; the path is joined without a separator.
  EXPECT_EQ(manager->checkedConfig, QStringLiteral("/newupdater.xml"));
  // Status 0 counts as absent: a null path.
  EXPECT_TRUE(manager->checkedLocale.isNull());

  manager->accept = false;
  const auto onlyLocale = Component(u"LPXC", {File(u"locale_products.ini", u"/l/", 2)});
  EXPECT_EQ(sink->CheckInstalledComponent(&onlyLocale), yla::eFail);
  EXPECT_TRUE(manager->checkedConfig.isNull());
  EXPECT_EQ(manager->checkedLocale, QStringLiteral("/l/locale_products.ini"));
}

TEST_F(SubscriberTest, OtherComponentsAreLeftAlone) {
  const auto lower = Component(u"lpxc", {File(u"updater.xml", u"/x/", 1)});
  EXPECT_EQ(sink->CheckInstalledComponent(&lower), yla::sOk);
  EXPECT_EQ(sink->ApplyUpdatedConfig(yla::wstring_t(u"VESK")), yla::sOk);
  EXPECT_EQ(sink->ApplyUpdatedConfig(yla::wstring_t(u"lpxc")), yla::sOk);
  EXPECT_EQ(manager->checks, 0);
  EXPECT_EQ(manager->applies, 0);
}

TEST_F(SubscriberTest, ApplyUsesThePathsOfTheLastCheckAndOnlyTracesAFailure) {
  const auto info = Component(u"LPXC", {File(u"updater.xml", u"/u/", 1)});
  ASSERT_EQ(sink->CheckInstalledComponent(&info), yla::sOk);
  manager->accept = false;
  EXPECT_EQ(sink->ApplyUpdatedConfig(yla::wstring_t(u"LPXC")), yla::sOk);
  EXPECT_EQ(manager->applies, 1);
  EXPECT_EQ(manager->checkedConfig, QStringLiteral("/u/updater.xml"));
  const auto lines = locator.Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].text.find("LaSp\tLarkspan system error occured while applying new config files"),
            std::string::npos);
  EXPECT_NE(lines[1].text.find("LaSp\tLarkspan will work with default config files"), std::string::npos);
}

TEST_F(SubscriberTest, AFailedResolutionIsTracedAndRefused) {
  QNimbleContainer empty;
  yla::objptr_t<LpxcUpdateEventsSubsriber> orphan(new LpxcUpdateEventsSubsriber(&locator, &empty, nullptr, channel));
  const auto info = Component(u"LPXC", {});
  EXPECT_EQ(orphan->CheckInstalledComponent(&info), yla::eFail);
  EXPECT_EQ(Level300Lines(), 1);
  EXPECT_NE(orphan->ApplyUpdatedConfig(yla::wstring_t(u"LPXC")), yla::sOk);
  EXPECT_EQ(Level300Lines(), 2);
}

TEST_F(SubscriberTest, CallsFromTheUpdatersThreadRunOnTheMainThread) {
  const auto info = Component(u"LPXC", {File(u"updater.xml", u"/u/", 1)});
  std::atomic<bool> done{false};
  yla::result_t result = yla::eUnexpected;
  std::thread updaterThread([&]() {
    result = sink->CheckInstalledComponent(&info);
    done = true;
  });
  while (!done) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
  updaterThread.join();
  EXPECT_EQ(result, yla::sOk);
  EXPECT_TRUE(manager->onMainThread);
}

// SIGTERM ends the event loop, as the graphical program's handler does: a byte
// down a pipe that the loop watches.
class TerminationEndsTheLoop {
 public:
  TerminationEndsTheLoop() {
    if (::pipe2(s_pipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    m_notifier = std::make_unique<QSocketNotifier>(s_pipe[0], QSocketNotifier::Read);
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [] {
      char byte;
      while (::read(s_pipe[0], &byte, 1) > 0) {
      }
      QCoreApplication::exit(0);
    });
    struct sigaction action = {};
    action.sa_handler = [](int) { [[maybe_unused]] const ssize_t n = ::write(s_pipe[1], "", 1); };
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGTERM, &action, &m_old);
  }
  ~TerminationEndsTheLoop() {
    ::sigaction(SIGTERM, &m_old, nullptr);
    m_notifier.reset();
    ::close(s_pipe[0]);
    ::close(s_pipe[1]);
  }

 private:
  static int s_pipe[2];
  std::unique_ptr<QSocketNotifier> m_notifier;
  struct sigaction m_old = {};
};
int TerminationEndsTheLoop::s_pipe[2] = {-1, -1};

// The updater installs a new catalogue while the program is told to end. Once its
// loop has ended the processor's shutdown releases the hand-overs and runs what its
// channel holds: the updater's thread gets a failure instead of waiting for ever,
// what it handed over never runs on the main thread afterwards, and later
// hand-overs fail at once. The second hand-over may have run before the loop
// ended, wait when the release comes, or come after it: each way, this holds.
TEST_F(SubscriberTest, TerminationDuringAHandOverReleasesTheUpdatersThread) {
  TerminationEndsTheLoop termination;
  const auto info = Component(u"LPXC", {File(u"updater.xml", u"/u/", 1)});
  std::promise<yla::result_t> checked;
  std::promise<yla::result_t> applied;
  std::promise<yla::result_t> later;
  std::promise<void> released;
  std::shared_future<void> releasedSeen = released.get_future().share();
  std::atomic<bool> applying{false};
  std::thread updaterThread;
  // Main thread only: the release has come, and an apply ran after it.
  bool releaseDone = false;
  bool appliedAfterRelease = false;
  // The first hand-over runs; the program is told to end while the second one is
  // on its way.
  manager->onCheck = [&] { ::raise(SIGTERM); };
  manager->onApply = [&] { appliedAfterRelease = releaseDone; };
  QTimer::singleShot(0, [&] {
    updaterThread = std::thread([&] {
      checked.set_value(sink->CheckInstalledComponent(&info));
      applying = true;
      applied.set_value(sink->ApplyUpdatedConfig(yla::wstring_t(u"LPXC")));
      releasedSeen.wait();
      later.set_value(sink->CheckInstalledComponent(&info));
    });
  });
  bool releaseSignalled = false;
  // However the test ends, the updater's thread is let go and joined.
  struct Finally {
    std::function<void()> run;
    ~Finally() { run(); }
  } letGo{[&] {
    sink->ReleaseHandOvers();
    if (!releaseSignalled) released.set_value();
    if (updaterThread.joinable()) updaterThread.join();
  }};
  QCoreApplication::exec();
  // Far above what a busy machine needs: only a hang reaches it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!applying && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  ASSERT_TRUE(applying.load());

  // The shutdown: the release, then what the channel holds.
  auto appliedResult = applied.get_future();
  sink->ReleaseHandOvers();
  releaseDone = true;
  channel->Drain();
  QCoreApplication::processEvents();
  ASSERT_EQ(appliedResult.wait_for(std::chrono::seconds(120)), std::future_status::ready);
  released.set_value();
  releaseSignalled = true;
  auto laterResult = later.get_future();
  ASSERT_EQ(laterResult.wait_for(std::chrono::seconds(120)), std::future_status::ready);
  updaterThread.join();
  EXPECT_EQ(checked.get_future().get(), yla::sOk);
  const bool wasApplied = appliedResult.get() == yla::sOk;
  EXPECT_EQ(laterResult.get(), yla::eFail) << "a hand-over after the release fails at once";
  channel->Drain();
  EXPECT_FALSE(appliedAfterRelease) << "a released hand-over ran";
  EXPECT_EQ(manager->checks, 1);
  EXPECT_EQ(manager->applies, wasApplied ? 1 : 0);
}

}  // namespace
