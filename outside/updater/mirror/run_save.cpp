// The end of a run: the state saved, the staging folder tidied.
#include "mirror/run.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <map>

namespace updater_module {
namespace run {

// At the end of a run: what it staged for itself (indexes, signatures,
// copies) goes. Of the files fetched for it, those it placed are gone
// already; after a run that failed or was stopped once its indexes were
// read, the ones they still list stay for the next run (and the rest go),
// so the folder never holds more than the indexes list. A run that did not
// get that far keeps what it found.
void MirrorRun::TidyStaging() {
  if (m_folder.staging < 0) return;
  std::vector<FolderEntry> entries;
  if (!ListFolder(m_folder.staging, &entries)) return;
  std::map<Sha256, std::vector<std::string>> unlisted;
  for (const FolderEntry& e : entries) {
    bool part = false;
    Sha256 digest;
    if (e.regular && ReusableName(e.name, &part) && Sha256FromHex(e.name.substr(0, 64), &digest)) {
      if (!m_plan.indexesRead) continue;
      if (Failed()) {
        unlisted[digest].push_back(e.name);
        continue;
      }
    }
    ClearEntry(m_folder.staging, e.name);
  }
  if (unlisted.empty()) return;
  for (const Fetched& f : m_plan.fetched)
    for (size_t i = 0; i < f.index.Count(); ++i) unlisted.erase(f.index.File(i).sha256);
  for (const auto& u : unlisted)
    for (const std::string& name : u.second) ClearEntry(m_folder.staging, name);
}

void MirrorRun::SaveState() {
  // An unchanged state is not written again: an up-to-date run writes
  // nothing; nor is one that could not be read written over.
  if (!m_folder.locked || !State().Changed() || m_folder.stateRead == StateRead::kUnreadable) return;
  std::string error;
  if (!State().Save(m_folder.own, kStateName, &error)) CannotWrite(error);
}

}  // namespace run
}  // namespace updater_module
