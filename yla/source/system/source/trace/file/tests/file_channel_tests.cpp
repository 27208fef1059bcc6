/*
 * Tests for the synchronous file trace channel. A section is a header line with time and process
 * id, optional header text, a blank line, the records, and a footer written when the channel is
 * released. SetUp fixes the fake clock, so every header and footer time is known and whole files
 * are compared byte for byte against HeaderFor and kFooter. Other tests cover appending, keys,
 * path switches, failed creation and switches, refused links and pipes, the new file's mode, and
 * escaping.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <regex>

#include "testing/fake_services.h"
#include "trace/file/file_channel.h"
#include "trace/testing/trace_test_support.h"
#include "yla/rtl/object/objptr.h"

using namespace yla;
using namespace yla::testing;

namespace {

// Builds the expected header for this process. The pid appears in decimal and again in hex, so pid
// 4660 gives "PID: 4660(0x1234)". Header text gets its own line, and the final newline makes the
// blank line that ends the header block.
std::string HeaderFor(const std::string& dateTime, const std::string& headerText = "") {
  const unsigned pid = static_cast<unsigned>(getpid());
  char hex[16];
  snprintf(hex, sizeof(hex), "%x", pid);
  std::string h = "ZRX TRACE FILE\t Tracer version: 1.9.485.0  Time: " + dateTime + "  PID: " + std::to_string(pid) +
                  "(0x" + hex + ")\n";
  if (!headerText.empty()) h += headerText + "\n";
  return h + "\n";
}

// Xors each byte with the key and wraps the key index, starting at position. With key {0x11, 0x22,
// 0x33}, "abcd" uses 0x11, 0x22, 0x33, 0x11. The key must not be empty, because the index is taken
// modulo its size.
std::string Xor(std::string text, const std::vector<uint8_t>& key, size_t position = 0) {
  for (char& c : text) {
    c = static_cast<char>(c ^ key[position]);
    position = (position + 1) % key.size();
  }
  return text;
}

class FileChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    UseUtc();
    // Fixes 14:07:05 on 5 March 2021 for every test. HeaderFor therefore shows "05.03.2021 14:07",
    // and kFooter holds the full seconds.
    FakeClock::Set(UtcSeconds(2021, 3, 5, 14, 7, 5));
    ASSERT_EQ(MakeClassFactory<FileTraceChannelFactory>(&services.locator, objectFactory.receive()), sOk);
    ASSERT_EQ(objectFactory->CreateInstance(&services.locator, ITraceFileChannelFactory::IID, factory.receive_void()),
              sOk);
  }
  // Unlike the asynchronous fixture, this one queries no faces at creation. FileFace and FlushFace
  // ask on demand and record a failed query with EXPECT.
  result_t Create(const std::string& path, const char* header = nullptr, const std::vector<uint8_t>& key = {}) {
    const std::u16string wide = Wide(path);
    const ByteRange range{key.data(), key.data() + key.size()};
    channel.reset();
    return factory->CreateChannel(wide.c_str(), header, &range, channel.receive());
  }
  result_t Write(const std::string& prefix, const std::string& body) {
    RecordText r(prefix, body);
    return channel->Write(r.Bind());
  }
  objptr_t<ITraceFileChannel> FileFace() {
    objptr_t<ITraceFileChannel> face;
    EXPECT_EQ(channel->QueryInterface(ITraceFileChannel::IID, face.receive_void()), sOk);
    return face;
  }
  objptr_t<ITraceFlush> FlushFace() {
    objptr_t<ITraceFlush> face;
    EXPECT_EQ(channel->QueryInterface(ITraceFlush::IID, face.receive_void()), sOk);
    return face;
  }

  FakeClock clock;
  TempDir dir;
  TestServices services;
  objptr_t<IObjectFactory> objectFactory;
  objptr_t<ITraceFileChannelFactory> factory;
  objptr_t<ITraceChannel> channel;
};

// The footer carries the seconds, while the header written by HeaderFor stops at minutes.
const char kFooter[] = "End of trace file, time: 05.03.2021 14:07:05\n";

TEST_F(FileChannelTest, SectionHasHeaderLinesAndFooter) {
  ASSERT_EQ(Create(dir / "t.log"), sOk);
  EXPECT_EQ(Write("", "first"), sOk);
  EXPECT_EQ(Write("pre|", "second"), sOk);
  channel.reset();
  // Releasing the only reference ends the section. Each prefix is written directly before its
  // body.
  EXPECT_EQ(ReadFile(dir / "t.log"), HeaderFor("05.03.2021 14:07") + "first\npre|second\n" + kFooter);
}

TEST_F(FileChannelTest, HeaderTextAndAppendingToAnExistingFile) {
  WriteFile(dir / "t.log", "old content\n");
  ASSERT_EQ(Create(dir / "t.log", "Product 1.0"), sOk);
  channel.reset();
  // The existing bytes are kept, and the new section starts right after them.
  EXPECT_EQ(ReadFile(dir / "t.log"), "old content\n" + HeaderFor("05.03.2021 14:07", "Product 1.0") + kFooter);
}

TEST_F(FileChannelTest, AllCreateFormsGiveTheSameFile) {
  const std::u16string a = Wide(dir / "a.log"), b = Wide(dir / "b.log");
  ASSERT_EQ(factory->CreateChannel(a.c_str(), channel.receive()), sOk);
  channel->Write(RecordText("", "x").Bind());
  ASSERT_EQ(factory->CreateChannel(b.c_str(), nullptr, channel.receive()), sOk);
  channel->Write(RecordText("", "x").Bind());
  channel.reset();
  // The one-argument form and the form with a null header must produce the same bytes.
  EXPECT_EQ(ReadFile(dir / "a.log"), ReadFile(dir / "b.log"));
}

TEST_F(FileChannelTest, KeyCoversEveryByteAndRestartsAtEachOpening) {
  const std::vector<uint8_t> key = {0x11, 0x22, 0x33};
  ASSERT_EQ(Create(dir / "k.log", nullptr, key), sOk);
  Write("", "line");
  channel.reset();
  ASSERT_EQ(Create(dir / "k.log", nullptr, key), sOk);
  channel.reset();
  const std::string section = HeaderFor("05.03.2021 14:07") + "line\n" + kFooter;
  const std::string empty = HeaderFor("05.03.2021 14:07") + kFooter;
  // Each section is xored from key offset 0. The second opening restarts the key even where the
  // first section's length is not a multiple of 3.
  EXPECT_EQ(ReadFile(dir / "k.log"), Xor(section, key) + Xor(empty, key));
}

TEST_F(FileChannelTest, SetFilePathSwitchesFiles) {
  ASSERT_EQ(Create(dir / "a.log"), sOk);
  auto file = FileFace();
  const std::u16string same = Wide(dir / "a.log"), other = Wide(dir / "b.log");
  // The same path gives sFalse and nothing is reopened. A different path gives sOk and ends a.log
  // with its footer, as checked below.
  EXPECT_EQ(file->SetFilePath(same.c_str()), sFalse);
  EXPECT_EQ(file->SetFilePath(other.c_str()), sOk);
  Write("", "in b");
  wstring_t path;
  file->GetFilePath(path);
  EXPECT_EQ(std::u16string(path.data(), path.size()), other);
  EXPECT_EQ(ReadFile(dir / "a.log"), HeaderFor("05.03.2021 14:07") + kFooter);
  EXPECT_EQ(file->SetFilePath(nullptr), eInvalidArgument);
}

TEST_F(FileChannelTest, FailedSwitchLeavesTheChannelClosed) {
  ASSERT_EQ(Create(dir / "a.log"), sOk);
  auto file = FileFace();
  const std::u16string missing = Wide(dir / "no/such/x.log");
  EXPECT_EQ(file->SetFilePath(missing.c_str()), eFileNotFound);
  // After a failed switch no file is open, so Write returns sFalse and Flush returns
  // eInvalidState. A later successful switch opens a file again.
  EXPECT_EQ(Write("", "dropped"), sFalse);
  EXPECT_EQ(FlushFace()->Flush(), eInvalidState);
  const std::u16string back = Wide(dir / "c.log");
  EXPECT_EQ(file->SetFilePath(back.c_str()), sOk);
  EXPECT_EQ(FlushFace()->Flush(), sOk);
}

TEST_F(FileChannelTest, CreationFailuresGiveNoChannel) {
  const int live = services.allocator.allocs - services.allocator.frees;
  EXPECT_EQ(factory->CreateChannel(nullptr, channel.receive()), eInvalidArgument);
  EXPECT_EQ(Create(dir / "missing/x.log"), eFileNotFound);
  EXPECT_EQ(channel.get(), nullptr);
  // A high surrogate followed by the terminator has no low half, so the path is refused.
  const char16_t broken[] = {u'a', 0xD800, 0};
  EXPECT_EQ(factory->CreateChannel(broken, channel.receive()), eInvalidArgument);
  EXPECT_EQ(services.allocator.allocs - services.allocator.frees, live);
}

TEST_F(FileChannelTest, ClockFailureInTheHeaderIsAResult) {
  FakeClock::Fail(true);
  // A clock failure while the header is being formed comes back from creation as eInvalidArgument.
  EXPECT_EQ(Create(dir / "t.log"), eInvalidArgument);
}

TEST_F(FileChannelTest, FacesOfTheChannelAndTheFactory) {
  ASSERT_EQ(Create(dir / "t.log"), sOk);
  void* p = nullptr;
  // The plain file channel does not offer the rotating interface, and p stays null on the refusal.
  // The factory does not answer the channel id either.
  EXPECT_EQ(channel->QueryInterface(IRotatingTraceChannel::IID, &p), eNoInterface);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(factory->QueryInterface(ITraceChannel::IID, &p), eNoInterface);
}

// A write cut short by a hard error must leave later lines decodable.
TEST_F(FileChannelTest, CutLineKeepsTheKeyInStepWithTheFile) {
  const std::vector<uint8_t> key = {1, 2, 3, 4, 5, 6, 7};
  ASSERT_EQ(Create(dir / "k.log", nullptr, key), sOk);
  ASSERT_EQ(Write("", "one"), sOk);
  const off_t size = static_cast<off_t>(ReadFile(dir / "k.log").size());

  // With SIGXFSZ ignored, passing the file size limit makes the write fail with an error instead
  // of ending the process.
  signal(SIGXFSZ, SIG_IGN);
  struct rlimit old;
  getrlimit(RLIMIT_FSIZE, &old);
  struct rlimit small = old;
  // The limit leaves room for only 2 more bytes, so just "tw" of "two two\n" reaches the file.
  small.rlim_cur = static_cast<rlim_t>(size + 2);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  const result_t cut = Write("", "two two");
  // The old limit is restored before the next write, so "three" and the footer can be written.
  setrlimit(RLIMIT_FSIZE, &old);
  EXPECT_LT(cut, 0);
  ASSERT_EQ(Write("", "three"), sOk);
  channel.reset();

  const std::string file = ReadFile(dir / "k.log");
  const std::string plain = Xor(file, key);
  // The cut record leaves "tw" with no newline, and "three" follows it directly. Decoding the
  // whole file from offset 0 shows the key position advanced by exactly the two bytes written.
  const std::string expected = HeaderFor("05.03.2021 14:07") + "one\ntw" + "three\n" + kFooter;
  EXPECT_EQ(plain, expected);
}

}  // namespace

// A trace file planted as a link, or as anything but a regular file, is never
// written; the file outside keeps its content, and one not there yet is not made.
TEST_F(FileChannelTest, PlantedLinkOrNonRegularTargetIsRefused) {
  WriteFile(dir / "sentinel", "outside\n");
  ASSERT_EQ(mkdir((dir / "outside").c_str(), 0700), 0);
  ASSERT_EQ(symlink((dir / "sentinel").c_str(), (dir / "link.log").c_str()), 0);
  ASSERT_EQ(symlink("outside/planted.log", (dir / "dangling.log").c_str()), 0);
  // A named pipe stands for a target that is not a regular file.
  ASSERT_EQ(mkfifo((dir / "pipe.log").c_str(), 0600), 0);
  EXPECT_TRUE(Failed(Create(dir / "link.log")));
  EXPECT_TRUE(Failed(Create(dir / "dangling.log")));
  EXPECT_TRUE(Failed(Create(dir / "pipe.log")));  // and does not wait for a reader
  ASSERT_EQ(Create(dir / "t.log"), sOk);
  EXPECT_TRUE(Failed(FileFace()->SetFilePath(Wide(dir / "link.log").c_str())));
  EXPECT_TRUE(Failed(FileFace()->SetFilePath(Wide(dir / "dangling.log").c_str())));
  EXPECT_EQ(ReadFile(dir / "sentinel"), "outside\n");
  EXPECT_NE(access((dir / "outside/planted.log").c_str(), F_OK), 0);

  ASSERT_EQ(Create(dir / "new.log"), sOk);
  struct stat st;
  ASSERT_EQ(stat((dir / "new.log").c_str(), &st), 0);
  // A file the channel creates gets read and write for its owner only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(FileChannelTest, TextCannotForgeALineOfItsOwn) {
  ASSERT_EQ(Create(dir / "t.log"), sOk);
  // The tab in the prefix is kept. The newline, CR and ESC in the body come out as \x0A, \x0D and
  // \x1B, so the whole record stays on one line.
  EXPECT_EQ(Write("pre\t", "file a\n14:07:05.000\tforged\r\x1b[1m"), sOk);
  channel.reset();
  EXPECT_EQ(ReadFile(dir / "t.log"),
            HeaderFor("05.03.2021 14:07") + "pre\tfile a\\x0A14:07:05.000\tforged\\x0D\\x1B[1m\n" + kFooter);
}
