// mirror_once: one mirroring run of the updater's engine alone (without the
// console program around it), for bench/mirror_bench.sh.
//
//   mirror_once SOURCE TARGET INDEX FILTER [INDEX FILTER ...]
#include <cstdio>
#include <string>

#include "mirror/mirror_run.h"
#include "outside/updater/update_results.h"

namespace {

struct Quiet : updater_module::MirrorObserver {
  void Journal(int32_t, const std::string&, const std::string&) override {}
  void Progress(uint32_t, uint32_t) override {}
};

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5 || (argc - 3) % 2) {
    std::fprintf(stderr, "usage: mirror_once SOURCE TARGET INDEX FILTER [INDEX FILTER ...]\n");
    return 2;
  }
  updater_module::MirrorRequest request;
  request.sources.push_back({argv[1], false, {}});
  request.target = argv[2];
  for (int i = 3; i + 1 < argc; i += 2)
    request.entries.push_back({argv[i], updater_module::SelectionFromText(argv[i + 1])});
  Quiet quiet;
  std::atomic<bool> stop{false};
  const updater_module::MirrorOutcome outcome = updater_module::RunMirror(request, &quiet, stop);
  std::printf("%d %s\n", outcome.result, outcome.message.c_str());
  return outcome.result == updater::kRunChanged || outcome.result == updater::kRunUpToDate ? 0 : 1;
}
