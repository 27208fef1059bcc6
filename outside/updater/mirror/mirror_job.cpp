/*
 * Copies a local update source into a target folder one sub-task at a time. RunMirror builds a
 * Run; Go checks that the source is a folder and walks the sub-tasks. SubTask reads and parses
 * each index, picks the files its filter selects and hands each one, then the index itself, to
 * CopyOne. CopyOne reads the whole source file, skips it when the target already holds the same
 * bytes, and otherwise writes it with ReplaceFile. The first failure goes through Fail, which
 * fills the outcome that Go returns, and the stop flag is checked before each sub-task and each
 * file.
 */
#include "mirror/mirror_job.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "yla/rtl/result/result.h"
#include "yla/rtl/result/result_text.h"

namespace updater_module {

namespace {

namespace fs = std::filesystem;

// Reads the whole file in binary; false when it cannot be opened or a read fails.
bool ReadAll(const std::string& path, std::string* out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  *out = buffer.str();
  return !in.bad();
}

// Relative paths are appended straight after the folder, so it must end in '/'; an empty folder
// becomes "/".
std::string WithSlash(std::string folder) {
  if (folder.empty() || folder.back() != '/') folder += '/';
  return folder;
}

// Writes through a temporary file in the same folder, synced, then renamed.
yla::result_t ReplaceFile(const std::string& target, const std::string& content) {
  std::error_code ec;
  fs::create_directories(fs::path(target).parent_path(), ec);
  if (ec) return yla::ResultFromErrno(ec.value());
  // The temporary file sits beside the target, so rename stays on one filesystem and replaces the
  // target in one step.
  const std::string temporary = target + ".part";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return yla::ResultFromErrno(errno);
  size_t done = 0;
  // write may take only part of the data, so the loop resumes at done; EINTR retries.
  while (done < content.size()) {
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int err = errno;
      ::close(fd);
      ::unlink(temporary.c_str());
      return yla::ResultFromErrno(err);
    }
    done += static_cast<size_t>(n);
  }
  // The data is forced to disk before the rename, so the new name never points at unwritten
  // content. errno is saved before unlink, which may change it.
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    const int err = errno;
    ::unlink(temporary.c_str());
    return yla::ResultFromErrno(err);
  }
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    const int err = errno;
    ::unlink(temporary.c_str());
    return yla::ResultFromErrno(err);
  }
  return yla::sOk;
}

std::string Hex(yla::result_t r) {
  char buffer[16];
  // "0x" plus eight digits and the terminator need 11 bytes of the 16.
  std::snprintf(buffer, sizeof buffer, "0x%08x", static_cast<unsigned>(r));
  return buffer;
}

class Run {
 public:
  Run(const std::string& source, const std::string& target, MirrorObserver* observer, const std::atomic<bool>& stop)
      : m_source(WithSlash(source)), m_target(WithSlash(target)), m_observer(observer), m_stop(stop) {}

  MirrorOutcome Go(const std::vector<MirrorSubTask>& tasks) {
    m_started = std::chrono::steady_clock::now();
    std::error_code ec;
    if (!fs::is_directory(m_source, ec)) return Fail(yla::ePathNotFound, "Update source not found", m_source);
    m_observer->Journal(0, "Update started", m_source);
    for (uint32_t i = 0; i < tasks.size(); ++i) {
      if (m_stop) return Fail(yla::eCancelled, "Operation_cancelled", "");
      if (!SubTask(i, tasks[i])) return m_outcome;
      m_observer->Progress(i, 100, Speed());
    }
    // 0 when any file was written, 1 when all were already up to date.
    m_outcome.result = m_changed ? 0 : 1;
    m_observer->Journal(0, m_changed ? "Retranslation finished" : "All files are up-to-date", "");
    return m_outcome;
  }

 private:
  bool SubTask(uint32_t index, const MirrorSubTask& task) {
    m_observer->Progress(index, 0, Speed());
    // A sub-task without an index path or with no components in its filter is skipped and counts
    // as done.
    if (task.indexPath.empty() || !task.filter.hasComponents) return true;
    if (!IsSafeRelativePath(task.indexPath)) {
      Fail(yla::eInvalidArgument, "Bad index path", task.indexPath);
      return false;
    }
    std::string indexText;
    if (!ReadAll(m_source + task.indexPath, &indexText)) {
      Fail(yla::eFileNotFound, "Index file not found", task.indexPath);
      return false;
    }
    std::vector<IndexFile> files;
    std::string error;
    if (!ParseIndex(indexText, &files, &error)) {
      Fail(yla::eBasesCorrupted, "Index file is corrupted: " + error, task.indexPath);
      return false;
    }
    std::vector<const IndexFile*> selected;
    // The pointers point into files, which lives until the sub-task ends.
    for (const IndexFile& f : files)
      if (Selects(task.filter, f)) selected.push_back(&f);
    for (size_t n = 0; n < selected.size(); ++n) {
      if (m_stop) {
        Fail(yla::eCancelled, "Operation_cancelled", "");
        return false;
      }
      const IndexFile& f = *selected[n];
      if (!CopyOne(f.path, f.name, f.component)) return false;
      // The +1 keeps room for the index: with 3 files, 25, 50 and 75 are reported, and Go reports
      // 100 after the index.
      m_observer->Progress(index, static_cast<uint32_t>((n + 1) * 100 / (selected.size() + 1)), Speed());
    }
    // The index goes last, so a mirror never names files it does not have.
    const size_t slash = task.indexPath.rfind('/');
    // "a/b/idx" splits into "a/b/" and "idx"; "idx" with no slash splits into "" and "idx".
    const std::string folder = slash == std::string::npos ? "" : task.indexPath.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? task.indexPath : task.indexPath.substr(slash + 1);
    // An empty component keeps the index out of the installed list.
    return CopyOne(folder, name, "");
  }

  bool CopyOne(const std::string& folder, const std::string& name, const std::string& component) {
    const std::string relative = folder + name;
    m_observer->Journal(103, "Processing file", relative);
    std::string content;
    if (!ReadAll(m_source + relative, &content)) {
      Fail(yla::eFileNotFound, "File not found in the update source", relative);
      return false;
    }
    // Bytes count toward the speed even when the file turns out unchanged.
    m_bytes += content.size();
    std::string existing;
    // A target that cannot be read is treated as different and gets rewritten.
    if (ReadAll(m_target + relative, &existing) && existing == content) {
      m_observer->Journal(0, "File is up-to-date", relative);
      return true;
    }
    const yla::result_t r = ReplaceFile(m_target + relative, content);
    if (yla::Failed(r)) {
      Fail(r, "Cannot write file " + Hex(r), m_target + relative);
      return false;
    }
    m_changed = true;
    m_observer->Journal(0, "File updated", relative);
    if (!component.empty()) m_outcome.installed[component].push_back({name, m_target + folder});
    return true;
  }

  uint32_t Speed() const {
    const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                                m_started).count();
    // For example, 5,000,000 bytes in 2,000 ms gives 2,500,000 bytes a second; no elapsed time
    // gives 0.
    return elapsed > 0 ? static_cast<uint32_t>(m_bytes * 1000 / static_cast<uint64_t>(elapsed)) : 0;
  }

  MirrorOutcome Fail(yla::result_t r, const std::string& message, const std::string& parameter) {
    m_outcome.result = r;
    // The parameter is quoted after the message, as in Index file not found 'x/idx'.
    m_outcome.message = parameter.empty() ? message : message + " '" + parameter + "'";
    m_observer->Journal(0, message, parameter);
    return m_outcome;
  }

  std::string m_source;
  std::string m_target;
  MirrorObserver* m_observer;
  const std::atomic<bool>& m_stop;
  MirrorOutcome m_outcome;
  bool m_changed = false;
  uint64_t m_bytes = 0;
  std::chrono::steady_clock::time_point m_started;
};

}  // namespace

MirrorOutcome RunMirror(const std::string& sourceRoot, const std::string& targetRoot,
                        const std::vector<MirrorSubTask>& tasks, MirrorObserver* observer,
                        const std::atomic<bool>& stop) {
  return Run(sourceRoot, targetRoot, observer, stop).Go(tasks);
}

bool LocalSourcePath(const std::string& address, std::string* path) {
  static const std::string kFile = "file://";
  if (address.compare(0, kFile.size(), kFile) == 0) {
    std::string rest = address.substr(kFile.size());
    if (rest.compare(0, 9, "localhost") == 0) rest = rest.substr(9);
    if (rest.empty() || rest.front() != '/') return false;
    *path = rest;
    return true;
  }
  // An empty address or one with any other scheme is refused; anything else, relative paths
  // included, is taken as a path.
  if (address.find("://") != std::string::npos || address.empty()) return false;
  *path = address;
  return true;
}

}  // namespace updater_module
