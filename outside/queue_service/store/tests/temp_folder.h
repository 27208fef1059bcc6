#pragma once
// A fresh folder under the temporary directory, removed with its content.
#include <cstdlib>
#include <string>

#include <ftw.h>
#include <unistd.h>

namespace queue_service {
namespace testing {

class TempFolder {
 public:
  TempFolder() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/lkq_XXXXXX";
    if (::mkdtemp(&pattern[0])) m_path = pattern;
  }
  ~TempFolder() {
    if (!m_path.empty())
      ::nftw(m_path.c_str(), [](const char* p, const struct stat*, int, struct FTW*) { return ::remove(p); }, 16,
             FTW_DEPTH | FTW_PHYS);
  }
  const std::string& Path() const { return m_path; }

 private:
  std::string m_path;
};

}  // namespace testing
}  // namespace queue_service
