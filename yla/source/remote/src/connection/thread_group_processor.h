#pragma once
#include <cstdint>

#include "yla/remote/connection/request_processor.h"

namespace yla {
namespace remote {

// A processor on up to maxThreads threads of its own, with a queue of
// queueLength tasks; reportsSettings: the pool kind, whose settings can be read
// and changed. Null when memory runs out.
RequestProcessor* NewThreadGroupProcessor(uint32_t maxThreads, uint32_t queueLength, bool reportsSettings);

}  // namespace remote
}  // namespace yla
