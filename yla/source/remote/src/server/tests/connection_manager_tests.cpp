#include <gtest/gtest.h>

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
// objects of a peer past its share; a quiet connection that holds objects
// within its peer's share and a busy one keep theirs.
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
      {"busy, its peer past its share", {now - 90000, 0, 1, 0, 2}, true, {kStays, 0}},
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

}  // namespace
}  // namespace remote
}  // namespace yla
