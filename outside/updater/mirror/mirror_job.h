#pragma once
// One mirroring run over a local update source: every sub-task names an index
// of the source and a filter; the selected files and the index itself are
// copied below the target folder, each replaced atomically and only when it
// differs from the copy already there.
#include <atomic>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "mirror/update_index.h"

namespace updater_module {

struct MirrorSubTask {
  std::string indexPath;  // relative to the source root; empty: nothing to fetch
  FilterSpec filter;
};

struct InstalledFile {
  std::string filename;
  std::string folder;  // absolute, ending in "/"
};

// Receives what the run does, on the run's thread.
class MirrorObserver {
 public:
  virtual void Journal(int32_t code, const std::string& message, const std::string& parameter) = 0;
  // percent: of the running sub-task, 0 to 100.
  virtual void Progress(uint32_t subTask, uint32_t percent, uint32_t bytesPerSecond) = 0;

 protected:
  ~MirrorObserver() = default;
};

struct MirrorOutcome {
  int32_t result = 0;  // 0 files updated, 1 all up to date, negative on failure
  std::string message;
  // Files written by this run, by component.
  std::map<std::string, std::vector<InstalledFile>> installed;
};

MirrorOutcome RunMirror(const std::string& sourceRoot, const std::string& targetRoot,
                        const std::vector<MirrorSubTask>& tasks, MirrorObserver* observer,
                        const std::atomic<bool>& stop);

// A local folder from a source address: a plain path or a file:// URL.
// False for any other scheme.
bool LocalSourcePath(const std::string& address, std::string* path);

}  // namespace updater_module
