/*
 * Reads a monotonic clock in nanoseconds and keeps statistics blocks: their start and tick rate,
 * their counters summed or merged by maximum, and some counters turned from ticks into
 * milliseconds.
 */
#include "yla/remote/connection/remoting_statistics.h"

#include <time.h>

namespace yla {
namespace remote {

uint64_t MonotonicNanoseconds() {
  timespec ts;
  // A failed clock read yields 0.
  if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) return 0;
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}

void StatisticsInit(RemotingStatisticsBlock* block) {
  block->startTicks = MonotonicNanoseconds();
  block->ticksPerSecond = 1000000000ull;
  // One tick is one nanosecond, matching MonotonicNanoseconds.
  for (uint64_t& c : block->counters.counters) c = 0;
}

void StatisticsAdd(RemotingStatistics* target, const RemotingStatistics* source) {
  for (int i = 0; i < RemotingStatistics::kCount; ++i) target->counters[i] += source->counters[i];
}

void StatisticsMaxMerge(RemotingStatistics* target, const RemotingStatistics* source) {
  for (int i = 0; i < RemotingStatistics::kCount; ++i)
    if (source->counters[i] > target->counters[i]) target->counters[i] = source->counters[i];
}

void StatisticsToMilliseconds(const RemotingStatisticsBlock* block, RemotingStatistics* counters) {
  // A rate of 0 counts as 1 so the division below cannot fail.
  const uint64_t tps = block->ticksPerSecond ? block->ticksPerSecond : 1;
  // Rounds to the nearest millisecond: with 1000000000 ticks per second, 1500000 ticks give
  // (1500000000 + 500000000) / 1000000000 = 2.
  for (int i : {0, 3, 6, 9}) counters->counters[i] = (counters->counters[i] * 1000 + tps / 2) / tps;
}

}  // namespace remote
}  // namespace yla
