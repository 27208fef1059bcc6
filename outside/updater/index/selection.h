#pragma once
// Which entries of an index a run mirrors, from the filter records the host
// writes into the update task's settings. A filter text is "Key=Value" pairs
// joined by ':':
//   ComponentID=AVS;CORE   the components (';' list); without it nothing is selected
//   Lang=de                the language; empty or "*" takes every language
//   App=LPX 3.2.0.153      the application and its version
//   Target=12345           the installation's target number
//   any other Key=mask     a version mask such as "Updater=*.*.*.*"
// An entry is selected when one of its components is named, its languages
// are neutral or hold the language (letter case aside), it is a diff only when
// the record asks for diffs and a patch only when it asks for patches, its
// application (when the filter names one) matches with its version mask, the
// target (when both give one) falls in its ranges, and its version (when it
// has one) matches every version mask.
#include <string>
#include <vector>

#include "index/update_index.h"
#include "yla/rtl/serialization/descriptors.h"

namespace updater_module {

struct Selection {
  bool hasComponents = false;
  std::vector<std::string> components;
  std::string language;
  bool hasApp = false;
  std::string app;
  std::string appVersion;
  bool hasTarget = false;
  uint32_t target = 0;
  std::vector<std::string> versionMasks;
  bool diffs = false;
  bool patches = true;
};

Selection SelectionFromText(const std::string& text);
// From one of the three filter records (by its descriptor); none selects nothing.
Selection SelectionOf(const yla::anyptr_t& filter);

bool Selects(const Selection& selection, const EntryTraits& entry);

// "*" matches any version; otherwise both have the same number of
// '.'-separated parts, each equal or "*" in the mask.
bool VersionMatches(const std::string& mask, const std::string& version);

}  // namespace updater_module
