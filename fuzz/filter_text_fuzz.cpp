// The filter text of the update task's settings on any bytes: read into a
// selection without a crash, the same each time; an entry made to the
// selection's own measure (its components, language, application and target)
// is selected exactly when the text names a component.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "index/selection.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace updater_module;
  const std::string text(reinterpret_cast<const char*>(data), size);
  const Selection s = SelectionFromText(text);
  const Selection again = SelectionFromText(text);
  if (s.hasComponents != again.hasComponents || s.components != again.components || s.language != again.language ||
      s.app != again.app || s.appVersion != again.appVersion || s.target != again.target ||
      s.versionMasks != again.versionMasks)
    std::abort();
  EntryTraits entry;
  entry.components = s.components;
  entry.languages.push_back(s.language);
  entry.app = s.app;
  entry.appVersion = s.appVersion;
  entry.targets.emplace_back(s.target, s.target);
  if (Selects(s, entry) != (s.hasComponents && !s.components.empty())) std::abort();
  for (const std::string& mask : s.versionMasks)
    if (!VersionMatches(mask, mask)) std::abort();
  return 0;
}
