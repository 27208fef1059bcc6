#pragma once
#include "yla/remote/connection/request_processor.h"

namespace yla {
namespace remote {

// A processor whose tasks run on `executor` (an IThreadPool2 or anything whose
// first own operation is AddTask). Null when memory runs out.
RequestProcessor* NewExecutorProcessor(IObject* executor);

}  // namespace remote
}  // namespace yla
