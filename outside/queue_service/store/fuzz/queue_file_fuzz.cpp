// Any bytes as a queue file: never crashing, and whatever is accepted encodes
// back to exactly the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "store/queue_store.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> bytes(data, data + size);
  uint64_t nextId = 0;
  std::vector<std::pair<uint64_t, std::vector<uint8_t>>> items;
  if (!queue_service::DecodeQueueFile(bytes, &nextId, &items)) return 0;
  for (const auto& item : items)
    if (item.first >= nextId) std::abort();
  if (queue_service::EncodeQueueFile(nextId, items) != bytes) std::abort();
  return 0;
}
