#include "mirror/mirror_state.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "index/relative_path.h"

namespace updater_module {

namespace {

const char kHeader[] = "larkspan mirror state 1\n";

bool ReadAll(int fd, std::string* text) {
  char buffer[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    text->append(buffer, static_cast<size_t>(n));
  }
}

bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

std::vector<std::string> Fields(const std::string& line) {
  std::vector<std::string> fields;
  size_t start = 0;
  for (;;) {
    const size_t tab = line.find('\t', start);
    fields.push_back(line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) return fields;
    start = tab + 1;
  }
}

bool Number(const std::string& text, uint64_t* value) {
  if (text.empty() || text.size() > 20) return false;
  char* end = nullptr;
  errno = 0;
  const unsigned long long v = std::strtoull(text.c_str(), &end, 10);
  if (errno || !end || *end || text[0] == '-' || text[0] == '+') return false;
  *value = v;
  return true;
}

bool SignedNumber(const std::string& text, int64_t* value) {
  if (text.empty() || text.size() > 20 || text[0] == '+') return false;
  char* end = nullptr;
  errno = 0;
  const long long v = std::strtoll(text.c_str(), &end, 10);
  if (errno || !end || *end) return false;
  *value = v;
  return true;
}

}  // namespace

FileIdentity FileIdentity::Of(const struct stat& st) {
  FileIdentity id;
  id.device = static_cast<uint64_t>(st.st_dev);
  id.inode = static_cast<uint64_t>(st.st_ino);
  id.size = static_cast<uint64_t>(st.st_size);
  id.mtimeSeconds = static_cast<int64_t>(st.st_mtim.tv_sec);
  id.mtimeNanoseconds = static_cast<int64_t>(st.st_mtim.tv_nsec);
  return id;
}

bool MirrorState::Load(int dirFd, const std::string& name) {
  m_files.clear();
  m_indexes.clear();
  m_changed = false;
  const int fd = ::openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT;
  std::string text;
  const bool read = ReadAll(fd, &text);
  ::close(fd);
  bool ok = read && text.compare(0, sizeof kHeader - 1, kHeader) == 0 && !text.empty() && text.back() == '\n';
  size_t start = sizeof kHeader - 1;
  while (ok && start < text.size()) {
    const size_t end = text.find('\n', start);
    const std::vector<std::string> f = Fields(text.substr(start, end - start));
    start = end + 1;
    if (f.size() == 2 && f[0] == "I" && CheckRelativePath(f[1], nullptr)) {
      m_indexes.insert(f[1]);
      continue;
    }
    FileRecord record;
    ok = f.size() == 8 && f[0] == "F" && Number(f[1], &record.identity.device) &&
         Number(f[2], &record.identity.inode) && Number(f[3], &record.identity.size) &&
         SignedNumber(f[4], &record.identity.mtimeSeconds) && SignedNumber(f[5], &record.identity.mtimeNanoseconds) &&
         record.identity.mtimeNanoseconds >= 0 && record.identity.mtimeNanoseconds < 1000000000 &&
         Sha256FromHex(f[6], &record.sha256) && CheckRelativePath(f[7], nullptr);
    if (ok) m_files[f[7]] = record;
  }
  if (!ok) {
    m_files.clear();
    m_indexes.clear();
    m_changed = true;  // the damaged file is replaced
  }
  return ok;
}

bool MirrorState::Save(int dirFd, const std::string& name, std::string* error) const {
  std::string text = kHeader;
  text.reserve(m_files.size() * 140 + 64);
  for (const std::string& index : m_indexes) text += "I\t" + index + "\n";
  char numbers[128];
  for (const auto& f : m_files) {
    const FileIdentity& id = f.second.identity;
    std::snprintf(numbers, sizeof numbers, "F\t%" PRIu64 "\t%" PRIu64 "\t%" PRIu64 "\t%" PRId64 "\t%" PRId64 "\t",
                  id.device, id.inode, id.size, id.mtimeSeconds, id.mtimeNanoseconds);
    text += numbers;
    text += HexOf(f.second.sha256);
    text += '\t';
    text += f.first;
    text += '\n';
  }
  const std::string temporary = name + ".new";
  const int fd = ::openat(dirFd, temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  bool ok = fd >= 0 && WriteAll(fd, text) && ::fsync(fd) == 0;
  int code = ok ? 0 : errno;
  if (fd >= 0 && ::close(fd) != 0 && ok) {
    ok = false;
    code = errno;
  }
  if (ok && ::renameat(dirFd, temporary.c_str(), dirFd, name.c_str()) != 0) {
    ok = false;
    code = errno;
  }
  if (ok && ::fsync(dirFd) != 0) {
    ok = false;
    code = errno;
  }
  if (!ok) {
    ::unlinkat(dirFd, temporary.c_str(), 0);
    *error = std::string("Cannot save the mirror's state: ") + std::strerror(code ? code : EIO);
  }
  if (ok) m_changed = false;
  return ok;
}

const Sha256* MirrorState::Known(const std::string& path, const FileIdentity& identity) const {
  const auto found = m_files.find(path);
  return found != m_files.end() && found->second.identity == identity ? &found->second.sha256 : nullptr;
}

std::vector<std::string> MirrorState::Paths() const {
  std::vector<std::string> paths;
  paths.reserve(m_files.size());
  for (const auto& f : m_files) paths.push_back(f.first);
  return paths;
}

void MirrorState::Remember(const std::string& path, const FileIdentity& identity, const Sha256& digest) {
  FileRecord& r = m_files[path];
  if (r.identity == identity && r.sha256 == digest) return;
  r.identity = identity;
  r.sha256 = digest;
  m_changed = true;
}

void MirrorState::SetIndexes(std::set<std::string> indexes) {
  if (indexes == m_indexes) return;
  m_indexes.swap(indexes);
  m_changed = true;
}

}  // namespace updater_module
