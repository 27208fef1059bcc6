#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "server/connection_manager.h"

namespace yla {
namespace remote {
namespace {

// The sweep reads the clock before it asks each connection, so a frame that
// arrives in between carries a later stamp; it must read as fresh, never as
// an age wrapped round to the largest number. Past its time a frame is
// judged by how fast it has come, and a quiet connection that holds objects
// is never overdue.
TEST(ConnectionSweep, OverdueOnlyPastItsOwnLimit) {
  RemotingLimits limits;
  limits.frameTimeoutMs = 1000;
  limits.minFrameRate = 1000;
  limits.idleTimeoutMs = 5000;
  const uint64_t now = 100000;
  struct Case {
    const char* what;
    ConnectionActivity activity;
    bool overdue;
  } cases[] = {
      {"quiet, not long", {now - 4999, 0, 0, 0, 0}, false},
      {"quiet past the idle time", {now - 5000, 0, 0, 0, 0}, true},
      {"quiet past it but busy", {now - 50000, 0, 1, 0, 0}, false},
      {"quiet past it holding objects", {now - 50000, 0, 0, 0, 1}, false},
      {"a frame stamped after the clock was read", {now + 3, 0, 0, 0, 0}, false},
      {"a frame under way, not long", {now - 50000, now - 999, 0, 0, 0}, false},
      {"a frame under way past its time", {now - 50000, now - 1000, 1, 0, 0}, true},
      {"a trickle past its time", {now - 50000, now - 1000, 0, 999, 0}, true},
      {"a large frame past its time at the floor rate", {now - 50000, now - 60000, 0, 60000, 0}, false},
      {"a trickle past its time holding objects", {now - 50000, now - 8000, 0, 28, 1}, true},
      {"a frame begun after the clock was read", {now - 50000, now + 3, 0, 0, 0}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.overdue, ConnectionOverdue(c.activity, now, limits)) << c.what;
}

// At the limit, places held and unused go first, then frames slower than the
// floor rate, then the frame begun longest ago, then quiet places holding
// objects of a peer past its share, and last that peer's busy ones; a quiet
// connection that holds objects within its peer's share and a busy one keep
// theirs.
TEST(ConnectionSweep, WhoGivesWayAtTheLimit) {
  RemotingLimits limits;
  limits.minFrameRate = 1000;
  const uint64_t now = 100000;
  constexpr uint32_t kStays = GiveWayOrder::kNeverGivesWay;
  struct Case {
    const char* what;
    ConnectionActivity activity;
    bool pastShare;
    GiveWayOrder order;
  } cases[] = {
      {"quiet, nothing held", {now - 10, 0, 0, 0, 0}, false, {0, now - 10}},
      {"quiet, objects held", {now - 90000, 0, 0, 0, 2}, false, {kStays, 0}},
      {"quiet, objects held, its peer past its share", {now - 90000, 0, 0, 0, 2}, true, {3, now - 90000}},
      {"quiet, nothing held, its peer past its share", {now - 10, 0, 0, 0, 0}, true, {0, now - 10}},
      {"busy", {now - 90000, 0, 1, 0, 0}, false, {kStays, 0}},
      {"busy, its peer past its share", {now - 90000, 0, 1, 0, 2}, true, {5, now - 90000}},
      {"busy with a slow frame", {now - 90000, now - 9000, 1, 1, 0}, false, {kStays, 0}},
      {"a trickle", {now - 10, now - 8000, 0, 27, 0}, false, {1, now - 8000}},
      {"a frame above the floor rate", {now - 10, now - 2000, 0, 1u << 20, 0}, false, {2, now - 2000}},
      {"a trickle holding objects", {now - 10, now - 8000, 0, 27, 1}, false, {4, now - 8000}},
      {"a frame above the floor rate holding objects", {now - 10, now - 2000, 0, 1u << 20, 1}, true, {kStays, 0}},
  };
  for (const Case& c : cases) {
    const GiveWayOrder order = GiveWayRank(c.activity, now, limits, c.pastShare);
    EXPECT_EQ(c.order.rank, order.rank) << c.what;
    if (c.order.rank != kStays) {
      EXPECT_EQ(c.order.stamp, order.stamp) << c.what;
    }
  }
}

StreamPeer PeerNumber(uint32_t n, uint32_t kind = StreamPeer::kLocalUser) {
  StreamPeer peer;
  peer.kind = kind;
  std::memcpy(peer.id, &n, sizeof(n));
  return peer;
}

// Who gives way to a newcomer among a few places: a peer with its share
// makes room only among its own, busy places of a peer past its share go
// last, and peers the server cannot tell are each one of their own.
TEST(ConnectionSweep, WhoGivesWayToWhichNewcomer) {
  RemotingLimits limits;
  limits.maxPlacesPerPeer = 2;
  const uint64_t now = 100000;
  const ConnectionActivity idle{now - 10, 0, 0, 0, 0};
  const ConnectionActivity holding{now - 50, 0, 0, 0, 1};
  const ConnectionActivity busy{now - 90, 0, 1, 0, 0};
  const StreamPeer unknown;
  const StreamPeer a = PeerNumber(1), b = PeerNumber(2), c = PeerNumber(3);
  const size_t kNone = ~size_t(0);
  const struct {
    const char* what;
    std::vector<PlaceSeen> places;
    const StreamPeer* newcomer;
    size_t chosen;  // kNone: nobody
  } cases[] = {
      {"an idle place goes first, whoever comes", {{holding, a}, {idle, b}, {holding, a}, {holding, a}}, &c, 1},
      {"a newcomer of a peer with its share takes one of its own",
       {{idle, b}, {holding, a}, {holding, a}, {busy, a}}, &a, 1},
      {"within its share a peer holding objects keeps them", {{holding, a}, {holding, b}, {busy, c}}, &c, kNone},
      {"a peer past its share gives up a quiet place first", {{busy, a}, {holding, a}, {busy, a}}, &b, 1},
      {"and then a busy one, the quiet longest", {{busy, a}, {busy, a}, {busy, a}}, &b, 0},
      {"a busy place within its share stays", {{busy, a}, {busy, a}, {busy, b}}, &c, kNone},
      {"unknown peers are each one of their own", {{holding, unknown}, {holding, unknown}, {holding, unknown}},
       &unknown, kNone},
      {"whoever comes, a peer past its share gives way", {{busy, a}, {busy, a}, {busy, a}}, nullptr, 0},
  };
  for (const auto& c : cases) {
    const size_t chosen = ChooseToGiveWay(c.places, c.newcomer, now, limits);
    EXPECT_EQ(c.chosen == kNone ? c.places.size() : c.chosen, chosen) << c.what;
  }
}

// However many places and peers there are, choosing costs a pass over the
// places to count each peer's and one more to choose: the peers compared
// grow with the places, not with their square.
TEST(ConnectionSweep, ChoosingWhoGivesWayComparesPeersInProportionToThePlaces) {
  RemotingLimits limits;
  limits.maxPlacesPerPeer = 64;
  const uint64_t now = 10000000;
  const StreamPeer many = PeerNumber(7);
  for (uint32_t n : {256u, 8000u}) {
    SCOPED_TRACE(n);
    // Every place is quiet and holds objects, in no order of age. Half are
    // one peer's, past its share; the rest each another's.
    std::vector<PlaceSeen> places;
    size_t oldestOfMany = 0;
    for (uint32_t i = 0; i < n; ++i) {
      const ConnectionActivity quietHolding{now - 1000 - (i * 7919u) % n, 0, 0, 0, 1};
      places.push_back(PlaceSeen{quietHolding, i % 2 ? PeerNumber(1000 + i, i % 3 ? StreamPeer::kIPv4
                                                                                   : StreamPeer::kLocalUser)
                                                     : many});
      if (i % 2 == 0 && quietHolding.lastFrameMs < places[oldestOfMany].activity.lastFrameMs) oldestOfMany = i;
    }
    const StreamPeer newcomer = PeerNumber(1);
    for (const StreamPeer* who : {&newcomer, &many}) {
      uint64_t compared = 0;
      EXPECT_EQ(oldestOfMany, ChooseToGiveWay(places, who, now, limits, &compared));
      EXPECT_LE(compared, 4u * n);
    }
  }
}

}  // namespace
}  // namespace remote
}  // namespace yla
