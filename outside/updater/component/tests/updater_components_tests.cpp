// The updater and its update task as the host drives them: settings, a run on
// the task's thread reporting through the host's sinks, stop and subscribers.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "component/updater_components.h"
#include "testing/fake_services.h"
#include "yla/rtl/object/objptr.h"
#include "yla/system/interfaces/environment.h"

namespace {

using namespace updater_module;
using app_core::task_manager::task::ITask;
using app_core::task_manager::task::ITaskStopEvents;
using app_core::task_manager::task::TaskStopInfo;
using yla::objptr_t;
namespace fs = std::filesystem;

constexpr auto kWait = std::chrono::seconds(30);

void Write(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// Sinks whose lifetime the test owns.
struct JournalSink : yla::SimpleAutoImpl<updater::ILegacyJournalEventSink> {
  yla::result_t Publish(const updater::LegacyJournalEvent* e) override {
    std::u16string parameter(e->parameter, e->parameterLength);
    std::function<void()> hook;
    {
      std::lock_guard<std::mutex> lock(mutex);
      events.push_back({e->code, std::u16string(e->message.view()), parameter});
      hook = std::move(onFirst);
      onFirst = nullptr;
    }
    if (hook) hook();
    return yla::sOk;
  }
  struct Event {
    int32_t code;
    std::u16string message, parameter;
  };
  std::mutex mutex;
  std::vector<Event> events;
  std::function<void()> onFirst;
};

struct ResultSink : yla::SimpleAutoImpl<updater::IVornixResultEventSink> {
  yla::result_t Publish(const updater::VornixResultEvent* e) override {
    results.push_back(e->result);
    return yla::sOk;
  }
  std::vector<int32_t> results;
};

struct Environment : yla::SimpleAutoImpl<yla::IEnvironment> {
  yla::result_t ExpandEnvironmentVars(const char16_t* text, yla::wstring_t* out) override {
    std::u16string s(text);
    const std::u16string name = u"%Root%";
    const size_t at = s.find(name);
    if (at != std::u16string::npos) s.replace(at, name.size(), root);
    out->append(s.data(), static_cast<uint32_t>(s.size()));
    return yla::sOk;
  }
  std::u16string root;
};

struct StopSink : yla::SimpleAutoImpl<ITaskStopEvents> {
  yla::result_t OnTaskStopped(const TaskStopInfo& info) override {
    std::lock_guard<std::mutex> lock(mutex);
    stops.push_back({info.result, std::u16string(info.message.view())});
    changed.notify_all();
    return yla::sOk;
  }
  bool WaitFor(size_t count) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, kWait, [&] { return stops.size() >= count; });
  }
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::pair<int32_t, std::u16string>> stops;
};

struct Subscriber : yla::SimpleAutoImpl<updater::IUpdateEvents> {
  yla::result_t OnEventsReserved() override { return yla::sOk; }
  yla::result_t CheckInstalledComponent(const updater::UpdateInfo* info) override {
    std::u16string text(info->component.view());
    for (const updater::FileInfo& f : info->files)
      text += u" " + std::u16string(f.path.view()) + std::u16string(f.filename.view());
    checked.push_back(text);
    return refuse ? yla::eFail : yla::sOk;
  }
  yla::result_t ApplyUpdatedConfig(const yla::wstring_t& component) override {
    applied.push_back(std::u16string(component.view()));
    return yla::sOk;
  }
  bool refuse = false;
  std::vector<std::u16string> checked, applied;
};

// The host's locator as the updater module sees it.
class HostLocator : public yla::testing::FakeLocator {
 public:
  yla::result_t GetInterface(yla::iid_t iid, yla::clsid_t clsid, void** out) override {
    if (iid == updater::ILegacyJournalEventSink::IID) return journal.QueryInterface(iid, out);
    if (iid == updater::IVornixResultEventSink::IID) return results.QueryInterface(iid, out);
    if (iid == yla::IEnvironment::IID) return environment.QueryInterface(iid, out);
    if (clsid == updater::kUpdaterClsid && updaterObject) return updaterObject->QueryInterface(iid, out);
    return FakeLocator::GetInterface(iid, clsid, out);
  }
  JournalSink journal;
  ResultSink results;
  Environment environment;
  yla::IObject* updaterObject = nullptr;
};

std::u16string U16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

template <class Filter>
yla::anyptr_t Hold(const Filter& filter, uint32_t id, yla::IAllocator* allocator) {
  const yla::SerObjDescriptor* d = FindUpdaterDescriptor(id);
  return yla::anyptr_t(d->helper->Create(&filter, allocator), d, allocator);
}

class UpdateTaskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/update_task_test_XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    root = pattern;
    Write(root / "source/index/main.xml",
          "<UpdateIndex><File Name=\"av.dat\" Path=\"bases/\" Component=\"AVS\"/></UpdateIndex>");
    Write(root / "source/bases/av.dat", "av");
    Write(root / "source/index/self.xml",
          "<UpdateIndex><File Name=\"v.dat\" Path=\"vesk/\" Component=\"VESK\"/></UpdateIndex>");
    Write(root / "source/vesk/v.dat", "v");

    locator.allocator = &services.allocator;
    locator.tracer = &services.tracer;
    locator.environment.root = U16(root.string());
    ASSERT_EQ(yla::CreateObject<Updater>(&locator, updater::IUpdaterSettingsAccess::IID, updaterAccess.receive_void()),
              yla::sOk);
    locator.updaterObject = updaterAccess.get();
    ASSERT_EQ(yla::CreateObject<UpdateTask>(&locator, ITask::IID, task.receive_void()), yla::sOk);

    updater::UpdaterSettings settings;
    settings.sources[0].kind = updater::kSourceCustom;
    settings.sources[0].address = yla::wstring_t(u"file://%Root%/source");
    ASSERT_EQ(updaterAccess->SetSettings(&settings), yla::sOk);

    updater::UniversalUpdateSettings taskSettings;
    updater::ComponentFilter component;
    component.filterText = yla::wstring_t(u"ComponentID=AVS:Lang=en");
    component.updatesFolder = yla::wstring_t(u"%Root%/mirror");
    updater::ApplicationComponentFilter self;
    self.filterText = yla::wstring_t(u"App=LPX 3.2.0.153:Lang=en:Target=1:ComponentID=Updater;VESK;LPXC");
    updater::ApplicationFilter final;
    final.filterText = yla::wstring_t(u"App=LPX 3.2.0.153:Lang=en:Target=1");
    yla::IAllocator* a = &services.allocator;
    taskSettings.filters.push_back({yla::wstring_t(u"index/main.xml"), Hold(component, updater::kComponentFilterId, a), false});
    taskSettings.filters.push_back({yla::wstring_t(u"index/self.xml"), Hold(self, updater::kApplicationComponentFilterId, a), true});
    taskSettings.filters.push_back({yla::wstring_t(), Hold(final, updater::kApplicationFilterId, a), true});
    objptr_t<updater::IUniversalUpdateSettingsAccess> access;
    ASSERT_EQ(task->QueryInterface(updater::IUniversalUpdateSettingsAccess::IID, access.receive_void()), yla::sOk);
    ASSERT_EQ(access->SetSettings(&taskSettings), yla::sOk);

    objptr_t<updater::IUpdateEventsSource> events;
    ASSERT_EQ(updaterAccess->QueryInterface(updater::IUpdateEventsSource::IID, events.receive_void()), yla::sOk);
    ASSERT_EQ(events->Subscribe(&subscriber), yla::sOk);
    EXPECT_EQ(events->Subscribe(&subscriber), yla::eAlreadyDone);
  }
  void TearDown() override {
    task.reset();
    updaterAccess.reset();
    fs::remove_all(root);
  }

  fs::path root;
  yla::testing::TestServices services;
  HostLocator locator;
  objptr_t<updater::IUpdaterSettingsAccess> updaterAccess;
  objptr_t<ITask> task;
  StopSink stopSink;
  Subscriber subscriber;
};

TEST_F(UpdateTaskTest, RunMirrorsReportsAndNotifiesThenFindsEverythingUpToDate) {
  ASSERT_EQ(task->Start(UpdateTask::kStartMode, &stopSink), yla::sOk);
  ASSERT_TRUE(stopSink.WaitFor(1));
  EXPECT_EQ(stopSink.stops[0].first, 0) << std::string(stopSink.stops[0].second.begin(), stopSink.stops[0].second.end());
  EXPECT_TRUE(fs::exists(root / "mirror/bases/av.dat"));
  EXPECT_TRUE(fs::exists(root / "mirror/index/main.xml"));
  EXPECT_TRUE(fs::exists(root / "mirror/vesk/v.dat"));
  EXPECT_EQ(locator.results.results, std::vector<int32_t>{0});

  // The host learns of each installed component: checked first, then applied.
  const std::u16string mirror = U16((root / "mirror").string());
  EXPECT_EQ(subscriber.checked,
            (std::vector<std::u16string>{u"AVS " + mirror + u"/bases/av.dat", u"VESK " + mirror + u"/vesk/v.dat"}));
  EXPECT_EQ(subscriber.applied, (std::vector<std::u16string>{u"AVS", u"VESK"}));

  bool sawFile = false;
  for (const auto& e : locator.journal.events)
    if (e.code == updater::kJournalCodeFileName && e.parameter == u"bases/av.dat") sawFile = true;
  EXPECT_TRUE(sawFile);

  // Every sub-task has reported its end: the last one's share is complete.
  objptr_t<updater::IUpdateTaskStatistics> statistics;
  ASSERT_EQ(task->QueryInterface(updater::IUpdateTaskStatistics::IID, statistics.receive_void()), yla::sOk);
  updater::TaskProgressInfo progress;
  ASSERT_EQ(statistics->GetProgressInfo(&progress), yla::sOk);
  EXPECT_EQ(progress.subTaskIndex, 2u);
  EXPECT_EQ(progress.progress, 2u * 100 / 3 + 100);

  ASSERT_EQ(task->Start(UpdateTask::kStartMode, &stopSink), yla::sOk);
  ASSERT_TRUE(stopSink.WaitFor(2));
  EXPECT_EQ(stopSink.stops[1].first, 1);
  EXPECT_EQ(subscriber.checked.size(), 2u);
}

TEST_F(UpdateTaskTest, ARefusedComponentIsNotApplied) {
  subscriber.refuse = true;
  ASSERT_EQ(task->Start(UpdateTask::kStartMode, &stopSink), yla::sOk);
  ASSERT_TRUE(stopSink.WaitFor(1));
  EXPECT_EQ(subscriber.checked.size(), 2u);
  EXPECT_TRUE(subscriber.applied.empty());
}

TEST_F(UpdateTaskTest, SecondStartWhileRunningIsRefusedAndAStoppedRunReportsNothing) {
  StopSink other;
  // The run's first journal event happens on its thread while the run is going on.
  locator.journal.onFirst = [&] {
    EXPECT_EQ(task->Start(UpdateTask::kStartMode, &other), yla::eInvalidState);
    EXPECT_EQ(task->Stop(), yla::sOk);  // from the run's own thread: no join
  };
  ASSERT_EQ(task->Start(UpdateTask::kStartMode, &stopSink), yla::sOk);
  EXPECT_EQ(task->Stop(), yla::sOk);  // waits for the run's thread
  EXPECT_TRUE(stopSink.stops.empty());
  EXPECT_TRUE(other.stops.empty());
  EXPECT_TRUE(locator.results.results.empty());
  EXPECT_FALSE(fs::exists(root / "mirror/index/main.xml"));
}

TEST_F(UpdateTaskTest, RemoteSourcesAreRefusedWithAMessage) {
  updater::UpdaterSettings settings;
  settings.sources[0].kind = updater::kSourceCustom;
  settings.sources[0].address = yla::wstring_t(u"http://updates.example/");
  ASSERT_EQ(updaterAccess->SetSettings(&settings), yla::sOk);
  ASSERT_EQ(task->Start(UpdateTask::kStartMode, &stopSink), yla::sOk);
  ASSERT_TRUE(stopSink.WaitFor(1));
  EXPECT_EQ(stopSink.stops[0].first, yla::eNotSupported);
  EXPECT_EQ(stopSink.stops[0].second, u"Only a local update source folder can be mirrored");
  EXPECT_FALSE(fs::exists(root / "mirror"));
}

TEST(UpdaterSettingsAccess, CopiesSettingsInAndOut) {
  yla::testing::TestServices services;
  objptr_t<updater::IUpdaterConstruct> construct;
  ASSERT_EQ(yla::CreateObject<Updater>(&services.locator, updater::IUpdaterConstruct::IID, construct.receive_void()),
            yla::sOk);
  updater::UpdaterSettings given;
  given.modeValue = 7;
  given.sources.push_back(updater::UpdateSource{3, yla::wstring_t(u"/srv"), yla::wstring_t(u"diffs/"), true});
  ASSERT_EQ(construct->Construct(&given), yla::sOk);
  objptr_t<updater::IUpdaterSettingsAccess> access;
  ASSERT_EQ(construct->QueryInterface(updater::IUpdaterSettingsAccess::IID, access.receive_void()), yla::sOk);
  updater::UpdaterSettings read;
  ASSERT_EQ(access->GetSettings(&read), yla::sOk);
  EXPECT_EQ(read.modeValue, 7u);
  ASSERT_EQ(read.sources.size(), 2u);
  EXPECT_EQ(read.sources[1].address.view(), u"/srv");
  EXPECT_EQ(access->GetSettings(nullptr), yla::eInvalidArgument);
}

}  // namespace
