#pragma once
// A mirroring run between temporary folders, with a recording observer.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <map>
#include <mutex>

#include "mirror/mirror_run.h"
#include "outside/updater/update_results.h"
#include "testing/demo_source.h"

namespace updater_module {
namespace testing {

struct Recorder : MirrorObserver {
  void Journal(int32_t code, const std::string& message, const std::string& parameter) override {
    std::lock_guard<std::mutex> lock(mutex);
    lines.push_back(std::to_string(code) + "|" + message + "|" + parameter);
    if (code == 103) fileStarts.emplace_back(parameter, progress.empty() ? 0u : progress.back());
  }
  void Progress(uint32_t percent, uint32_t) override {
    std::lock_guard<std::mutex> lock(mutex);
    progress.push_back(percent);
  }
  void Trace(const std::string& line) override {
    std::lock_guard<std::mutex> lock(mutex);
    traces.push_back(line);
  }
  std::string Traces() {
    std::lock_guard<std::mutex> lock(mutex);
    std::string all;
    for (const std::string& l : traces) all += l + "\n";
    return all;
  }
  bool Saw(const std::string& fragment) {
    std::lock_guard<std::mutex> lock(mutex);
    for (const std::string& l : lines)
      if (l.find(fragment) != std::string::npos) return true;
    return false;
  }
  std::string All() {
    std::lock_guard<std::mutex> lock(mutex);
    std::string all;
    for (const std::string& l : lines) all += l + "\n";
    return all;
  }
  std::mutex mutex;
  std::vector<std::string> lines;
  std::vector<uint32_t> progress;
  // Each file's journal line with the percentage last reported before it.
  std::vector<std::pair<std::string, uint32_t>> fileStarts;
  std::vector<std::string> traces;
};

class MirrorFixture : public ::testing::Test {
 protected:
  MirrorFixture() : source(&locator) {}

  // The primary index, selecting AVS and CORE in English.
  MirrorRequest Request(const std::vector<std::string>& addresses,
                        const std::string& filter = "ComponentID=AVS;CORE:Lang=en") {
    MirrorRequest request;
    for (const std::string& a : addresses) request.sources.push_back(MirrorSourceEntry{a, false, {}});
    request.target = (temp / "mirror").string();
    // A TLS handshake of a sanitized build on a busy machine takes tens of
    // seconds; tests of the time-outs set their own.
    request.transfer.connectTimeoutMs = 120000;
    request.entries.push_back(MirrorEntry{"index/main.xml", SelectionFromText(filter)});
    return request;
  }

  MirrorOutcome Run(const MirrorRequest& request) {
    recorder.lines.clear();
    recorder.progress.clear();
    recorder.traces.clear();
    recorder.fileStarts.clear();
    return RunMirror(request, &recorder, stop);
  }
  MirrorOutcome RunFolder() {
    source.WriteTo(temp / "source", "index/main.xml");
    return Run(Request({(temp / "source").string()}));
  }

  fs::path Mirror(const std::string& path = std::string()) const { return temp / "mirror" / path; }

  // Every file and link of the mirror outside its own folder, with its content.
  std::map<std::string, std::string> Snapshot() const {
    std::map<std::string, std::string> files;
    for (const std::string& f : FilesBelow(Mirror()))
      files[f] = fs::is_symlink(Mirror(f)) ? "-> " + fs::read_symlink(Mirror(f)).string() : ReadFile(Mirror(f));
    return files;
  }

  // Each index in the mirror lists the size and digest of every file of it there.
  void ExpectIndexesMatchTheirFiles(const std::vector<std::string>& indexes) const {
    for (const std::string& i : indexes) {
      if (!fs::exists(Mirror(i))) continue;
      UpdateIndex parsed;
      ASSERT_EQ(ParseIndex(ReadFile(Mirror(i)), &parsed).status, IndexStatus::kOk) << i;
      for (const IndexEntry& e : parsed.Entries()) {
        if (!fs::exists(Mirror(e.path))) continue;
        Sha256 digest;
        uint64_t size = 0;
        std::string error;
        ASSERT_TRUE(HashFile(Mirror(e.path).string(), &digest, &size, &error)) << error;
        EXPECT_EQ(size, e.size) << i << ": " << e.path;
        EXPECT_EQ(digest, e.sha256) << i << ": " << e.path;
      }
    }
  }
  std::vector<std::string> Staged() const {
    std::vector<std::string> names;
    for (const std::string& f : FilesBelow(Mirror(".larkspan/staging"), true)) names.push_back(f);
    return names;
  }
  // What the staging folder holds besides what a later run may take up: a
  // whole file or a part of one, named by the digest of the whole.
  std::vector<std::string> StagedLeftovers() const {
    std::vector<std::string> names;
    for (const std::string& f : Staged()) {
      const std::string hex = f.size() == 69 && f.compare(64, 5, ".part") == 0 ? f.substr(0, 64) : f;
      if (hex.size() != 64 || hex.find_first_not_of("0123456789abcdef") != std::string::npos) names.push_back(f);
    }
    return names;
  }
  // The staged names of the file at `path` of the source (whole or a part).
  std::vector<std::string> StagedOf(const std::string& path) const {
    std::vector<std::string> names;
    for (const std::string& f : Staged())
      if (f.compare(0, 64, HexOf(source.Entry(path).sha256)) == 0) names.push_back(f);
    return names;
  }

  TempFolder temp;
  XmlTestLocator locator;
  DemoSource source;
  Recorder recorder;
  std::atomic<bool> stop{false};
};

}  // namespace testing
}  // namespace updater_module
