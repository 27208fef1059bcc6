#pragma once
// The index files of a local update source and the filter texts of a run.
//
// An index is a small XML document of self-closing "File" elements:
//   <File Name="base.dat" Path="bases/av/" Component="AVS" Lang="en"/>
// Name and Path are relative to the source root and reappear below the
// updates folder; Lang is optional (empty: every language).
#include <string>
#include <vector>

namespace updater_module {

struct IndexFile {
  std::string name;
  std::string path;  // folder relative to the root, "" or ending in "/"
  std::string component;
  std::string lang;
};

// Fails on a malformed element or on a name or path that would leave the
// root (absolute, "..", backslashes); `error` tells which.
bool ParseIndex(const std::string& text, std::vector<IndexFile>* files, std::string* error);

// True when the relative path stays below the root.
bool IsSafeRelativePath(const std::string& path);

// A filter text "Key=Value:Key=Value", as the host writes it.
struct FilterSpec {
  bool hasComponents = false;
  std::vector<std::string> components;  // ComponentID, split at ";"
  std::string lang;                     // Lang, empty when absent
};

FilterSpec ParseFilterText(const std::string& text);

// Whether the index entry is selected by the filter. A filter without
// ComponentID selects nothing to download.
bool Selects(const FilterSpec& filter, const IndexFile& file);

}  // namespace updater_module
