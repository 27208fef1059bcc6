/*
 * Tests the memory channel through its buffer pointer: the 64-byte header, line layout, the end
 * marker, the half-size limit, compaction and resizing. The syslog channel is tested through fake
 * openlog, syslog and closelog functions installed with SetSyslogApi. The fakes record each call
 * as text in a list reached through a global pointer, so the tests compare exact call sequences,
 * identities, facilities and priorities.
 */
#include <gtest/gtest.h>

#include <syslog.h>

#include <cstdarg>
#include <cstring>

#include "testing/fake_services.h"
#include "trace/channels/memory_channel.h"
#include "trace/channels/syslog_channel.h"
#include "trace/testing/trace_test_support.h"
#include "yla/rtl/object/objptr.h"

using namespace yla;
using namespace yla::testing;

namespace {

// The marker as plain text; the header must hold these 48 characters unscrambled.
const char kMarker[] = "This is memory trace (yla::trace::MemoryChannel)";

class MemoryChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(CreateObject<MemoryTraceChannel>(&services.locator, IMemoryTraceChannel::IID, memory.receive_void()),
              sOk);
    ASSERT_EQ(memory->QueryInterface(ITraceChannel::IID, channel.receive_void()), sOk);
  }
  uint8_t* Data() {
    void* p = nullptr;
    EXPECT_EQ(memory->GetBuffer(&p), sOk);
    return static_cast<uint8_t*>(p);
  }
  std::string DataText(uint32_t from, uint32_t count) { return std::string(reinterpret_cast<char*>(Data()) + from, count); }
  // A line of `total` bytes with the newline: letters of `c`.
  result_t WriteLine(uint32_t total, char c) {
    RecordText r("", std::string(total - 1, c));
    return channel->Write(r.Bind());
  }
  void ExpectHeader() {
    // The header sits directly before the data area that GetBuffer returns.
    const uint8_t* h = Data() - 64;
    int64_t address;
    std::memcpy(&address, h, 8);
    auto* object = static_cast<MemoryTraceChannel*>(memory.get());
    // A static_cast from the interface pointer back to the class gives the object address that
    // WriteHeader stored in the first eight bytes.
    EXPECT_EQ(address, static_cast<int64_t>(reinterpret_cast<intptr_t>(object)));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(h + 8), 48), kMarker);
    EXPECT_EQ(std::memcmp(h + 56, "\0\0\0\0", 4), 0);
    const uint8_t tag[] = {0xD3, 0xE2, 0x97, 0xFC};
    EXPECT_EQ(std::memcmp(h + 60, tag, 4), 0);
  }

  TestServices services;
  objptr_t<IMemoryTraceChannel> memory;
  objptr_t<ITraceChannel> channel;
};

TEST_F(MemoryChannelTest, NewChannelHasHeaderAndEndMarker) {
  uint32_t size = 0;
  ASSERT_EQ(memory->GetBufferSize(&size), sOk);
  EXPECT_EQ(size, 131072u);
  EXPECT_EQ(std::memcmp(Data(), "End of trace", 13), 0);
  ExpectHeader();
  EXPECT_EQ(memory->GetBuffer(nullptr), eInvalidArgument);
}

TEST_F(MemoryChannelTest, LinesFollowEachOtherWithTheEndMarker) {
  RecordText a("P:", "one");
  RecordText b("", "two");
  channel->Write(a.Bind());
  channel->Write(b.Bind());
  // Each line is prefix, body and newline back to back, and the end marker's NUL ends the string.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(Data())), "P:one\ntwo\nEnd of trace");
}

TEST_F(MemoryChannelTest, LineLongerThanHalfTheCapacityIsRefused) {
  ASSERT_EQ(memory->SetBufferSize(100), sOk);
  // Size 100 allows lines of at most 50 bytes; the refusal leaves the area untouched, with the end
  // marker still at 0.
  EXPECT_EQ(WriteLine(51, 'x'), eBufferTooSmall);
  EXPECT_EQ(std::memcmp(Data(), "End of trace", 13), 0);
  EXPECT_EQ(WriteLine(50, 'x'), sOk);
  for (uint32_t tiny : {0u, 1u}) {
    // Sizes 0 and 1 have a half of 0, so even the one-byte empty line is refused.
    memory->SetBufferSize(tiny);
    RecordText empty("", "");
    EXPECT_EQ(channel->Write(empty.Bind()), eBufferTooSmall);
  }
}

TEST_F(MemoryChannelTest, CompactionKeepsTheNewestHalf) {
  ASSERT_EQ(memory->SetBufferSize(100), sOk);
  WriteLine(40, 'a');
  WriteLine(30, 'b');
  WriteLine(40, 'c');  // 70 + 40 > 100
  // The 50 bytes before offset 70 (the last 20 of a, all of b), then the new line at 50.
  EXPECT_EQ(DataText(0, 90), std::string(19, 'a') + "\n" + std::string(29, 'b') + "\n" + std::string(39, 'c') + "\n");
  EXPECT_EQ(DataText(90, 10), std::string("End of tra"));  // cut at the end of the area
}

TEST_F(MemoryChannelTest, ResizingKeepsLinesAndHeader) {
  RecordText r("", "0123456789");  // 11 bytes a line
  for (int i = 0; i < 10; ++i) channel->Write(r.Bind());
  // Ten 11-byte lines put the write offset at 110.
  const std::string all = DataText(0, 110);

  ASSERT_EQ(memory->SetBufferSize(131072), sOk);  // same size: untouched
  EXPECT_EQ(DataText(0, 110), all);

  ASSERT_EQ(memory->SetBufferSize(200), sOk);  // still holds all lines
  EXPECT_EQ(DataText(0, 110), all);
  // The end marker follows the last line at 110.
  EXPECT_EQ(DataText(110, 13), std::string("End of trace", 13));
  ExpectHeader();

  ASSERT_EQ(memory->SetBufferSize(60), sOk);  // below the write offset: newest 30 bytes
  // Size 60 is below offset 110, so Compact keeps the newest 30 bytes, bytes 80..109, at the
  // start.
  EXPECT_EQ(DataText(0, 30), all.substr(80, 30));
  EXPECT_EQ(DataText(30, 13), std::string("End of trace", 13));

  ASSERT_EQ(memory->SetBufferSize(4096), sOk);  // growth zero-fills the new space
  EXPECT_EQ(DataText(0, 30), all.substr(80, 30));
  // Bytes from 43 on, after the 30 kept bytes and the 13-byte end marker, must all be zero.
  for (uint32_t i = 43; i < 4096; ++i) ASSERT_EQ(Data()[i], 0) << i;
  ExpectHeader();
}

TEST_F(MemoryChannelTest, FailedResizeKeepsEverything) {
  RecordText r("", "kept");
  channel->Write(r.Bind());
  // 0xFFFFFFF0 is above kMaxSize, so the call fails, and size, lines and header stay as before.
  EXPECT_EQ(memory->SetBufferSize(0xFFFFFFF0u), eOutOfMemory);
  uint32_t size = 0;
  memory->GetBufferSize(&size);
  EXPECT_EQ(size, 131072u);
  EXPECT_EQ(DataText(0, 5), "kept\n");
  ExpectHeader();
}

// --- syslog, through a stand-in for openlog/syslog/closelog

struct SyslogCalls {
  std::vector<std::string> calls;
  std::string lastIdent;
};
// The fakes are plain function pointers with no context, so they reach the test's record through
// this global, set in SetUp and cleared in TearDown.
SyslogCalls* g_calls = nullptr;

void FakeOpenlog(const char* ident, int option, int facility) {
  g_calls->lastIdent = ident;
  g_calls->calls.push_back("open " + std::string(ident) + " " + std::to_string(option) + " " +
                           std::to_string(facility));
}
void FakeSyslog(int priority, const char* format, ...) {
  char text[512];
  va_list args;
  va_start(args, format);
  // Formats as syslog would; text longer than 511 bytes is cut.
  vsnprintf(text, sizeof(text), format, args);
  va_end(args);
  g_calls->calls.push_back("log " + std::to_string(priority) + " " + text);
}
void FakeCloselog() { g_calls->calls.push_back("close"); }

class SyslogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_calls = &calls;
    const SyslogApi fake = {&FakeOpenlog, &FakeSyslog, &FakeCloselog};
    // The fakes must be installed before the channel is made, because its constructor calls
    // openlog.
    previous = SetSyslogApi(&fake);
    ASSERT_EQ((MakeClassFactory<SyslogTraceChannel, SimpleObjectFactory>(&services.locator, factory.receive())), sOk);
    ASSERT_EQ(factory->CreateInstance(&services.locator, ISyslogTraceChannel::IID, syslogFace.receive_void()), sOk);
    ASSERT_EQ(syslogFace->QueryInterface(ITraceChannel::IID, channel.receive_void()), sOk);
  }
  void TearDown() override {
    // The channel is released while the fakes are still installed, so its closelog lands in the
    // record before the previous functions return and g_calls is cleared.
    channel.reset();
    syslogFace.reset();
    SetSyslogApi(&previous);
    g_calls = nullptr;
  }
  SyslogCalls calls;
  SyslogApi previous;
  TestServices services;
  objptr_t<IObjectFactory> factory;
  objptr_t<ISyslogTraceChannel> syslogFace;
  objptr_t<ITraceChannel> channel;
};

TEST(SyslogPriority, LevelMap) {
  const struct {
    uint32_t level;
    int priority;
  } cases[] = {{0, LOG_EMERG},    {50, LOG_EMERG},  {100, LOG_ALERT},  {200, LOG_CRIT}, {300, LOG_ERR},
               {400, LOG_WARNING}, {500, LOG_WARNING}, {600, LOG_NOTICE}, {700, LOG_INFO}, {800, LOG_DEBUG},
               {850, LOG_DEBUG},  {1000, LOG_DEBUG}, {0xFFFFFFFFu, LOG_DEBUG}};
  // Covers each hundred-level boundary, both WARNING bands and levels far past the table.
  for (const auto& c : cases) EXPECT_EQ(SyslogPriority(c.level), c.priority) << c.level;
}

TEST_F(SyslogTest, OpensAsZrxOnLocal6AndLogsPrefixAndBody) {
  ASSERT_EQ(calls.calls.size(), 1u);
  // 176 is the default facility, 22 shifted left by 3, as the channel declares.
  EXPECT_EQ(calls.calls[0], "open ZRX " + std::to_string(LOG_PID) + " 176");
  int32_t facility = 0;
  syslogFace->GetFacility(&facility);
  EXPECT_EQ(facility, 176);
  RecordText plain("", "body", 300);
  RecordText both("pre ", "body", 850);
  EXPECT_EQ(channel->Write(plain.Bind()), sOk);
  EXPECT_EQ(channel->Write(both.Bind()), sOk);
  // 300 gives priority 3 and 850 gives 7, each with the trailing newline from the "%s\n" format.
  EXPECT_EQ(calls.calls[1], "log 3 body\n");
  EXPECT_EQ(calls.calls[2], "log 7 pre body\n");
}

TEST_F(SyslogTest, UnchangedIdentityOrFacilityDoesNotReopen) {
  EXPECT_EQ(syslogFace->SetIdent("ZRX"), sOk);
  EXPECT_EQ(syslogFace->SetFacility(176), sOk);
  // Setting the current identity or facility makes no syslog calls.
  EXPECT_EQ(calls.calls.size(), 1u);

  EXPECT_EQ(syslogFace->SetIdent("other"), sOk);
  EXPECT_EQ(syslogFace->SetFacility(LOG_USER), sOk);
  const std::vector<std::string> expected = {"open ZRX " + std::to_string(LOG_PID) + " 176", "close",
                                             "open other " + std::to_string(LOG_PID) + " 176", "close",
                                             "open other " + std::to_string(LOG_PID) + " " + std::to_string(LOG_USER)};
  // Each real change closes the log and reopens it with the latest identity and facility.
  EXPECT_EQ(calls.calls, expected);
  string_t ident;
  syslogFace->GetIdent(&ident);
  EXPECT_EQ(std::string(ident.data(), ident.size()), "other");
  EXPECT_EQ(calls.lastIdent, "other");
  EXPECT_EQ(syslogFace->SetIdent(nullptr), eInvalidArgument);
}

TEST_F(SyslogTest, ReleaseClosesTheLogAndNothingCameFromTheAllocator) {
  channel.reset();
  syslogFace.reset();
  EXPECT_EQ(calls.calls.back(), "close");
  // The channel is built through SimpleObjectFactory, and the test expects nothing drawn from the
  // locator's allocator.
  EXPECT_EQ(services.allocator.allocs, 0);
}

}  // namespace
