#pragma once
// One mirroring run: the first source that serves the first index serves the
// whole run. Each index (with its signature, checked against the trusted keys
// when there are any) is read, and refused when it says it was written for
// another path or is older than one the source served before; then its
// selected files that are not current, and those of the rest that the mirror
// holds (the published index lists them too), are fetched into a staging folder
// inside the mirror, hashed while
// they are written and checked (files an earlier run fetched and left there
// are taken up again; see StagedFile in mirror_run.cpp); the changed indexes
// and signatures are staged too, and everything is synced as a batch. Each
// request for a file may take what its size needs at the transfer's floor
// rate plus the connection time-out twice, so a run ends within a bound its
// files' sizes set. Then every clash the indexes of the run
// could cause (one path with two digests, a path that is also a folder, an
// entry in place of an index, a folder or special file of the mirror in the
// way) is looked for before anything moves, and all the run's files, indexes
// and signatures are placed, and the files that no published index lists any
// more and that this mirror placed are removed, as one journalled placement
// (mirror/placement.h) that either completes or is undone. Another run in the
// same folder is kept out with a lock. Results are those of
// outside/updater/update_results.h.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "index/index_signature.h"
#include "index/selection.h"
#include "mirror/placement.h"
#include "transfer/curl_transfer.h"

namespace updater_module {

struct MirrorSourceEntry {
  std::string address;  // %Name% references already expanded
  bool useProxy = false;
  std::string error;  // not empty: the address could not be made, and why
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
  // Of the whole run, by the bytes it must fetch (known from its indexes
  // before the first download): never lower than before, 100 only at the
  // end of a run that succeeded.
  virtual void Progress(uint32_t percent, uint32_t bytesPerSecond) = 0;
  // What the requests did (sources tried, addresses, proxies, answers,
  // retries, errors), for a trace; never holds credentials.
  virtual void Trace(const std::string& line) { (void)line; }

 protected:
  ~MirrorObserver() = default;
};

// An installed file as the host is given it.
struct InstalledFile {
  std::string filename;
  std::string folder;  // absolute, ending in "/"
};

// The slowest an index may come as a whole (a 64 MiB index in some 17 minutes).
constexpr uint32_t kIndexBytesPerSecond = 64u << 10;

struct MirrorRequest {
  std::vector<MirrorSourceEntry> sources;
  std::string target;  // the updates folder
  std::vector<MirrorEntry> entries;
  // When it holds keys, every index must be signed by one of them.
  std::shared_ptr<const TrustedKeys> trustedKeys;
  network_services::TransferOptions transfer;  // the proxy is filled per source
  // The proxy for a remote address (empty url: none); false with a message.
  std::function<bool(const std::string& url, network_services::ProxyConfig* proxy, std::string* error)> proxyFor;
  // The most an index may hold. Its request may take what that needs at
  // kIndexBytesPerSecond (some 17 minutes for 64 MiB), a signature's what its
  // 64 bytes need at the floor rate, each with the connection time-out and
  // the low-speed window besides: a trickle just over the floor holds no run
  // for hours.
  uint64_t maxIndexBytes = kMaxIndexBytes;
  // For tests: failures injected into the steps that change the updates folder.
  FaultHook fault;
};

struct MirrorOutcome {
  int32_t result = 0;
  std::string message;
  // Files placed by this run, by component: their paths in the updates
  // folder, which is named once (a large run places many files).
  std::map<std::string, std::vector<std::string>> installed;
  std::string folder;  // absolute, ending in "/"

  InstalledFile Installed(const std::string& path) const;
};

MirrorOutcome RunMirror(const MirrorRequest& request, MirrorObserver* observer, const std::atomic<bool>& stop);

}  // namespace updater_module
