#pragma once
// Places a write fails in, as a full disk and a read-only file make them. Tests
// run as the superuser, whom permissions do not stop: a small file system of
// its own and the immutable flag do. Where they cannot be had (no right to
// mount, a file system without the flag), Made() is false and the test skips.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace larkspan_testing {

// A command of the system, its output dropped; true when it worked.
inline bool RunQuietly(const std::string& command) {
  return std::system((command + " >/dev/null 2>&1").c_str()) == 0;
}

// A small file system mounted on `folder` for the test's time.
class SmallFileSystem {
 public:
  explicit SmallFileSystem(const std::string& folder, int kilobytes = 256) : m_folder(folder) {
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    m_made = RunQuietly("mount -t tmpfs -o size=" + std::to_string(kilobytes) + "k tmpfs '" + folder + "'");
  }
  ~SmallFileSystem() {
    if (m_made) RunQuietly("umount -l '" + m_folder + "'");
  }
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;

  bool Made() const { return m_made; }

  // Takes all the room left with one file, down to the last byte.
  bool Fill() {
    const std::string name = m_folder + "/.filler";
    const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    std::vector<char> block(64 << 10, 'F');
    for (std::size_t size = block.size(); size > 0; size /= 2)
      while (::write(fd, block.data(), size) == static_cast<ssize_t>(size)) {
      }
    const bool full = errno == ENOSPC;
    ::close(fd);
    return full;
  }

  // From now on nothing on it can be written.
  bool MakeReadOnly() { return RunQuietly("mount -o remount,ro '" + m_folder + "'"); }

 private:
  std::string m_folder;
  bool m_made = false;
};

// A file not even its owner may change for the object's time: immutable for the
// superuser, without write permission for anyone else. Error() is the errno a
// write to it gives.
class ReadOnlyFile {
 public:
  explicit ReadOnlyFile(const std::string& path) : m_path(path) {
    if (::geteuid() == 0)
      m_made = m_immutable = RunQuietly("chattr +i '" + path + "'");
    else
      m_made = ::chmod(path.c_str(), 0444) == 0;
  }
  ~ReadOnlyFile() {
    if (m_immutable) RunQuietly("chattr -i '" + m_path + "'");
  }
  ReadOnlyFile(const ReadOnlyFile&) = delete;
  ReadOnlyFile& operator=(const ReadOnlyFile&) = delete;

  bool Made() const { return m_made; }
  int Error() const { return m_immutable ? EPERM : EACCES; }

 private:
  std::string m_path;
  bool m_made = false;
  bool m_immutable = false;
};

}  // namespace larkspan_testing
