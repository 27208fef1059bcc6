#pragma once
// Files and temporary folders for tests.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "testing/temp_folder.h"

namespace updater_module {
namespace testing {

namespace fs = std::filesystem;

inline std::string ReadFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline void WriteFile(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
}

// A fresh folder below the temporary directory, removed with everything in it.
class TempFolder {
 public:
  const fs::path& Path() const { return m_path; }
  fs::path operator/(const std::string& name) const { return m_path / name; }

 private:
  larkspan_testing::TempFolder m_folder{"updater_test_"};
  fs::path m_path{m_folder.Path()};
};

// Regular files below a folder, relative to it (the mirror's own folder aside).
inline std::vector<std::string> FilesBelow(const fs::path& root, bool withOwn = false) {
  std::vector<std::string> files;
  if (!fs::exists(root)) return files;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string relative = fs::relative(it->path(), root).string();
    if (!withOwn && relative.compare(0, 9, ".larkspan") == 0) continue;
    if (it->is_regular_file() || it->is_symlink()) files.push_back(relative);
  }
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace testing
}  // namespace updater_module
