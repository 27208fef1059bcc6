// The updater and its update task as the host drives them: a run on the
// task's worker reporting through the host's sinks, progress as the host
// weighs it, stop and release during a run, proxies and certificates, and
// the subscribers of installed components.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "component/run_request.h"
#include "component/updater_components.h"
#include "index/index_signature.h"
#include "outside/proxy/proxy_interfaces.h"
#include "outside/updater/update_results.h"
#include "testing/demo_source.h"
#include "testing/key_forms.h"
#include "yla/rtl/object/objptr.h"
#include "yla/system/interfaces/environment.h"

namespace updater_module {
namespace {

using app_core::task_manager::task::ITask;
using app_core::task_manager::task::ITaskStopEvents;
using app_core::task_manager::task::TaskStopInfo;
using network_services::testing::TestHttpServer;
using testing::DemoSource;
using testing::FilesBelow;
using testing::ReadFile;
using yla::objptr_t;
namespace fs = std::filesystem;

// Only a guard against a run that hangs: a run over https reads the system's
// bundle of authorities, seconds of CPU under a sanitizer and many more on a
// machine whose every CPU is busy.
constexpr auto kWait = std::chrono::seconds(180);

// Both copy code units one by one, so they round-trip ASCII text only.
std::string Narrow(const std::u16string& s) { return std::string(s.begin(), s.end()); }
std::u16string Wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// The host's journal sink: records each event with the progress the host
// would read for it.
struct JournalSink : yla::SimpleAutoImpl<updater::ILegacyJournalEventSink> {
  yla::result_t Publish(const updater::LegacyJournalEvent* e) override {
    updater::TaskProgressInfo info;
    // Progress is read before the sink's lock is taken, so each record holds the task's state at
    // the moment the event arrived.
    if (statistics) statistics->GetProgressInfo(&info);
    std::lock_guard<std::mutex> lock(mutex);
    events.push_back({e->typeId, e->code, Narrow(std::u16string(e->message.view())),
                      Narrow(std::u16string(e->parameter, e->parameterLength)), info.flags, info.progress});
    return yla::sOk;
  }
  struct Event {
    uint32_t typeId;
    int32_t code;
    std::string message, parameter;
    uint32_t flags, progress;
  };
  // Joins the events as 'code|message|parameter' lines, for failure output and for searching
  // journal text.
  std::string All() {
    std::lock_guard<std::mutex> lock(mutex);
    std::string all;
    for (const Event& e : events) all += std::to_string(e.code) + "|" + e.message + "|" + e.parameter + "\n";
    return all;
  }
  std::mutex mutex;
  std::vector<Event> events;
  // Set by the fixture once the task exists and cleared before a test releases the task, so
  // Publish never reads a released object.
  updater::IUpdateTaskStatistics* statistics = nullptr;
};

struct ResultSink : yla::SimpleAutoImpl<updater::IVornixResultEventSink> {
  yla::result_t Publish(const updater::VornixResultEvent* e) override {
    std::lock_guard<std::mutex> lock(mutex);
    results.push_back(e->result);
    return yla::sOk;
  }
  std::mutex mutex;
  std::vector<int32_t> results;
};

// The host's environment: %Root% and %ProductFolder%; any other name, or a
// '%' without its pair, fails as the host's does.
struct Environment : yla::SimpleAutoImpl<yla::IEnvironment> {
  // Expands %Name% pairs from left to right: %Root% gives root, and %ProductFolder% gives root
  // plus '/app'. With root '/t', '%Root%/source' becomes '/t/source'. An unpaired '%' returns
  // eInvalidArgument and any other name returns eFail, both before out is touched.
  yla::result_t ExpandEnvironmentVars(const char16_t* text, yla::wstring_t* out) override {
    std::u16string s(text), expanded;
    for (size_t at = 0;;) {
      const size_t open = s.find(u'%', at);
      if (open == std::u16string::npos) {
        expanded += s.substr(at);
        break;
      }
      const size_t close = s.find(u'%', open + 1);
      if (close == std::u16string::npos) return yla::eInvalidArgument;
      const std::u16string name = s.substr(open + 1, close - open - 1);
      if (name != u"Root" && name != u"ProductFolder") return yla::eFail;
      expanded += s.substr(at, open - at) + (name == u"Root" ? root : root + u"/app");
      at = close + 1;
    }
    // Appends to out rather than replacing it; callers pass an empty string.
    out->append(expanded.data(), static_cast<uint32_t>(expanded.size()));
    return yla::sOk;
  }
  std::u16string root;
};

struct StopSink : yla::SimpleAutoImpl<ITaskStopEvents> {
  // The counts are kept without deleting anything, so a test can check that the task has let go of
  // the sink: references must come back to 0.
  uint32_t AddRef() override { return ++references; }
  uint32_t Release() override { return --references; }
  yla::result_t OnTaskStopped(const TaskStopInfo& info) override {
    std::lock_guard<std::mutex> lock(mutex);
    stops.push_back({info.result, Narrow(std::u16string(info.message.view()))});
    changed.notify_all();
    return yla::sOk;
  }
  // True once at least count stops have arrived; false after kWait, meaning a run hung.
  bool WaitFor(size_t count) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, kWait, [&] { return stops.size() >= count; });
  }
  size_t Count() {
    std::lock_guard<std::mutex> lock(mutex);
    return stops.size();
  }
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::pair<int32_t, std::string>> stops;
  std::atomic<uint32_t> references{0};
};

struct Subscriber : yla::SimpleAutoImpl<updater::IUpdateEvents> {
  yla::result_t OnEventsReserved() override { return yla::sOk; }
  // Records the component followed by each file's path joined to its filename, giving e.g. 'AVS
  // <mirror>/bases/av.dat'. refuse makes every check fail.
  yla::result_t CheckInstalledComponent(const updater::UpdateInfo* info) override {
    std::string text = Narrow(std::u16string(info->component.view()));
    for (const updater::FileInfo& f : info->files)
      text += " " + Narrow(std::u16string(f.path.view())) + Narrow(std::u16string(f.filename.view()));
    checked.push_back(text);
    return refuse ? yla::eFail : yla::sOk;
  }
  yla::result_t ApplyUpdatedConfig(const yla::wstring_t& component) override {
    applied.push_back(Narrow(std::u16string(component.view())));
    return yla::sOk;
  }
  bool refuse = false;
  std::vector<std::string> checked, applied;
};

// The host's proxy settings provider with one configured proxy.
struct ProxyProvider : yla::SimpleAutoImpl<ps::IProxySettingsProvider> {
  yla::result_t ResolveProxy(const yla::wstring_t& url, uint32_t, yla::vector_t<ps::ProxyEntry>* out) override {
    asked.push_back(Narrow(std::u16string(url.view())));
    out->clear();
    ps::ProxyEntry entry;
    entry.address = yla::wstring_t(u"127.0.0.1");
    entry.port = port;
    entry.credentials.userName = yla::wstring_t(u"mirror");
    entry.credentials.password = yla::wstring_t(u"pa55-w0rd");
    out->push_back(entry);
    return yla::sOk;
  }
  yla::result_t Reserved() override { return yla::eNotImplemented; }
  uint16_t port = 0;
  std::vector<std::string> asked;
};

// The host's locator as the updater module sees it.
class HostLocator : public testing::XmlTestLocator {
 public:
  // The order matters: the sinks, the environment and the proxy are matched by interface id before
  // the updater's class id is tried. The proxy provider is offered only when withProxy is set.
  // Everything else falls to the base test locator.
  yla::result_t GetInterface(yla::iid_t iid, yla::clsid_t clsid, void** out) override {
    if (iid == updater::ILegacyJournalEventSink::IID) return journal.QueryInterface(iid, out);
    if (iid == updater::IVornixResultEventSink::IID) return results.QueryInterface(iid, out);
    if (iid == yla::IEnvironment::IID) return environment.QueryInterface(iid, out);
    if (iid == ps::IProxySettingsProvider::IID && withProxy) return proxy.QueryInterface(iid, out);
    if (clsid == updater::kUpdaterClsid && updaterObject) return updaterObject->QueryInterface(iid, out);
    return XmlTestLocator::GetInterface(iid, clsid, out);
  }
  JournalSink journal;
  ResultSink results;
  Environment environment;
  ProxyProvider proxy;
  bool withProxy = false;
  yla::IObject* updaterObject = nullptr;
};

// Wraps a filter in an anyptr_t through the descriptor found for id, the form the task's settings
// entries hold.
template <class Filter>
yla::anyptr_t Hold(const Filter& filter, uint32_t id, yla::IAllocator* allocator) {
  const yla::SerObjDescriptor* d = FindUpdaterDescriptor(id);
  return yla::anyptr_t(d->helper->Create(&filter, allocator), d, allocator);
}

class UpdateTaskTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // %Root% is the temporary folder, so the source, the mirror and the keys folder all stay
    // inside it.
    locator.environment.root = Wide(temp.Path().string());
    // The indexes say their paths and serials, as our index tool writes them.
    source.serial = 1;
    source.Put("bases/av.dat", "av", {"AVS"});
    source.Put("bases/core.dat", "core", {"CORE"});
    source.WriteTo(temp / "source", "index/main.xml");
    // A second index, self.xml, goes into the same source folder as main.xml.
    DemoSource own(&locator);
    own.serial = 1;
    own.Put("vesk/v.dat", "v", {"VESK"});
    own.WriteTo(temp / "source", "index/self.xml");

    ASSERT_EQ(yla::CreateObject<Updater>(&locator, updater::IUpdaterSettingsAccess::IID, updaterAccess.receive_void()),
              yla::sOk);
    // The task reaches the updater's settings through the locator by the updater's class id, so
    // this must be set before any run.
    locator.updaterObject = updaterAccess.get();
    ASSERT_EQ(yla::CreateObject<UpdateTask>(&locator, ITask::IID, task.receive_void()), yla::sOk);
    ASSERT_EQ(task->QueryInterface(updater::IUpdateTaskStatistics::IID, statistics.receive_void()), yla::sOk);
    // Lets the journal sink read the progress the host would see with each event.
    locator.journal.statistics = statistics.get();
    SetSource(u"file://%Root%/source");

    // The host's three kinds of entries, with its weights 15, 1 and 1.
    updater::UniversalUpdateSettings taskSettings;
    updater::ComponentFilter component;
    component.filterText = yla::wstring_t(u"ComponentID=AVS;CORE:Lang=en");
    component.updatesFolder = yla::wstring_t(u"%Root%/mirror");
    updater::ApplicationComponentFilter self;
    self.filterText = yla::wstring_t(u"App=LPX 3.2.0.153:Lang=en:Target=1:ComponentID=Updater;VESK;LPXC");
    updater::ApplicationFilter final;
    final.filterText = yla::wstring_t(u"App=LPX 3.2.0.153:Lang=en:Target=1");
    yla::IAllocator* a = locator.allocator;
    // main.xml gets the component filter, which also names the updates folder %Root%/mirror.
    // self.xml gets the application-component filter. A final entry with no index name gets the
    // application filter.
    taskSettings.filters.push_back(
        {yla::wstring_t(u"index/main.xml"), Hold(component, updater::kComponentFilterId, a), false});
    taskSettings.filters.push_back(
        {yla::wstring_t(u"index/self.xml"), Hold(self, updater::kApplicationComponentFilterId, a), true});
    taskSettings.filters.push_back({yla::wstring_t(), Hold(final, updater::kApplicationFilterId, a), true});
    objptr_t<updater::IUniversalUpdateSettingsAccess> access;
    ASSERT_EQ(task->QueryInterface(updater::IUniversalUpdateSettingsAccess::IID, access.receive_void()), yla::sOk);
    ASSERT_EQ(access->SetSettings(&taskSettings), yla::sOk);

    objptr_t<updater::IUpdateEventsSource> events;
    ASSERT_EQ(updaterAccess->QueryInterface(updater::IUpdateEventsSource::IID, events.receive_void()), yla::sOk);
    ASSERT_EQ(events->Subscribe(&subscriber), yla::sOk);
    // A second Subscribe of the same object is answered eAlreadyDone, so each notification reaches
    // it once.
    EXPECT_EQ(events->Subscribe(&subscriber), yla::eAlreadyDone);
  }
  void TearDown() override {
    // Members are destroyed in reverse order, which would put the sinks and subscriber before the
    // task. Releasing here, statistics first, lets the task and the updater go while everything
    // they may still call is alive.
    statistics.reset();
    task.reset();
    updaterAccess.reset();
  }

  void SetSource(const std::u16string& address, bool useProxy = false, uint32_t timeoutSeconds = 60) {
    updater::UpdaterSettings settings;
    settings.sources[0].kind = updater::kSourceCustom;
    settings.sources[0].address = yla::wstring_t(address.c_str());
    settings.sources[0].useProxy = useProxy;
    settings.connectionTimeout = timeoutSeconds;  // 60: the host's default
    ASSERT_EQ(updaterAccess->SetSettings(&settings), yla::sOk);
  }

  // The percentage the host shows at each journal event: the task's own,
  // which is of the whole run.
  std::vector<int64_t> HostPercentages() {
    std::vector<int64_t> out;
    std::lock_guard<std::mutex> lock(locator.journal.mutex);
    for (const auto& e : locator.journal.events) {
      // Every event must carry progress of the whole run, never of a single step.
      EXPECT_EQ(e.flags, updater::kProgressOfWholeRun);
      out.push_back(e.progress);
    }
    return out;
  }

  testing::TempFolder temp;
  HostLocator locator;
  DemoSource source{&locator};
  objptr_t<updater::IUpdaterSettingsAccess> updaterAccess;
  objptr_t<ITask> task;
  objptr_t<updater::IUpdateTaskStatistics> statistics;
  StopSink stopSink;
  Subscriber subscriber;
};

TEST_F(UpdateTaskTest, RunMirrorsReportsAndNotifiesThenFindsEverythingUpToDate) {
  // The first run finds everything new, so it must end with kRunChanged; the journal is printed if
  // it does not.
  ASSERT_EQ(task->Start(UpdateTask::kStartMode, &stopSink), yla::sOk);
  ASSERT_TRUE(stopSink.WaitFor(1));
  EXPECT_EQ(stopSink.stops[0].first, updater::kRunChanged) << locator.journal.All();
  // Every file of both indexes, together with the indexes themselves, lands under the component
  // filter's updates folder.
  EXPECT_EQ(FilesBelow(temp / "mirror"), (std::vector<std::string>{"bases/av.dat", "bases/core.dat", "index/main.xml",
                                                                   "index/self.xml", "vesk/v.dat"}));
  {
    std::lock_guard<std::mutex> lock(locator.results.mutex);
    // One result event per run, with 0 for this successful one.
    EXPECT_EQ(locator.results.results, std::vector<int32_t>{0});
  }
  // Each installed component is checked, then applied.
  const std::string mirror = (temp / "mirror").string();
  // The components are checked in the order of their indexes' entries, each with its mirrored file
  // path.
  EXPECT_EQ(subscriber.checked, (std::vector<std::string>{"AVS " + mirror + "/bases/av.dat",
                                                          "CORE " + mirror + "/bases/core.dat",
                                                          "VESK " + mirror + "/vesk/v.dat"}));
  EXPECT_EQ(subscriber.applied, (std::vector<std::string>{"AVS", "CORE", "VESK"}));

  // The host hears journal lines only: the progress it shows comes with them.
  {
    std::lock_guard<std::mutex> lock(locator.journal.mutex);
    for (const auto& e : locator.journal.events) {
      EXPECT_EQ(e.typeId, updater::kJournalEventTypeA) << e.code << "|" << e.message;
      EXPECT_FALSE(e.message.empty()) << e.code << "|" << e.parameter;
    }
  }
  // Replaying the host's formula over the events: never back, and 100 at the end.
  const std::vector<int64_t> percent = HostPercentages();
  ASSERT_FALSE(percent.empty());
  // Replays the host's reading of progress over the recorded events: it must never go back, and it
  // must end at 100.
  EXPECT_TRUE(std::is_sorted(percent.begin(), percent.end())) << ::testing::PrintToString(percent);
  EXPECT_EQ(percent.back(), 100);

  // Second run over unchanged sources: it is up to date, and the check count staying at 3 shows
  // nothing was checked again.
  ASSERT_EQ(task->Start(UpdateTask::kStartMode, &stopSink), yla::sOk);
  ASSERT_TRUE(stopSink.WaitFor(2));
  EXPECT_EQ(stopSink.stops[1].first, updater::kRunUpToDate);
  EXPECT_EQ(subscriber.checked.size(), 3u);
  EXPECT_EQ(HostPercentages().back(), 100);
  // Stop returns once the run has wholly ended (or answers that none runs).
  const yla::result_t stopped = task->Stop();
  // After a finished run, Stop may either succeed or report that nothing runs; both are accepted.
  EXPECT_TRUE(stopped == yla::sOk || stopped == yla::eInvalidState);
  EXPECT_EQ(stopSink.references, 0u) << "the task lets go of the sink after each run";
}

TEST_F(UpdateTaskTest, ARefusedComponentIsNotApplied) {
  // With every check refused, all three components are checked and none is applied.
  subscriber.refuse = true;
  ASSERT_EQ(task->Start(UpdateTask::kStartMode, &stopSink), yla::sOk);
  ASSERT_TRUE(stopSink.WaitFor(1));
  EXPECT_EQ(subscriber.checked.size(), 3u);
  EXPECT_TRUE(subscriber.applied.empty());
}

class UpdateTaskHttpTest : public UpdateTaskTest {
 protected:
  void SetUp() override {
    UpdateTaskTest::SetUp();
    ASSERT_TRUE(server.Ok());
    // av.dat becomes 300000 bytes on the HTTP server, and its route is replaced below by one that
    // trickles, so a run can be caught mid-file.
    source.Put("bases/av.dat", std::string(300000, 'a'), {"AVS"});
    source.Serve(server, "index/main.xml");
    own.Put("vesk/v.dat", "v", {"VESK"});
    own.Serve(server, "index/self.xml");
    TestHttpServer::Route slow;
    slow.body = source.Content().at("bases/av.dat");
    slow.trickleAfter = 1000;
    server.SetRoute("/bases/av.dat", slow);
    // The source switches from the file folder to the server only after the routes are in place.
    SetSource(Wide(server.Base()));
  }
  TestHttpServer server;
  DemoSource own{&locator};
};

TEST_F(UpdateTaskHttpTest, StopCancelsARunThatThenReportsOnce) {
  // Stop before any Start has nothing to stop.
  EXPECT_EQ(task->Stop(), yla::eInvalidState) << "nothing to stop";
  ASSERT_EQ(task->Start(UpdateTask::kStartMode, &stopSink), yla::sOk);
  // Once the server is trickling, the run is known to be mid-download, so the Start and Stop that
  // follow meet a running task.
  ASSERT_TRUE(server.WaitForTrickle());
  StopSink other;
  // A second Start while a run is going is refused outright, and its sink never receives a report.
  EXPECT_EQ(task->Start(UpdateTask::kStartMode, &other), yla::eInvalidState);
  EXPECT_EQ(task->Stop(), yla::sOk);
  // Stop has waited for the run's one report.
  ASSERT_EQ(stopSink.Count(), 1u);
  EXPECT_EQ(stopSink.stops[0], std::make_pair(updater::kRunCancelled, std::string("Operation_cancelled")));
  EXPECT_EQ(other.Count(), 0u);
  EXPECT_EQ(task->Stop(), yla::eInvalidState);
  // At most the part of the file that came, kept for the next run.
  for (const std::string& f : FilesBelow(temp / "mirror/.larkspan/staging", true))
    EXPECT_TRUE(f.size() == 69 && f.compare(64, 5, ".part") == 0) << f;
  EXPECT_FALSE(fs::exists(temp / "mirror/bases/av.dat"));
}

// The connection time-out of the settings bounds how long a server that sends
// nothing more holds a run.
TEST_F(UpdateTaskHttpTest, AStalledServerEndsTheRunWithinTheTimeOutOfTheSettings) {
  // A connection time-out of 1 s in place of the default 60.
  SetSource(Wide(server.Base()), false, 1);
  const auto started = std::chrono::steady_clock::now();
  ASSERT_EQ(task->Start(UpdateTask::kStartMode, &stopSink), yla::sOk);
  ASSERT_TRUE(stopSink.WaitFor(1));
  const auto took = std::chrono::steady_clock::now() - started;
  // Lets the server finish its stalled responses once the run has already ended.
  server.ReleaseTrickles();
  EXPECT_EQ(stopSink.stops[0].first, updater::kRunSourceUnavailable) << locator.journal.All();
  EXPECT_EQ(stopSink.stops[0].second, "Update source is unavailable");
  // Two indexes and the stalled file, each cut off within a connection time-out
  // and twice the floor rate's window of the same length (the speed is
  // measured once a second); the default 60 s would hold the run minutes.
  EXPECT_LT(took, 3 * 3 * std::chrono::seconds(1))
      << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
  EXPECT_FALSE(fs::exists(temp / "mirror/bases/av.dat"));
}

TEST_F(UpdateTaskHttpTest, ReleasingTheTaskStopsAndJoinsItsWorker) {
  ASSERT_EQ(task->Start(UpdateTask::kStartMode, &stopSink), yla::sOk);
  ASSERT_TRUE(server.WaitForTrickle());
  // statistics is released and the journal's pointer cleared first, so task holds the last
  // reference and a late Publish touches no released object.
  statistics.reset();
  locator.journal.statistics = nullptr;
  task.reset();  // the last reference: the destructor stops and waits
  // Release has stopped the run, its single report arrived, and the sink was let go.
  EXPECT_EQ(stopSink.Count(), 1u);
  EXPECT_EQ(stopSink.references, 0u);
}

TEST_F(UpdateTaskHttpTest, ASecondTaskOnTheSameFolderIsKeptOut) {
  objptr_t<ITask> second;
  ASSERT_EQ(yla::CreateObject<UpdateTask>(&locator, ITask::IID, second.receive_void()), yla::sOk);
  objptr_t<updater::IUniversalUpdateSettingsAccess> from, to;
  ASSERT_EQ(task->QueryInterface(updater::IUniversalUpdateSettingsAccess::IID, from.receive_void()), yla::sOk);
  ASSERT_EQ(second->QueryInterface(updater::IUniversalUpdateSettingsAccess::IID, to.receive_void()), yla::sOk);
  updater::UniversalUpdateSettings settings;
  ASSERT_EQ(from->GetSettings(&settings), yla::sOk);
  // The second task gets the first task's settings and therefore the same updates folder.
  ASSERT_EQ(to->SetSettings(&settings), yla::sOk);

  ASSERT_EQ(task->Start(UpdateTask::kStartMode, &stopSink), yla::sOk);
  ASSERT_TRUE(server.WaitForTrickle());
  StopSink secondSink;
  // Start itself succeeds; it is the run that finds the folder taken and reports kRunBusy.
  ASSERT_EQ(second->Start(UpdateTask::kStartMode, &secondSink), yla::sOk);
  ASSERT_TRUE(secondSink.WaitFor(1));
  EXPECT_EQ(secondSink.stops[0].first, updater::kRunBusy);
  EXPECT_EQ(secondSink.stops[0].second, "Another update is running in the same updates folder");
  // Lets the first run finish, which then mirrors normally.
  server.ReleaseTrickles();
  ASSERT_TRUE(stopSink.WaitFor(1));
  EXPECT_EQ(stopSink.stops[0].first, updater::kRunChanged);
}

TEST_F(UpdateTaskHttpTest, ProxyCredentialsReachTheProxyAndNeverTheJournalOrTrace) {
  TestHttpServer::Options options;
  options.proxy = true;
  options.proxyUser = "mirror";
  options.proxyPassword = "pa55-w0rd";
  TestHttpServer proxy(options);
  ASSERT_TRUE(proxy.Ok());
  source.Serve(proxy, "index/main.xml", "/mirror");
  own.Serve(proxy, "index/self.xml", "/mirror");
  locator.withProxy = true;
  locator.proxy.port = proxy.Port();
  // The source's host is under .invalid, which does not resolve, so a successful run shows that
  // every request went through the proxy, where both indexes are served under /mirror.
  SetSource(u"http://updates.invalid/mirror", true);

  ASSERT_EQ(task->Start(UpdateTask::kStartMode, &stopSink), yla::sOk);
  ASSERT_TRUE(stopSink.WaitFor(1));
  EXPECT_EQ(stopSink.stops[0].first, updater::kRunChanged) << locator.journal.All();
  // The provider is asked exactly once, for the source address with a trailing slash added.
  EXPECT_EQ(locator.proxy.asked, std::vector<std::string>{"http://updates.invalid/mirror/"});
  size_t authorized = 0;
  for (const auto& q : proxy.Requests()) authorized += q.headers.count("proxy-authorization");
  // At least five authorized requests: two indexes and three files (av.dat, core.dat and v.dat).
  EXPECT_GE(authorized, 5u);
  // The password may appear in neither the journal nor any trace line.
  EXPECT_EQ(locator.journal.All().find("pa55"), std::string::npos) << locator.journal.All();
  for (const auto& line : locator.Tracer().Lines()) EXPECT_EQ(line.text.find("pa55"), std::string::npos) << line.text;
}

TEST_F(UpdateTaskHttpTest, ASelfSignedHttpsSourceIsRefused) {
  TestHttpServer::Options tls;
  tls.tls = true;
  TestHttpServer secure(tls);
  ASSERT_TRUE(secure.Ok());
  source.Serve(secure, "index/main.xml");
  SetSource(Wide(secure.Base()));
  ASSERT_EQ(task->Start(UpdateTask::kStartMode, &stopSink), yla::sOk);
  ASSERT_TRUE(stopSink.WaitFor(1));
  // A server whose certificate is self-signed makes the source unavailable.
  EXPECT_EQ(stopSink.stops[0], std::make_pair(updater::kRunSourceUnavailable, std::string("Update source is unavailable")));
  // No request reached the server, so the refusal happens during the TLS handshake.
  EXPECT_EQ(secure.Count(), 0u);
  // Nothing is mirrored from a refused source.
  EXPECT_TRUE(FilesBelow(temp / "mirror").empty());
}

TEST_F(UpdateTaskTest, AnUnknownVariableInTheUpdatesFolderIsAnError) {
  objptr_t<updater::IUniversalUpdateSettingsAccess> access;
  ASSERT_EQ(task->QueryInterface(updater::IUniversalUpdateSettingsAccess::IID, access.receive_void()), yla::sOk);
  updater::UniversalUpdateSettings settings;
  ASSERT_EQ(access->GetSettings(&settings), yla::sOk);
  updater::ComponentFilter component;
  component.filterText = yla::wstring_t(u"ComponentID=AVS");
  component.updatesFolder = yla::wstring_t(u"%NoSuchVariable%/U");
  settings.filters[0].filter = Hold(component, updater::kComponentFilterId, locator.allocator);
  ASSERT_EQ(access->SetSettings(&settings), yla::sOk);
  // Had the unexpanded text been used as a relative folder, it would appear here under the current
  // directory.
  const fs::path literal = fs::current_path() / "%NoSuchVariable%";
  ASSERT_FALSE(fs::exists(literal));
  ASSERT_EQ(task->Start(UpdateTask::kStartMode, &stopSink), yla::sOk);
  ASSERT_TRUE(stopSink.WaitFor(1));
  // The updates-folder expansion failure maps to kRunWriteFailed, and the journal names the
  // unknown variable.
  EXPECT_EQ(stopSink.stops[0], std::make_pair(updater::kRunWriteFailed, std::string("Cannot write to the updates folder")));
  EXPECT_NE(locator.journal.All().find("names the variable 'NoSuchVariable'"), std::string::npos)
      << locator.journal.All();
  EXPECT_FALSE(fs::exists(literal)) << "nothing is mirrored into a folder of that name";
}

TEST_F(UpdateTaskTest, TheInstallationsTrustedKeysAreChecked) {
  std::string error;
  ASSERT_TRUE(MakeKeyPair((temp / "private.pem").string(), (temp / "public.pem").string(), &error)) << error;
  // The public key goes under root/app, the folder %ProductFolder% expands to, making the
  // installation's key set non-empty.
  testing::WriteFile(temp / "app/trusted_keys.pem", ReadFile(temp / "public.pem"));
  ASSERT_EQ(task->Start(UpdateTask::kStartMode, &stopSink), yla::sOk);
  ASSERT_TRUE(stopSink.WaitFor(1));
  // With a trusted key present, unsigned indexes are refused and nothing is mirrored.
  EXPECT_EQ(stopSink.stops[0].first, updater::kRunDamaged) << locator.journal.All();
  EXPECT_NE(locator.journal.All().find("Bad update index: the index is not signed"), std::string::npos);
  EXPECT_TRUE(FilesBelow(temp / "mirror").empty());

  for (const char* index : {"index/main.xml", "index/self.xml"}) {
    std::string signature;
    // Each index is signed with the matching private key, and its signature is placed beside it as
    // '.sig'.
    ASSERT_TRUE(SignWithKeyFile((temp / "private.pem").string(), ReadFile(temp / "source" / index), &signature, &error));
    testing::WriteFile(temp / "source" / (std::string(index) + ".sig"), signature);
  }
  ASSERT_EQ(task->Start(UpdateTask::kStartMode, &stopSink), yla::sOk);
  ASSERT_TRUE(stopSink.WaitFor(2));
  EXPECT_EQ(stopSink.stops[1].first, updater::kRunChanged) << locator.journal.All();
  // The signature files are mirrored together with their indexes.
  EXPECT_TRUE(fs::exists(temp / "mirror/index/self.xml.sig"));

  // A keys file that holds anything else stops the run before any source is asked.
  testing::WriteFile(temp / "app/trusted_keys.pem", ReadFile(temp / "private.pem"));
  ASSERT_EQ(task->Start(UpdateTask::kStartMode, &stopSink), yla::sOk);
  ASSERT_TRUE(stopSink.WaitFor(3));
  EXPECT_EQ(stopSink.stops[2], std::make_pair(updater::kRunInternal,
                                              std::string("The trusted keys of the installation cannot be read")));

  // So does the public key without its PEM lines, which would otherwise
  // count as no keys and let a tampered index through.
  testing::WriteFile(temp / "app/trusted_keys.pem", testing::BodyOf(ReadFile(temp / "public.pem")));
  // Snapshot of the mirror, to show that the tampered index that follows changes nothing.
  const std::vector<std::string> published = FilesBelow(temp / "mirror");
  source.Put("bases/core.dat", "tampered", {"CORE"});
  source.WriteTo(temp / "source", "index/main.xml");
  ASSERT_EQ(task->Start(UpdateTask::kStartMode, &stopSink), yla::sOk);
  ASSERT_TRUE(stopSink.WaitFor(4));
  EXPECT_EQ(stopSink.stops[3].first, updater::kRunInternal);
  EXPECT_NE(locator.journal.All().find((temp / "app/trusted_keys.pem").string() + ": holds no PEM public key"),
            std::string::npos)
      << locator.journal.All();
  // The run stopped before any source was asked: the mirror is unchanged and core.dat still holds
  // its first content.
  EXPECT_EQ(FilesBelow(temp / "mirror"), published);
  EXPECT_EQ(ReadFile(temp / "mirror/bases/core.dat"), "core");
}

TEST(ConnectionTimeout, IsTakenIntoTheRangeTheSettingsAllow) {
  // -5 and INT32_MIN reach the function as huge unsigned values and still come out as 1; 0 also
  // becomes 1.
  const std::pair<int32_t, uint32_t> cases[] = {{-5, 1},  {0, 1},     {1, 1},         {60, 60},
                                               {360, 360}, {361, 360}, {INT32_MAX, 360}, {INT32_MIN, 1}};
  for (const auto& c : cases) EXPECT_EQ(ConnectionTimeoutSeconds(static_cast<uint32_t>(c.first)), c.second) << c.first;
}

TEST(UpdaterSettingsAccess, CopiesSettingsInAndOut) {
  yla::testing::TestServices services;
  objptr_t<updater::IUpdaterConstruct> construct;
  ASSERT_EQ(yla::CreateObject<Updater>(&services.locator, updater::IUpdaterConstruct::IID, construct.receive_void()),
            yla::sOk);
  updater::UpdaterSettings given;
  given.modeValue = 7;
  given.sources.push_back(updater::UpdateSource{3, yla::wstring_t(u"/srv"), yla::wstring_t(u"diffs/"), true});
  // Construct is given one source; two come back below, the given one second.
  ASSERT_EQ(construct->Construct(&given), yla::sOk);
  objptr_t<updater::IUpdaterSettingsAccess> access;
  ASSERT_EQ(construct->QueryInterface(updater::IUpdaterSettingsAccess::IID, access.receive_void()), yla::sOk);
  updater::UpdaterSettings read;
  ASSERT_EQ(access->GetSettings(&read), yla::sOk);
  EXPECT_EQ(read.modeValue, 7u);
  ASSERT_EQ(read.sources.size(), 2u);
  EXPECT_EQ(read.sources[1].address.view(), u"/srv");
  // A null output is refused as an invalid argument.
  EXPECT_EQ(access->GetSettings(nullptr), yla::eInvalidArgument);
}

}  // namespace
}  // namespace updater_module
