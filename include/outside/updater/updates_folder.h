#pragma once
// Where a run mirrors and keeps its temporary files when the settings name no
// folders of their own: below the process's current directory. The host and the
// updater both take it from here.
#include <unistd.h>

#include <string>

namespace updater {

inline std::string CurrentDirectory() {
  char buffer[4096];
  return ::getcwd(buffer, sizeof buffer) ? std::string(buffer) : std::string(".");
}

inline std::string DefaultUpdatesFolder() { return CurrentDirectory() + "/Updates"; }
inline std::string DefaultTempFolder() { return CurrentDirectory() + "/Temp"; }

}  // namespace updater
