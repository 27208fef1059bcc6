// Any bytes as an update index: read by the real reader, never crashing, every
// accepted entry and the path the index says of itself passing the path rule,
// and the same verdict whether the bytes come whole or in pieces of any size
// (the first byte picks the size).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "index/relative_path.h"
#include "index/update_index.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace updater_module;
  if (size == 0) return 0;
  const size_t piece = 1 + data[0] % 64;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);

  UpdateIndex whole;
  const IndexParseResult r = ParseIndex(text, &whole);
  if (r.status == IndexStatus::kOk)
    for (size_t i = 0; i < whole.Count(); ++i)
      if (!CheckRelativePath(whole.Path(i), nullptr) || whole.File(i).size > kMaxIndexedFileSize ||
          whole.Traits(i).components.empty())
        std::abort();
  if (r.status == IndexStatus::kOk && !whole.path.empty() && !CheckRelativePath(whole.path, nullptr)) std::abort();
  if (r.status != IndexStatus::kOk && !whole.Empty()) std::abort();

  UpdateIndex pieces;
  IndexReader reader(&pieces);
  for (size_t at = 0; at < text.size(); at += piece)
    if (!reader.Feed(text.data() + at, std::min(piece, text.size() - at))) break;
  const IndexParseResult p = reader.Finish();
  if (p.status != r.status || pieces.Count() != whole.Count()) std::abort();
  return 0;
}
