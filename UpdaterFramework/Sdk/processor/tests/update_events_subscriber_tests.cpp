#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QThread>

#include <atomic>
#include <thread>

#include "container/qnimble_container.h"
#include "localisation/updatable_config_manager.h"
#include "processor/events/update_events_subscriber.h"
#include "processor_test_locator.h"

namespace {

using larkspan::processor::LpxcUpdateEventsSubsriber;

class FakeConfigManager : public IUpdatableConfigManager {
 public:
  bool checkFiles(const QString& configFile, const QString& localeFile) override {
    ++checks;
    checkedConfig = configFile;
    checkedLocale = localeFile;
    onMainThread = QThread::currentThread() == thread();
    return accept;
  }
  bool applyFiles(const QString& configFile, const QString& localeFile) override {
    ++applies;
    checkedConfig = configFile;
    checkedLocale = localeFile;
    return accept;
  }
  bool restoreDefaults() override { return true; }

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
    sink = yla::objptr_t<LpxcUpdateEventsSubsriber>(new LpxcUpdateEventsSubsriber(&locator, &container, nullptr));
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
  yla::objptr_t<LpxcUpdateEventsSubsriber> orphan(new LpxcUpdateEventsSubsriber(&locator, &empty, nullptr));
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

}  // namespace
