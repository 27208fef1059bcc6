/*
 * Tests for the rotating file trace channel. It writes a series of files in one folder, named from
 * a base name, the open time to the second, a same-second counter and a suffix for keyed files. A
 * fake clock drives naming and rotation by size, calendar period and key change. Count and
 * total-size limits delete the oldest files of the series and leave other names alone. A readdir
 * replacement cuts folder listings short to check that pruning and continuing act only on what was
 * read.
 */
#include <gtest/gtest.h>

#include <dirent.h>
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "testing/fake_services.h"
#include "testing/listed_folder.h"
#include "trace/file/rotating_file_channel.h"
#include "trace/testing/trace_test_support.h"
#include "yla/rtl/object/objptr.h"
#include "yla/util/file_helpers.h"

using namespace yla;
using namespace yla::testing;

namespace {

// While not 0, every listing of a folder whose path ends in g_listName leaves
// out the entry g_lostName and fails with it instead of ending: a read that
// failed where that entry would have come last.
std::atomic<int> g_listError{0};
// Both start empty and are read only while g_listError is not 0. FailListings sets all three
// together.
const char* g_listName = "";
const char* g_lostName = "";

using yla::testing::ListsFolderNamed;

}  // namespace

// Defined in the test binary, so readdir calls made by the channel come here. The next readdir in
// lookup order is found once with dlsym(RTLD_NEXT) and kept in a static.
extern "C" struct dirent* readdir(DIR* dir) {
  using Real = struct dirent* (*)(DIR*);
  static const Real real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "readdir"));
  const int error = g_listError.load();
  // With no error set, or while another folder is being listed, the listing passes through
  // unchanged.
  if (!error || !ListsFolderNamed(dir, g_listName)) return real(dir);
  struct dirent* entry = real(dir);
  while (entry && std::strcmp(entry->d_name, g_lostName) == 0) entry = real(dir);
  if (!entry) errno = error;
  return entry;
}

namespace {

// File times come from the real clock; tests that continue a file set them.
void SetModified(const std::string& path, int64_t seconds) {
  // utime sets the access and modification times to the same given seconds.
  struct utimbuf times = {static_cast<time_t>(seconds), static_cast<time_t>(seconds)};
  ASSERT_EQ(utime(path.c_str(), &times), 0);
}

class RotatingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UseUtc();
    FakeClock::Set(UtcSeconds(2021, 3, 5, 14, 7, 5));  // a Friday
    ASSERT_EQ(MakeClassFactory<RotatingFileTraceChannelFactory>(&services.locator, objectFactory.receive()), sOk);
    ASSERT_EQ(objectFactory->CreateInstance(&services.locator, ITraceFileChannelFactory::IID, factory.receive_void()),
              sOk);
    // Files go to dir/logs. Tests that need content there before Create make the folder
    // themselves.
    settings.fileName = u"trace";
    settings.folder = wstring_t(Wide(dir / "logs").c_str());
  }
  result_t Create(const std::vector<uint8_t>& key = {}) {
    const ByteRange range{key.data(), key.data() + key.size()};
    channel.reset();
    // Uses the fixture's settings, so each test edits settings before calling it. The header text
    // is null.
    return factory->CreateChannel(&settings, nullptr, &range, channel.receive());
  }
  objptr_t<IRotatingTraceChannel> Control() {
    objptr_t<IRotatingTraceChannel> face;
    EXPECT_EQ(channel->QueryInterface(IRotatingTraceChannel::IID, face.receive_void()), sOk);
    return face;
  }
  result_t Write(const std::string& body) {
    RecordText r("", body);
    return channel->Write(r.Bind());
  }
  // Tests compare the listing with vectors in name order. For one base name, that order is also
  // the order of the open times.
  std::vector<std::string> Files() { return dir.List("logs"); }
  std::string Logs(const std::string& name) { return dir / ("logs/" + name); }

  FakeClock clock;
  TempDir dir;
  TestServices services;
  objptr_t<IObjectFactory> objectFactory;
  objptr_t<ITraceFileChannelFactory> factory;
  objptr_t<ITraceChannel> channel;
  RotatingTraceSettings settings;
};

TEST(RotatingSettings, Validity) {
  auto make = [](const char16_t* name, uint64_t fileSize, uint64_t total) {
    RotatingTraceSettings s;
    s.fileName = name;
    s.maxFileSize = fileSize;
    s.maxTotalSize = total;
    return s;
  };
  // An empty name is refused. A total limit smaller than the file limit is refused, and so is a
  // total limit with no file limit; no limits at all is valid.
  EXPECT_TRUE(IsValidRotatingSettings(make(u"t", 0, 0)));
  EXPECT_TRUE(IsValidRotatingSettings(make(u"t", 100, 100)));
  EXPECT_FALSE(IsValidRotatingSettings(make(u"", 0, 0)));
  EXPECT_FALSE(IsValidRotatingSettings(make(u"t", 100, 99)));
  EXPECT_FALSE(IsValidRotatingSettings(make(u"t", 0, 100)));
}

TEST(RotatingNames, OnlyTheExactSeriesFormCounts) {
  const struct {
    const char* tail;
    bool ours;
  } cases[] = {{"2021-03-05T140705.log", true},        {"2021-03-05T140705_0001.log", true},
               {"2021-03-05T140705.log.enc1", true},   {"2021-03-05T140705_12345.log.enc1", true},
               {"2021-03-05T140705.txt", false},       {"2021-03-05T140705_01.log", false},
               {"2021-03-05 140705.log", false},       {"2021-03-05T140705.log.bak", false},
               {"-notes.log", false},                  {"", false}};
  // The tail after the base name is the date, T, and the time to the second. An optional
  // underscore with a counter of at least four digits follows, then .log and an optional .enc1;
  // anything else is not part of the series.
  for (const auto& c : cases) EXPECT_EQ(IsTraceFileNameTail(c.tail), c.ours) << c.tail;
}

TEST_F(RotatingTest, FactoryAnswersItsOwnIdAndTheFileChannelFactoryIdWithOneFace) {
  objptr_t<ITraceFileChannelFactory> byOwnId;
  ASSERT_EQ(objectFactory->CreateInstance(&services.locator, kRotatingTraceChannelFactoryIid, byOwnId.receive_void()),
            sOk);
  // Each of the three ids, 0 among them, must give back the very same pointer. Each successful
  // query adds a reference, so it is released at once.
  for (iid_t iid : {0u, 0x9aeb6639u, 0x140002b4u}) {
    SCOPED_TRACE(iid);
    void* face = nullptr;
    ASSERT_EQ(byOwnId->QueryInterface(iid, &face), sOk);
    EXPECT_EQ(face, byOwnId.get());
    static_cast<IObject*>(face)->Release();
  }
  ASSERT_EQ(byOwnId->CreateChannel(&settings, channel.receive()), sOk);
  ASSERT_EQ(Write("line"), sOk);
  EXPECT_EQ(Files(), (std::vector<std::string>{"trace2021-03-05T140705.log"}));
  // Creating and writing must not trace anything through the services' tracer.
  EXPECT_TRUE(services.tracer.Lines().empty());
}

TEST_F(RotatingTest, InvalidSettingsGiveNoChannel) {
  settings.maxTotalSize = 10;
  EXPECT_EQ(Create(), eInvalidArgument);
  EXPECT_EQ(channel.get(), nullptr);
}

TEST_F(RotatingTest, NamesCarryDateTimeSameSecondCounterAndKeySuffix) {
  ASSERT_EQ(Create(), sOk);
  EXPECT_EQ(Files(), (std::vector<std::string>{"trace2021-03-05T140705.log"}));
  auto control = Control();
  const uint8_t key[] = {0x5A};
  const ByteRange keyed{key, key + 1};
  ASSERT_EQ(control->SetKey(&keyed), sOk);
  // Each SetKey call starts a new file, so the counter goes 0001, 0002, 0003 within the same
  // second.
  ASSERT_EQ(control->SetKey(&keyed), sOk);  // unchanged key still starts a file
  const ByteRange none{nullptr, nullptr};
  // Clearing the key drops the .enc1 suffix from the next name.
  ASSERT_EQ(control->SetKey(&none), sOk);
  EXPECT_EQ(Files(), (std::vector<std::string>{"trace2021-03-05T140705.log", "trace2021-03-05T140705_0001.log.enc1",
                                               "trace2021-03-05T140705_0002.log.enc1",
                                               "trace2021-03-05T140705_0003.log"}));
  // The keyed file holds the plain text exclusive-ored with the key, footer included.
  const std::string keyedFile = ReadFile(Logs("trace2021-03-05T140705_0001.log.enc1"));
  std::string plain = keyedFile;
  // The key is one byte, so xor with 0x5A at every offset restores the text.
  for (char& c : plain) c = static_cast<char>(c ^ 0x5A);
  EXPECT_EQ(plain.rfind("ZRX TRACE FILE", 0), 0u);
  EXPECT_NE(plain.find("End of trace file, time: 05.03.2021 14:07:05\n"), std::string::npos);
}

TEST_F(RotatingTest, SizeLimitRotatesAtTheFirstWriteAfterItIsPassed) {
  ASSERT_EQ(Create(), sOk);
  const uint64_t header = ReadFile(Logs(Files()[0])).size();
  // The limit is the header size plus 10, and "123456789\n" is exactly 10 bytes. That write
  // reaches the limit without passing it.
  settings.maxFileSize = header + 10;
  ASSERT_EQ(Control()->SetRotationSettings(&settings), sOk);  // same name: numbers only
  EXPECT_EQ(Write("123456789"), sOk);  // exactly at the limit: no rotation yet
  EXPECT_EQ(Write("a"), sOk);           // still the first file; now past the limit
  EXPECT_EQ(Files().size(), 1u);
  // Advancing one second gives the new file its own time in the name instead of a counter.
  FakeClock::Advance(1);
  EXPECT_EQ(Write("b"), sOk);
  ASSERT_EQ(Files().size(), 2u);
  EXPECT_EQ(Files()[1], "trace2021-03-05T140706.log");
  const std::string first = ReadFile(Logs(Files()[0]));
  // The first file ends after "a", the write that passed the limit, so the rotation happens only
  // at the next write.
  EXPECT_NE(first.find("123456789\na\nEnd of trace file"), std::string::npos);
  const std::string second = ReadFile(Logs(Files()[1]));
  EXPECT_EQ(second.substr(second.size() - 2), "b\n");
}

TEST_F(RotatingTest, PeriodsDecideOnLocalCalendarFields) {
  struct Case {
    uint32_t period;
    int64_t opened;
    int64_t written;
    bool rotates;
  };
  // One second before midnight on a Friday, so friday + 1 falls on Saturday.
  const int64_t friday = UtcSeconds(2021, 3, 5, 23, 59, 59);
  const int64_t monday = UtcSeconds(2021, 3, 1, 10, 0, 0);
  // The cases show 3 rotating on a new day, 4 on a new hour, 1 on a new month and 0 never. For 2,
  // the week from one Monday 10:00 to the next does not rotate, while Friday to Monday 00:00:01
  // and eight days later both do.
  const Case cases[] = {
      {3, friday, friday + 1, true},                             // daily: past midnight
      {3, friday - 3600, friday, false},
      {4, friday - 3600, friday, true},                          // hourly
      {1, friday, friday + 1, false},                            // monthly: same month
      {1, UtcSeconds(2021, 3, 31, 23, 0, 0), UtcSeconds(2021, 4, 1), true},
      {2, monday, monday + 7 * 86400, false},                    // opened Monday, next Monday
      {2, friday, UtcSeconds(2021, 3, 8, 0, 0, 1), true},        // opened Friday, next Monday
      {2, monday, monday + 8 * 86400, true},                     // more than 7 whole days
      {2, friday, friday + 86400, false},
      {0, friday, friday + 400 * 86400, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.period << " " << c.opened << " -> " << c.written);
    // Each case starts from an empty folder, so one file means no rotation and two means one.
    TempDir::RemoveAll(dir / "logs");
    FakeClock::Set(c.opened);
    settings.rotationPeriod = c.period;
    ASSERT_EQ(Create(), sOk);
    FakeClock::Set(c.written);
    ASSERT_EQ(Write("x"), sOk);
    EXPECT_EQ(Files().size(), c.rotates ? 2u : 1u);
    // Releasing the channel ends its file before the next case removes the folder.
    channel.reset();
  }
}

TEST_F(RotatingTest, CountLimitKeepsTheNewest) {
  settings.maxFileCount = 3;
  ASSERT_EQ(Create(), sOk);
  auto control = Control();
  // Each pass moves one second on and clears the key, starting a new file. That makes four in all,
  // so the oldest must go under the limit of 3.
  for (int i = 0; i < 3; ++i) {
    FakeClock::Advance(1);
    const ByteRange none{nullptr, nullptr};
    ASSERT_EQ(control->SetKey(&none), sOk);
  }
  EXPECT_EQ(Files(), (std::vector<std::string>{"trace2021-03-05T140706.log", "trace2021-03-05T140707.log",
                                               "trace2021-03-05T140708.log"}));
}

TEST_F(RotatingTest, TotalSizeLimitDeletesOldestButNeverTheCurrentFile) {
  ASSERT_EQ(Create(), sOk);
  const uint64_t header = ReadFile(Logs(Files()[0])).size();
  auto control = Control();
  for (int i = 0; i < 3; ++i) {
    FakeClock::Advance(1);
    const ByteRange none{nullptr, nullptr};
    control->SetKey(&none);
  }
  // Ended files hold header and footer; allow about two of them.
  settings.maxFileSize = header + 100;
  settings.maxTotalSize = 2 * header + 150;
  ASSERT_EQ(control->SetRotationSettings(&settings), sOk);
  EXPECT_EQ(Files(), (std::vector<std::string>{"trace2021-03-05T140707.log", "trace2021-03-05T140708.log"}));
  // A limit below one file still keeps the file being written.
  settings.maxFileSize = 1;
  settings.maxTotalSize = 1;
  ASSERT_EQ(control->SetRotationSettings(&settings), sOk);
  EXPECT_EQ(Files(), (std::vector<std::string>{"trace2021-03-05T140708.log"}));
  EXPECT_EQ(Write("still here"), sOk);
}

TEST_F(RotatingTest, NoLimitsDeleteNothing) {
  ASSERT_EQ(Create(), sOk);
  auto control = Control();
  for (int i = 0; i < 5; ++i) {
    const ByteRange none{nullptr, nullptr};
    control->SetKey(&none);
  }
  // Five key changes in the same second make five more files with counters. That gives six in all,
  // and none is deleted.
  EXPECT_EQ(Files().size(), 6u);
}

TEST_F(RotatingTest, ForeignFilesLinksAndFoldersAreNeverCountedOrDeleted) {
  MakeDirectories(settings.folder);
  WriteFile(Logs("trace-notes.txt"), "mine");
  WriteFile(Logs("trace2000-01-01T000000.log.bak"), "mine");
  WriteFile(dir / "outside.log", "outside");
  ASSERT_EQ(symlink((dir / "outside.log").c_str(), Logs("trace2000-01-01T000000.log").c_str()), 0);
  ASSERT_EQ(mkdir(Logs("trace2000-01-01T000001.log").c_str(), 0777), 0);
  settings.maxFileCount = 1;
  ASSERT_EQ(Create(), sOk);
  const ByteRange none{nullptr, nullptr};
  Control()->SetKey(&none);
  // With a limit of one, the channel's own first file is deleted after the key change. The link
  // named like a series file, the folder and the names outside the series all stay.
  EXPECT_EQ(Files(), (std::vector<std::string>{"trace-notes.txt", "trace2000-01-01T000000.log",
                                               "trace2000-01-01T000000.log.bak", "trace2000-01-01T000001.log",
                                               "trace2021-03-05T140705_0001.log"}));
  EXPECT_EQ(ReadFile(dir / "outside.log"), "outside");
}

TEST_F(RotatingTest, ContinuesTheNewestFileWhenItIsNotDue) {
  settings.rotationPeriod = 3;
  ASSERT_EQ(Create(), sOk);
  Write("before");
  channel.reset();
  // Its modification time becomes the open time.
  SetModified(Logs("trace2021-03-05T140705.log"), UtcSeconds(2021, 3, 5, 9, 0, 0));

  settings.continueLastFile = true;
  // An hour at 9:00 and 60 seconds past 14:07 on the same day do not make a daily period due, so
  // the newest file is continued.
  FakeClock::Advance(60);
  ASSERT_EQ(Create(), sOk);
  Write("after");
  EXPECT_EQ(Files(), (std::vector<std::string>{"trace2021-03-05T140705.log"}));
  channel.reset();
  const std::string text = ReadFile(Logs("trace2021-03-05T140705.log"));
  EXPECT_NE(text.find("before\nEnd of trace file"), std::string::npos);
  // The continued file gets a new section: its header's blank line precedes "after", and that
  // section gets its own footer.
  EXPECT_NE(text.find("\n\nafter\nEnd of trace file"), std::string::npos);
}

TEST_F(RotatingTest, NewestFileFromAnEarlierDayIsEndedAndANewOneStarted) {
  settings.rotationPeriod = 3;
  ASSERT_EQ(Create(), sOk);
  channel.reset();
  SetModified(Logs("trace2021-03-05T140705.log"), UtcSeconds(2021, 3, 5, 14, 7, 5));
  settings.continueLastFile = true;
  FakeClock::Set(UtcSeconds(2021, 3, 6, 8, 0, 0));
  ASSERT_EQ(Create(), sOk);
  EXPECT_EQ(Files(), (std::vector<std::string>{"trace2021-03-05T140705.log", "trace2021-03-06T080000.log"}));
  const std::string old = ReadFile(Logs("trace2021-03-05T140705.log"));
  // The last 45 bytes are the footer line. The ended file is stamped with the time the new channel
  // was created.
  EXPECT_EQ(old.substr(old.size() - 45), "End of trace file, time: 06.03.2021 08:00:00\n");
}

TEST_F(RotatingTest, NewestNameThatIsALinkIsNotContinued) {
  MakeDirectories(settings.folder);
  WriteFile(dir / "target.log", "target");
  ASSERT_EQ(symlink((dir / "target.log").c_str(), Logs("trace2099-01-01T000000.log").c_str()), 0);
  settings.continueLastFile = true;
  ASSERT_EQ(Create(), sOk);
  Write("x");
  EXPECT_EQ(ReadFile(dir / "target.log"), "target");
  // The link named as the newest file is not continued. A new file is made beside it, and the
  // link's target keeps its content.
  EXPECT_EQ(Files().size(), 2u);
}

// A link planted at the name of the next file, its target not there yet, is
// passed over: the file is made beside it, none is made outside.
TEST_F(RotatingTest, NextNameThatIsADanglingLinkMakesNothingOutside) {
  MakeDirectories(settings.folder);
  ASSERT_EQ(mkdir((dir / "outside").c_str(), 0700), 0);
  ASSERT_EQ(symlink((dir / "outside/planted.log").c_str(), Logs("trace2021-03-05T140705.log").c_str()), 0);
  ASSERT_EQ(Create(), sOk);
  EXPECT_EQ(Write("x"), sOk);
  EXPECT_NE(access((dir / "outside/planted.log").c_str(), F_OK), 0);
  // The name from the clock is taken by the link, so the file gets counter 0001.
  EXPECT_EQ(Files(), (std::vector<std::string>{"trace2021-03-05T140705.log", "trace2021-03-05T140705_0001.log"}));
}

class RotatingCutListingTest : public RotatingTest {
 protected:
  // Resetting here keeps a failed assertion from leaving listings cut for the tests that follow.
  void TearDown() override { g_listError = 0; }
  static void FailListings(const char* lost = "") {
    g_listName = "/logs";
    g_lostName = lost;
    // EOVERFLOW becomes the errno of the cut listing.
    g_listError = EOVERFLOW;
  }
};

// A listing that failed still counts what it read: of the listed files only
// the newest are kept, while a file the read never reached is not counted.
TEST_F(RotatingCutListingTest, FailedListingDeletesTheListedSurplus) {
  MakeDirectories(settings.folder);
  WriteFile(Logs("trace2021-03-01T000000.log"), "old\n");
  WriteFile(Logs("trace2021-03-02T000000.log"), "old\n");
  WriteFile(Logs("trace2021-03-03T000000.log"), "old\n");
  ASSERT_EQ(Create(), sOk);
  settings.maxFileCount = 2;
  FailListings("trace2021-03-03T000000.log");
  ASSERT_EQ(Control()->SetRotationSettings(&settings), sOk);
  // Cleared before listing, so Files sees every file. Of 03-01, 03-02 and the current file that
  // were listed, only the newest two stay, and 03-03 was never read.
  g_listError = 0;
  EXPECT_EQ(Files(), (std::vector<std::string>{"trace2021-03-02T000000.log", "trace2021-03-03T000000.log",
                                               "trace2021-03-05T140705.log"}));
}

// The newest file may lie beyond the failed read: the older one listed before
// it is not continued, a new file is started.
TEST_F(RotatingCutListingTest, FailedListingContinuesNoOlderFile) {
  MakeDirectories(settings.folder);
  WriteFile(Logs("trace2021-03-04T100000.log"), "older\n");
  WriteFile(Logs("trace2021-03-05T100000.log"), "newest\n");
  settings.continueLastFile = true;
  // The newest file, 03-05 10:00, is left out of the listing, so the only listed older file must
  // not be continued.
  FailListings("trace2021-03-05T100000.log");
  ASSERT_EQ(Create(), sOk);
  g_listError = 0;
  ASSERT_EQ(Write("x"), sOk);
  channel.reset();
  EXPECT_EQ(ReadFile(Logs("trace2021-03-04T100000.log")), "older\n");
  EXPECT_EQ(ReadFile(Logs("trace2021-03-05T100000.log")), "newest\n");
  EXPECT_EQ(Files(), (std::vector<std::string>{"trace2021-03-04T100000.log", "trace2021-03-05T100000.log",
                                               "trace2021-03-05T140705.log"}));
}

TEST_F(RotatingTest, FailedOpensAreRetriedOncePerSecond) {
  // A file where the folder should be: no file can be opened.
  WriteFile(dir / "logs", "blocker");
  ASSERT_EQ(Create(), sOk);  // the channel exists without a file
  // A failed open is retried at most once per clock second. A write in the same second returns
  // sFalse without trying.
  EXPECT_EQ(Write("x"), sFalse);  // same second as the failure: no retry
  FakeClock::Advance(1);
  EXPECT_EQ(Write("x"), eInvalidPathName);  // retried, failed again
  unlink((dir / "logs").c_str());
  // The folder's path is free now, but it is still the second of the last failure, so there is no
  // retry yet.
  EXPECT_EQ(Write("x"), sFalse);
  FakeClock::Advance(1);
  EXPECT_EQ(Write("x"), sOk);
  EXPECT_EQ(Files().size(), 1u);
  objptr_t<ITraceFlush> flush;
  channel->QueryInterface(ITraceFlush::IID, flush.receive_void());
  EXPECT_EQ(flush->Flush(), sOk);
}

TEST_F(RotatingTest, SettingsHeaderAndKeyRoundTrip) {
  ASSERT_EQ(Create(), sOk);
  auto control = Control();
  control->SetHeaderText("Header line");
  string_t header;
  control->GetHeaderText(header);
  EXPECT_EQ(std::string(header.data(), header.size()), "Header line");
  const uint8_t key[] = {1, 2, 3};
  const ByteRange range{key, key + 3};
  // Setting a key starts a keyed file with counter 0001 beside the plain first file.
  control->SetKey(&range);
  vector_t<uint8_t> got;
  control->GetKey(got);
  EXPECT_EQ(std::vector<uint8_t>(got.begin(), got.end()), (std::vector<uint8_t>{1, 2, 3}));
  RotatingTraceSettings copy;
  control->GetRotationSettings(&copy);
  EXPECT_TRUE(copy.fileName == settings.fileName);
  settings.fileName = u"";
  // An empty name is refused, and the current settings stay as they were.
  EXPECT_EQ(control->SetRotationSettings(&settings), eInvalidArgument);
  settings.fileName = u"other";
  EXPECT_EQ(control->SetRotationSettings(&settings), sOk);
  // The same-second counter runs on across the rename.
  ASSERT_EQ(Files().front(), "other2021-03-05T140705_0002.log.enc1");
  const std::string last = ReadFile(Logs(Files().front()));
  std::string plain = last;
  // The key repeats every 3 bytes from offset 0. The header text must appear on its own line,
  // followed by the blank line.
  for (size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<char>(plain[i] ^ key[i % 3]);
  EXPECT_NE(plain.find("\nHeader line\n\n"), std::string::npos);
}

}  // namespace
