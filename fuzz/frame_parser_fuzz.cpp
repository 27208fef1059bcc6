// The frame parser on any bytes, as a peer's socket delivers them: once in
// one piece and once cut into pieces of sizes taken from the input. Both must
// see the same frames and fail at the same place, every frame must be whole
// and within the cap, and a failure must leave no frame half read.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "protocol/frame_parser.h"
#include "testing/fake_services.h"

namespace {

using yla::remote::FrameHeader;
using yla::remote::FrameParser;

struct Seen {
  uint32_t type;
  uint64_t callNumber;
  std::vector<uint8_t> payload;
  bool operator==(const Seen& o) const { return type == o.type && callNumber == o.callNumber && payload == o.payload; }
};

class Collector final : public FrameParser::Handler {
 public:
  explicit Collector(uint32_t cap) : m_cap(cap) {}
  bool OnFrame(const FrameHeader& h, yla::vector_t<uint8_t>& payload) override {
    if (h.type < yla::remote::FrameRequest || h.type > yla::remote::FrameNestedRequest) std::abort();
    if (h.payloadSize != payload.size() || h.payloadSize > m_cap) std::abort();
    frames.push_back({h.type, h.callNumber, std::vector<uint8_t>(payload.begin(), payload.end())});
    // A close frame stands for a handler that refuses what it got.
    return h.type != yla::remote::FrameClose;
  }
  std::vector<Seen> frames;

 private:
  uint32_t m_cap;
};

}  // namespace

// First byte: the payload cap; second: how the second copy is cut.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  static yla::testing::TestServices services;
  const uint32_t cap = static_cast<uint32_t>(data[0]) * 64;
  uint32_t cut = data[1] | 1u;
  const uint8_t* stream = data + 2;
  const uint32_t length = static_cast<uint32_t>(size - 2);

  FrameParser whole(&services.allocator);
  whole.SetMaxPayload(cap);
  Collector wholeSeen(cap);
  const yla::result_t wholeResult = whole.Feed(stream, length, wholeSeen);

  FrameParser pieces(&services.allocator);
  pieces.SetMaxPayload(cap);
  Collector piecesSeen(cap);
  yla::result_t piecesResult = yla::sOk;
  for (uint32_t at = 0; at < length && yla::Succeeded(piecesResult);) {
    cut = cut * 1103515245u + 12345u;
    const uint32_t take = std::min<uint32_t>(1 + (cut >> 16) % 40, length - at);
    piecesResult = pieces.Feed(stream + at, take, piecesSeen);
    at += take;
  }

  if (wholeResult != piecesResult || !(wholeSeen.frames == piecesSeen.frames)) std::abort();
  if (yla::Failed(wholeResult) && (whole.InFrame() || pieces.InFrame())) std::abort();
  if (yla::Succeeded(wholeResult) && whole.InFrame() != pieces.InFrame()) std::abort();
  return 0;
}
