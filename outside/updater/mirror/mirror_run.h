#pragma once
// One mirroring run: the first source that serves the first index serves the
// whole run; each index's selected files that are not current are fetched
// into a staging folder inside the mirror, hashed while they are written and
// checked, synced as a batch, renamed into place, and only then is the index
// itself placed. Files no published index lists any more are removed, and the
// mirror's state is saved. Another run in the same folder is kept out with a
// lock. Results are those of outside/updater/update_results.h.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "index/selection.h"
#include "transfer/curl_transfer.h"
#include "yla/system/storage/xml_storage_factory.h"

namespace updater_module {

struct MirrorSourceEntry {
  std::string address;  // %Name% references already expanded
  bool useProxy = false;
};

// One filter entry of the host, in the host's order; entries that name the
// same index are mirrored together.
struct MirrorEntry {
  std::string indexPath;  // empty: nothing to fetch
  Selection selection;
};

// Receives what the run does, on the run's thread.
class MirrorObserver {
 public:
  virtual void Journal(int32_t code, const std::string& message, const std::string& parameter) = 0;
  // subTask: the host's filter entry; percent: of that entry, 0 to 100.
  virtual void Progress(uint32_t subTask, uint32_t percent, uint32_t bytesPerSecond) = 0;

 protected:
  ~MirrorObserver() = default;
};

struct InstalledFile {
  std::string filename;
  std::string folder;  // absolute, ending in "/"
};

struct MirrorRequest {
  std::vector<MirrorSourceEntry> sources;
  std::string target;  // the updates folder
  std::vector<MirrorEntry> entries;
  yla::IXmlStorageFactory2* xml = nullptr;
  network_services::TransferOptions transfer;  // the proxy is filled per source
  // The proxy for a remote address (empty url: none); false with a message.
  std::function<bool(const std::string& url, network_services::ProxyConfig* proxy, std::string* error)> proxyFor;
};

struct MirrorOutcome {
  int32_t result = 0;
  std::string message;
  // Files placed by this run, by component.
  std::map<std::string, std::vector<InstalledFile>> installed;
};

MirrorOutcome RunMirror(const MirrorRequest& request, MirrorObserver* observer, const std::atomic<bool>& stop);

}  // namespace updater_module
