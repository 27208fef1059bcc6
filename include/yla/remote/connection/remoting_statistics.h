#pragma once
// The statistics block of connections, clients and connection managers.
#include <cstdint>

#include "yla/remote/connection/connection_interfaces.h"

namespace yla {
namespace remote {

// Counters plus the monotonic clock they are measured with.
struct RemotingStatisticsBlock {
  uint64_t startTicks;
  uint64_t ticksPerSecond;
  RemotingStatistics counters;
};

// Monotonic nanoseconds; 0 when the clock cannot be read.
uint64_t MonotonicNanoseconds();

void StatisticsInit(RemotingStatisticsBlock* block);
void StatisticsAdd(RemotingStatistics* target, const RemotingStatistics* source);
void StatisticsMaxMerge(RemotingStatistics* target, const RemotingStatistics* source);
// Converts the four time counters of `counters` from the block's ticks to ms.
void StatisticsToMilliseconds(const RemotingStatisticsBlock* block, RemotingStatistics* counters);

}  // namespace remote
}  // namespace yla
