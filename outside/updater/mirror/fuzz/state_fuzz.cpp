// Any bytes as a mirror's state file: never crashing, and whatever is accepted
// is written back as a state that reads back to the same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "mirror/mirror_state.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  updater_module::MirrorState state;
  if (!state.LoadText(std::string(reinterpret_cast<const char*>(data), size))) {
    if (state.FileCount() != 0 || !state.Indexes().empty() || !state.Committed().empty()) std::abort();
    return 0;
  }
  const std::string text = state.Text();
  updater_module::MirrorState again;
  if (!again.LoadText(text) || again.Text() != text || again.FileCount() != state.FileCount()) std::abort();
  return 0;
}
