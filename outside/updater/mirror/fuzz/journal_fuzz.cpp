// Any bytes as a placement journal, read in pieces of a size the first byte
// chooses: never crashing, and a journal the check accepts is walked back to
// front whole, one step for each line between its header and its end, each
// step naming a usable path.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "index/relative_path.h"
#include "mirror/placement.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const size_t piece = 1 + data[0] % 64;
  ++data;
  --size;
  const int fd = ::memfd_create("journal", MFD_CLOEXEC);
  if (fd < 0) return 0;
  if (size && ::write(fd, data, size) != static_cast<ssize_t>(size)) std::abort();
  using updater_module::PlacementJournal;
  using updater_module::PlacementStep;
  PlacementJournal journal(fd, nullptr, piece);
  if (journal.Check() == PlacementJournal::Read::kOk) {
    if (journal.Id().empty()) std::abort();
    const size_t lines = static_cast<size_t>(std::count(data, data + size, '\n'));
    size_t steps = 0;
    const PlacementJournal::Read back = journal.Backwards([&](const PlacementStep& s) {
      if (!updater_module::CheckRelativePath(s.path, nullptr)) std::abort();
      if ((s.kind == PlacementStep::Kind::kMakeFolder) != s.name.empty()) std::abort();
      ++steps;
      return true;
    });
    if (back != PlacementJournal::Read::kOk || steps + 2 != lines) std::abort();
  }
  ::close(fd);
  return 0;
}
