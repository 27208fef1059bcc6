// A write() that takes nothing is a short write, whichever file channel
// meets it: 0x8000005c, and the channel goes on with the next line.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "testing/fake_services.h"
#include "trace/file/async_file_channel.h"
#include "trace/file/file_channel.h"
#include "trace/file/rotating_file_channel.h"
#include "trace/testing/trace_test_support.h"
#include "yla/rtl/object/objptr.h"

using namespace yla;
using namespace yla::testing;

namespace {

// The line of a 1000-byte body, "\n" included: the writes the child refuses.
constexpr uint32_t kRefusedLine = 1001;

template <class Factory, class Target>
objptr_t<ITraceChannel> MakeChannel(TestServices& services, const Target* target) {
  objptr_t<IObjectFactory> objectFactory;
  objptr_t<ITraceFileChannelFactory> factory;
  objptr_t<ITraceChannel> channel;
  if (Failed(MakeClassFactory<Factory>(&services.locator, objectFactory.receive())) ||
      Failed(objectFactory->CreateInstance(&services.locator, ITraceFileChannelFactory::IID, factory.receive_void())))
    return channel;
  factory->CreateChannel(target, channel.receive());
  return channel;
}

result_t Write(ITraceChannel* channel, const std::string& body) {
  RecordText r("", body);
  return channel->Write(r.Bind());
}

void Flush(ITraceChannel* channel) {
  objptr_t<ITraceFlush> flush;
  if (Succeeded(channel->QueryInterface(ITraceFlush::IID, flush.receive_void()))) flush->Flush();
}

TEST(TraceFileWrite, AWriteThatTakesNothingIsAShortWrite) {
  UseUtc();
  TempDir dir;
  TestServices services;
  const std::u16string plainPath = Wide(dir / "plain.log"), asyncPath = Wide(dir / "async.log");
  RotatingTraceSettings rotating;
  rotating.fileName = u"trace";
  rotating.folder = wstring_t(Wide(dir / "rotating").c_str());
  const std::string refused(kRefusedLine - 1, 'r');

  struct Case {
    const char* channel;
    std::function<objptr_t<ITraceChannel>()> make;
    // Whether Write answers for the line before (the writer thread's result).
    bool later;
  } cases[] = {
      {"plain", [&] { return MakeChannel<FileTraceChannelFactory>(services, plainPath.c_str()); }, false},
      {"rotating", [&] { return MakeChannel<RotatingFileTraceChannelFactory>(services, &rotating); }, false},
      {"asynchronous", [&] { return MakeChannel<AsyncFileTraceChannelFactory>(services, asyncPath.c_str()); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.channel);
    std::vector<result_t> results;
    ASSERT_TRUE(WithWritesOfSizeTakingNothing(
        kRefusedLine,
        [&] {
          std::vector<result_t> r;
          const objptr_t<ITraceChannel> channel = c.make();
          if (!channel) return r;
          r.push_back(Write(channel.get(), refused));
          Flush(channel.get());
          r.push_back(Write(channel.get(), "next"));
          Flush(channel.get());
          r.push_back(Write(channel.get(), "last"));
          return r;
        },
        &results));
    const std::vector<result_t> expected =
        c.later ? std::vector<result_t>{sOk, eInvalidSize, sOk} : std::vector<result_t>{eInvalidSize, sOk, sOk};
    EXPECT_EQ(results, expected);
  }
}

}  // namespace
