#pragma once
// A fresh folder for one test under $TMPDIR (or /tmp when it is unset or empty),
// removed with everything in it when the test is done.
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <list>
#include <mutex>
#include <string>
#include <system_error>

namespace larkspan_testing {

// $TMPDIR, or /tmp when it is unset or empty.
inline std::string TempBase() {
  const char* base = std::getenv("TMPDIR");
  return base && *base ? base : "/tmp";
}

class TempFolder {
 public:
  // The folder is named `prefix` followed by six random characters. Path() is
  // empty when it could not be made.
  explicit TempFolder(const std::string& prefix = "larkspan_") {
    std::string pattern = TempBase() + "/" + prefix + "XXXXXX";
    if (::mkdtemp(&pattern[0])) m_path = pattern;
  }
  ~TempFolder() {
    std::error_code ignored;  // a folder a test made unremovable is its own failure
    if (!m_path.empty()) std::filesystem::remove_all(m_path, ignored);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& Path() const { return m_path; }
  std::string operator/(const std::string& name) const { return m_path + "/" + name; }

 private:
  std::string m_path;
};

// A path `name` in a fresh folder of its own that stays until the program ends,
// for helpers that hand out paths (socket names) rather than own a folder.
inline std::string PathInFreshFolder(const std::string& prefix, const std::string& name) {
  static std::mutex lock;
  static std::list<TempFolder> folders;
  std::lock_guard<std::mutex> guard(lock);
  folders.emplace_back(prefix);
  return (folders.back().Path().empty() ? TempBase() : folders.back().Path()) + "/" + name;
}

}  // namespace larkspan_testing
