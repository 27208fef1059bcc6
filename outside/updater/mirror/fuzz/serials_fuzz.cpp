// Any bytes as the mirror's record of index serials: never crashing, a damaged
// text leaving no record, and whatever is accepted written back as a text
// that reads back to the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "mirror/index_serials.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  updater_module::IndexSerials serials;
  if (!serials.LoadText(std::string(reinterpret_cast<const char*>(data), size))) {
    if (serials.Count() != 0) std::abort();
    return 0;
  }
  const std::string text = serials.Text();
  updater_module::IndexSerials again;
  if (!again.LoadText(text) || again.Text() != text || again.Count() != serials.Count()) std::abort();
  return 0;
}
