#pragma once
// Writing whole files. One write-all loop, and one atomic replace: a new
// temporary file beside the target, everything written, fsync, a rename over
// the target's name, fsync of the folder. A crash leaves the old content or
// the new one, never a cut file, and nothing planted at either name (a link,
// a FIFO) is ever written through: the temporary is always a file of our own
// and the rename replaces whatever stands at the target, a link itself.
#include <sys/types.h>

#include <cstddef>
#include <string>

namespace yla {

// Writes all `size` bytes, over short writes and EINTR. False with errno set
// (EIO for a write that took nothing).
bool WriteAll(int fd, const void* data, std::size_t size) noexcept;

struct ReplaceOptions {
  // Permissions of the new file (the umask applies).
  mode_t mode = 0600;
  // The temporary's name is the target's with this suffix, a stale one from
  // an earlier crash removed first; null for a name of this process alone
  // ("<target>.<pid>.<n>.tmp"), which is safe when several write the target.
  const char* fixedSuffix = nullptr;
  // A regular file at the target passes its permissions and, where the
  // process may, its owner on to the new file.
  bool keepModeAndOwner = false;
};

// The number the next unique temporary name takes ("<target>.<pid>.<n>.tmp");
// every try takes the next one. Tests plant files at these names.
unsigned NextTemporaryNumber();

// One replace in steps, for writers that stream the new content or keep the
// new file open afterwards. The temporary exists from construction on; an
// instance that is not committed removes it.
class FileReplacement {
 public:
  FileReplacement(std::string target, const ReplaceOptions& options = ReplaceOptions());
  ~FileReplacement();
  FileReplacement(const FileReplacement&) = delete;
  FileReplacement& operator=(const FileReplacement&) = delete;

  // 0 while every step has worked, else the errno of the first that failed.
  int Error() const { return m_error; }
  // The temporary's descriptor, -1 when it could not be made.
  int Fd() const { return m_fd; }

  bool Write(const void* data, std::size_t size);
  // With `durable`, fsync of the new content before the rename and of the
  // folder after it (a log that is only trimmed may skip both). The
  // descriptor is closed first unless `keepOpen`; it then stays with this
  // instance until ReleaseFd. False, the temporary removed, when a step fails.
  bool Commit(bool durable = true, bool keepOpen = false);
  // Hands the descriptor over to the caller, who closes it.
  int ReleaseFd();

 private:
  bool Fail(int error);

  std::string m_target;
  std::string m_temporary;
  int m_fd = -1;
  int m_error = 0;
  bool m_committed = false;
};

// The whole replace in one call: 0, or the errno of the step that failed (the
// target then untouched).
int ReplaceFileAtomically(const std::string& target, const void* data, std::size_t size,
                          const ReplaceOptions& options = ReplaceOptions());

}  // namespace yla
