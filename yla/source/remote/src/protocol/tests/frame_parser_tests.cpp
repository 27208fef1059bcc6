// Splitting a byte stream into frames.
#include <gtest/gtest.h>

#include <vector>

#include "orpc/tests/remote_test_support.h"
#include "protocol/frame_parser.h"

namespace yla {
namespace remote {
namespace {

// Holds a copy of each frame, because the handler may swap the parser's payload away.
struct Seen {
  uint32_t type;
  uint64_t callNumber;
  std::vector<uint8_t> payload;
};

class Collector final : public FrameParser::Handler {
 public:
  // Copies the payload before any swap. With takeOver set, the parser's buffer is replaced by an
  // empty one, which exercises that path of the handler contract.
  bool OnFrame(const FrameHeader& h, vector_t<uint8_t>& payload) override {
    frames.push_back({h.type, h.callNumber, std::vector<uint8_t>(payload.begin(), payload.end())});
    if (takeOver) {
      vector_t<uint8_t> fresh;
      payload.swap(fresh);
    }
    // Refuses only a type 4 frame whose payload is shorter than 4 bytes. After a swap the payload
    // is empty, so takeOver has to be checked as well.
    return h.type != 4 || payload.size() >= 4 || takeOver;
  }
  std::vector<Seen> frames;
  bool takeOver = false;
};

// Builds three frames back to back, with an empty one in the middle so that an empty payload is
// followed by more data.
std::vector<uint8_t> Stream() {
  std::vector<uint8_t> bytes = remotetest::FrameBytes(2, 0x0102030405060708ull, {9, 8, 7});
  auto empty = remotetest::FrameBytes(1, 5, {});
  auto third = remotetest::FrameBytes(6, 6, {1, 2, 3, 4, 5, 6, 7, 8, 9});
  bytes.insert(bytes.end(), empty.begin(), empty.end());
  bytes.insert(bytes.end(), third.begin(), third.end());
  return bytes;
}

TEST(FrameParser, ChunkingDoesNotChangeTheFrames) {
  const std::vector<uint8_t> bytes = Stream();
  // The chunk sizes split the stream at every byte, inside headers, exactly at a header's end, one
  // byte past it, and not at all.
  for (uint32_t chunk : {1u, 3u, 16u, 17u, 1000u}) {
    for (bool takeOver : {false, true}) {
      FrameParser parser(nullptr);
      Collector collector;
      collector.takeOver = takeOver;
      for (size_t at = 0; at < bytes.size(); at += chunk) {
        const uint32_t n = static_cast<uint32_t>(std::min<size_t>(chunk, bytes.size() - at));
        ASSERT_EQ(sOk, parser.Feed(bytes.data() + at, n, collector));
      }
      ASSERT_EQ(3u, collector.frames.size()) << chunk;
      EXPECT_EQ(2u, collector.frames[0].type);
      EXPECT_EQ(0x0102030405060708ull, collector.frames[0].callNumber);
      EXPECT_EQ((std::vector<uint8_t>{9, 8, 7}), collector.frames[0].payload);
      EXPECT_EQ(1u, collector.frames[1].type);
      EXPECT_TRUE(collector.frames[1].payload.empty());
      EXPECT_EQ(9u, collector.frames[2].payload.size());
    }
  }
}

// The frame must be delivered when its header ends, with no further Feed call.
TEST(FrameParser, EmptyPayloadIsHandledWithoutMoreBytes) {
  FrameParser parser(nullptr);
  Collector collector;
  auto bytes = remotetest::FrameBytes(2, 7, {});
  ASSERT_EQ(sOk, parser.Feed(bytes.data(), static_cast<uint32_t>(bytes.size()), collector));
  ASSERT_EQ(1u, collector.frames.size());
}

TEST(FrameParser, ProtocolErrors) {
  // These types lie outside the accepted range, so Feed fails before any handler call.
  for (uint32_t type : {0u, 7u, 100u}) {
    FrameParser parser(nullptr);
    Collector collector;
    auto bytes = remotetest::FrameBytes(type, 1, {1});
    EXPECT_EQ(eFail, parser.Feed(bytes.data(), static_cast<uint32_t>(bytes.size()), collector)) << type;
    EXPECT_TRUE(collector.frames.empty());
  }
  FrameParser parser(nullptr);
  Collector collector;
  // This type is accepted, but the handler refuses its 2-byte payload, and Feed turns that refusal
  // into eFail.
  auto shortError = remotetest::FrameBytes(4, 1, {1, 2});
  EXPECT_EQ(eFail, parser.Feed(shortError.data(), static_cast<uint32_t>(shortError.size()), collector));
}

}  // namespace
}  // namespace remote
}  // namespace yla
