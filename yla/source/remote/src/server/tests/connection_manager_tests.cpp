#include <gtest/gtest.h>

#include "server/connection_manager.h"

namespace yla {
namespace remote {
namespace {

// The sweep reads the clock before it asks each connection, so a frame that
// arrives in between carries a later stamp; it must read as fresh, never as
// an age wrapped round to the largest number.
TEST(ConnectionSweep, OverdueOnlyPastItsOwnLimit) {
  RemotingLimits limits;
  limits.frameTimeoutMs = 1000;
  limits.idleTimeoutMs = 5000;
  const uint64_t now = 100000;
  struct Case {
    const char* what;
    ConnectionActivity activity;
    bool overdue;
  } cases[] = {
      {"quiet, not long", {now - 4999, 0, 0}, false},
      {"quiet past the idle time", {now - 5000, 0, 0}, true},
      {"quiet past it but busy", {now - 50000, 0, 1}, false},
      {"a frame stamped after the clock was read", {now + 3, 0, 0}, false},
      {"a frame under way, not long", {now - 50000, now - 999, 0}, false},
      {"a frame under way past its time", {now - 50000, now - 1000, 1}, true},
      {"a frame begun after the clock was read", {now - 50000, now + 3, 0}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(c.overdue, ConnectionOverdue(c.activity, now, limits)) << c.what;
}

}  // namespace
}  // namespace remote
}  // namespace yla
