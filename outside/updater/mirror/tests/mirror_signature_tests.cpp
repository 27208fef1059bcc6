// What a signed index was signed for: the path it says it was written for,
// and a serial never older than one its source served before. A source with
// two signed indexes, index/main.xml (AVS and CORE) and index/self.xml (VESK).
#include <fcntl.h>
#include <unistd.h>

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
  const std::string older =
      "the index (serial 1) is older than the one this mirror took from the same source (serial 2)";
  ExpectRefused(Run(Both(served)), published, older);
  EXPECT_FALSE(recorder.Saw("The published index has serial"));
  // An index that says its serial is held to it without keys too.
  ExpectRefused(Run(Both(served, false)), published, older);

  // What is current again, or newer, is taken.
  fs::remove_all(served);
  Publish(2, served);
  EXPECT_EQ(Run(Both(served)).result, updater::kRunUpToDate) << recorder.All();
  EXPECT_TRUE(recorder.Saw("0|The published index has serial 2|index/self.xml")) << recorder.All();
  source.Put("bases/core.dat", "core 3", {"CORE"});
  Publish(3, served);
  EXPECT_EQ(Run(Both(served)).result, updater::kRunChanged) << recorder.All();
  EXPECT_EQ(ReadFile(Mirror("bases/core.dat")), "core 3");

  // Serials are kept per source: another source starts with its own.
  source.Put("bases/core.dat", "core 1", {"CORE"});
  Publish(1, temp / "other");
  EXPECT_EQ(Run(Both(temp / "other")).result, updater::kRunChanged) << recorder.All();
  EXPECT_EQ(ReadFile(Mirror("bases/core.dat")), "core 1");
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
