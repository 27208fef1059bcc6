/*
 * Tests for the asynchronous file trace channel. Each test builds the channel through the class
 * factory, writes records through ITraceChannel, and reads the finished file back to check what
 * reached the disk. Flush is expected to put queued lines in the file without a footer. Releasing
 * every reference drains the queue and appends the footer. The fixture holds the channel plus the
 * ITraceFileChannel and ITraceFlush faces it queried, so Close must drop all three before the file
 * is complete and can be read.
 */
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>
#include <thread>

#include "testing/fake_services.h"
#include "trace/file/async_file_channel.h"
#include "trace/testing/trace_test_support.h"
#include "yla/rtl/object/objptr.h"

using namespace yla;
using namespace yla::testing;

namespace {

class AsyncChannelTest : public ::testing::Test {
 protected:
  // The object factory is made first and then asked for ITraceFileChannelFactory. A failure in
  // either call stops the test before any channel is used.
  void SetUp() override {
    UseUtc();
    ASSERT_EQ(MakeClassFactory<AsyncFileTraceChannelFactory>(&services.locator, objectFactory.receive()), sOk);
    ASSERT_EQ(objectFactory->CreateInstance(&services.locator, ITraceFileChannelFactory::IID, factory.receive_void()),
              sOk);
  }
  // The old channel is reset before the factory is asked, so a failed create leaves channel null.
  // The file and flush faces are queried only when a channel came back, and their results are not
  // checked. The key range points into key, so it is valid only for this call; an empty vector
  // gives a range whose begin equals its end.
  result_t Create(const std::string& path, const char* header = nullptr, const std::vector<uint8_t>& key = {}) {
    const std::u16string wide = Wide(path);
    const ByteRange range{key.data(), key.data() + key.size()};
    channel.reset();
    const result_t r = factory->CreateChannel(wide.c_str(), header, &range, channel.receive());
    if (channel) {
      channel->QueryInterface(ITraceFileChannel::IID, file.receive_void());
      channel->QueryInterface(ITraceFlush::IID, flush.receive_void());
    }
    return r;
  }
  // RecordText lives until Write returns, so the bound record stays valid for the call. The prefix
  // is always empty here.
  result_t Write(const std::string& body) {
    RecordText r("", body);
    return channel->Write(r.Bind());
  }
  // The file and flush faces hold references too, so all three must go before the channel writes
  // its queue and footer. ReleaseWritesTheQueueAndTheFooter relies on this order ending the last
  // reference.
  void Close() {
    file.reset();
    flush.reset();
    channel.reset();
  }
  // The text after the header's empty line and before the footer.
  static std::string Lines(const std::string& text) {
    // The header ends at the first blank line, and the body starts two bytes after it. For
    // example, "H\n\nx\nEnd of trace file, time: ..." gives start 1 and end 5, so the body is the
    // 2 bytes "x\n".
    const size_t start = text.find("\n\n");
    const size_t end = text.rfind("End of trace file, time: ");
    // A text with no blank line, with no footer, or with the footer before the body gives the
    // marker rather than a bad substr. This means a file that was only flushed reads as malformed.
    if (start == std::string::npos || end == std::string::npos || end < start + 2) return "<malformed>";
    return text.substr(start + 2, end - start - 2);
  }

  // services.locator is handed to the factory. services.allocator counts allocations and frees for
  // the leak check in CreationFailuresGiveNoChannel.
  TempDir dir;
  TestServices services;
  objptr_t<IObjectFactory> objectFactory;
  objptr_t<ITraceFileChannelFactory> factory;
  objptr_t<ITraceChannel> channel;
  objptr_t<ITraceFileChannel> file;
  objptr_t<ITraceFlush> flush;
};

TEST_F(AsyncChannelTest, FlushMeansTheLinesAreInTheFile) {
  ASSERT_EQ(Create(dir / "a.log", "Header"), sOk);
  EXPECT_EQ(Write("one"), sOk);
  RecordText prefixed("pre|", "two");
  EXPECT_EQ(channel->Write(prefixed.Bind()), sOk);
  ASSERT_EQ(flush->Flush(), sOk);
  const std::string text = ReadFile(dir / "a.log");
  EXPECT_EQ(text.rfind("ZRX TRACE FILE\t Tracer version: 1.9.485.0  Time: ", 0), 0u);
  // The ')' closes the process id part of the first header line. The header text, the blank line
  // and both records must follow it in write order.
  EXPECT_NE(text.find(")\nHeader\n\none\npre|two\n"), std::string::npos);
  // The channel is still open, so Flush must not have ended the section.
  EXPECT_EQ(text.find("End of trace file"), std::string::npos);
}

TEST_F(AsyncChannelTest, ReleaseWritesTheQueueAndTheFooter) {
  ASSERT_EQ(Create(dir / "a.log"), sOk);
  std::string expected;
  // 2000 lines of 66 to 69 bytes each are written with no flush before Close. Only the release
  // path can get them into the file, and they must arrive in order.
  for (int i = 0; i < 2000; ++i) {
    const std::string line = "line " + std::to_string(i) + std::string(60, '.');
    Write(line);
    expected += line + "\n";
  }
  Close();
  EXPECT_EQ(Lines(ReadFile(dir / "a.log")), expected);
}

TEST_F(AsyncChannelTest, OversizedRecordArrivesWholeAndInOrder) {
  ASSERT_EQ(Create(dir / "big.log"), sOk);
  // Three whole rings plus 12345 bytes cannot fit the ring in one piece. Every 997th byte gets the
  // next letter from a to z, so a dropped or reordered slice changes the compared text.
  std::string big(3 * AsyncFileTraceChannel::kRingSize + 12345, 'x');
  for (size_t i = 0; i < big.size(); i += 997) big[i] = static_cast<char>('a' + (i / 997) % 26);
  Write("before");
  Write(big);
  Write("after");
  ASSERT_EQ(flush->Flush(), sOk);
  Close();
  EXPECT_EQ(Lines(ReadFile(dir / "big.log")), "before\n" + big + "\nafter\n");
}

// Controls in the prefix or the body are escaped as the other file channels
// escape them, so no text forges a line; also in a record larger than the ring.
TEST_F(AsyncChannelTest, TextCannotForgeALineOfItsOwn) {
  ASSERT_EQ(Create(dir / "t.log"), sOk);
  // The expected line below shows the tab and the two-byte é kept as they are. The newline, CR,
  // ESC, U+0085 and U+2028 come out as escapes.
  RecordText forged("pre\n\t", "file a\n14:07:05.000\tforged\r\x1b[1m \xc2\x85 \xe2\x80\xa8 \xc3\xa9\t");
  EXPECT_EQ(channel->Write(forged.Bind()), sOk);
  std::string big;
  std::string escaped;
  // The loop stops once the text is longer than kRingSize, so the record must be split. Each of
  // its newlines must still appear as the four characters \x0A on a single line.
  while (big.size() <= AsyncFileTraceChannel::kRingSize) {
    big += "ab\n";
    escaped += "ab\\x0A";
  }
  Write(big);
  Write("after");
  ASSERT_EQ(flush->Flush(), sOk);
  Close();
  std::istringstream lines(Lines(ReadFile(dir / "t.log")));
  std::string line;
  ASSERT_TRUE(std::getline(lines, line));
  EXPECT_EQ(line, "pre\\x0A\tfile a\\x0A14:07:05.000\tforged\\x0D\\x1B[1m \\u0085 \\u2028 \xc3\xa9\t");
  ASSERT_TRUE(std::getline(lines, line));
  EXPECT_TRUE(line == escaped) << "the large record's line has " << line.size() << " bytes";
  ASSERT_TRUE(std::getline(lines, line));
  EXPECT_EQ(line, "after");
  EXPECT_FALSE(std::getline(lines, line));
}

// Four threads share the one channel. Each writes 1000 lines made of 50 copies of its own letter
// followed by an index counting from 0.
TEST_F(AsyncChannelTest, ConcurrentWritersKeepLinesWhole) {
  ASSERT_EQ(Create(dir / "c.log"), sOk);
  std::vector<std::thread> writers;
  for (int t = 0; t < 4; ++t)
    writers.emplace_back([this, t] {
      for (int i = 0; i < 1000; ++i) Write(std::string(50, static_cast<char>('a' + t)) + std::to_string(i));
    });
  for (auto& w : writers) w.join();
  Close();
  std::istringstream lines(Lines(ReadFile(dir / "c.log")));
  std::string line;
  int count = 0;
  std::vector<int> next(4, 0);
  // Lines from different threads may interleave, but each line must be whole. Each thread's
  // indexes must appear as 0, 1, 2 and so on, tracked per thread in next.
  while (std::getline(lines, line)) {
    ++count;
    // A line needs 50 letters and at least one digit, so it must be at least 51 bytes long.
    ASSERT_GE(line.size(), 51u);
    const int t = line[0] - 'a';
    ASSERT_TRUE(t >= 0 && t < 4) << line;
    EXPECT_EQ(line, std::string(50, line[0]) + std::to_string(next[t]++));  // each thread's lines in order
  }
  EXPECT_EQ(count, 4000);
}

TEST_F(AsyncChannelTest, PathChangesEndTheOldFileAfterItsLines) {
  ASSERT_EQ(Create(dir / "a.log"), sOk);
  Write("for a");
  const std::u16string same = Wide(dir / "a.log"), b = Wide(dir / "b.log"), missing = Wide(dir / "no/b.log");
  // This channel answers a switch to the path it already has with sOk. The synchronous channel
  // answers the same call with sFalse.
  EXPECT_EQ(file->SetFilePath(same.c_str()), sOk);  // nothing reopened
  EXPECT_EQ(file->SetFilePath(b.c_str()), sOk);
  Write("for b");
  // The failed switch to an empty path still ends b.log. Its line and footer are therefore in the
  // file when it is read below.
  EXPECT_EQ(file->SetFilePath(u""), eFileNotFound);
  const std::string a = ReadFile(dir / "a.log");
  EXPECT_EQ(Lines(a), "for a\n");
  // Searching from offset 1 skips the header at the start. This proves the unchanged path did not
  // write a second section.
  EXPECT_EQ(a.find("ZRX TRACE FILE", 1), std::string::npos);  // one header only
  EXPECT_EQ(Lines(ReadFile(dir / "b.log")), "for b\n");
  EXPECT_EQ(file->SetFilePath(missing.c_str()), eFileNotFound);
  // A lone low surrogate is not valid UTF-16, so the switch is refused as an argument error.
  const char16_t broken[] = {0xDC00, 0};
  EXPECT_EQ(file->SetFilePath(broken), eInvalidArgument);
  EXPECT_EQ(file->SetFilePath(nullptr), eInvalidArgument);
  // After the refused calls, GetFilePath reports the broken path, the last one given that was not
  // null.
  wstring_t path;
  file->GetFilePath(path);
  EXPECT_EQ(std::u16string(path.data(), path.size()), std::u16string(broken));
}

TEST_F(AsyncChannelTest, WithoutAFileLinesAreDroppedAndWriteReportsIt) {
  ASSERT_EQ(Create(""), sOk);
  // The first write finds no earlier record outcome to report, so it returns sOk. The second write
  // then reports that the first record was dropped, because no file was current.
  EXPECT_EQ(Write("first"), sOk);  // no earlier write yet
  EXPECT_EQ(flush->Flush(), sOk);   // nothing to sync
  EXPECT_EQ(Write("second"), eInvalidHandle);  // queued while no file is current: dropped
  const std::u16string a = Wide(dir / "a.log");
  EXPECT_EQ(file->SetFilePath(a.c_str()), sOk);
  Write("third");
  // Flush after the switch lets "third" reach the new file before "fourth" is written, and
  // "fourth" then returns sOk.
  flush->Flush();
  EXPECT_EQ(Write("fourth"), sOk);
  Close();
  EXPECT_EQ(Lines(ReadFile(dir / "a.log")), "third\nfourth\n");
}

TEST_F(AsyncChannelTest, CreationFailuresGiveNoChannel) {
  // live counts allocations not yet freed. The last check compares against it, so any object left
  // behind by the failed creates shows up.
  const int live = services.allocator.allocs - services.allocator.frees;
  EXPECT_EQ(Create(dir / "no/such.log"), eFileNotFound);
  EXPECT_EQ(channel.get(), nullptr);
  // A link planted at the name, its target not there yet: refused, nothing made outside.
  ASSERT_EQ(mkdir((dir / "outside").c_str(), 0700), 0);
  // The link target is relative, so it resolves beside the link to dir/outside/planted.log. That
  // directory exists, but the file does not.
  ASSERT_EQ(symlink("outside/planted.log", (dir / "dangling.log").c_str()), 0);
  EXPECT_TRUE(Failed(Create(dir / "dangling.log")));
  EXPECT_EQ(channel.get(), nullptr);
  EXPECT_NE(access((dir / "outside/planted.log").c_str(), F_OK), 0);
  // The two-argument form with a null path must fail without a channel or an allocation.
  EXPECT_EQ(factory->CreateChannel(nullptr, channel.receive()), eInvalidArgument);
  EXPECT_EQ(services.allocator.allocs - services.allocator.frees, live);
}

TEST_F(AsyncChannelTest, KeyedFileDecodesFromTheHeaderOn) {
  const std::vector<uint8_t> key = {9, 8, 7, 6};
  ASSERT_EQ(Create(dir / "k.log", nullptr, key), sOk);
  Write("secret");
  Close();
  std::string text = ReadFile(dir / "k.log");
  // The key runs from the file's first byte, so xor with key[i % 4] from offset 0 restores the
  // whole text, header included.
  for (size_t i = 0; i < text.size(); ++i) text[i] = static_cast<char>(text[i] ^ key[i % key.size()]);
  EXPECT_EQ(text.rfind("ZRX TRACE FILE", 0), 0u);
  EXPECT_EQ(Lines(text), "secret\n");
}

}  // namespace
