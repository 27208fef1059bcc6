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
#include <vector>

namespace yla {

// How a write of all bytes ended: everything written, a write() that took
// nothing (it gave 0, or failed without an errno), or a failure with errno set.
enum class WriteEnd { kAll, kNothingTaken, kFailed };

// Writes all `size` bytes, over short writes and EINTR. `written`, when
// given, gets how many bytes went out either way.
WriteEnd WriteEach(int fd, const void* data, std::size_t size, std::size_t* written = nullptr) noexcept;

// WriteEach as a yes or no: false with errno set (EIO for a write that took
// nothing).
bool WriteAll(int fd, const void* data, std::size_t size, std::size_t* written = nullptr) noexcept;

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

struct FolderName {
  std::string name;
  unsigned char type;  // d_type: DT_UNKNOWN where the filesystem does not tell
};
// The entries of the open folder, without "." and ".."; false, errno set, when
// it cannot be read to its end.
bool ReadFolder(int dirFd, std::vector<FolderName>* entries);

// Removes whatever stands at `name` in the open folder `dirFd`, a folder with
// everything in it, never following a symbolic link and never leaving that
// folder. True when nothing stands there afterwards; false when something
// stays (folders nested deeper than 64 levels, or a removal that failed),
// errno set to the first failure's error.
bool RemoveEntryAt(int dirFd, const char* name) noexcept;
// Removes everything inside the open folder, the same way.
bool RemoveFolderContents(int dirFd) noexcept;

// The number the next unique temporary name takes ("<target>.<pid>.<n>.tmp");
// every try takes the next one. Tests plant files at these names.
unsigned NextTemporaryNumber();

// One replace in steps, for writers that stream the new content or keep the
// new file open afterwards. The temporary exists from construction on; an
// instance that is not committed removes it.
class FileReplacement {
 public:
  FileReplacement(std::string target, const ReplaceOptions& options = ReplaceOptions());
  // The target `name` in the open folder `dirFd`, reached only through that
  // descriptor, for a folder the caller owns (a swapped path cannot redirect
  // it). Stricter than the form above: whatever stands at the temporary's
  // name (a FIFO, a folder) is cleared first, a folder at the target's (the
  // rename fails with EISDIR, ENOTEMPTY or EEXIST) is cleared and the rename
  // tried once more (never after another failure), and a failed
  // fsync of the folder fails the commit (Replaced() then tells that the
  // rename itself was done).
  FileReplacement(int dirFd, std::string name, const ReplaceOptions& options = ReplaceOptions());
  ~FileReplacement();
  FileReplacement(const FileReplacement&) = delete;
  FileReplacement& operator=(const FileReplacement&) = delete;

  // 0 while every step has worked, else the errno of the first that failed.
  int Error() const { return m_error; }
  // The temporary's descriptor, -1 when it could not be made.
  int Fd() const { return m_fd; }
  // Whether the new content has taken the target's name.
  bool Replaced() const { return m_committed; }

  bool Write(const void* data, std::size_t size);
  // With `durable`, fsync of the new content before the rename and of the
  // folder after it (a log that is only trimmed may skip both). The
  // descriptor is closed first unless `keepOpen`; it then stays with this
  // instance until ReleaseFd. False, the temporary removed, when a step fails.
  bool Commit(bool durable = true, bool keepOpen = false);
  // Hands the descriptor over to the caller, who closes it.
  int ReleaseFd();

 private:
  void Create(const ReplaceOptions& options);
  bool Fail(int error);

  int m_dirFd;
  bool m_owned;  // relative to a folder of the caller's own: the stricter form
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
