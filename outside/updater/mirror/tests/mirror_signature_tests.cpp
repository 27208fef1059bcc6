// What a signed index was signed for: the path it says it was written for,
// and a serial never older than one its source served before. A source with
// two signed indexes, index/main.xml (AVS and CORE) and index/self.xml (VESK).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <ctime>
#include <functional>

#include "index/index_signature.h"
#include "mirror/index_serials.h"
#include "mirror/tests/mirror_fixture.h"

namespace updater_module {
namespace testing {
namespace {

class SignedMirrorTest : public MirrorFixture {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(MakeKeyPair((temp / "private.pem").string(), (temp / "public.pem").string(), &error)) << error;
    keys = std::make_shared<TrustedKeys>();
    ASSERT_TRUE(LoadTrustedKeys((temp / "public.pem").string(), keys.get(), &error)) << error;
    source.Put("bases/av.dat", "av 1", {"AVS"});
    source.Put("bases/core.dat", "core 1", {"CORE"});
    self.Put("vesk/v.dat", "v 1", {"VESK"});
  }

  // Both indexes with their serial, signed, and their files, into `folder`.
  void Publish(uint64_t serial, const fs::path& folder) {
    source.serial = self.serial = serial;
    source.WriteTo(folder, "index/main.xml");
    self.WriteTo(folder, "index/self.xml");
    for (const char* index : {"index/main.xml", "index/self.xml"}) Sign(folder / index);
  }
  void Sign(const fs::path& index) {
    std::string signature, error;
    ASSERT_TRUE(SignWithKeyFile((temp / "private.pem").string(), ReadFile(index), &signature, &error)) << error;
    WriteFile(index.string() + kSignatureSuffix, signature);
  }

  // An older version signed into `older`, and a newer one served and
  // published: what the mirror then publishes.
  std::map<std::string, std::string> PublishedOverAnOlder(const fs::path& older) {
    Publish(1, older);
    source.Put("bases/core.dat", "core 2", {"CORE"});
    Publish(2, served);
    EXPECT_EQ(Run(Both(served)).result, updater::kRunChanged) << recorder.All();
    return Snapshot();
  }

  MirrorRequest Both(const fs::path& folder, bool trusted = true) {
    MirrorRequest request = Request({folder.string()});
    request.entries.push_back(MirrorEntry{"index/self.xml", SelectionFromText("ComponentID=VESK")});
    if (trusted) request.trustedKeys = keys;
    return request;
  }

  // The run was refused as a bad index for `reason`, and the mirror is as it was.
  void ExpectRefused(const MirrorOutcome& r, const std::map<std::string, std::string>& published,
                     const std::string& reason) {
    EXPECT_EQ(r.result, updater::kRunDamaged) << recorder.All();
    EXPECT_EQ(r.message, "Bad update index");
    EXPECT_TRUE(recorder.Saw("Bad update index: " + reason)) << recorder.All();
    EXPECT_EQ(Snapshot(), published);
    ExpectIndexesMatchTheirFiles({"index/main.xml", "index/self.xml"});
  }

  const fs::path served = temp / "source";
  DemoSource self{&locator};
  std::shared_ptr<TrustedKeys> keys;
};

TEST_F(SignedMirrorTest, AnIndexServedUnderAnotherIndexsPathIsRefused) {
  Publish(1, served);
  ASSERT_EQ(Run(Both(served)).result, updater::kRunChanged) << recorder.All();
  const std::map<std::string, std::string> published = Snapshot();
  EXPECT_EQ(published.at("index/self.xml.sig"), ReadFile(served / "index/self.xml.sig"));

  // The two indexes, each with its own valid signature, each under the other's path.
  for (const char* suffix : {"", ".sig"}) {
    fs::rename(served / (std::string("index/main.xml") + suffix), temp / "swap");
    fs::rename(served / (std::string("index/self.xml") + suffix), served / (std::string("index/main.xml") + suffix));
    fs::rename(temp / "swap", served / (std::string("index/self.xml") + suffix));
  }
  ExpectRefused(Run(Both(served)), published, "the index was written for 'index/self.xml'");
}

TEST_F(SignedMirrorTest, AnOlderIndexThanTheSourceServedBeforeIsRefused) {
  Publish(1, temp / "first");
  source.Put("bases/core.dat", "core 2", {"CORE"});
  Publish(2, served);
  ASSERT_EQ(Run(Both(served)).result, updater::kRunChanged) << recorder.All();
  EXPECT_TRUE(recorder.Saw("0|The published index has serial 2|index/main.xml")) << recorder.All();
  const std::map<std::string, std::string> published = Snapshot();
  ASSERT_EQ(published.at("bases/core.dat"), "core 2");

  // The first version again, validly signed: the mirror would go back.
  fs::remove_all(served);
  fs::rename(temp / "first", served);
  ExpectRefused(Run(Both(served)), published,
                "the index (serial 1) is older than the one this mirror took from the same source (serial 2)");
  EXPECT_FALSE(recorder.Saw("The published index has serial"));
  // Nor does the floor rest on the record of serials alone: the signed
  // index the mirror publishes states its own.
  fs::remove(Mirror(".larkspan/serials"));
  const std::string older = "the index (serial 1) is older than the signed index the mirror publishes (serial 2)";
  ExpectRefused(Run(Both(served)), published, older);

  // What is current again, or newer, is taken.
  fs::remove_all(served);
  Publish(2, served);
  EXPECT_EQ(Run(Both(served)).result, updater::kRunUpToDate) << recorder.All();
  EXPECT_TRUE(recorder.Saw("0|The published index has serial 2|index/self.xml")) << recorder.All();
  source.Put("bases/core.dat", "core 3", {"CORE"});
  Publish(3, served);
  EXPECT_EQ(Run(Both(served)).result, updater::kRunChanged) << recorder.All();
  EXPECT_EQ(ReadFile(Mirror("bases/core.dat")), "core 3");

  // Another source has a record of its own, and is held to what the mirror publishes.
  const std::map<std::string, std::string> third = Snapshot();
  source.Put("bases/core.dat", "core 1", {"CORE"});
  Publish(1, temp / "other");
  ExpectRefused(Run(Both(temp / "other")), third,
                "the index (serial 1) is older than the signed index the mirror publishes (serial 3)");
  source.Put("bases/core.dat", "core 4", {"CORE"});
  Publish(4, temp / "other");
  EXPECT_EQ(Run(Both(temp / "other")).result, updater::kRunChanged) << recorder.All();
  EXPECT_EQ(ReadFile(Mirror("bases/core.dat")), "core 4");
  Publish(3, temp / "other");
  ExpectRefused(Run(Both(temp / "other")), Snapshot(),
                "the index (serial 3) is older than the one this mirror took from the same source (serial 4)");
}

// A record of serials that cannot be read tells no floor: a signed source is
// refused until it is removed, whatever it serves; then the serials the
// published indexes state stand in for it.
TEST_F(SignedMirrorTest, ASerialsRecordThatCannotBeReadStopsASignedSource) {
  const std::map<std::string, std::string> published = PublishedOverAnOlder(temp / "first");
  const fs::path serials = Mirror(".larkspan/serials");
  const std::string record = ReadFile(serials);
  fs::remove_all(served);
  fs::rename(temp / "first", served);
  struct Case {
    const char* name;
    std::function<void()> damage;
    std::string why;
    int fault;  // an error of the read itself
  } cases[] = {
      {"garbage", [&] { WriteFile(serials, "garbage"); }, "damaged", 0},
      {"a cut line", [&] { WriteFile(serials, record.substr(0, record.size() - 3)); }, "damaged", 0},
      {"over 1 MiB", [&] { WriteFile(serials, record + std::string(1 << 20, '\n')); }, "larger than 1 MiB", 0},
      {"a link to a good copy",
       [&] {
         WriteFile(Mirror(".larkspan/good"), record);
         fs::remove(serials);
         fs::create_symlink("good", serials);
       },
       "symbolic link", 0},
      {"a FIFO",
       [&] {
         fs::remove(serials);
         ASSERT_EQ(::mkfifo(serials.c_str(), 0644), 0);
       },
       "not a regular file", 0},
      {"a folder",
       [&] {
         fs::remove(serials);
         fs::create_directories(serials / "x");
       },
       "not a regular file", 0},
      {"a read error", [] {}, "Input/output error", EIO},
  };
  // What stands at its place, never read through a link or from a FIFO.
  const auto standing = [&] {
    const fs::file_type type = fs::symlink_status(serials).type();
    return type == fs::file_type::regular ? ReadFile(serials) : std::to_string(static_cast<int>(type));
  };
  for (const Case& c : cases) {
    c.damage();
    const std::string damaged = standing();
    MirrorRequest request = Both(served);
    request.fault = [&](const char* step) { return std::string(step) == "serials" ? c.fault : 0; };
    const MirrorOutcome r = Run(request);
    EXPECT_EQ(r.result, updater::kRunInternal) << c.name << "\n" << recorder.All();
    EXPECT_EQ(r.message, "The serials of the mirrored indexes cannot be read") << c.name;
    EXPECT_TRUE(recorder.Saw("The serials of the published indexes cannot be read")) << c.name << "\n" << recorder.All();
    EXPECT_TRUE(recorder.Saw("cannot be told; the next run tries again, and while the file cannot be read, removing it"))
        << c.name << "\n" << recorder.All();
    EXPECT_TRUE(recorder.Saw(c.why)) << c.name << "\n" << recorder.All();
    EXPECT_EQ(Snapshot(), published) << c.name;
    // It is left as it stands, for someone to look at.
    EXPECT_EQ(standing(), damaged) << c.name;
    fs::remove_all(serials);
    WriteFile(serials, record);
  }
  // Unsigned sources never read it.
  WriteFile(serials, "garbage");
  EXPECT_EQ(Run(Both(served, false)).result, updater::kRunChanged) << recorder.All();
  EXPECT_EQ(ReadFile(serials), "garbage");
}

// The signed index the mirror publishes is a floor only while it can be
// read: a read error of it or of its signature (the first read, the one
// after, every one) stops a signed source with 247 and names the file, and an
// older index from another source folder, which that floor alone refuses,
// is never published.
TEST_F(SignedMirrorTest, APublishedIndexThatCannotBeReadStopsASignedSource) {
  const std::map<std::string, std::string> published = PublishedOverAnOlder(temp / "older");
  const std::string serials = ReadFile(Mirror(".larkspan/serials"));
  const MirrorRequest older = Both(temp / "older");
  ExpectRefused(Run(older), published, "the index (serial 1) is older than the signed index the mirror publishes");

  struct Case {
    const char* step;
    int first, last;  // the reads that fail
    const char* file;
  } cases[] = {
      {"published index", 1, 1, "index/main.xml"},          {"published index", 2, 2, "index/main.xml"},
      {"published index", 1, INT_MAX, "index/main.xml"},    {"published signature", 1, 1, "index/main.xml.sig"},
      {"published signature", 2, 2, "index/main.xml.sig"}, {"published signature", 1, INT_MAX, "index/main.xml.sig"},
  };
  for (const Case& c : cases) {
    const std::string what = std::string(c.step) + ", reads " + std::to_string(c.first) + " to " + std::to_string(c.last);
    int reads = 0;
    MirrorRequest request = older;
    request.fault = [&](const char* step) {
      if (std::string(step) != c.step) return 0;
      ++reads;
      return reads >= c.first && reads <= c.last ? EIO : 0;
    };
    const MirrorOutcome r = Run(request);
    EXPECT_EQ(r.result, updater::kRunInternal) << what << "\n" << recorder.All();
    EXPECT_EQ(r.message, "A signed index the mirror publishes cannot be read") << what;
    EXPECT_TRUE(recorder.Saw("A signed index the mirror publishes cannot be read, so an older index cannot be told"))
        << what << "\n" << recorder.All();
    EXPECT_TRUE(recorder.Saw(std::string(c.file) + ": Input/output error")) << what << "\n" << recorder.All();
    EXPECT_GE(reads, c.first) << what;
    EXPECT_EQ(Snapshot(), published) << what;
    EXPECT_EQ(ReadFile(Mirror(".larkspan/serials")), serials) << what;
  }
}

// Without trusted keys nothing authenticates what an index says of its
// serial: whoever answers once could say any. It is neither recorded nor
// held to, so it locks no later index out, signed or not.
TEST_F(SignedMirrorTest, AnUnsignedIndexsSerialBindsNoLaterRun) {
  Publish(UINT64_MAX, served);
  EXPECT_EQ(Run(Both(served, false)).result, updater::kRunChanged) << recorder.All();
  EXPECT_FALSE(fs::exists(Mirror(".larkspan/serials")));
  source.Put("bases/core.dat", "core 2", {"CORE"});
  Publish(2, served);
  EXPECT_EQ(Run(Both(served, false)).result, updater::kRunChanged) << recorder.All();
  EXPECT_EQ(ReadFile(Mirror("bases/core.dat")), "core 2");

  // Nor does an index the mirror published from an unsigned source hold a
  // signed one back, and without keys an older index is taken: only
  // signatures bind serials.
  Publish(5, served);
  EXPECT_EQ(Run(Both(served, false)).result, updater::kRunChanged) << recorder.All();
  EXPECT_FALSE(fs::exists(Mirror("index/main.xml.sig")));
  WriteFile(Mirror("index/main.xml.sig"), std::string(kSignatureBytes, 's'));  // nor does a signature no key made
  source.Put("bases/core.dat", "core 3", {"CORE"});
  Publish(3, served);
  EXPECT_EQ(Run(Both(served)).result, updater::kRunChanged) << recorder.All();
  EXPECT_EQ(ReadFile(Mirror("bases/core.dat")), "core 3");
  source.Put("bases/core.dat", "core 1", {"CORE"});
  Publish(1, served);
  EXPECT_EQ(Run(Both(served, false)).result, updater::kRunChanged) << recorder.All();
  EXPECT_EQ(ReadFile(Mirror("bases/core.dat")), "core 1");
}

// A serial ahead of the clock would, once recorded, hold back every index the
// source writes after its clock is put right: one more than a day ahead of
// the mirror's clock is refused, and never recorded.
TEST_F(SignedMirrorTest, AnIndexMoreThanADayAheadOfTheClockIsRefused) {
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  Publish(SerialAt(now - 3600), served);
  ASSERT_EQ(Run(Both(served)).result, updater::kRunChanged) << recorder.All();
  const std::map<std::string, std::string> published = Snapshot();
  const std::string record = ReadFile(Mirror(".larkspan/serials"));

  const uint64_t aYearAhead = SerialAt(now + 365 * 24 * 3600);
  source.Put("bases/core.dat", "core 2", {"CORE"});
  Publish(aYearAhead, served);
  ExpectRefused(Run(Both(served)), published,
                "the index's serial " + std::to_string(aYearAhead) +
                    " lies more than a day ahead of this machine's clock (");
  EXPECT_TRUE(recorder.Saw("UTC): the clock of the source, or of this machine, is wrong")) << recorder.All();
  EXPECT_EQ(ReadFile(Mirror(".larkspan/serials")), record);

  // Written again from a right clock: taken.
  Publish(SerialAt(now), served);
  EXPECT_EQ(Run(Both(served)).result, updater::kRunChanged) << recorder.All();
  EXPECT_EQ(ReadFile(Mirror("bases/core.dat")), "core 2");
}

// An earlier updater took an index a year ahead: its record and the signed
// index it published would hold back every index written from a right clock.
// A serial that far ahead came from a wrong clock: it holds nothing back.
TEST_F(SignedMirrorTest, ASerialAnEarlierUpdaterTookFromAWrongClockHoldsNothingBack) {
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  const uint64_t before = SerialAt(now - 3600), aYearAhead = SerialAt(now + 365 * 24 * 3600);
  Publish(before, served);
  ASSERT_EQ(Run(Both(served)).result, updater::kRunChanged) << recorder.All();
  // As the earlier updater left it: the record and the published indexes a year ahead.
  std::string record = ReadFile(Mirror(".larkspan/serials"));
  for (size_t at; (at = record.find(std::to_string(before))) != std::string::npos;)
    record.replace(at, std::to_string(before).size(), std::to_string(aYearAhead));
  WriteFile(Mirror(".larkspan/serials"), record);
  Publish(aYearAhead, temp / "ahead");
  for (const char* file : {"index/main.xml", "index/main.xml.sig", "index/self.xml", "index/self.xml.sig"})
    fs::copy_file(temp / "ahead" / file, Mirror(file), fs::copy_options::overwrite_existing);

  source.Put("bases/core.dat", "core 2", {"CORE"});
  Publish(SerialAt(now), served);
  EXPECT_EQ(Run(Both(served)).result, updater::kRunChanged) << recorder.All();
  EXPECT_TRUE(recorder.Saw("The serial " + std::to_string(aYearAhead) +
                           " taken for the index lies ahead of this machine's clock"))
      << recorder.All();
  EXPECT_EQ(ReadFile(Mirror("bases/core.dat")), "core 2");
  EXPECT_NE(ReadFile(Mirror(".larkspan/serials")).find(std::to_string(SerialAt(now))), std::string::npos);
}

TEST_F(SignedMirrorTest, ASignedIndexThatDoesNotSayWhatItWasSignedForIsRefused) {
  Publish(1, served);
  ASSERT_EQ(Run(Both(served)).result, updater::kRunChanged) << recorder.All();
  const std::map<std::string, std::string> published = Snapshot();

  // As an older index tool wrote it, validly signed: it could stand for any path and any time.
  source.Put("bases/core.dat", "core 0", {"CORE"});
  source.serial = 0;
  source.WriteTo(served, "index/main.xml");
  Sign(served / "index/main.xml");
  ExpectRefused(Run(Both(served)), published, "the index does not say the path and serial it was signed for");

  // Without trusted keys nothing is checked: an unsigned source works as it did.
  EXPECT_EQ(Run(Both(served, false)).result, updater::kRunChanged) << recorder.All();
  EXPECT_EQ(ReadFile(Mirror("bases/core.dat")), "core 0");
}

TEST(IndexSerials, AreKeptPerSourceAndIndexAndReadBackAsSaved) {
  TempFolder temp;
  const int dir = ::open(temp.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dir, 0);
  IndexSerials serials;
  EXPECT_TRUE(serials.Load(dir, "serials")) << "none yet";
  EXPECT_EQ(serials.Of("http://a", "index/u0607g.xml"), 0u);
  const std::string odd = "/srv/up\tdates\n%41";
  serials.Set("http://a", "index/u0607g.xml", 7);
  serials.Set("http://a", "index/u1313g.xml", UINT64_MAX);
  serials.Set(odd, "index/u0607g.xml", 3);
  std::string error;
  ASSERT_TRUE(serials.Save(dir, "serials", &error)) << error;
  EXPECT_EQ(ReadFile(temp / "serials"),
            "larkspan index serials 1\n"
            "3\tindex/u0607g.xml\t/srv/up%09dates%0A%2541\n"
            "7\tindex/u0607g.xml\thttp://a\n"
            "18446744073709551615\tindex/u1313g.xml\thttp://a\n");

  IndexSerials loaded;
  ASSERT_TRUE(loaded.Load(dir, "serials"));
  EXPECT_FALSE(loaded.Changed());
  EXPECT_EQ(loaded.Of("http://a", "index/u0607g.xml"), 7u);
  EXPECT_EQ(loaded.Of(odd, "index/u0607g.xml"), 3u);
  EXPECT_EQ(loaded.Of("http://b", "index/u0607g.xml"), 0u);

  // Anything damaged holds nothing, and is replaced at the next save.
  for (const char* text : {"", "larkspan index serials 1\n7\tindex/a.xml\thttp://a",
                           "larkspan index serials 1\n0\tindex/a.xml\thttp://a\n",
                           "larkspan index serials 1\n7\t../a.xml\thttp://a\n",
                           "larkspan index serials 1\n7\tindex/a.xml\t\n", "larkspan index serials 2\n"}) {
    WriteFile(temp / "serials", text);
    EXPECT_FALSE(loaded.Load(dir, "serials")) << text;
    EXPECT_EQ(loaded.Count(), 0u) << text;
    EXPECT_TRUE(loaded.Changed()) << text;
  }
  ::close(dir);
}

}  // namespace
}  // namespace testing
}  // namespace updater_module
