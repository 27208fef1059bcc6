/*
 * Checks the statistics block helpers. Init sets a nanosecond tick rate and zeroes the counters.
 * Only the time counters are converted to milliseconds, rounding half up. Max merge takes each
 * counter's maximum, and add sums with unsigned wraparound.
 */
#include <gtest/gtest.h>

#include "yla/remote/connection/remoting_statistics.h"

namespace yla {
namespace remote {
namespace {

TEST(RemotingStatisticsBlock, MillisecondsRoundHalfUpAndMergeTakesMaxima) {
  RemotingStatisticsBlock block;
  StatisticsInit(&block);
  EXPECT_EQ(1000000000u, block.ticksPerSecond);
  for (uint64_t c : block.counters.counters) EXPECT_EQ(0u, c);
  RemotingStatistics times{};
  times.counters[0] = 1500000;  // 1.5 ms
  times.counters[3] = 1400000;  // 1.4 ms
  // 499999 ticks is 0.499999 ms, just under the half, so it rounds to 0.
  times.counters[6] = 499999;
  times.counters[9] = 2000000;
  times.counters[1] = 1500000;  // not a time
  StatisticsToMilliseconds(&block, &times);
  EXPECT_EQ(2u, times.counters[0]);
  EXPECT_EQ(1u, times.counters[3]);
  EXPECT_EQ(0u, times.counters[6]);
  EXPECT_EQ(2u, times.counters[9]);
  EXPECT_EQ(1500000u, times.counters[1]);

  RemotingStatistics a{}, b{};
  a.counters[1] = 5;
  b.counters[1] = 3;
  a.counters[2] = 1;
  b.counters[2] = 7;
  b.counters[4] = UINT64_MAX;
  StatisticsMaxMerge(&a, &b);
  EXPECT_EQ(5u, a.counters[1]);
  EXPECT_EQ(7u, a.counters[2]);
  StatisticsAdd(&a, &b);
  EXPECT_EQ(8u, a.counters[1]);
  // After the merge a.counters[4] is UINT64_MAX; adding b's UINT64_MAX wraps to UINT64_MAX - 1.
  EXPECT_EQ(UINT64_MAX - 1, a.counters[4]);  // wraps
}

}  // namespace
}  // namespace remote
}  // namespace yla
