// Mirroring from a folder: what is selected, current, replaced and removed,
// and how a run refuses damaged data, escaping paths, planted links, a busy
// or full updates folder and a newer index format.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <dlfcn.h>

#include <csignal>

#include "index/index_signature.h"
#include "mirror/tests/mirror_fixture.h"

// Every fsync of this program is counted (and done).
std::atomic<int> g_fsyncs{0};

extern "C" int fsync(int fd) {
  using Real = int (*)(int);
  static const Real real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "fsync"));
  ++g_fsyncs;
  return real(fd);
}

namespace updater_module {
namespace testing {
namespace {

class MirrorRunTest : public MirrorFixture {
 protected:
  void SetUp() override {
    source.Put("bases/av/av.dat", "av 1");
    source.Put("bases/av/en.dat", "av english", {"AVS"}, {"en"});
    source.Put("bases/av/de.dat", "av german", {"AVS"}, {"de"});
    source.Put("bases/core.dat", "core 1", {"CORE"});
    source.Put("bases/ids.dat", "ids 1", {"IDS"});
  }
};

TEST_F(MirrorRunTest, FirstRunMirrorsTheSelectionAndTheNextFindsItCurrent) {
  const MirrorOutcome first = RunFolder();
  ASSERT_EQ(first.result, updater::kRunChanged) << first.message << "\n" << recorder.All();
  EXPECT_EQ(FilesBelow(Mirror()), (std::vector<std::string>{"bases/av/av.dat", "bases/av/en.dat", "bases/core.dat",
                                                            "index/main.xml"}));
  for (const char* f : {"bases/av/av.dat", "bases/av/en.dat", "bases/core.dat"})
    EXPECT_EQ(ReadFile(Mirror(f)), source.Content().at(f)) << f;
  EXPECT_EQ(ReadFile(Mirror("index/main.xml")), source.IndexText());
  ASSERT_EQ(first.installed.count("AVS"), 1u);
  ASSERT_EQ(first.installed.at("AVS").size(), 2u);
  EXPECT_EQ(first.Installed(first.installed.at("AVS")[0]).filename, "av.dat");
  EXPECT_EQ(first.Installed(first.installed.at("AVS")[0]).folder, Mirror().string() + "bases/av/");
  EXPECT_EQ(first.installed.at("CORE").size(), 1u);
  ASSERT_FALSE(recorder.progress.empty());
  EXPECT_EQ(recorder.progress.back(), 100u);
  EXPECT_TRUE(recorder.Saw("103|Downloading file 3 of 3|bases/core.dat")) << recorder.All();

  struct stat state;
  ASSERT_EQ(::stat(Mirror(".larkspan/state").c_str(), &state), 0);
  g_fsyncs = 0;
  const MirrorOutcome second = RunFolder();
  EXPECT_EQ(g_fsyncs.load(), 0) << "an up-to-date run has nothing to make durable";
  EXPECT_EQ(second.result, updater::kRunUpToDate) << recorder.All();
  struct stat stateAfter;
  ASSERT_EQ(::stat(Mirror(".larkspan/state").c_str(), &stateAfter), 0);
  EXPECT_EQ(stateAfter.st_ino, state.st_ino) << "an up-to-date run writes nothing";
  EXPECT_EQ(second.message, "All files are up-to-date");
  EXPECT_TRUE(second.installed.empty());
  EXPECT_FALSE(recorder.Saw("Downloading"));
  EXPECT_TRUE(Staged().empty());
}

// The progress of a run follows the bytes it fetches across all its indexes,
// never goes back, and reaches 100 only at the end; the journal counts the files.
TEST_F(MirrorRunTest, ProgressFollowsTheBytesOfTheWholeRun) {
  const size_t sizes[] = {1000, 400000, 3000, 1500000, 20, 800000, 60000, 0, 250000};
  for (size_t i = 0; i < std::size(sizes); ++i)
    source.Put("bases/p" + std::to_string(i) + ".dat", std::string(sizes[i], char('a' + i)), {i % 3 ? "AVS" : "CORE"});
  DemoSource self(&locator);
  self.Put("vesk/big.dat", std::string(900000, 'v'), {"VESK"});
  self.Put("vesk/small.dat", "v", {"VESK"});
  source.WriteTo(temp / "source", "index/main.xml");
  self.WriteTo(temp / "source", "index/self.xml");
  MirrorRequest request = Request({(temp / "source").string()});
  request.entries.push_back(MirrorEntry{"index/self.xml", SelectionFromText("ComponentID=VESK")});
  ASSERT_EQ(Run(request).result, updater::kRunChanged) << recorder.All();

  std::map<std::string, size_t> sizeOf;
  for (const auto& f : source.Content()) sizeOf[f.first] = f.second.size();
  for (const auto& f : self.Content()) sizeOf[f.first] = f.second.size();
  // Each file's line carries the percentage of the bytes before it.
  std::vector<std::pair<std::string, uint32_t>> starts;
  {
    std::lock_guard<std::mutex> lock(recorder.mutex);
    starts = recorder.fileStarts;
  }
  uint64_t total = 0;
  for (const auto& s : starts) total += sizeOf.at(s.first);
  ASSERT_EQ(starts.size(), 14u) << recorder.All();
  uint64_t done = 0;
  for (size_t k = 0; k < starts.size(); ++k) {
    const double expected = 100.0 * static_cast<double>(done) / static_cast<double>(total);
    EXPECT_NEAR(starts[k].second, expected, 5.0) << starts[k].first;
    EXPECT_TRUE(recorder.Saw("103|Downloading file " + std::to_string(k + 1) + " of 14|" + starts[k].first));
    done += sizeOf.at(starts[k].first);
  }
  const std::vector<uint32_t> progress = recorder.progress;
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end())) << ::testing::PrintToString(progress);
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.back(), 100u);
  EXPECT_EQ(std::count(progress.begin(), progress.end(), 100u), 1) << "100 comes once, at the end";
}

TEST_F(MirrorRunTest, TheStateSparesReadingCurrentFilesAndNoticesChangedOnes) {
  ASSERT_EQ(RunFolder().result, updater::kRunChanged);
  const fs::path core = Mirror("bases/core.dat");
  struct stat before;
  ASSERT_EQ(::stat(core.c_str(), &before), 0);
  // Same size, same inode, the old time: the run trusts its state and reads nothing.
  {
    const int fd = ::open(core.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "CORE 1", 6), 6);
    ::close(fd);
    const timespec times[2] = {before.st_atim, before.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, core.c_str(), times, 0), 0);
  }
  EXPECT_EQ(RunFolder().result, updater::kRunUpToDate);
  EXPECT_EQ(ReadFile(core), "CORE 1");

  // A new time makes the run look at the content, and repair it.
  const timespec later[2] = {{before.st_mtim.tv_sec + 10, 0}, {before.st_mtim.tv_sec + 10, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, core.c_str(), later, 0), 0);
  EXPECT_EQ(RunFolder().result, updater::kRunChanged);
  EXPECT_EQ(ReadFile(core), "core 1");

  // Without a usable state every file is hashed once and found current.
  for (const char* damaged : {"larkspan mirror state 1\nF\tgarbage\n", "larkspan mirror state 2\nF\tgarbage\n"}) {
    WriteFile(Mirror(".larkspan/state"), damaged);
    EXPECT_EQ(RunFolder().result, updater::kRunUpToDate);
    EXPECT_TRUE(recorder.Saw("state was damaged"));
    EXPECT_EQ(RunFolder().result, updater::kRunUpToDate);
    EXPECT_FALSE(recorder.Saw("state was damaged"));
  }
}

TEST_F(MirrorRunTest, FilesNoIndexListsAnyMoreAreRemoved) {
  ASSERT_EQ(RunFolder().result, updater::kRunChanged);
  WriteFile(Mirror("bases/mine.txt"), "the user's own");
  source.Drop("bases/av/av.dat");
  source.Drop("bases/av/en.dat");
  source.Put("bases/core.dat", "core 2", {"CORE"});
  source.Put("bases/new.dat", "new", {"AVS"});
  fs::remove_all(temp / "source");
  const MirrorOutcome r = RunFolder();
  EXPECT_EQ(r.result, updater::kRunChanged) << recorder.All();
  EXPECT_EQ(FilesBelow(Mirror()),
            (std::vector<std::string>{"bases/core.dat", "bases/mine.txt", "bases/new.dat", "index/main.xml"}));
  EXPECT_FALSE(fs::exists(Mirror("bases/av"))) << "a folder left empty goes too";
  EXPECT_EQ(ReadFile(Mirror("bases/core.dat")), "core 2");
  EXPECT_TRUE(recorder.Saw("File removed|bases/av/av.dat"));
  // A file the index still lists stays even when the filter no longer takes it.
  MirrorRequest onlyCore = Request({(temp / "source").string()}, "ComponentID=CORE:Lang=en");
  EXPECT_EQ(Run(onlyCore).result, updater::kRunUpToDate);
  EXPECT_TRUE(fs::exists(Mirror("bases/new.dat")));
}

TEST_F(MirrorRunTest, ADamagedFileReplacesNothingAndLeavesNoTemporaryFile) {
  ASSERT_EQ(RunFolder().result, updater::kRunChanged);
  const std::string oldIndex = ReadFile(Mirror("index/main.xml"));
  struct Case {
    const char* name;
    std::string served;
    const char* message;
  } cases[] = {
      {"other bytes", "av X", "SHA-256"},
      {"longer", "av 1 and more", "larger than the index"},
      {"shorter", "av", "smaller than the index"},
  };
  for (const Case& c : cases) {
    fs::remove_all(temp / "source");
    source.Put("bases/core.dat", "core 2", {"CORE"});  // a good change in the same index
    source.Put("bases/av/av.dat", "av 2");
    source.Tamper("bases/av/av.dat", c.served);
    const MirrorOutcome r = RunFolder();
    EXPECT_EQ(r.result, updater::kRunDamaged) << c.name;
    EXPECT_EQ(r.message, "A downloaded file differs from the update index");
    EXPECT_TRUE(recorder.Saw(c.message)) << c.name << ": " << recorder.All();
    EXPECT_EQ(ReadFile(Mirror("bases/av/av.dat")), "av 1") << c.name;
    EXPECT_EQ(ReadFile(Mirror("bases/core.dat")), "core 1") << c.name;
    EXPECT_EQ(ReadFile(Mirror("index/main.xml")), oldIndex) << c.name;
    EXPECT_TRUE(StagedLeftovers().empty()) << c.name << ": " << ::testing::PrintToString(Staged());
    EXPECT_TRUE(StagedOf("bases/av/av.dat").empty()) << c.name << ": the damaged file is not kept";
  }
}

TEST_F(MirrorRunTest, PathsThatLeaveTheRootAreRefused) {
  WriteFile(temp / "outside/x", "sentinel");
  const bool etcHadX = fs::exists("/etc/x");
  for (const char* path : {"../outside/x", "/etc/x", "a/./b", "a\\b", "a/../../outside/x"}) {
    DemoSource evil(&locator);
    evil.Put("bases/fine.dat", "fine");
    IndexEntry e = evil.Put("bases/fine.dat", "fine");
    e.path = path;
    evil.PutEntry(e);
    fs::remove_all(temp / "source");
    evil.WriteTo(temp / "source", "index/main.xml");
    WriteFile(temp / "source" / "outside/x", "planted");
    const MirrorOutcome r = Run(Request({(temp / "source").string()}, "ComponentID=AVS"));
    EXPECT_EQ(r.result, updater::kRunDamaged) << path;
    EXPECT_TRUE(FilesBelow(Mirror()).empty()) << path;
  }
  EXPECT_EQ(ReadFile(temp / "outside/x"), "sentinel");
  EXPECT_EQ(fs::exists("/etc/x"), etcHadX);
}

TEST_F(MirrorRunTest, PlantedLinksNeverLeadOutside) {
  WriteFile(temp / "outside/core.dat", "sentinel");
  const std::string core = source.Content().at("bases/core.dat");

  // A link in place of a folder of the mirror: refused, nothing written through it.
  fs::create_directories(Mirror());
  fs::create_symlink(temp / "outside", Mirror("bases"));
  MirrorOutcome r = RunFolder();
  EXPECT_EQ(r.result, updater::kRunWriteFailed) << recorder.All();
  EXPECT_TRUE(recorder.Saw("symbolic link"));
  EXPECT_EQ(FilesBelow(temp / "outside"), std::vector<std::string>{"core.dat"});
  EXPECT_EQ(ReadFile(temp / "outside/core.dat"), "sentinel");

  // A link in place of a file of the mirror is replaced, not written through.
  fs::remove(Mirror("bases"));
  fs::create_directories(Mirror("bases"));
  fs::create_symlink(temp / "outside/core.dat", Mirror("bases/core.dat"));
  r = RunFolder();
  EXPECT_EQ(r.result, updater::kRunChanged) << recorder.All();
  EXPECT_FALSE(fs::is_symlink(Mirror("bases/core.dat")));
  EXPECT_EQ(ReadFile(Mirror("bases/core.dat")), core);
  EXPECT_EQ(ReadFile(temp / "outside/core.dat"), "sentinel");

  // Links in the source, to a file or a folder whose content the index lists,
  // yield nothing.
  fs::remove_all(Mirror());
  WriteFile(temp / "outside/core.dat", core);
  source.WriteTo(temp / "source", "index/main.xml");
  fs::remove(temp / "source/bases/core.dat");
  fs::create_symlink(temp / "outside/core.dat", temp / "source/bases/core.dat");
  r = Run(Request({(temp / "source").string()}));
  EXPECT_EQ(r.result, updater::kRunDamaged) << recorder.All();
  EXPECT_FALSE(fs::exists(Mirror("bases/core.dat")));

  fs::remove_all(temp / "source/bases");
  fs::create_directories(temp / "outside/bases");
  for (const auto& f : source.Content()) WriteFile(temp / "outside" / f.first, f.second);
  fs::create_symlink(temp / "outside/bases", temp / "source/bases");
  r = Run(Request({(temp / "source").string()}));
  EXPECT_EQ(r.result, updater::kRunDamaged) << recorder.All();
  EXPECT_TRUE(FilesBelow(Mirror()).empty());
}

TEST_F(MirrorRunTest, AnotherRunInTheSameFolderIsKeptOut) {
  fs::create_directories(Mirror(".larkspan"));
  const int held = ::open(Mirror(".larkspan/lock").c_str(), O_RDWR | O_CREAT, 0644);
  ASSERT_GE(held, 0);
  ASSERT_EQ(::flock(held, LOCK_EX), 0);
  const MirrorOutcome busy = RunFolder();
  EXPECT_EQ(busy.result, updater::kRunBusy);
  EXPECT_TRUE(FilesBelow(Mirror()).empty());
  ::close(held);
  EXPECT_EQ(RunFolder().result, updater::kRunChanged);
}

TEST_F(MirrorRunTest, AFullDiskReportsTheWriteError) {
  source.Put("bases/core.dat", std::string(1 << 20, 'c'), {"CORE"});
  source.WriteTo(temp / "source", "index/main.xml");
  // Writes past the limit fail with EFBIG instead of raising SIGXFSZ.
  struct sigaction ignore {}, old {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGXFSZ, &ignore, &old), 0);
  rlimit saved;
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit small = saved;
  small.rlim_cur = 64 * 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  const MirrorOutcome r = Run(Request({(temp / "source").string()}));
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::sigaction(SIGXFSZ, &old, nullptr);
  EXPECT_EQ(r.result, updater::kRunWriteFailed) << recorder.All();
  EXPECT_TRUE(recorder.Saw("File too large"));
  EXPECT_TRUE(StagedLeftovers().empty()) << ::testing::PrintToString(Staged());
  EXPECT_FALSE(fs::exists(Mirror("bases/core.dat")));
}

TEST_F(MirrorRunTest, ANewerIndexFormatIsReportedAndNothingIsTaken) {
  source.WriteTo(temp / "source", "index/main.xml", 2);
  const MirrorOutcome r = Run(Request({(temp / "source").string()}));
  EXPECT_EQ(r.result, updater::kRunNewFormat);
  EXPECT_TRUE(recorder.Saw("22|New update index format detected|index/main.xml"));
  EXPECT_TRUE(FilesBelow(Mirror()).empty());
}

TEST_F(MirrorRunTest, SourcesAreTriedInOrderAndOddAddressesAreRefused) {
  source.WriteTo(temp / "source", "index/main.xml");
  const std::string good = (temp / "source").string();
  struct Case {
    std::vector<std::string> sources;
    int32_t result;
    std::string journaled;
  } cases[] = {
      {{"ftp://user:secret@mirror.example/", "relative/folder", (temp / "missing").string(), "file://" + good},
       updater::kRunChanged, "not a folder, file://, http:// or https:// address: 'ftp://***@mirror.example/'"},
      {{"file://localhost" + good}, updater::kRunUpToDate, "Update source|" + good},
      {{(temp / "missing").string()}, updater::kRunSourceUnavailable, "Cannot open the folder"},
      {{""}, updater::kRunSourceUnavailable, "maker's update servers"},
      {{}, updater::kRunSourceUnavailable, "no update source is set"},
  };
  for (const Case& c : cases) {
    const MirrorOutcome r = Run(Request(c.sources));
    EXPECT_EQ(r.result, c.result) << recorder.All();
    EXPECT_TRUE(recorder.Saw(c.journaled)) << c.journaled << "\n" << recorder.All();
    EXPECT_FALSE(recorder.Saw("secret"));
  }
}

TEST_F(MirrorRunTest, EntriesOfOneIndexAreMirroredTogether) {
  source.WriteTo(temp / "source", "index/main.xml");
  MirrorRequest request = Request({(temp / "source").string()}, "ComponentID=AVS:Lang=de");
  request.entries.push_back(MirrorEntry{"index/main.xml", SelectionFromText("ComponentID=IDS:Lang=de")});
  request.entries.push_back(MirrorEntry{"", SelectionFromText("App=LPX 3.2.0.153:Lang=en:Target=5")});
  const MirrorOutcome r = Run(request);
  EXPECT_EQ(r.result, updater::kRunChanged);
  EXPECT_EQ(FilesBelow(Mirror()),
            (std::vector<std::string>{"bases/av/av.dat", "bases/av/de.dat", "bases/ids.dat", "index/main.xml"}));
  EXPECT_EQ(std::count_if(recorder.lines.begin(), recorder.lines.end(),
                          [](const std::string& l) { return l.find("Index processed") != std::string::npos; }),
            1);
  ASSERT_FALSE(recorder.progress.empty());
  EXPECT_EQ(recorder.progress.front(), 0u);
  EXPECT_EQ(recorder.progress.back(), 100u);
}

// A component mirrored earlier and then deselected: its files stay, and the
// published index never lists a digest that the file at its path lacks, so
// the files of it that the mirror holds are kept current. What the mirror
// does not hold of an unselected component (or holds as no regular file) is
// left as it is.
TEST_F(MirrorRunTest, FilesOfADeselectedComponentStayAsTheirIndexListsThem) {
  source.Put("bases/ids2.dat", "ids 2 1", {"IDS"});
  source.WriteTo(temp / "source", "index/main.xml");
  ASSERT_EQ(Run(Request({(temp / "source").string()}, "ComponentID=AVS;CORE;IDS:Lang=en")).result,
            updater::kRunChanged);
  fs::remove(Mirror("bases/ids2.dat"));
  WriteFile(Mirror("bases/ids2.dat/mine"), "a folder of the user's");
  source.Put("bases/ids.dat", "ids 2", {"IDS"});
  source.Put("bases/ids2.dat", "ids 2 2", {"IDS"});
  source.Put("bases/av/de.dat", "av german 2", {"AVS"}, {"de"});
  fs::remove_all(temp / "source");
  const MirrorOutcome r = RunFolder();  // AVS and CORE in English only
  EXPECT_EQ(r.result, updater::kRunChanged) << recorder.All();
  EXPECT_EQ(ReadFile(Mirror("bases/ids.dat")), "ids 2");
  EXPECT_EQ(ReadFile(Mirror("bases/ids2.dat/mine")), "a folder of the user's");
  EXPECT_FALSE(fs::exists(Mirror("bases/av/de.dat")));
  EXPECT_EQ(ReadFile(Mirror("index/main.xml")), source.IndexText());
  UpdateIndex published;
  ASSERT_EQ(ParseIndex(ReadFile(Mirror("index/main.xml")), &published).status, IndexStatus::kOk);
  for (const IndexEntry& e : published.Entries()) {
    if (!fs::is_regular_file(Mirror(e.path))) continue;
    EXPECT_EQ(ReadFile(Mirror(e.path)), source.Content().at(e.path)) << e.path;
  }
  EXPECT_EQ(RunFolder().result, updater::kRunUpToDate) << recorder.All();
}

TEST_F(MirrorRunTest, OnlyFilesTheMirrorPlacedAreEverRemoved) {
  // IDS is listed but not selected: the user keeps a file of their own there.
  ASSERT_EQ(RunFolder().result, updater::kRunChanged);
  WriteFile(Mirror("bases/ids.dat"), "the user's own");
  source.Drop("bases/ids.dat");
  source.Drop("bases/core.dat");
  fs::remove_all(temp / "source");
  EXPECT_EQ(RunFolder().result, updater::kRunChanged) << recorder.All();
  EXPECT_EQ(ReadFile(Mirror("bases/ids.dat")), "the user's own");
  EXPECT_FALSE(fs::exists(Mirror("bases/core.dat"))) << "placed by the mirror, listed no more";
  EXPECT_FALSE(recorder.Saw("File removed|bases/ids.dat"));
  EXPECT_TRUE(recorder.Saw("File removed|bases/core.dat"));

  // Records of placed files that are gone remove nothing and say nothing.
  std::string state = ReadFile(Mirror(".larkspan/state"));
  for (int i = 0; i < 20000; ++i)
    state += "F\t1\t" + std::to_string(i) + "\t4\t0\t0\t" + std::string(64, 'a') + "\t1\tghost/g" +
             std::to_string(i) + ".dat\n";
  WriteFile(Mirror(".larkspan/state"), state);
  const MirrorOutcome r = RunFolder();
  EXPECT_EQ(r.result, updater::kRunUpToDate) << recorder.All();
  EXPECT_EQ(r.message, "All files are up-to-date");
  EXPECT_FALSE(recorder.Saw("File removed"));
  EXPECT_EQ(ReadFile(Mirror(".larkspan/state")).find("ghost/"), std::string::npos) << "forgotten";
}

// An index the mirror publishes that this run does not read holds its files
// while it lists them. One that is there but cannot be read still lists them:
// only one that is gone lists nothing.
TEST_F(MirrorRunTest, AnotherPublishedIndexThatCannotBeReadHoldsItsFiles) {
  DemoSource self(&locator);
  self.Put("vesk/v.dat", "v 1", {"VESK"});
  // Entries no run selects make it larger than the primary index.
  for (int i = 0; i < 50; ++i) self.Put("vesk/other" + std::to_string(i) + ".dat", "o", {"OTHER"});
  self.WriteTo(temp / "source", "index/self.xml");
  source.WriteTo(temp / "source", "index/main.xml");
  const uint64_t selfSize = fs::file_size(temp / "source/index/self.xml");
  ASSERT_LT(fs::file_size(temp / "source/index/main.xml"), selfSize - 1);
  struct Case {
    const char* name;
    int fault;            // of opening index/self.xml in the mirror
    uint64_t maxIndexBytes;
    bool removed;
  };
  const Case cases[] = {
      {"read", 0, kMaxIndexBytes, false},
      {"cannot be opened (EIO)", EIO, kMaxIndexBytes, false},
      {"past the size an index may have", 0, selfSize - 1, false},
      {"gone", 0, kMaxIndexBytes, true},
  };
  for (const Case& c : cases) {
    fs::remove_all(Mirror());
    MirrorRequest both = Request({(temp / "source").string()});
    both.entries.push_back(MirrorEntry{"index/self.xml", SelectionFromText("ComponentID=VESK")});
    ASSERT_EQ(Run(both).result, updater::kRunChanged) << c.name << "\n" << recorder.All();
    ASSERT_EQ(ReadFile(Mirror("vesk/v.dat")), "v 1");
    if (c.removed) fs::remove(Mirror("index/self.xml"));

    // The next run reads the primary index alone.
    MirrorRequest one = Request({(temp / "source").string()});
    one.maxIndexBytes = c.maxIndexBytes;
    one.fault = [&](const char* step) { return std::string(step) == "other index" ? c.fault : 0; };
    const MirrorOutcome r = Run(one);
    EXPECT_EQ(r.result, c.removed ? updater::kRunChanged : updater::kRunUpToDate) << c.name << "\n" << recorder.All();
    EXPECT_EQ(fs::exists(Mirror("vesk/v.dat")), !c.removed) << c.name << "\n" << recorder.All();
    EXPECT_EQ(recorder.Saw("An index in the updates folder cannot be read; no file is removed|index/self.xml"),
              c.fault != 0 || c.maxIndexBytes < selfSize)
        << c.name << "\n" << recorder.All();
  }
}

TEST_F(MirrorRunTest, IndexesMustBeSignedByATrustedKeyWhenKeysAreTrusted) {
  std::string error;
  ASSERT_TRUE(MakeKeyPair((temp / "trusted.pem").string(), (temp / "trusted.pub").string(), &error)) << error;
  ASSERT_TRUE(MakeKeyPair((temp / "other.pem").string(), (temp / "other.pub").string(), &error)) << error;
  auto keys = std::make_shared<TrustedKeys>();
  ASSERT_TRUE(LoadTrustedKeys((temp / "trusted.pub").string(), keys.get(), &error)) << error;
  auto sign = [&](const char* key, const std::string& text) {
    std::string signature;
    EXPECT_TRUE(SignWithKeyFile((temp / key).string(), text, &signature, &error)) << error;
    return signature;
  };
  source.serial = 1;
  const std::string index = source.IndexText("index/main.xml");
  struct Case {
    const char* name;
    std::string served;     // the index as served
    std::string signature;  // empty: none served
  } cases[] = {
      {"tampered", index + " ", sign("trusted.pem", index)},
      {"unsigned", index, ""},
      {"untrusted key", index, sign("other.pem", index)},
      {"cut signature", index, sign("trusted.pem", index).substr(0, 63)},
      {"longer signature", index, sign("trusted.pem", index) + "x"},
  };
  for (const Case& c : cases) {
    fs::remove_all(temp / "source");
    fs::remove_all(Mirror());
    source.WriteTo(temp / "source", "index/main.xml");
    WriteFile(temp / "source/index/main.xml", c.served);
    if (!c.signature.empty()) WriteFile(temp / "source/index/main.xml.sig", c.signature);
    MirrorRequest request = Request({(temp / "source").string()});
    request.trustedKeys = keys;
    const MirrorOutcome r = Run(request);
    EXPECT_EQ(r.result, updater::kRunDamaged) << c.name << "\n" << recorder.All();
    EXPECT_EQ(r.message, "Bad update index");
    EXPECT_TRUE(recorder.Saw("sign")) << c.name << ": " << recorder.All();
    EXPECT_TRUE(FilesBelow(Mirror()).empty()) << c.name;
  }

  // Signed by the trusted key: mirrored, and the signature published with its index.
  WriteFile(temp / "source/index/main.xml", index);
  WriteFile(temp / "source/index/main.xml.sig", sign("trusted.pem", index));
  MirrorRequest request = Request({(temp / "source").string()});
  request.trustedKeys = keys;
  ASSERT_EQ(Run(request).result, updater::kRunChanged) << recorder.All();
  EXPECT_EQ(ReadFile(Mirror("index/main.xml.sig")), ReadFile(temp / "source/index/main.xml.sig"));
  // Links whose targets are missing, in place of the index and its signature:
  // replaced, and nothing is made through them.
  fs::create_directories(temp / "outside");
  for (const char* f : {"index/main.xml", "index/main.xml.sig"}) {
    fs::remove(Mirror(f));
    fs::create_symlink(temp / "outside" / fs::path(f).filename(), Mirror(f));
  }
  ASSERT_EQ(Run(request).result, updater::kRunChanged) << recorder.All();
  for (const char* f : {"index/main.xml", "index/main.xml.sig"}) {
    EXPECT_FALSE(fs::is_symlink(Mirror(f))) << f;
    EXPECT_EQ(ReadFile(Mirror(f)), ReadFile(temp / "source" / f)) << f;
  }
  EXPECT_TRUE(fs::is_empty(temp / "outside"));
  const std::map<std::string, std::string> published = Snapshot();
  // A tampered index later replaces nothing.
  source.Put("bases/core.dat", "core 2", {"CORE"});
  source.WriteTo(temp / "source", "index/main.xml");
  EXPECT_EQ(Run(request).result, updater::kRunDamaged);
  EXPECT_EQ(Snapshot(), published);
  // Without trusted keys the signature is neither asked for nor kept.
  request.trustedKeys.reset();
  EXPECT_EQ(Run(request).result, updater::kRunChanged) << recorder.All();
  EXPECT_FALSE(fs::exists(Mirror("index/main.xml.sig")));
}

// An entry like `e` listed under another path (whose file the source need not hold).
IndexEntry Listed(IndexEntry e, const std::string& path) {
  e.path = path;
  return e;
}

TEST_F(MirrorRunTest, ClashesOfTheIndexesAreFoundBeforeAnythingMoves) {
  const std::string core = source.Content().at("bases/core.dat");
  struct Case {
    const char* name;
    std::function<void(DemoSource& main, DemoSource& self)> index;  // the run's indexes
    std::function<void()> plant;                                  // into the published mirror
    const char* reason;
  } cases[] = {
      {"a file and its folder", [](DemoSource& m, DemoSource&) { m.PutEntry(Listed(m.Put("zz", "z"), "zz/b")); },
       nullptr, "also the folder of 'zz/b'"},
      {"a file and its folder, in two indexes",
       [](DemoSource& m, DemoSource& s) { s.PutEntry(Listed(m.Put("x", "x"), "bases/core.dat/x")); }, nullptr,
       "also the folder of 'bases/core.dat/x'"},
      {"one path, two digests", [](DemoSource&, DemoSource& s) { s.Put("bases/core.dat", "core 2", {"CORE"}); },
       nullptr, "two digests"},
      {"another index's path",
       [](DemoSource&, DemoSource& s) { s.PutEntry(Listed(s.Put("x", "empty", {"VESK"}), "index/main.xml")); },
       nullptr, "the path of an index"},
      {"its own path", [](DemoSource& m, DemoSource&) { m.PutEntry(Listed(m.Put("x", "me"), "index/main.xml")); },
       nullptr, "the path of an index"},
      {"a signature's path",
       [](DemoSource&, DemoSource& s) { s.PutEntry(Listed(s.Put("x", "s", {"VESK"}), "index/main.xml.sig")); },
       nullptr, "the path of an index"},
      {"a folder of the mirror", [](DemoSource& m, DemoSource&) { m.Put("bases/new.dat", "new"); },
       [this] { fs::create_directories(Mirror("bases/new.dat/inner")); }, "a folder at 'bases/new.dat'"},
      {"a FIFO of the mirror", [](DemoSource& m, DemoSource&) { m.Put("bases/new.dat", "new"); },
       [this] { ASSERT_EQ(::mkfifo(Mirror("bases/new.dat").c_str(), 0644), 0); }, "special file at 'bases/new.dat'"},
      {"a user's file where a folder goes", [](DemoSource& m, DemoSource&) { m.Put("bases/mine/new.dat", "new"); },
       [this] { WriteFile(Mirror("bases/mine"), "the user's own"); }, "where the mirror has the file 'bases/mine'"},
  };
  for (const Case& c : cases) {
    fs::remove_all(Mirror());
    fs::remove_all(temp / "source");
    ASSERT_EQ(RunFolder().result, updater::kRunChanged) << c.name;
    if (c.plant) c.plant();
    const std::map<std::string, std::string> published = Snapshot();

    DemoSource main(&locator), self(&locator);
    for (const auto& f : source.Content()) main.Put(f.first, f.second, {"AVS", "CORE"});
    main.Put("bases/core.dat", core, {"CORE"});
    self.Put("vesk/v.dat", "v", {"VESK"});
    c.index(main, self);
    fs::remove_all(temp / "source");
    main.WriteTo(temp / "source", "index/main.xml");
    self.WriteTo(temp / "source", "index/self.xml");
    MirrorRequest request = Request({(temp / "source").string()});
    request.entries.push_back(MirrorEntry{"index/self.xml", SelectionFromText("ComponentID=VESK")});
    const MirrorOutcome r = Run(request);
    EXPECT_EQ(r.result, updater::kRunDamaged) << c.name << "\n" << recorder.All();
    EXPECT_TRUE(recorder.Saw(c.reason)) << c.name << ": " << recorder.All();
    EXPECT_EQ(Snapshot(), published) << c.name;
    EXPECT_TRUE(StagedLeftovers().empty()) << c.name;
  }

  // The same path with the same digest in two indexes is no clash.
  fs::remove_all(Mirror());
  DemoSource self(&locator);
  self.Put("bases/core.dat", core, {"VESK"});
  self.WriteTo(temp / "source", "index/self.xml");
  MirrorRequest request = Request({(temp / "source").string()});
  request.entries.push_back(MirrorEntry{"index/self.xml", SelectionFromText("ComponentID=VESK")});
  EXPECT_EQ(Run(request).result, updater::kRunChanged) << recorder.All();
}

TEST_F(MirrorRunTest, LeftoversOfAnyKindInTheOwnFolderStopNoRun) {
  WriteFile(temp / "outside/sentinel", "outside");
  int version = 1;
  // The digest of the next version of core.dat, under which it is staged.
  auto Digest = [&version](const std::string& name, int ahead) {
    Sha256Stream hash;
    const std::string content = name + " " + std::to_string(version + ahead);
    hash.Update(content.data(), content.size());
    Sha256 digest;
    hash.Final(&digest);
    return HexOf(digest);
  };
  // A link to a file of the folder outside that does not exist.
  auto Dangle = [this](const std::string& path) {
    fs::remove_all(Mirror(path));
    fs::create_directories(Mirror(path).parent_path());
    fs::create_symlink(temp / "outside" / ("missing-" + Mirror(path).filename().string()), Mirror(path));
  };
  struct Case {
    const char* name;
    std::function<void()> plant;
  } cases[] = {
      {"a FIFO for the state", [this] { ::mkfifo(Mirror(".larkspan/state").c_str(), 0644); }},
      {"a folder for the state", [this] {
         fs::remove(Mirror(".larkspan/state"));
         WriteFile(Mirror(".larkspan/state/x/y"), "y");
       }},
      {"a FIFO for the state's temporary file", [this] { ::mkfifo(Mirror(".larkspan/state.new").c_str(), 0644); }},
      {"a folder for the state's temporary file", [this] { fs::create_directories(Mirror(".larkspan/state.new/x")); }},
      {"a FIFO for the lock", [this] {
         fs::remove(Mirror(".larkspan/lock"));
         ::mkfifo(Mirror(".larkspan/lock").c_str(), 0644);
       }},
      {"a folder for the lock", [this] {
         fs::remove(Mirror(".larkspan/lock"));
         fs::create_directories(Mirror(".larkspan/lock/x"));
       }},
      {"a folder for a staged file", [this] { WriteFile(Mirror(".larkspan/staging/0.part/deeper/x"), "x"); }},
      {"a FIFO for a staged file", [this] { ::mkfifo(Mirror(".larkspan/staging/0.part").c_str(), 0644); }},
      {"a link for the staging folder", [this] {
         fs::remove_all(Mirror(".larkspan/staging"));
         fs::create_directory_symlink(temp / "outside", Mirror(".larkspan/staging"));
       }},
      {"a folder for the journal", [this] { fs::create_directories(Mirror(".larkspan/placement/x")); }},
      {"a FIFO for the journal", [this] { ::mkfifo(Mirror(".larkspan/placement").c_str(), 0644); }},
      {"a damaged journal", [this] { WriteFile(Mirror(".larkspan/placement"), "larkspan placement 1\tx\nQ\t\n"); }},
      {"a file for the rollback folder", [this] { WriteFile(Mirror(".larkspan/rollback"), "r"); }},
      // Links whose targets are missing, for every file and folder a run writes.
      {"a dangling link for the state", [&] { Dangle(".larkspan/state"); }},
      {"a dangling link for the state's temporary file", [&] { Dangle(".larkspan/state.new"); }},
      {"a dangling link for the lock", [&] { Dangle(".larkspan/lock"); }},
      {"a dangling link for the staging folder", [&] { Dangle(".larkspan/staging"); }},
      {"a dangling link for a file to take up", [&] { Dangle(".larkspan/staging/" + Digest("core", 1)); }},
      {"a dangling link for a part to take up", [&] { Dangle(".larkspan/staging/" + Digest("core", 1) + ".part"); }},
      {"a hard link for a part to take up", [&] {
         fs::create_hard_link(temp / "outside/sentinel", Mirror(".larkspan/staging/" + Digest("core", 1) + ".part"));
       }},
      {"a hard link for a file to take up", [&] {
         fs::create_hard_link(temp / "outside/sentinel", Mirror(".larkspan/staging/" + Digest("core", 1)));
       }},
      {"a dangling link for a staged index", [&] { Dangle(".larkspan/staging/0.index"); }},
      {"a dangling link for the journal", [&] { Dangle(".larkspan/placement"); }},
      {"a dangling link for the journal's temporary file", [&] { Dangle(".larkspan/placement.new"); }},
      {"a dangling link for the rollback folder", [&] { Dangle(".larkspan/rollback"); }},
      {"a dangling link for the discarded staging folder", [&] { Dangle(".larkspan/discard"); }},
  };
  for (const Case& c : cases) {
    fs::remove_all(Mirror());
    fs::remove_all(temp / "source");
    ASSERT_EQ(RunFolder().result, updater::kRunChanged) << c.name;
    c.plant();
    for (int run = 0; run < 2; ++run) {
      source.Put("bases/core.dat", "core " + std::to_string(++version), {"CORE"});
      fs::remove_all(temp / "source");
      const MirrorOutcome r = RunFolder();
      EXPECT_EQ(r.result, updater::kRunChanged) << c.name << "\n" << recorder.All();
      EXPECT_EQ(ReadFile(Mirror("bases/core.dat")), "core " + std::to_string(version)) << c.name;
    }
    EXPECT_EQ(ReadFile(temp / "outside/sentinel"), "outside") << c.name;
    EXPECT_EQ(FilesBelow(temp / "outside"), std::vector<std::string>{"sentinel"}) << c.name;
  }
}

// A staging folder too deep to clear is moved aside whole and the run goes
// on; when the folder aside cannot go either, the start ends 250 with the
// clear's own first failure and what the next start does, and once the trees
// are gone it goes on.
TEST_F(MirrorRunTest, AStagingFolderThatCannotBeClearedOrMovedAsideSaysWhy) {
  source.Put("bases/core.dat", "core 1", {"CORE"});
  ASSERT_EQ(RunFolder().result, updater::kRunChanged) << recorder.All();
  // Deeper than a clear follows.
  const auto plantDeep = [this](const std::string& folder) {
    std::string path = folder;
    for (int i = 0; i < 70; ++i) path += "/d";
    WriteFile(Mirror(path + "/x"), "x");
  };
  plantDeep(".larkspan/staging/tree");
  source.Put("bases/core.dat", "core 2", {"CORE"});
  fs::remove_all(temp / "source");
  ASSERT_EQ(RunFolder().result, updater::kRunChanged) << recorder.All();
  ASSERT_TRUE(fs::is_directory(Mirror(".larkspan/discard/tree")));

  source.Put("bases/core.dat", "core 3", {"CORE"});
  fs::remove_all(temp / "source");
  // The move aside fails on the folder aside, not empty; the clear's failure
  // is the reason.
  struct Case {
    const char* name;
    int listing;  // the error of listing the staging folder, or 0
    int reason;
  };
  for (const Case& c : {Case{"a tree too deep", 0, ELOOP}, Case{"a listing cut short", EIO, EIO}}) {
    if (!c.listing) plantDeep(".larkspan/staging/tree");
    source.WriteTo(temp / "source", "index/main.xml");
    MirrorRequest request = Request({(temp / "source").string()});
    request.fault = [&](const char* step) { return std::string(step) == "list staging" ? c.listing : 0; };
    EXPECT_EQ(Run(request).result, updater::kRunWriteFailed) << c.name << "\n" << recorder.All();
    EXPECT_TRUE(recorder.Saw(Mirror(".larkspan").string() + "/staging cannot be cleared: " +
                             std::strerror(c.reason) + "; the next start tries again"))
        << c.name << "\n" << recorder.All();
    EXPECT_EQ(ReadFile(Mirror("bases/core.dat")), "core 2") << c.name;
    fs::remove_all(Mirror(".larkspan/staging/tree"));
  }

  fs::remove_all(Mirror(".larkspan/discard"));
  EXPECT_EQ(RunFolder().result, updater::kRunChanged) << recorder.All();
  EXPECT_EQ(ReadFile(Mirror("bases/core.dat")), "core 3");
}

}  // namespace
}  // namespace testing
}  // namespace updater_module
